#include "platform/stop_request.h"

#include <atomic>

#include "platform/os_branch.h"

#if BRIMVALE_OS_WINDOWS
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <array>
#endif

namespace {

// As a shell reports a process that signal ended: 128 and its number.
constexpr int kInterruptStatus = 130;
constexpr int kTerminateStatus = 143;
constexpr int kHangUpStatus = 129;

// The first request's cause, none until one is made. Process-wide because
// what notes it (a signal handler) can reach nothing else; lock-free, so
// that writing it from there is defined.
std::atomic<stopCause> requested{stopCause::none};
static_assert(std::atomic<stopCause>::is_always_lock_free);

// Notes a request of cause; true when it is the first.
bool noteRequest(stopCause cause) {
  stopCause none = stopCause::none;
  return requested.compare_exchange_strong(none, cause);
}

#if BRIMVALE_OS_WINDOWS
// How long a closing console, a logoff or a shutdown waits for the run to
// end cleanly; the system ends the process a little after.
constexpr DWORD kClosingGraceMs = 4500;

// Called on a thread of its own for each of the console's control events.
BOOL WINAPI onConsoleEvent(DWORD event) {
  const bool closing = event == CTRL_CLOSE_EVENT ||
                       event == CTRL_LOGOFF_EVENT ||
                       event == CTRL_SHUTDOWN_EVENT;
  const stopCause cause = event == CTRL_CLOSE_EVENT ? stopCause::hangUp
                          : closing                 ? stopCause::terminate
                                                    : stopCause::interrupt;
  // Asked again while ending: at once, with the first request's status.
  if (!noteRequest(cause)) {
    TerminateProcess(GetCurrentProcess(),
                     static_cast<UINT>(stopStatus(requested.load())));
  }
  // The process ends once this returns from a closing event: the run gets
  // the time it may have to end as asked.
  if (closing) Sleep(kClosingGraceMs);
  return TRUE;
}
#else
constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

extern "C" void onStopSignal(int signal) {
  const stopCause cause = signal == SIGINT   ? stopCause::interrupt
                          : signal == SIGHUP ? stopCause::hangUp
                                             : stopCause::terminate;
  // Asked again while ending: at once, with the first request's status.
  if (!noteRequest(cause)) _exit(stopStatus(requested.load()));
}
#endif

}  // namespace

void catchStopRequests() {
#if !BRIMVALE_OS_WINDOWS
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the work polls; calls go on meanwhile
  for (const int signal : kStopSignals) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) != 0 ||
        before.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal, &action, nullptr);
  }
#else
  // Ctrl-C, Ctrl-Break and the console closing; a process started with
  // Ctrl-C ignored keeps ignoring it.
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#endif
}

stopCause stopRequested() { return requested.load(); }

bool stopWanted() { return requested.load() != stopCause::none; }

int stopStatus(stopCause cause) {
  switch (cause) {
    case stopCause::none:
      return 0;
    case stopCause::interrupt:
      return kInterruptStatus;
    case stopCause::terminate:
      return kTerminateStatus;
    case stopCause::hangUp:
      return kHangUpStatus;
  }
  return 0;
}

#include "platform/program.h"

#include "platform/os_branch.h"

#if !BRIMVALE_OS_WINDOWS
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#if BRIMVALE_OS_MACOS
#include <mach-o/dyld.h>
#elif BRIMVALE_OS_FREEBSD
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

namespace {

constexpr std::size_t kPathMax = 4096;

// What a link at path points to; "" when it is none.
std::string linkTarget(const char* path) {
  std::array<char, kPathMax> buf{};
  const ssize_t n = readlink(path, buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : "";
}

}  // namespace

utf8Arguments::utf8Arguments(int argc, char* argv[])
    : words_(argv, argv + argc) {
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

std::string executablePath() {
#if BRIMVALE_OS_MACOS
  std::array<char, kPathMax> buf{};
  auto size = static_cast<uint32_t>(buf.size());
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return "";
  std::array<char, kPathMax> real{};
  return realpath(buf.data(), real.data()) != nullptr ? real.data()
                                                      : buf.data();
#elif BRIMVALE_OS_FREEBSD
  std::array<int, 4> mib{CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
  std::array<char, kPathMax> buf{};
  std::size_t size = buf.size();
  if (sysctl(mib.data(), mib.size(), buf.data(), &size, nullptr, 0) != 0) {
    return "";
  }
  return buf.data();
#else
  // Linux, and the other systems that keep a /proc of their own.
  for (const char* link : {"/proc/self/exe", "/proc/curproc/file"}) {
    if (std::string path = linkTarget(link); !path.empty()) return path;
  }
  return "";
#endif
}

std::string executableFolder() {
  const std::string exe = executablePath();
  return exe.substr(0, exe.rfind('/') + 1);
}

void loadedModule::closer::operator()(void* handle) const { dlclose(handle); }

// The module stays mapped after dlclose: the libraries it pulls in keep
// thread-local state that unloading them at exit pulls out from under the
// process (the sanitizers' leak check crashed scanning it).
#ifdef RTLD_NODELETE
constexpr int kKeepMapped = RTLD_NODELETE;
#else
constexpr int kKeepMapped = 0;
#endif
loadedModule::loadedModule(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | kKeepMapped)) {
  if (!handle_) error_ = dlerror();
}

void* loadedModule::symbol(const char* name) {
  void* found = handle_ ? dlsym(handle_.get(), name) : nullptr;
  if (found == nullptr && handle_) error_ = dlerror();
  return found;
}

std::size_t allowOpenFiles(std::size_t wanted) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return wanted;
  if (lim.rlim_cur < wanted) {
    lim.rlim_cur = std::min<rlim_t>(wanted, lim.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lim);
    getrlimit(RLIMIT_NOFILE, &lim);
  }
  return static_cast<std::size_t>(lim.rlim_cur);
}

void prepareStandardStreams() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

void writeText(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

int terminalWidth(std::FILE* stream) {
  winsize ws{};
  return ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

#endif

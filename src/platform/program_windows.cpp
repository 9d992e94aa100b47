#include "platform/os_branch.h"

#if BRIMVALE_OS_WINDOWS
#include "platform/program.h"
#include "platform/windows_util.h"
// After windows.h, which it builds on.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <string>

namespace {

// How the system words error, without the line end it puts after it.
std::string systemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text != nullptr ? text : L"", n);
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' ||
          message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(error);
  return utf8Of(message);
}

// The console stream writes to; null when it writes elsewhere.
HANDLE consoleOf(std::FILE* stream) {
  const HANDLE handle = handleOf(fileRef(_fileno(stream)));
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// The size of the C library's table of descriptors, which every open file
// takes a place in here.
constexpr std::size_t kDescriptorTable = 2048;

}  // namespace

utf8Arguments::utf8Arguments(int argc, char* argv[]) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide != nullptr && n == argc) {
    for (int i = 0; i < n; ++i) words_.push_back(utf8Of(wide[i]));
  } else {
    words_.assign(argv, argv + argc);
  }
  LocalFree(wide);
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

std::string executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(),
                                       static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) {
      path.resize(n);
      return utf8Of(path);
    }
    path.resize(path.size() * 2);
  }
}

std::string executableFolder() {
  const std::string exe = executablePath();
  return exe.substr(0, exe.find_last_of("\\/") + 1);
}

// The module stays loaded, as on the other systems: the libraries it pulls
// in keep threads and state that unloading them at exit pulls away.
void loadedModule::closer::operator()(void* /*handle*/) const {}

loadedModule::loadedModule(const std::string& path) {
  // Its own folder is searched first for the libraries it needs, which
  // takes the whole path; the message names that path.
  std::wstring wide = wideOf(path);
  std::wstring full(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
  const DWORD n = GetFullPathNameW(
      wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n > 0 && n < full.size()) wide.assign(full.data(), n);
  HMODULE module =
      LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    error_ = utf8Of(wide) + ": " + systemMessage(GetLastError());
    return;
  }
  handle_.reset(reinterpret_cast<void*>(module));
}

void* loadedModule::symbol(const char* name) {
  if (!handle_) return nullptr;
  const FARPROC found =
      GetProcAddress(static_cast<HMODULE>(handle_.get()), name);
  if (found == nullptr) {
    error_ = std::string(name) + ": " + systemMessage(GetLastError());
  }
  return reinterpret_cast<void*>(found);
}

std::size_t allowOpenFiles(std::size_t /*wanted*/) { return kDescriptorTable; }

void prepareStandardStreams() {
  // Line ends as the programs write them: redirected output is the same
  // bytes as on the other systems.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The C library here buffers a line-buffered stream whole; each line is
  // one write already.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  for (std::FILE* stream : {stdout, stderr}) {
    const HANDLE console = consoleOf(stream);
    DWORD mode = 0;
    if (console != nullptr && GetConsoleMode(console, &mode)) {
      // The status line erases itself with an escape sequence.
      SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
}

void writeText(std::FILE* stream, std::string_view text) {
  const HANDLE console = consoleOf(stream);
  if (console == nullptr) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  std::fflush(stream);
  const std::wstring wide = wideOf(text);
  DWORD written = 0;
  for (std::size_t at = 0; at < wide.size(); at += written) {
    const auto n = static_cast<DWORD>(
        std::min<std::size_t>(wide.size() - at, std::size_t{1} << 15));
    if (!WriteConsoleW(console, wide.data() + at, n, &written, nullptr) ||
        written == 0) {
      // Through the stream, whose error the programs look at as they end.
      std::fwrite(text.data(), 1, text.size(), stream);
      return;
    }
  }
}

bool isTerminal(std::FILE* stream) { return consoleOf(stream) != nullptr; }

int terminalWidth(std::FILE* stream) {
  const HANDLE console = consoleOf(stream);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == nullptr || !GetConsoleScreenBufferInfo(console, &info)) {
    return 0;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

#endif

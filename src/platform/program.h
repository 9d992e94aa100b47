// The running program through the operating system: its own path, loading
// a module beside it, its limit on open files, and the terminal.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// The path of the running program's file; "" when the system does not
// tell.
std::string executablePath();

// One loaded module (a shared library), unloaded when it goes.
class loadedModule {
 public:
  // Loads the module at path; check it with operator bool, else error().
  explicit loadedModule(const std::string& path);
  loadedModule(const loadedModule&) = delete;
  loadedModule& operator=(const loadedModule&) = delete;
  loadedModule(loadedModule&&) noexcept = default;
  loadedModule& operator=(loadedModule&&) noexcept = default;
  ~loadedModule() = default;
  explicit operator bool() const { return handle_ != nullptr; }
  // The address of the module's symbol name, null when it has none.
  void* symbol(const char* name);
  // Why the last load or look-up failed, as the system words it.
  const std::string& error() const { return error_; }

 private:
  struct closer {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, closer> handle_;
  std::string error_;
};

// Lets the process hold up to wanted open files where its hard limit
// allows; returns the limit it has now.
std::size_t allowOpenFiles(std::size_t wanted);

// True when stream is a terminal.
bool isTerminal(std::FILE* stream);
// The width in columns of the terminal stream is on; 0 when unknown or none.
int terminalWidth(std::FILE* stream);

// The running program through the operating system: its arguments, its
// own path, loading a module beside it, its limit on open files, and the
// terminal.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The program's arguments in UTF-8, as main is given them: on Windows read
// again from the system's own UTF-16 command line (whatever the code page),
// elsewhere argv's words as they are.
class utf8Arguments {
 public:
  utf8Arguments(int argc, char* argv[]);
  int count() const { return static_cast<int>(words_.size()); }
  // The words as argv holds them, a null after the last.
  char** words() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// The path of the running program's file; "" when the system does not
// tell.
std::string executablePath();

// The folder of the running program's file, with the separator after it;
// "" when the system does not tell.
std::string executableFolder();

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

// Sets standard output and error up for the programs' UTF-8 text: output
// line-buffered; on Windows, every byte written as it is (no line end
// turned into "\r\n") and a console shown the characters.
void prepareStandardStreams();
// Writes text to stream (standard output or error): its bytes as they
// are, or, on a console of Windows, its characters. A failed write leaves
// the stream's error set.
void writeText(std::FILE* stream, std::string_view text);

// True when stream is a terminal.
bool isTerminal(std::FILE* stream);
// The width in columns of the terminal stream is on; 0 when unknown or none.
int terminalWidth(std::FILE* stream);

// Finds and loads the audio module once, on first use: beside the program
// (a build tree), else where it is installed relative to the program.
#include <optional>
#include <string>

#include "audio/module_entries.h"
#include "platform/program.h"

namespace {

struct audioLibraries {
  std::optional<loadedModule> library;
  const audioModule* entries = nullptr;  // null when it could not be loaded
  std::string error;
};

// The folder of the running program, "" when it cannot be told.
std::string programDir() {
  const std::string exe = executablePath();
  return exe.substr(0, exe.rfind('/') + 1);
}

audioLibraries load() {
  audioLibraries m;
  const std::string dir = programDir();
  for (const std::string& place : {dir, dir + BRIMVALE_AUDIO_MODULE_DIR "/"}) {
    m.library.emplace(place + kAudioModuleFile);
    if (*m.library) break;
    m.error = m.library->error();
  }
  if (!*m.library) return m;
  using entryFn = const audioModule* (*)();
  const auto entry =
      reinterpret_cast<entryFn>(m.library->symbol(kAudioModuleEntry));
  if (entry == nullptr) {
    m.error = m.library->error();
    return m;
  }
  m.entries = entry();
  m.error.clear();
  return m;
}

// Loaded once, by whichever thread comes first, and never changed after.
const audioLibraries& module() {
  static const audioLibraries loaded = load();
  return loaded;
}

}  // namespace

const audioModule* audioEntries() { return module().entries; }

std::optional<audioAbsence> audioAbsent() {
  if (module().entries != nullptr) return std::nullopt;
  return audioAbsence{.built = true, .error = module().error};
}

// Finds and loads each audio module once, on first use: beside the program
// (a build tree), else where it is installed relative to the program.
#include <optional>
#include <string>

#include "audio/audio.h"
#include "audio/module_entries.h"
#include "platform/program.h"

namespace {

template <typename entriesT>
struct loaded {
  std::optional<loadedModule> library;
  const entriesT* entries = nullptr;  // null when it could not be loaded
  std::string error;
};

// The module file's entries, from what its entry function returns.
template <typename entriesT>
loaded<entriesT> load(const char* file, const char* entryName) {
  loaded<entriesT> m;
  const std::string dir = executableFolder();
  for (const std::string& place : {dir, dir + BRIMVALE_AUDIO_MODULE_DIR "/"}) {
    m.library.emplace(place + file);
    if (*m.library) break;
    m.error = m.library->error();
  }
  if (!*m.library) return m;
  using entryFn = const entriesT* (*)();
  const auto entry = reinterpret_cast<entryFn>(m.library->symbol(entryName));
  if (entry == nullptr) {
    m.error = m.library->error();
    return m;
  }
  m.entries = entry();
  m.error.clear();
  return m;
}

// Each loaded once, by whichever thread comes first, and never changed after.
const loaded<audioModule>& audioLoaded() {
  static const auto module =
      load<audioModule>(kAudioModuleFile, kAudioModuleEntry);
  return module;
}

const loaded<loudnessModule>& loudnessLoaded() {
  static const auto module =
      load<loudnessModule>(kLoudnessModuleFile, kLoudnessModuleEntry);
  return module;
}

}  // namespace

const audioModule* audioEntries() { return audioLoaded().entries; }

const loudnessModule* loudnessEntries() { return loudnessLoaded().entries; }

std::optional<audioAbsence> audioAbsent() {
  if (audioLoaded().entries != nullptr) return std::nullopt;
  std::string error = audioLoaded().error;
  if (const std::string package = debianPackageOf(error); !package.empty()) {
    error += " (Debian's package " + package + " holds it)";
  }
  return audioAbsence{.built = true, .error = error};
}

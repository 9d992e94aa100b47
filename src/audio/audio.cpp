// The programs' side of the audio module: finds and loads it once, on first
// use, and forwards to it. Everything else here needs no audio library.
#include "audio/audio.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/file_io.h"
#include "platform/program.h"

namespace {

constexpr double kBitrateMargin = 1.10;  // the encoder overshoots by up to 7%
constexpr double kIndexBytesPerSecond = 256;  // 43 frames' sizes and offsets
constexpr uint64_t kFixedBytes = uint64_t{16} * 1024;  // file type, index, tags
constexpr double kMaxEstimatedSeconds = 1e7;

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

// Beside the program (a build tree), else where it is installed relative to
// the program.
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

std::string audioLibrariesError() {
  return module().entries != nullptr ? "" : module().error;
}

audioProbe probeAudio(const std::string& path) {
  const uniqueFd fd = openToRead(path);
  if (!fd) return audioProbe{.what = "unreadable file", .codec = ""};
  return probeAudio(fd.get());
}

audioProbe probeAudio(int fd) {
  const audioModule* entries = module().entries;
  if (entries == nullptr) {
    return audioProbe{.what = "unknown (no audio libraries)", .codec = ""};
  }
  return entries->probe(fd);
}

taggedAudio readAudioTags(int fd) {
  const audioModule* entries = module().entries;
  return entries != nullptr ? entries->tags(fd) : taggedAudio{};
}

taggedAudio readAudioTags(const std::string& path) {
  // Only a regular file: opening a pipe named by a playlist would wait.
  const uniqueFd fd = openTrackSource(path);
  return fd ? readAudioTags(fd.get()) : taggedAudio{};
}

replayGainTags readReplayGain(int fd) {
  const audioModule* entries = module().entries;
  return entries != nullptr ? entries->gainTags(fd) : replayGainTags{};
}

std::optional<measuredLoudness> measureLoudness(int fd) {
  const audioModule* entries = module().entries;
  return entries != nullptr ? entries->loudness(fd) : std::nullopt;
}

std::string audioLibraryVersions() {
  const audioModule* entries = module().entries;
  return entries != nullptr ? entries->versions() : "";
}

convertOutcome convertAudio(const std::string& sourcePath, int outFd,
                            const encodeSettings& settings,
                            const audioTags& tags) {
  const uniqueFd fd = openToRead(sourcePath);
  if (!fd) return convertOutcome::cantDecode;
  return convertAudio(fd.get(), outFd, settings, tags);
}

convertOutcome convertAudio(int sourceFd, int outFd,
                            const encodeSettings& settings,
                            const audioTags& tags) {
  const audioModule* entries = module().entries;
  if (entries == nullptr) return convertOutcome::cantDecode;
  return entries->convert(sourceFd, outFd, settings, tags);
}

uint64_t estimatedConvertedSize(double seconds,
                                const encodeSettings& settings) {
  if (!(seconds > 0)) seconds = 0;  // NaN too
  seconds = std::min(seconds, kMaxEstimatedSeconds);
  const double perSecond =
      settings.bitrateKbps * 1000 / 8.0 * kBitrateMargin + kIndexBytesPerSecond;
  return kFixedBytes + static_cast<uint64_t>(std::ceil(seconds * perSecond));
}

uint64_t estimatedRewrappedSize(uint64_t sourceBytes) {
  return kFixedBytes + sourceBytes;  // the same packets, no more headers
}

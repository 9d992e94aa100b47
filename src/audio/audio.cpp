// The programs' side of the audio module: forwards to its entries where it
// has them. Everything else here needs no audio library.
#include "audio/audio.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "audio/module_entries.h"
#include "platform/file_io.h"
#include "report/report.h"

namespace {

// Forwards each audio call to the table of entries that audioEntries returns, and gives a fixed
// answer when that table is null: undecodable, no tags, no loudness or cantDecode. Overloads that
// take a path open the file, keep the descriptor in a uniqueFd until the call returns, and pass it
// to the overload that takes a descriptor. The two size estimates at the end are plain arithmetic
// and work without the module.
constexpr double kBitrateMargin = 1.10;  // the encoder overshoots by up to 7%
constexpr double kIndexBytesPerSecond = 256;  // 43 frames' sizes and offsets
constexpr uint64_t kFixedBytes = uint64_t{16} * 1024;  // file type, index, tags
// Bounds the product in estimatedConvertedSize, so that an absurd or infinite length still fits
// the cast to uint64_t.
constexpr double kMaxEstimatedSeconds = 1e7;

}  // namespace

std::string debianPackageOf(std::string_view error) {
  std::string_view file = error.substr(0, error.find(':'));
  file.remove_prefix(std::min(file.size(), file.rfind('/') + 1));
  if (file == kAudioModuleFile || file == kLoudnessModuleFile)
    return "brimvale";
  const std::size_t so = file.find(".so.");
  if (!file.starts_with("lib") || so == std::string_view::npos) return "";
  const std::string_view name = file.substr(0, so);
  const std::string_view version = file.substr(so + 4);
  const bool digits = !version.empty() &&
                      std::all_of(version.begin(), version.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || name.size() <= 3) return "";
  // Debian's rule: a name ending in a digit is parted from its version.
  const bool endsInDigit = name.back() >= '0' && name.back() <= '9';
  return std::string(name) + (endsInDigit ? "-" : "") + std::string(version);
}

bool audioUsable(reporter& out) {
  const auto absent = audioAbsent();
  if (!absent) return true;
  out.tell(refusedEvent{
      .why = absent->built ? refusal::audioLibraries : refusal::noAudioBuilt,
      .detail = absent->error});
  return false;
}

audioProbe probeAudio(const std::string& path) {
  const uniqueFd fd = openToRead(path);
  // The kind is left at its default, undecodable.
  if (!fd) return audioProbe{.what = "unreadable file", .codec = ""};
  return probeAudio(fd.get());
}

audioProbe probeAudio(int fd) {
  const audioModule* entries = audioEntries();
  if (entries == nullptr) {
    return audioProbe{.what = "unknown (no audio libraries)", .codec = ""};
  }
  return entries->probe(fd);
}

taggedAudio readAudioTags(int fd) {
  const audioModule* entries = audioEntries();
  return entries != nullptr ? entries->tags(fd) : taggedAudio{};
}

taggedAudio readAudioTags(const std::string& path) {
  // Only a regular file: opening a pipe named by a playlist would wait.
  const uniqueFd fd = openTrackSource(path);
  return fd ? readAudioTags(fd.get()) : taggedAudio{};
}

replayGainTags readReplayGain(int fd) {
  const audioModule* entries = audioEntries();
  return entries != nullptr ? entries->gainTags(fd) : replayGainTags{};
}

std::optional<measuredLoudness> measureLoudness(int fd) {
  const loudnessModule* entries = loudnessEntries();
  return entries != nullptr ? entries->loudness(fd) : std::nullopt;
}

std::string audioLibraryVersions() {
  const audioModule* entries = audioEntries();
  return entries != nullptr ? entries->versions() : "";
}

std::string loudnessLibraryVersions() {
  const loudnessModule* entries = loudnessEntries();
  return entries != nullptr ? entries->versions() : "";
}

convertOutcome convertAudio(const std::string& sourcePath, int outFd,
                            const encodeSettings& settings,
                            const audioTags& tags) {
  const uniqueFd fd = openToRead(sourcePath);
  // An unopened source gives the same outcome as one that does not decode, and outFd is still
  // untouched.
  if (!fd) return convertOutcome::cantDecode;
  return convertAudio(fd.get(), outFd, settings, tags);
}

convertOutcome convertAudio(int sourceFd, int outFd,
                            const encodeSettings& settings,
                            const audioTags& tags) {
  const audioModule* entries = audioEntries();
  if (entries == nullptr) return convertOutcome::cantDecode;
  return entries->convert(sourceFd, outFd, settings, tags);
}

uint64_t estimatedConvertedSize(double seconds,
                                const encodeSettings& settings) {
  // Written as a negation because every comparison with NaN is false; a plain seconds <= 0 would
  // let NaN through to the cast.
  if (!(seconds > 0)) seconds = 0;  // NaN too
  seconds = std::min(seconds, kMaxEstimatedSeconds);
  const double perSecond =
      settings.bitrateKbps * 1000 / 8.0 * kBitrateMargin + kIndexBytesPerSecond;
  // At 128 kbps a second takes 16000 * 1.10 + 256 = 17856 bytes, so 180 seconds give 3214080 +
  // 16384 = 3230464.
  return kFixedBytes + static_cast<uint64_t>(std::ceil(seconds * perSecond));
}

uint64_t estimatedRewrappedSize(uint64_t sourceBytes) {
  return kFixedBytes + sourceBytes;  // the same packets, no more headers
}

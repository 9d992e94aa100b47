// What a track's audio is, and its conversion to what the player plays: AAC-LC
// in an MP4 file, 44.1 kHz, mono or stereo. Built on the FFmpeg libraries,
// which live in a module of their own (brimvale-audio.so, the only code that
// uses them but the loudness meter's, brimvale-loudness.so), loaded on the
// first call that needs them, so that runs without audio work never map
// those libraries. A build without audio
// (-DBRIMVALE_AUDIO=OFF) has no module: there every call answers as when the
// module does not load.
//
// Every function here may run on several threads at once, each on its own
// files: none keeps state between calls but the loaded module. None prints
// anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "x000_records.h"

class reporter;

inline constexpr int kConvertedRate = 44100;  // Hz
inline constexpr int kDefaultBitrateKbps = 128;
inline constexpr int kMinBitrateKbps = 32;
inline constexpr int kMaxBitrateKbps = 320;

// Why a run has no audio libraries.
struct audioAbsence {
  bool built = true;  // false: this build has none at all
  std::string error;  // built: why the module does not load, naming the file
};
// The Debian package that holds the library a loading error names first:
// "libavformat.so.59: cannot open…" gives "libavformat59", the module's own
// file "brimvale"; "" when the error names no such file.
std::string debianPackageOf(std::string_view error);
// nullopt when the audio libraries are loaded (loading them if need be).
// Without them every probe says undecodable and every conversion fails.
std::optional<audioAbsence> audioAbsent();
// True when the audio libraries are loaded (loading them if need be); else
// tells out the refusal that says why.
bool audioUsable(reporter& out);

enum class audioKind {
  playsAsIs,    // AAC in an MP4-family file, not encrypted: copy it
  convertible,  // audio that decodes but is not that: convert it
  undecodable,  // encrypted, damaged, unreadable or not audio at all
};

struct audioProbe {
  audioKind kind = audioKind::undecodable;
  std::string what;    // "AAC audio", "AAC audio (ADTS)", "MP3 audio",
                       // "encrypted AAC audio", "damaged FLAC audio",
                       // "not audio", "unreadable file"
  std::string codec;   // the decoder's short name ("aac", "mp3"), "" for none
  double seconds = 0;  // the length the file states; 0 when unknown
  bool rewrapped = false;  // convertible: AAC whose packets a conversion keeps
};

// Names what the file at path holds: opens it, decodes its first frame, and
// reads a packet near the end that it states (a file cut short is damaged).
audioProbe probeAudio(const std::string& path);
// The same for the file open on fd, read from its start through a place of
// its own; fd's offset stays as it was and the caller keeps owning it.
audioProbe probeAudio(int fd);

// Whose loudness a conversion evens out (--gain): none, the track's own,
// or its album's.
enum class gainMode { off, track, album };

struct encodeSettings {
  int bitrateKbps = kDefaultBitrateKbps;  // kMinBitrateKbps..kMaxBitrateKbps
  gainMode gain = gainMode::off;          // what the run asks for
  // The gain one conversion applies, chosen for its track from gain; at 0
  // AAC the player takes keeps its packets.
  double gainDb = 0;
  // Only this part of the source is converted (a cue sheet's track), always
  // encoded anew; nullopt: all of it.
  std::optional<sourceSpan> span{};
  // Polled between packets: true ends the conversion (stopped). May be null.
  bool (*stopWanted)() = nullptr;
};

// A file's ReplayGain tags, each nullopt where it has none (or none that
// reads as a number).
struct replayGainTags {
  std::optional<double> trackGainDb;
  std::optional<double> trackPeak;  // full scale 1
  std::optional<double> albumGainDb;
  std::optional<double> albumPeak;
};

// A track's loudness as measured from its decoded audio.
struct measuredLoudness {
  double lufs = 0;  // integrated loudness, EBU R128
  double peak = 0;  // the highest sample, full scale 1
};

struct audioTags {  // UTF-8; an empty one is left out
  std::string title;
  std::string artist;
  std::string album;
  bool operator==(const audioTags& other) const = default;
};

// What a file named by a playlist holds, read as far as its header.
struct taggedAudio {
  bool audio = false;  // it holds an audio stream the libraries know
  audioTags tags;      // its title, artist and album tags, "" where absent
  // What it holds when that is not AAC in an MP4-family file, which alone
  // the player plays ("MP3 audio", "FLAC audio"); "" when it is, or it is
  // not audio. Told by the header alone: a closer look may find more.
  std::string notPlayed;
};

// Reads the header of the file open on fd (owned by the caller; its offset
// stays as it was): whether it is audio, and its tags.
taggedAudio readAudioTags(int fd);
// The same for the file at path; not audio when it is no regular file or
// cannot be opened.
taggedAudio readAudioTags(const std::string& path);

// The ReplayGain tags of the file open on fd (owned by the caller; its
// offset stays as it was), read as far as its header.
replayGainTags readReplayGain(int fd);
// Decodes the whole file open on fd (the same) and measures its loudness,
// through the loudness module (loaded on first use); nullopt when it does
// not decode, holds only silence, or the module does not load.
std::optional<measuredLoudness> measureLoudness(int fd);
// The names and versions of the libraries that decide a conversion's bytes;
// "" without them.
std::string audioLibraryVersions();
// The same for a measurement, loading the loudness module; "" without it.
std::string loudnessLibraryVersions();

enum class convertOutcome {
  converted,
  cantDecode,  // the source: encrypted, damaged, cut short or not audio
  cantWrite,   // writing to outFd or a scratch file failed
  tooLong,     // longer or larger than the player's file can hold
  stopped,     // the run asked it to stop (encodeSettings::stopWanted)
};

// Writes the audio at sourcePath to outFd as a file the player plays: an
// .m4a-style MP4 whose index (moov) comes before its data, with tags as its
// title, artist and album, and the source's own track and disc numbers,
// year, genre and album artist. AAC in the player's profile keeps its
// packets (a rewrap) unless settings.gainDb asks for a gain; anything else
// is decoded, scaled by settings.gainDb and encoded as AAC-LC at
// kConvertedRate, mono for a mono source and stereo for any other (mixed
// down as "ffmpeg -ac 2" mixes). outFd must be open for writing on an empty
// file; it is written front to back from its offset, never read; the
// caller keeps owning it, and after anything but converted its contents are
// garbage. Whatever waits meanwhile waits in files under $TMPDIR, so memory
// does not grow with the track's length. Packets that do not decode (a tag
// left in the stream, a short burst of damage) are passed over as a player
// passes over them, but a source fails when more than kRejectedAllowance
// and 1 in 100 of its packets do not decode, when it decodes to less than
// kMinSeconds (what the player could not start), or when its audio ends
// more than kShortfallSeconds before the length its headers state (an
// incomplete download, say). With settings.span, the part from its start up
// to its end (or the source's), sample for sample, is the source: it
// fails when it ends more than kShortfallSeconds before the span's end.
convertOutcome convertAudio(const std::string& sourcePath, int outFd,
                            const encodeSettings& settings,
                            const audioTags& tags);
// The same for the source open on sourceFd (owned by the caller), read from
// its start; its offset stays as it was.
convertOutcome convertAudio(int sourceFd, int outFd,
                            const encodeSettings& settings,
                            const audioTags& tags);
inline constexpr int kRejectedAllowance = 3;
inline constexpr double kShortfallSeconds = 0.5;
inline constexpr double kMinSeconds = 1024.0 / kConvertedRate;  // one frame

// An upper estimate of the size in bytes of seconds of audio converted with
// settings, index and tags included, for planning a card's space.
uint64_t estimatedConvertedSize(double seconds, const encodeSettings& settings);
// An upper estimate of the size in bytes of a rewrapped file (see
// audioProbe::rewrapped) whose source holds sourceBytes.
uint64_t estimatedRewrappedSize(uint64_t sourceBytes);

// ---- The audio module's side ----------------------------------------------

// brimvale-audio.so, or .dll on Windows: named by the build.
inline constexpr const char* kAudioModuleFile = BRIMVALE_AUDIO_MODULE_FILE;
inline constexpr const char* kAudioModuleEntry = "brimvaleAudioModule";

struct audioModule {
  audioProbe (*probe)(int fd);  // probeAudio(int)
  convertOutcome (*convert)(int sourceFd, int outFd,
                            const encodeSettings& settings,
                            const audioTags& tags);  // convertAudio(int, ...)
  taggedAudio (*tags)(int fd);                       // readAudioTags(int)
  replayGainTags (*gainTags)(int fd);                // readReplayGain
  std::string (*versions)();                         // audioLibraryVersions
};

// Defined by the module alone: its entries, valid while it stays loaded; the
// first call also keeps the libraries' own log messages off standard error.
extern "C" __attribute__((visibility("default"))) const audioModule*
brimvaleAudioModule();

// The loudness module: the meter of --gain alone, in a module of its own so
// that only a run that measures maps libavfilter.
inline constexpr const char* kLoudnessModuleFile =
    BRIMVALE_LOUDNESS_MODULE_FILE;
inline constexpr const char* kLoudnessModuleEntry = "brimvaleLoudnessModule";

struct loudnessModule {
  std::optional<measuredLoudness> (*loudness)(int fd);  // measureLoudness
  std::string (*versions)();  // loudnessLibraryVersions
};

// Defined by the loudness module alone, as brimvaleAudioModule.
extern "C" __attribute__((visibility("default"))) const loudnessModule*
brimvaleLoudnessModule();

/*
 * Spools AAC packets and their sizes to two scratch files, keeping in memory what the index needs:
 * chunk positions, runs of time steps and the end times. Packets go to add in decode order, then
 * finish builds the moov box twice, first for its size and then with the real chunk offsets. The
 * helpers above it nest boxes as strings from the inside out; a gap marks where differing sample
 * sizes belong, so finish can copy that table from its file in mid-index. A failed add sets
 * failed_, which makes finish refuse as well.
 */
#include "audio/mp4_writer.h"

#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/fast_copy.h"

namespace {

constexpr std::size_t kScratchBuffer = std::size_t{64} * 1024;
constexpr uint64_t kMaxChunkBytes = uint64_t{1} << 20;  // the muxer's own
// Movie and edit durations are in milliseconds, while media times stay in sample-rate ticks;
// rescaleUp and rescaleDown convert between them.
constexpr int kMovieTimeScale = 1000;
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr int64_t kMaxField = std::numeric_limits<int32_t>::max();
constexpr std::size_t kBoxHead = 8;
constexpr uint32_t kUnity = 0x00010000;     // 1.0 in 16.16
constexpr uint16_t kUndetermined = 0x55c4;  // the language "und"
constexpr uint32_t kTrackEnabledInMovie = 3;

// The ilst items the muxer writes, in its order, by the tag they come from.
struct ilstItem {
  std::string_view key;
  std::string_view type;
};
// The literals for ART, alb and day are split because a hex escape takes in every hex digit that
// follows: unsplit, the A, a or d would join A9.
constexpr std::array<ilstItem, 7> kTextItems{{
    {"title", "\xA9nam"},
    {"artist",
     "\xA9"
     "ART"},
    {"album_artist", "aART"},
    {"album",
     "\xA9"
     "alb"},
    {"date",
     "\xA9"
     "day"},
    {"encoding_tool", "\xA9too"},
    {"genre", "\xA9gen"},
}};

// Big-endian bytes, appended.
struct bytesOut {
  std::string s;
  void u8(uint64_t v) { s += static_cast<char>(v & 0xFF); }
  void u16(uint64_t v) { put(v, 2); }
  void u24(uint64_t v) { put(v, 3); }
  void u32(uint64_t v) { put(v, 4); }
  // Writes the low n bytes, highest first: put(0x1234, 2) appends 12 34. Higher bits are dropped,
  // so a negative time cast to uint64_t comes out as its 32-bit two's complement.
  void put(uint64_t v, int n) {
    for (int k = n - 1; k >= 0; --k) u8(v >> (8 * k));
  }
  void raw(std::string_view bytes) { s += bytes; }
  void zeros(std::size_t n) { s.append(n, '\0'); }
};

// A box's bytes; where it holds the sample sizes streamed from the table,
// at gap, gapSize bytes are left out of bytes but counted in its size.
struct box {
  std::string bytes;
  std::size_t gap = std::string::npos;
  uint64_t gapSize = 0;
};

// type must be four bytes, as kBoxHead counts four for it and four for the size. The gap follows
// the payload: 100 sample sizes behind a 12-byte stsz payload give a size field of 420, but 20
// bytes here and gap at 20.
box leaf(std::string_view type, std::string_view payload,
         uint64_t gapSize = 0) {
  bytesOut b;
  b.u32(kBoxHead + payload.size() + gapSize);
  b.raw(type);
  b.raw(payload);
  box out{std::move(b.s)};
  if (gapSize > 0) {
    out.gap = out.bytes.size();
    out.gapSize = gapSize;
  }
  return out;
}

// A full box: version and flags before the payload.
box full(std::string_view type, uint32_t versionAndFlags,
         std::string_view payload, uint64_t gapSize = 0) {
  bytesOut b;
  b.u32(versionAndFlags);
  b.raw(payload);
  return leaf(type, b.s, gapSize);
}

// Moves a child's gap to its offset in this box: after 100 bytes of earlier children, a gap at 20
// becomes 8 + 100 + 20 = 128. One offset is kept, so at most one child may carry a gap.
box container(std::string_view type, std::initializer_list<box> children) {
  bytesOut payload;
  uint64_t hidden = 0;
  std::size_t gap = std::string::npos;
  for (const box& child : children) {
    if (child.gap != std::string::npos) {
      gap = kBoxHead + payload.s.size() + child.gap;
    }
    hidden += child.gapSize;
    payload.raw(child.bytes);
  }
  box out = leaf(type, payload.s, hidden);
  out.gap = hidden > 0 ? gap : std::string::npos;
  return out;
}

// a * b / c rounded up, or down, for times: |a| and b far below 2^31, c
// positive.
int64_t rescaleUp(int64_t a, int64_t b, int64_t c) {
  // Integer division truncates towards zero, so each sign needs its own form: 1024 ticks at 48000
  // Hz are 21.33 ms and give 22, while -1024 gives -21.
  const int64_t n = a * b;
  return n >= 0 ? (n + c - 1) / c : -(-n / c);
}
int64_t rescaleDown(int64_t a, int64_t b, int64_t c) {
  // The mirror of rescaleUp: 1024 ticks at 48000 Hz give 21 ms, and -1024 gives -22.
  const int64_t n = a * b;
  return n >= 0 ? n / c : -((-n + c - 1) / c);
}

// The identity transform; its last element is 1.0 in 2.30 fixed point, unlike the 16.16 of the
// others.
void matrix(bytesOut& b) {
  for (const uint32_t v :
       {kUnity, 0U, 0U, 0U, kUnity, 0U, 0U, 0U, uint32_t{0x40000000}}) {
    b.u32(v);
  }
}

box movieHeader(int64_t duration) {
  bytesOut b;
  b.u32(0);  // created
  b.u32(0);  // modified
  b.u32(kMovieTimeScale);
  b.u32(static_cast<uint64_t>(duration));
  b.u32(kUnity);  // rate
  b.u16(0x0100);  // volume
  b.u16(0);
  b.u32(0);
  b.u32(0);
  matrix(b);
  for (int k = 0; k < 6; ++k) b.u32(0);
  b.u32(2);  // the next track's ID
  return full("mvhd", 0, b.s);
}

box trackHeader(int64_t duration) {
  bytesOut b;
  b.u32(0);  // created
  b.u32(0);  // modified
  b.u32(1);  // track ID
  b.u32(0);
  b.u32(static_cast<uint64_t>(duration));
  b.u32(0);
  b.u32(0);
  b.u16(0);       // layer
  b.u16(1);       // alternate group: audio
  b.u16(0x0100);  // volume
  b.u16(0);
  matrix(b);
  b.u32(0);  // width
  b.u32(0);  // height
  return full("tkhd", kTrackEnabledInMovie, b.s);
}

// A descriptor of the MPEG-4 systems layer, its length in four bytes.
std::string descriptor(int tag, std::string_view payload) {
  bytesOut b;
  b.u8(static_cast<uint64_t>(tag));
  // Seven bits of the length per byte, with the top bit set on all but the last to say that more
  // follow: 200 bytes are written as 80 80 81 48.
  for (int k = 3; k > 0; --k) b.u8(0x80 | ((payload.size() >> (7 * k)) & 0x7F));
  b.u8(payload.size() & 0x7F);
  b.raw(payload);
  return b.s;
}

// Descriptors nest, so the innermost is built first: the decoder's own config goes into the config
// descriptor, and that into the ES descriptor beside the SL one.
box esds(const mp4Audio& audio, uint64_t avgBitRate) {
  constexpr int kEsTag = 3, kConfigTag = 4, kSpecificTag = 5, kSlTag = 6;
  constexpr int kAacObject = 0x40, kAudioStream = 0x15, kSlPredefined = 2;
  bytesOut config;
  config.u8(kAacObject);
  config.u8(kAudioStream);
  config.u24(0);  // buffer size
  // The peak rate; taking the larger value keeps it from falling below the average written next.
  config.u32(
      std::max<uint64_t>(static_cast<uint64_t>(audio.bitRate), avgBitRate));
  config.u32(avgBitRate);
  config.raw(descriptor(kSpecificTag, audio.decoderConfig));
  bytesOut es;
  es.u16(1);  // ES ID
  es.u8(0);
  es.raw(descriptor(kConfigTag, config.s));
  bytesOut sl;
  sl.u8(kSlPredefined);
  es.raw(descriptor(kSlTag, sl.s));
  return full("esds", 0, descriptor(kEsTag, es.s));
}

box sampleEntry(const mp4Audio& audio, uint64_t avgBitRate) {
  bytesOut b;
  b.zeros(6);
  b.u16(1);   // data reference index
  b.u16(0);   // version
  b.u16(0);   // revision
  b.u32(0);   // vendor
  b.u16(2);   // channels: the muxer's fixed value; the stream tells
  b.u16(16);  // sample size
  b.u16(0);   // compression
  b.u16(0);   // packet size
  b.u16(static_cast<uint64_t>(audio.sampleRate));
  b.u16(0);
  b.raw(esds(audio, avgBitRate).bytes);
  bytesOut stsd;
  stsd.u32(1);
  stsd.raw(leaf("mp4a", b.s).bytes);
  return full("stsd", 0, stsd.s);
}

// One text item: its box around a data box of UTF-8.
std::string textItem(std::string_view type, std::string_view value) {
  bytesOut data;
  data.u32(1);  // UTF-8
  data.u32(0);  // locale
  data.raw(value);
  return leaf(type, leaf("data", data.s).bytes).bytes;
}

// "3/12" as the track (or disc) item: number 3 of 12; none for no number.
std::string numberItem(std::string_view type, const mp4Tags& tags,
                       const char* key) {
  const auto tag = tags.find(key);
  if (tag == tags.end()) return "";
  // atoi stops at the slash, so "3/12" gives 3 here and 12 below, and "3" gives a total of 0. Text
  // without a leading number gives 0 and so no item.
  const int number = std::atoi(tag->second.c_str());
  if (number == 0) return "";
  const std::size_t slash = tag->second.find('/');
  const int of = slash == std::string::npos
                     ? 0
                     : std::atoi(tag->second.c_str() + slash + 1);
  bytesOut data;
  data.u32(0);
  data.u32(0);
  data.u16(0);
  data.u16(static_cast<uint64_t>(number) & 0xFFFF);
  data.u16(static_cast<uint64_t>(of) & 0xFFFF);
  data.u16(0);
  return leaf(type, leaf("data", data.s).bytes).bytes;
}

box userData(const mp4Tags& tags) {
  bytesOut items;
  for (const ilstItem& item : kTextItems) {
    const auto tag = tags.find(std::string(item.key));
    if (tag != tags.end() && !tag->second.empty()) {
      items.raw(textItem(item.type, tag->second));
    }
  }
  items.raw(numberItem("trkn", tags, "track"));
  items.raw(numberItem("disk", tags, "disc"));
  bytesOut handler;
  handler.u32(0);
  handler.raw("mdirappl");
  handler.u32(0);
  handler.u32(0);
  handler.u8(0);  // no name
  bytesOut meta;
  meta.raw(full("hdlr", 0, handler.s).bytes);
  meta.raw(leaf("ilst", items.s).bytes);
  return container("udta", {full("meta", 0, meta.s)});
}

}  // namespace

mp4Writer::mp4Writer(mp4Audio audio, uniqueFd data, uniqueFd table)
    : audio_(std::move(audio)),
      data_(std::move(data)),
      table_(std::move(table)) {
  // bufferTo never lets a buffer outgrow this, so appending a packet does not reallocate.
  dataBuf_.reserve(kScratchBuffer);
  tableBuf_.reserve(kScratchBuffer);
}

bool mp4Writer::bufferTo(std::vector<uint8_t>& buf, fileRef fd,
                         const uint8_t* bytes, std::size_t n) {
  // Held bytes go out before new ones, so the file keeps the order of the calls. With 65000 bytes
  // held, a 700-byte packet first writes the 65000 and then waits alone; one larger than the whole
  // buffer is written straight through.
  if (buf.size() + n > kScratchBuffer) {
    if (!writeAll(fd, buf.data(), buf.size())) return false;
    buf.clear();
    if (n > kScratchBuffer) return writeAll(fd, bytes, n);
  }
  buf.insert(buf.end(), bytes, bytes + n);
  return true;
}

// Must run before the scratch files are read back, as the last packets and sizes may still be in
// memory. The buffers are emptied even on failure.
bool mp4Writer::flushBuffers() {
  const bool ok = writeAll(data_, dataBuf_.data(), dataBuf_.size()) &&
                  writeAll(table_, tableBuf_.data(), tableBuf_.size());
  dataBuf_.clear();
  tableBuf_.clear();
  return ok;
}

bool mp4Writer::add(std::span<const uint8_t> packet, int64_t pts, int64_t dts,
                    int64_t duration) {
  const uint64_t n = packet.size();
  // Checked before anything is stored. The sample limit also keeps the size table, four bytes a
  // packet, below 2 GiB.
  if (bytes_ + n > kMax32 || samples_ + 1 > kMax32 / 8) tooLarge_ = true;
  if (failed_ || tooLarge_) {
    failed_ = true;
    return false;
  }
  std::array<uint8_t, 4> size{};
  // Big-endian, as stsz stores it, so finish can copy the table file unchanged: 300 becomes 00 00
  // 01 2C.
  for (int k = 0; k < 4; ++k) size[k] = (n >> (8 * (3 - k))) & 0xFF;
  if (!bufferTo(dataBuf_, data_, packet.data(), packet.size()) ||
      !bufferTo(tableBuf_, table_, size.data(), size.size())) {
    failed_ = true;
    return false;
  }
  if (samples_ == 0) {
    startDts_ = dts;
    startCts_ = pts - dts;
    firstSize_ = static_cast<uint32_t>(n);
    endPts_ = pts + duration;
  } else {
    // A step is known once the next packet arrives, so deltas_ covers one packet fewer than were
    // added; sampleTimes supplies the last.
    const int64_t delta = dts - lastDts_;
    if (!deltas_.empty() && deltas_.back().delta == delta) {
      ++deltas_.back().count;
    } else {
      deltas_.push_back({1, delta});
    }
    endPts_ = std::max(endPts_, pts + duration);
  }
  sameSizes_ = sameSizes_ && n == firstSize_;
  // A chunk stays below kMaxChunkBytes unless a single packet is that large. Its position counts
  // from the start of the data; moovBytes adds where the data begins in the file.
  if (!chunks_.empty() && chunks_.back().size + n < kMaxChunkBytes) {
    ++chunks_.back().samples;
    chunks_.back().size += n;
  } else {
    chunks_.push_back({bytes_, 1, n});
  }
  lastDts_ = dts;
  lastDuration_ = duration;
  bytes_ += n;
  ++samples_;
  return true;
}

// Gives the last packet its own duration, as no later dts shows its step. Packets at 0, 1024 and
// 2048 leave the run 2 x 1024; a last duration of 1024 makes it 3 x 1024, while 500 adds a run 1 x
// 500.
std::vector<mp4Writer::run> mp4Writer::sampleTimes() const {
  std::vector<run> runs = deltas_;
  if (!runs.empty() && runs.back().delta == lastDuration_) {
    ++runs.back().count;
  } else {
    runs.push_back({1, lastDuration_});
  }
  return runs;
}

namespace {

// The media box of a track of media ticks at rate, around its sample
// table stbl.
box mediaBox(int64_t rate, int64_t media, const box& stbl) {
  bytesOut mdhd;
  mdhd.u32(0);
  mdhd.u32(0);
  mdhd.u32(static_cast<uint64_t>(rate));
  mdhd.u32(static_cast<uint64_t>(media));
  mdhd.u16(kUndetermined);
  mdhd.u16(0);
  bytesOut hdlr;
  hdlr.u32(0);
  hdlr.raw("soun");
  hdlr.zeros(12);
  // The explicit length keeps the terminating zero, which a view made from the bare literal would
  // drop.
  hdlr.raw(std::string_view("SoundHandler\0", 13));
  bytesOut smhd;
  smhd.u32(0);
  bytesOut dref;
  dref.u32(1);
  // Flag 1 says that the media data is in this same file, so no URL follows.
  dref.raw(full("url ", 1, "").bytes);
  return container(
      "mdia", {full("mdhd", 0, mdhd.s), full("hdlr", 0, hdlr.s),
               container("minf", {full("smhd", 0, smhd.s),
                                  container("dinf", {full("dref", 0, dref.s)}),
                                  stbl})});
}

// The edit that leaves out the encoder's delay, or delays the start.
box editList(int64_t start, int64_t media, int64_t rate, int64_t startDts,
             int64_t startCts) {
  // A first pts of -1024 at 48000 Hz gives -22 ms. If the track ends at 48000, media is 49024
  // ticks or 1022 ms, so 1000 ms are shown, starting at media time 1024.
  const int64_t delay = rescaleDown(start, kMovieTimeScale, rate);
  int64_t shown = rescaleUp(media, kMovieTimeScale, rate);
  bytesOut elst;
  elst.u32(delay > 0 ? 2 : 1);
  int64_t mediaTime = startCts;
  // A start after zero needs an empty edit of that length before the real one, hence two entries.
  if (delay > 0) {
    elst.u32(static_cast<uint64_t>(delay));
    elst.u32(kMax32);  // empty
    elst.u32(kUnity);
  } else {
    mediaTime = -std::min<int64_t>(startDts, 0);
    shown += delay;
  }
  elst.u32(static_cast<uint64_t>(shown));
  elst.u32(static_cast<uint64_t>(mediaTime));
  elst.u32(kUnity);
  return container("edts", {full("elst", 0, elst.s)});
}

}  // namespace

std::string mp4Writer::timeToSample() const {
  bytesOut stts;
  const std::vector<run> times = sampleTimes();
  stts.u32(times.size());
  for (const run& r : times) {
    stts.u32(r.count);
    stts.u32(static_cast<uint64_t>(r.delta));
  }
  return stts.s;
}

// An entry is written where the packets per chunk change, and holds until the next one. Chunks
// count from 1: chunks of 700, 700 and 650 packets give (1, 700) and (3, 650).
std::string mp4Writer::sampleToChunk() const {
  bytesOut stsc;
  std::vector<std::pair<uint64_t, uint32_t>> perChunk;  // first, samples
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    if (perChunk.empty() || perChunk.back().second != chunks_[i].samples) {
      perChunk.emplace_back(i + 1, chunks_[i].samples);
    }
  }
  stsc.u32(perChunk.size());
  for (const auto& [first, samples] : perChunk) {
    stsc.u32(first);
    stsc.u32(samples);
    stsc.u32(1);  // sample description
  }
  return stsc.s;
}

std::string mp4Writer::moovBytes(const mp4Tags& tags, uint64_t dataStart,
                                 std::size_t& tableAt) const {
  const int64_t rate = audio_.sampleRate;
  const int64_t start = startDts_ + startCts_;
  const int64_t media = endPts_ - start;
  // Equals the sum of the stts runs, as it spans from the first dts to the end of the last packet.
  const int64_t trackDuration = lastDts_ + lastDuration_ - startDts_;
  const int64_t whole = rescaleUp(endPts_, kMovieTimeScale, rate);
  const uint64_t avgBitRate = trackDuration > 0
                                  ? bytes_ * 8 * static_cast<uint64_t>(rate) /
                                        static_cast<uint64_t>(trackDuration)
                                  : static_cast<uint64_t>(audio_.bitRate);

  bytesOut stsz;
  // A nonzero size here stands for every sample and no table follows; 0 announces the table that
  // fills the gap.
  stsz.u32(sameSizes_ ? firstSize_ : 0);
  stsz.u32(samples_);
  bytesOut stco;
  stco.u32(chunks_.size());
  for (const chunk& c : chunks_) stco.u32(dataStart + c.pos);
  bytesOut sgpd;  // every packet needs the one before it decoded
  sgpd.raw("roll");
  sgpd.u32(2);
  sgpd.u32(1);
  sgpd.u16(0xFFFF);
  bytesOut sbgp;
  sbgp.raw("roll");
  sbgp.u32(1);
  sbgp.u32(samples_);
  sbgp.u32(1);
  constexpr uint32_t kVersion1 = 0x01000000;

  const box stbl = container(
      "stbl", {sampleEntry(audio_, avgBitRate), full("stts", 0, timeToSample()),
               full("stsc", 0, sampleToChunk()),
               full("stsz", 0, stsz.s, sameSizes_ ? 0 : 4 * samples_),
               full("stco", 0, stco.s), full("sgpd", kVersion1, sgpd.s),
               full("sbgp", 0, sbgp.s)});
  const box trak =
      container("trak", {trackHeader(whole),
                         editList(start, media, rate, startDts_, startCts_),
                         mediaBox(rate, media, stbl)});
  const box moov =
      container("moov", {movieHeader(whole), trak, userData(tags)});
  // Without a gap the split falls at the end, so finish writes the whole index at once and has
  // nothing left for the tail.
  tableAt = moov.gap == std::string::npos ? moov.bytes.size() : moov.gap;
  return moov.bytes;
}

bool mp4Writer::finish(fileRef out, const mp4Tags& tags) {
  if (failed_ || samples_ == 0 || !flushBuffers()) return false;
  const int64_t rate = audio_.sampleRate;
  // Bounding the times to 32 bits also keeps their products with kMovieTimeScale within 64 bits in
  // the rescale functions.
  const auto inField = [](int64_t t) {
    return t >= -kMaxField && t <= kMaxField;
  };
  if (rate <= 0 || !inField(startDts_) || !inField(startCts_) ||
      !inField(endPts_) || !inField(endPts_ - startDts_ - startCts_) ||
      !inField(lastDts_ + lastDuration_ - startDts_)) {
    // A rate of zero or less is a bad parameter, not a track that has outgrown its fields.
    tooLarge_ = rate > 0;
    return false;
  }
  bytesOut ftyp;
  ftyp.raw("M4A ");
  ftyp.u32(0x200);
  ftyp.raw("M4A isomiso2");
  const std::string fileType = leaf("ftyp", ftyp.s).bytes;
  const uint64_t tableSize = sameSizes_ ? 0 : 4 * samples_;
  std::size_t tableAt = 0;
  // The index's size does not depend on where the data starts.
  const uint64_t moovSize = moovBytes(tags, 0, tableAt).size() + tableSize;
  // The two extra heads are the empty free box and the head of mdat. The 28-byte ftyp and an index
  // of 1000 bytes put the first packet at 28 + 1000 + 16 = 1044.
  const uint64_t dataStart = fileType.size() + moovSize + 2 * kBoxHead;
  // The last chunk offset must fit in 32 bits, so the index and heads count against the limit that
  // add checked for the data alone.
  if (dataStart + bytes_ > kMax32) {
    tooLarge_ = true;
    return false;
  }
  const std::string moov = moovBytes(tags, dataStart, tableAt);
  // What follows the sample sizes: the rest of the index, then the two heads that dataStart
  // allowed for. Anything added here must be counted there too, or every chunk offset is wrong.
  bytesOut tail;
  tail.raw(std::string_view(moov).substr(tableAt));
  tail.u32(kBoxHead);
  tail.raw("free");
  tail.u32(kBoxHead + bytes_);
  tail.raw("mdat");
  const std::string head = fileType + moov.substr(0, tableAt);
  const auto bytes = [](const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
  };
  if (!writeAll(out, bytes(head), head.size())) return false;
  // The scratch files were written up to their ends, so each is rewound before it is copied.
  if (tableSize > 0 &&
      (!seekTo(table_, 0) ||
       copyData(table_, out, {}, writeBack::left) != copyOutcome::done)) {
    return false;
  }
  return writeAll(out, bytes(tail.s), tail.s.size()) && seekTo(data_, 0) &&
         copyData(data_, out, {}, writeBack::left) == copyOutcome::done;
}

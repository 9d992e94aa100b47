#include "convert_ahead.h"

#include <utility>

convertedTrack convertTrack(conversionJob job) {
  convertedTrack track;
  track.probe = probeAudio(job.fd);
  if (track.probe.kind != audioKind::convertible || !job.out) return track;
  track.outcome = convertAudio(job.fd, job.out->fd(), job.settings, job.tags);
  track.file = std::move(job.out);
  return track;
}

void convertAhead::start(int32_t number, conversionJob job) {
  started_.emplace(
      number,
      std::async(std::launch::async, [this, job = std::move(job)]() mutable {
        slots_.acquire();
        convertedTrack done = convertTrack(std::move(job));
        slots_.release();
        return done;
      }));
}

std::optional<convertedTrack> convertAhead::take(int32_t number) {
  const auto job = started_.find(number);
  if (job == started_.end()) return std::nullopt;
  convertedTrack done = job->second.get();
  started_.erase(job);
  return done;
}

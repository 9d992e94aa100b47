// brimvale: copies the tracks of one playlist export onto a memory card.
#include <memory>

#include "app/cli.h"
#include "app/x020_init.h"
#include "app/x030_main.h"
#include "app/x040_end.h"
#include "audio/audio.h"
#include "input/playlist_select.h"
#include "platform/program.h"
#include "platform/stop_request.h"
#include "write/convert_cache.h"

namespace {

// True, after its line, when folder is a cache folder that is not the
// user's own to trust.
bool refusedUntrusted(const std::string& folder, reporter& out) {
  const std::string why = folder.empty() ? "" : untrustedCache(folder);
  if (why.empty()) return false;
  out.tell(refusedEvent{.why = refusal::untrustedCache, .detail = why});
  return true;
}

// --cache-info and --cache-clear, which take no operands: what the cache
// holds (held, when cleared). Returns the exit status.
int cacheProc(const commandLine& cmd, reporter& out) {
  const runOptions& o = cmd.options;
  const char* option = o.cacheClear ? "--cache-clear" : "--cache-info";
  if (!cmd.operands.empty()) {
    out.tell(usageEvent{std::string(option) + " takes no playlist or card",
                        cmd.program, kBrimvaleSynopsis.operands});
    return 1;
  }
  const std::string folder = o.cacheFolder.value_or("");
  if (refusedUntrusted(folder, out)) return 1;
  const auto summary = folder.empty() ? std::nullopt
                       : o.cacheClear ? clearCache(folder)
                                      : summarizeCache(folder);
  if (!summary) {
    out.tell(cacheEvent{.action = cacheAction::unreadable,
                        .folder = shownArgument(folder)});
    return 1;
  }
  out.tell(cacheEvent{
      .action = o.cacheClear ? cacheAction::cleared : cacheAction::info,
      .folder = shownArgument(folder),
      .entries = summary->entries,
      .bytes = summary->bytes});
  if (!summary->others.empty()) {
    out.tell(cacheOthersHint{.folder = folder, .names = summary->others});
  }
  return 0;
}

// The run's conversion cache, when it has one.
std::shared_ptr<conversionCache> cacheOf(const runOptions& options) {
  if (!options.cacheFolder) return nullptr;
  return std::make_shared<conversionCache>(
      *options.cacheFolder, options.cacheBytes.value_or(kDefaultCacheBytes));
}

runEndEvent runBrimvale(int argc, char* argv[], reporter& out) {
  commandLine cmd;
  if (const auto status = readCommandLine(argc, argv, cmd, out)) {
    return {*status};
  }
  if (cmd.options.cacheInfo || cmd.options.cacheClear) {
    return {cacheProc(cmd, out)};
  }
  // From here on a stop request ends the run as a full card does.
  catchStopRequests();
  const runOptions& o = cmd.options;
  const auto ended = [&](int status) {
    return runEndEvent{.status = status,
                       .quiet = o.quiet,
                       .cardRun = !o.listPlaylists,
                       .dryRun = o.dryRun};
  };
  if (o.convert.value_or(false) && !audioUsable(out)) return ended(1);
  if (o.cacheChosen && refusedUntrusted(o.cacheFolder.value_or(""), out)) {
    return ended(1);
  }
  fileInfo info;
  if (const int rtn = initProc(cmd, info, out); rtn != 0) {
    return ended(rtn);  // info's destructor closes the playlist if opened
  }
  info.cache = cacheOf(cmd.options);
  const int rtn =
      cmd.options.listPlaylists
          ? listPlaylistsProc(std::move(info.inXmlFp),
                              shownArgument(info.inXmlFilename), out)
          : mainProc(info, cmd.options, out);
  if (const std::string problem = info.cache ? info.cache->problem() : "";
      !problem.empty()) {
    out.tell(cacheHint{shownArgument(problem)});
  }
  endProc(info);
  return ended(rtn);
}

}  // namespace

int main(int argc, char* argv[]) {
  utf8Arguments args(argc, argv);
  return reportedMain(jsonAsked(args.count(), args.words()),
                      [&](reporter& out) {
                        return runBrimvale(args.count(), args.words(), out);
                      });
}

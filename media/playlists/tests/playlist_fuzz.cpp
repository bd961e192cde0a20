// Feeds arbitrary text to the PLS, M3U/HLS and DASH readers and to the entry
// deserialiser. Nested playlists are not fetched: the parser has no
// downloader, so only the readers themselves run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/playlists/M3UParser.h"
#include "media/playlists/ManifestParser.h"
#include "media/playlists/PLSParser.h"
#include "media/testing/StubFetcherDelegate.h"

using namespace Media;
using namespace Media::Sourcer;

namespace {
// The process id keeps fuzzers running side by side from overwriting each other's input file.
std::string scratchPath() {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/playlist_fuzz." + std::to_string(::getpid());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // These are built once and reused for later inputs. The parser takes the config and the
    // delegate, so both must be set up before it.
    static const std::string path = scratchPath();
    static const Common::MediaConfig config = Common::MediaConfigBuilder("fuzz", "").build();
    static Testing::StubFetcherDelegate delegate;
    static PlaylistParser parser(config, nullptr, delegate);
    // Opening for writing empties the file, so nothing of a longer earlier input remains.
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    // Empty input still goes on to the readers, as an empty file.
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
    const std::string base = "http://127.0.0.1/x/list";
    for (int reader = 0; reader < 3; ++reader) {
        // Playlist, visited set and result are new for each reader, so one reader's outcome cannot
        // affect the next.
        Playlist playlist(config);
        std::set<std::string> visited;
        PlaylistParseResult result;
        if (reader == 0) {
            M3UParser::parse(playlist, path.c_str(), base, visited, 0, result, "q=1", parser);
        } else if (reader == 1) {
            PLSParser::parse(playlist, path.c_str(), base, visited, 0, result, "", parser);
        } else {
            ManifestParser::parse(playlist, path.c_str(), base, {"ec-3"}, {}, result);
        }
        // Draining the list also passes each entry through its text form. The result is not
        // compared, as only crashes and sanitizer reports matter here.
        for (PlaylistEntry e = playlist.nextPlaylistEntry(); e.isValid(); e = playlist.nextPlaylistEntry()) {
            PlaylistEntry::deserialize(PlaylistEntry::serialize(e));
        }
        // Runs after draining, so that variants found by a reader also go through selection and
        // switching.
        playlist.selectVariant(128000, false);
    }
    // Gives the deserialiser the raw bytes as well, since text produced by serialize() is well
    // formed.
    if (size > 0) PlaylistEntry::deserialize(std::string(reinterpret_cast<const char *>(data), size));
    ::unlink(path.c_str());
    return 0;
}

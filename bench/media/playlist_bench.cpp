// Parsing a large HLS media playlist (tens of thousands of segments) and a
// large DASH manifest (a long segment timeline) beside ffprobe opening the
// same files in the same run. Prints times and ratios against the target
// of at most half of ffprobe's time.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "media/playlists/M3UParser.h"
#include "media/playlists/ManifestParser.h"
#include "media/testing/Fixtures.h"
#include "media/testing/StubFetcherDelegate.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

using namespace Media;
using namespace Media::Sourcer;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int kSegments = 40000;
constexpr double kTarget = 0.5;
constexpr int kRounds = 3;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <typename F>
double best(F run) {
    double fastest = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        run();
        fastest = std::min(fastest, seconds(Clock::now() - start));
    }
    return fastest;
}

std::string bigHls(const std::string &dir) {
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
    // Distinct names (one file, hard links): the parser enters each entry once.
    for (int i = 0; i < kSegments; ++i) {
        const std::string name = "seg" + std::to_string(i) + ".ts";
        ::link((dir + "/seg.ts").c_str(), (dir + "/" + name).c_str());
        text += "#EXTINF:0.500000,\n" + name + "\n";
    }
    text += "#EXT-X-ENDLIST\n";
    Testing::writeFile(dir + "/big.m3u8", text);
    return dir + "/big.m3u8";
}

std::string bigMpd(const std::string &dir) {
    std::string text =
        "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
        "mediaPresentationDuration=\"PT20000.0S\" profiles=\"urn:mpeg:dash:profile:isoff-live:2011\" minBufferTime=\"PT1S\">\n"
        "<Period id=\"0\" start=\"PT0.0S\"><AdaptationSet id=\"0\" contentType=\"audio\" segmentAlignment=\"true\">\n"
        "<Representation id=\"0\" mimeType=\"audio/mp4\" codecs=\"mp4a.40.2\" bandwidth=\"64000\" audioSamplingRate=\"44100\">\n"
        "<SegmentTemplate timescale=\"44100\" initialization=\"init-stream$RepresentationID$.m4s\" "
        "media=\"chunk-stream$RepresentationID$-$Number%05d$.m4s\" startNumber=\"1\">\n<SegmentTimeline>\n";
    for (int i = 0; i < kSegments; ++i) text += "<S t=\"" + std::to_string(i * 22050) + "\" d=\"22050\"/>\n";
    text += "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet></Period></MPD>\n";
    Testing::writeFile(dir + "/big.mpd", text);
    return dir + "/big.mpd";
}

double ffprobe(const std::string &path) {
    return best([&] {
        port::testing::runProgram("/usr/bin/ffprobe", {"-v", "quiet", "-allowed_extensions", "ALL", "-show_format", path});
    });
}

void report(const char *what, double ours, double theirs, size_t count) {
    const double ratio = ours / theirs;
    std::printf("%s: %zu segments parsed in %.4f s; ffprobe %.4f s; ratio %.3f (target <= %.1f) %s\n", what, count,
                ours, theirs, ratio, kTarget, ratio <= kTarget ? "ok" : "MISSED");
}
}  // namespace

int main() {
    port::testing::TempRoot root{"plbench"};
    const std::string dir = root.path();
    if (Testing::makeFixture(dir, "tone.aac", Testing::FixtureKind::AacAdts, 0.5).empty()) return 1;
    port::testing::runProgram("/usr/bin/ffmpeg", {"-v", "quiet", "-y", "-i", dir + "/tone.aac", "-c", "copy", "-f",
                                                  "mpegts", dir + "/seg.ts"});
    port::testing::runProgram("/usr/bin/ffmpeg", {"-v", "quiet", "-y", "-i", dir + "/tone.aac", "-c", "copy", "-f",
                                                  "dash", dir + "/small.mpd"});
    const std::string hls = bigHls(dir);
    const std::string mpd = bigMpd(dir);
    // Every segment is kept, as ffprobe reads every one.
    Common::LimitSettings limits;
    limits.maxPlaylistEntries = kSegments + 1;
    const Common::MediaConfig config = Common::MediaConfigBuilder("bench", "").setLimits(limits).build();
    Testing::StubFetcherDelegate delegate;
    PlaylistParser parser(config, nullptr, delegate);

    size_t hlsCount = 0;
    const double oursHls = best([&] {
        Playlist playlist(config);
        std::set<std::string> visited;
        PlaylistParseResult result;
        M3UParser::parse(playlist, hls.c_str(), "http://127.0.0.1/x/big.m3u8", visited, 0, result, "", parser);
        hlsCount = playlist.playlistEntriesCount();
    });
    size_t mpdCount = 0;
    const double oursMpd = best([&] {
        Playlist playlist(config);
        PlaylistParseResult result;
        ManifestParser::parse(playlist, mpd.c_str(), "http://127.0.0.1/x/big.mpd", {}, {}, result);
        const auto variants = playlist.getVariantManager().getAvailableBitrates();
        mpdCount = variants.empty() ? 0 : playlist.getVariantManager().getVariantFromBitrate(64000).entries.size();
    });
    report("HLS playlist", oursHls, ffprobe(hls), hlsCount);
    report("DASH manifest", oursMpd, ffprobe(mpd), mpdCount);
    return 0;
}

// Parsing a large HLS media playlist (tens of thousands of segments) and a
// large DASH manifest (a long segment timeline) beside ffprobe opening the
// same files in the same run, in alternated rounds. ffprobe's process start,
// its probing of the first segment and its reading of a two-segment
// playlist of the same kind are measured in the same rounds and taken off
// its figure, so that parse stands beside parse. Both sides are timed as the
// CPU time they spent (ours on this thread's clock, ffprobe's from its
// rusage): on a busy machine the wall time of a process start swings by more
// than the parse takes, and the difference of two such times went negative.
// Both sides must find every segment: ours counts its entries and their
// durations, ffprobe's HLS duration is the sum of the playlist's durations,
// so that each missing or extra segment shows as half a second; ffprobe
// reports a DASH manifest's declared duration only, which our entries must
// add up to. Prints times and ratios against the target of at most half of
// ffprobe's time.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "bench/report.h"
#include "bench/timing.h"
#include "media/playlists/M3UParser.h"
#include "media/playlists/ManifestParser.h"
#include "media/testing/Fixtures.h"
#include "media/testing/StubFetcherDelegate.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

using namespace Media;
using namespace Media::Sourcer;

namespace {
constexpr int kSegments = 40000;
constexpr double kTarget = 0.5;
constexpr int kRounds = 5;
constexpr double kSegmentSeconds = 0.5;

std::string hlsPlaylist(const std::string &dir, const std::string &name, int segments) {
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
    // Distinct names (one file, hard links): the parser enters each entry once.
    for (int i = 0; i < segments; ++i) {
        const std::string segment = "seg" + std::to_string(i) + ".ts";
        ::link((dir + "/seg.ts").c_str(), (dir + "/" + segment).c_str());
        text += "#EXTINF:0.500000,\n" + segment + "\n";
    }
    text += "#EXT-X-ENDLIST\n";
    Testing::writeFile(dir + "/" + name, text);
    return dir + "/" + name;
}

std::string dashManifest(const std::string &dir, const std::string &name, int segments) {
    std::string text =
        "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
        "mediaPresentationDuration=\"PT" + std::to_string(segments / 2) + "." + (segments % 2 ? "5" : "0") +
        "S\" profiles=\"urn:mpeg:dash:profile:isoff-live:2011\" minBufferTime=\"PT1S\">\n"
        "<Period id=\"0\" start=\"PT0.0S\"><AdaptationSet id=\"0\" contentType=\"audio\" segmentAlignment=\"true\">\n"
        "<Representation id=\"0\" mimeType=\"audio/mp4\" codecs=\"mp4a.40.2\" bandwidth=\"64000\" audioSamplingRate=\"44100\">\n"
        "<SegmentTemplate timescale=\"44100\" initialization=\"init-stream$RepresentationID$.m4s\" "
        "media=\"chunk-stream$RepresentationID$-$Number%05d$.m4s\" startNumber=\"1\">\n<SegmentTimeline>\n";
    for (int i = 0; i < segments; ++i) text += "<S t=\"" + std::to_string(i * 22050) + "\" d=\"22050\"/>\n";
    text += "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet></Period></MPD>\n";
    Testing::writeFile(dir + "/" + name, text);
    return dir + "/" + name;
}

// User and system CPU seconds of the children this process has waited for.
double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of one ffprobe of `path` (every thread of it); its total
// duration (seconds) in `duration`, or -1.
double ffprobe(const std::string &path, double &duration) {
    const double before = childrenCpuSeconds();
    const port::testing::ProgramResult result =
        port::testing::runProgram("/usr/bin/ffprobe", {"-v", "quiet", "-allowed_extensions", "ALL", "-show_entries",
                                                       "format=duration", "-of", "csv=p=0", path});
    duration = result.code == 0 && !result.output.empty() ? std::atof(result.output.c_str()) : -1;
    return childrenCpuSeconds() - before;
}

// What a parse found: its media segments and their total duration.
struct Found {
    long long segments = -1;
    double seconds = -1;
};

// The segments a duration stands for, or -1 for none.
long long segmentsIn(double seconds) { return seconds > 0 ? std::llround(seconds / kSegmentSeconds) : -1; }

// True when every round of a side found what the first found.
bool sameEveryRound(const std::vector<Found> &found) {
    for (const Found &f : found)
        if (f.segments != found.front().segments || f.seconds != found.front().seconds) return false;
    return !found.empty();
}

// One kind of playlist: our parse of the big one, ffprobe of the big and of
// the two-segment one, in alternated rounds, as CPU seconds; the medians
// count. `peerCounts`: ffprobe's duration is the sum of the segments' (HLS),
// not a declared one (DASH).
void compare(bench::Report &report, const char *what, const std::string &big, const std::string &small,
             bool peerCounts, const std::function<Found()> &parse) {
    std::vector<double> ours, theirs, start;
    std::vector<Found> oursFound, theirFound;
    bool smallFound = true;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(bench::timed(bench::threadCpuSeconds, [&] { oursFound.push_back(parse()); }));
        double duration = -1;
        theirs.push_back(ffprobe(big, duration));
        theirFound.push_back(Found{segmentsIn(duration), duration});
        start.push_back(ffprobe(small, duration));
        smallFound = smallFound && segmentsIn(duration) == 2;
    }
    const Found oursFirst = oursFound.front(), theirsFirst = theirFound.front();
    printf("%s: %d segments of %.1f s; our parse finds %lld segments, %.6f s; ffprobe %.6f s (%s)\n", what,
           kSegments, kSegmentSeconds, oursFirst.segments, oursFirst.seconds, theirsFirst.seconds,
           peerCounts ? (std::to_string(theirsFirst.segments) + " segments").c_str() : "the declared duration");
    const double expected = kSegments * kSegmentSeconds;
    const bool oursRight = oursFirst.segments == kSegments && segmentsIn(oursFirst.seconds) == kSegments &&
                           std::fabs(oursFirst.seconds - expected) < 1e-6 * expected;
    const bool theirsRight = theirsFirst.segments == kSegments && std::fabs(theirsFirst.seconds - expected) < 1e-6 * expected;
    if (!report.expect(oursRight && theirsRight && smallFound && sameEveryRound(oursFound) &&
                           sameEveryRound(theirFound),
                       std::string(what) + ": the two sides find different segments"))
        return;
    const double o = bench::median(ours), whole = bench::median(theirs), begin = bench::median(start);
    printf("%s: ffprobe %.4f s CPU, of which %.4f s start, first segment and a two-segment playlist\n", what, whole, begin);
    report.compare(std::string(what) + " parse, CPU time (ffprobe less its start as peer)", o, whole - begin, "s",
                   o / (whole - begin), bench::atMost(kTarget));
}

}  // namespace

int main() {
    bench::Report report;
    port::testing::TempRoot root{"plbench"};
    const std::string dir = root.path();
    if (Testing::makeFixture(dir, "tone.aac", Testing::FixtureKind::AacAdts, 0.5).empty()) {
        report.fail("cannot make the segment with ffmpeg");
        return report.exitCode();
    }
    port::testing::runProgram("/usr/bin/ffmpeg", {"-v", "quiet", "-y", "-i", dir + "/tone.aac", "-c", "copy", "-f",
                                                  "mpegts", dir + "/seg.ts"});
    port::testing::runProgram("/usr/bin/ffmpeg", {"-v", "quiet", "-y", "-i", dir + "/tone.aac", "-c", "copy", "-f",
                                                  "dash", dir + "/small.mpd"});
    const std::string hls = hlsPlaylist(dir, "big.m3u8", kSegments), oneHls = hlsPlaylist(dir, "two.m3u8", 2);
    const std::string mpd = dashManifest(dir, "big.mpd", kSegments), oneMpd = dashManifest(dir, "two.mpd", 2);
    // Every segment is kept, as ffprobe reads every one.
    Common::LimitSettings limits;
    limits.maxPlaylistEntries = kSegments + 1;
    const Common::MediaConfig config = Common::MediaConfigBuilder("bench", "").setLimits(limits).build();
    Testing::StubFetcherDelegate delegate;
    PlaylistParser parser(config, nullptr, delegate);

    compare(report, "HLS playlist", hls, oneHls, true, [&] {
        Playlist playlist(config);
        std::set<std::string> visited;
        PlaylistParseResult result;
        M3UParser::parse(playlist, hls.c_str(), "http://127.0.0.1/x/big.m3u8", visited, 0, result, "", parser);
        Found found{playlist.playlistEntriesCount(), 0};
        for (unsigned i = 0; i < playlist.playlistEntriesCount(); ++i) found.seconds += playlist.getDurationOfEntry(i);
        return found;
    });
    compare(report, "DASH manifest", mpd, oneMpd, false, [&] {
        Playlist playlist(config);
        PlaylistParseResult result;
        ManifestParser::parse(playlist, mpd.c_str(), "http://127.0.0.1/x/big.mpd", {}, {}, result);
        Found found{0, 0};
        if (playlist.getVariantManager().getAvailableBitrates().empty()) return Found{};
        for (const PlaylistEntry &e : playlist.getVariantManager().getVariantFromBitrate(64000).entries) {
            if (e.isMediaInitSection) continue;
            ++found.segments;
            found.seconds += e.duration;
        }
        return found;
    });
    return report.exitCode();
}

/*
 * Runs ffmpeg to synthesise short audio files and ffprobe to list their packets, both as child
 * processes. makeFixture joins a generated tone with the codec arguments of the wanted kind, while
 * both probing functions share one parser that turns ffprobe's CSV lines into time stamps and
 * sizes. The file helpers read and write whole files as raw bytes.
 */
#include "media/testing/Fixtures.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "port/testing/child.h"

namespace Media {
namespace Testing {

namespace {
const char *const kFfmpeg = "/usr/bin/ffmpeg";
const char *const kFfprobe = "/usr/bin/ffprobe";
constexpr double kNanosPerSecond = 1e9;

std::vector<std::string> codecArgs(FixtureKind kind) {
    switch (kind) {
    case FixtureKind::Mp3: return {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"};
    case FixtureKind::AacAdts: return {"-c:a", "aac", "-b:a", "96k", "-f", "adts"};
    case FixtureKind::AacMp4: return {"-c:a", "aac", "-b:a", "96k", "-f", "mp4"};
    case FixtureKind::AacMpegTs: return {"-c:a", "aac", "-b:a", "96k", "-f", "mpegts"};
    case FixtureKind::OggOpus: return {"-c:a", "libopus", "-b:a", "64k", "-f", "ogg"};
    case FixtureKind::Flac: return {"-c:a", "flac", "-f", "flac"};
    case FixtureKind::Wav: return {"-c:a", "pcm_s16le", "-f", "wav"};
    }
    // Reached only by a value outside the enumeration.
    return {};
}
}  // namespace

std::string makeFixture(const std::string &dir, const std::string &name, FixtureKind kind, double seconds) {
    const std::string path = dir + "/" + name;
    std::ostringstream source;
    source << "sine=frequency=440:sample_rate=44100:duration=" << seconds;
    std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source.str()};
    // Opus has no 44100 Hz mode, so the tone is resampled to 48000. Coming after the input, the
    // option applies to the output file.
    if (kind == FixtureKind::OggOpus) args.insert(args.end(), {"-ar", "48000"});
    for (auto &a : codecArgs(kind)) args.push_back(a);
    args.push_back(path);
    const auto result = port::testing::runProgram(kFfmpeg, args, "", true);
    return result.code == 0 ? path : "";
}

namespace {
// The input is a path, or "pipe:0" to make ffprobe read stdinData instead.
std::vector<ProbedPacket> probe(const std::string &input, const std::string &stdinData) {
    const auto result = port::testing::runProgram(
        kFfprobe, {"-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time,size", "-of", "csv=p=0",
                   "-i", input},
        stdinData);
    std::vector<ProbedPacket> packets;
    std::istringstream in(result.output);
    std::string line;
    while (std::getline(in, line)) {
        // Each line is time,size: "0.026122,417" gives 26122000 ns and 417 bytes. Lines without a
        // comma are skipped.
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const std::string pts = line.substr(0, comma);
        ProbedPacket packet{-1, std::stoi(line.substr(comma + 1))};
        // Rounded, not truncated, since the product of a decimal fraction may fall just below the
        // whole nanosecond. "N/A" leaves the -1 in place.
        if (pts != "N/A") packet.ptsNs = static_cast<int64_t>(std::llround(std::stod(pts) * kNanosPerSecond));
        packets.push_back(packet);
    }
    return packets;
}
}  // namespace

std::vector<ProbedPacket> probePackets(const std::string &path) { return probe(path, ""); }

std::vector<ProbedPacket> probeStreamPackets(const std::string &path) { return probe("pipe:0", readFile(path)); }

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces existing content; the stream is flushed and closed on return.
void writeFile(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

}  // namespace Testing
}  // namespace Media

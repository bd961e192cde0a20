// Fixture media made at test time with Debian's ffmpeg, and the packet
// table of a file as ffprobe reports it, for comparison.
#ifndef MEDIA_TESTING_FIXTURES_H
#define MEDIA_TESTING_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace Media {
namespace Testing {

enum class FixtureKind { Mp3, AacAdts, AacMp4, AacMpegTs, OggOpus, Flac, Wav };

// Writes `seconds` of a sine tone as `kind` to dir/name; returns the path,
// empty when ffmpeg failed.
std::string makeFixture(const std::string &dir, const std::string &name, FixtureKind kind, double seconds);

struct ProbedPacket {
    int64_t ptsNs;  // -1 when the packet has no time stamp
    int size;
};

// The audio packets of `path` in demux order, as ffprobe -show_packets gives them.
std::vector<ProbedPacket> probePackets(const std::string &path);
// The same of a file read as a stream arrives: from standard input, which
// ffprobe cannot seek in (as the library's demuxer cannot seek in a stream
// of segments); times that libavformat interpolates are then the same.
std::vector<ProbedPacket> probeStreamPackets(const std::string &path);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data);

}  // namespace Testing
}  // namespace Media

#endif

// Media files made by the tests with Debian's ffmpeg, and what ffprobe says
// of them, for independent comparison.
#ifndef LYRANT_TESTING_MEDIA_FIXTURES_H
#define LYRANT_TESTING_MEDIA_FIXTURES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lyrant {
namespace testing {

enum class Fixture {
    Mp3Cbr,         // ID3v2 tags, no Xing header
    Mp3Vbr,         // Xing header
    AacAdts,
    AacMp4,         // the moov box after the media data
    Flac,
    OggOpus,
    Wav,
    Mp4WithVideo,   // a video stream and an AAC stream
    MkvMp3AndAac,   // container tag and stream tag of the same key
    MkvTwoAac,      // two AAC streams
    Mp4TwoRates,    // two AAC streams of other rates, so other time bases
    VideoOnly,      // an MP4 without audio
};

std::string fixtureName(Fixture fixture);
// Writes `seconds` of tone as `fixture` into `dir`; the path, or "" when
// ffmpeg failed.
std::string makeFixture(const std::string &dir, Fixture fixture, double seconds = 2.0);

struct ProbedPacket {
    int streamIndex = -1;
    bool hasPts = false;
    int64_t pts = 0;
    int64_t ptsNs = 0;  // pts in nanoseconds, rounded as FFmpeg rescales
    int size = 0;
};

struct ProbedStream {
    int index = -1;
    std::string codecType;
    std::string codecName;
    int sampleRate = 0;
    int64_t bitRate = 0;
    int timeBaseNum = 0;
    int timeBaseDen = 0;
    std::vector<uint8_t> extradata;
    std::map<std::string, std::string> tags;
};

struct ProbedFile {
    bool hasDuration = false;
    int64_t durationUs = 0;
    std::map<std::string, std::string> tags;
    std::vector<ProbedStream> streams;
};

// ffprobe -show_packets: every packet in demux order.
std::vector<ProbedPacket> probePackets(const std::string &path);
// ffprobe -show_format -show_streams -show_data.
ProbedFile probeFile(const std::string &path);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);

}  // namespace testing
}  // namespace lyrant

#endif

/*
 * Makes small media files with ffmpeg and reads back, through ffprobe's JSON, what a file
 * contains. makeFixture joins synthetic inputs, codec and container options and an output path
 * into one command line. probePackets and probeFile then turn ffprobe's text into integers:
 * nanosecond timestamps, microsecond durations and raw extradata bytes. The arithmetic avoids
 * floating point, so results can be compared for equality. Nothing is kept between calls; the
 * files on disk are the only shared state.
 */
#include "lyrant/testing/MediaFixtures.h"

#include <rapidjson/document.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "port/testing/child.h"

namespace lyrant {
namespace testing {

namespace {

const char *const kFfmpeg = "/usr/bin/ffmpeg";
const char *const kFfprobe = "/usr/bin/ffprobe";
constexpr __int128 kNanosPerSecond = 1000000000;
constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int kMicroDigits = 6;

std::string tone(double seconds, int frequency, int rate) {
    std::ostringstream source;
    source << "sine=frequency=" << frequency << ":sample_rate=" << rate << ":duration=" << seconds;
    return source.str();
}

std::vector<std::string> inputArgs(Fixture fixture, double seconds) {
    // libopus takes 48 kHz input but not 44.1 kHz, so a source at 48 kHz spares ffmpeg a
    // resampling step.
    const int rate = fixture == Fixture::OggOpus ? 48000 : 44100;
    // One 440 Hz tone as input 0 is the base case. The switch below either replaces this list or
    // appends a second input to it.
    std::vector<std::string> args{"-f", "lavfi", "-i", tone(seconds, 440, rate)};
    std::ostringstream video;
    switch (fixture) {
    case Fixture::Mp4WithVideo:
        video << "testsrc=size=64x48:rate=10:duration=" << seconds;
        // The list is replaced, not extended, so that video is input 0 and audio is input 1. The
        // "0:v" and "1:a" maps in outputArgs depend on this order.
        args = {"-f", "lavfi", "-i", video.str(), "-f", "lavfi", "-i", tone(seconds, 440, rate)};
        break;
    case Fixture::VideoOnly:
        video << "testsrc=size=64x48:rate=10:duration=" << seconds;
        args = {"-f", "lavfi", "-i", video.str()};
        break;
    case Fixture::MkvMp3AndAac:
    // The second tone is an octave higher, so decoded audio shows by its pitch which of the two
    // streams it came from.
    case Fixture::MkvTwoAac: args.insert(args.end(), {"-f", "lavfi", "-i", tone(seconds, 880, rate)}); break;
    // The second input differs in sample rate as well as pitch, giving one file with a 44100 Hz
    // and a 22050 Hz audio stream.
    case Fixture::Mp4TwoRates: args.insert(args.end(), {"-f", "lavfi", "-i", tone(seconds, 880, 22050)}); break;
    default: break;
    }
    return args;
}

std::vector<std::string> outputArgs(Fixture fixture) {
    switch (fixture) {
    case Fixture::Mp3Cbr:
        // "-write_xing 0" leaves out the Xing/Info header, so the file carries no frame count and
        // a reader has to work out the duration by other means.
        return {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "3", "-metadata",
                "title=Steady Tone", "-metadata", "artist=Lyrant Tests", "-f", "mp3"};
    case Fixture::Mp3Vbr:
        // "-q:a" selects variable bit rate by quality. The Xing header stays on here, as it is the
        // muxer's default.
        return {"-c:a", "libmp3lame", "-q:a", "4", "-metadata", "title=Varying Tone", "-f", "mp3"};
    case Fixture::AacAdts: return {"-c:a", "aac", "-b:a", "96k", "-f", "adts"};
    case Fixture::AacMp4: return {"-c:a", "aac", "-b:a", "96k", "-metadata", "title=Boxed Tone", "-f", "mp4"};
    case Fixture::Flac: return {"-c:a", "flac", "-metadata", "title=Lossless Tone", "-f", "flac"};
    case Fixture::OggOpus: return {"-c:a", "libopus", "-b:a", "64k", "-metadata", "title=Opus Tone", "-f", "ogg"};
    case Fixture::Wav: return {"-c:a", "pcm_s16le", "-f", "wav"};
    case Fixture::Mp4WithVideo:
        return {"-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "96k", "-f", "mp4"};
    case Fixture::MkvMp3AndAac:
        // The specifiers ":0" and ":1" count output audio streams in "-map" order, so the 440 Hz
        // tone becomes MP3 and the 880 Hz tone AAC. The title is set on both the container and the
        // first stream with different text, which shows which of the two a reader prefers.
        return {"-map", "0:a", "-map", "1:a", "-c:a:0", "libmp3lame", "-b:a:0", "128k", "-c:a:1", "aac",
                "-b:a:1", "96k", "-metadata", "title=Container Title", "-metadata:s:a:0", "title=Stream Title",
                "-metadata", "album=Container Album", "-f", "matroska"};
    case Fixture::MkvTwoAac:
        return {"-map", "0:a", "-map", "1:a", "-c:a", "aac", "-b:a", "96k", "-f", "matroska"};
    case Fixture::Mp4TwoRates:
        return {"-map", "0:a", "-map", "1:a", "-c:a", "aac", "-b:a", "64k", "-f", "mp4"};
    case Fixture::VideoOnly: return {"-c:v", "mpeg4", "-f", "mp4"};
    }
    return {};
}

// ffprobe writes some numbers as JSON numbers, such as pts, and others as strings, such as size or
// sample_rate, so both forms are accepted. A missing key or another type gives 0; callers for whom
// 0 is a real value must test HasMember themselves. A string that does not start with a number
// makes std::stoll throw.
int64_t number(const rapidjson::Value &object, const char *key) {
    if (!object.HasMember(key)) return 0;
    const auto &value = object[key];
    if (value.IsInt64()) return value.GetInt64();
    if (value.IsString()) return std::stoll(value.GetString());
    return 0;
}

// "2.001000" seconds, exactly, in microseconds.
int64_t secondsToMicros(const std::string &text) {
    const size_t dot = text.find('.');
    // Without a dot, substr(0, npos) takes the whole text, so "3" gives 3000000.
    int64_t micros = std::stoll(text.substr(0, dot)) * kMicrosPerSecond;
    if (dot == std::string::npos) return micros;
    std::string fraction = text.substr(dot + 1);
    // Pads or cuts the fraction to six digits so that it reads directly as microseconds. For "2.5"
    // the fraction becomes "500000" and the result 2500000; a seventh digit is dropped, not
    // rounded.
    fraction.resize(kMicroDigits, '0');
    return micros + std::stoll(fraction);
}

// av_rescale's rounding: to nearest, halves away from zero.
int64_t rescaleNearest(int64_t value, int64_t num, int64_t den) {
    // The product is formed in 128 bits because 64 would overflow once value * num passes about
    // 9.2 billion.
    const __int128 product = static_cast<__int128>(value) * num * kNanosPerSecond;
    const __int128 half = den / 2;
    // Integer division truncates toward zero, so the negative case is negated, rounded and negated
    // back to stay symmetric. With value 1, num 1 and den 1024 the exact result is 976562.5;
    // (1000000000 + 512) / 1024 gives 976563, and value -1 gives -976563. The divisor must be
    // positive.
    return static_cast<int64_t>(product >= 0 ? (product + half) / den : -((-product + half) / den));
}

std::map<std::string, std::string> tags(const rapidjson::Value &object) {
    std::map<std::string, std::string> found;
    // An object without tags is normal and gives an empty map.
    if (!object.HasMember("tags")) return found;
    for (auto &item : object["tags"].GetObject()) found[item.name.GetString()] = item.value.GetString();
    return found;
}

// ffprobe's hex dump: "\n00000000: 1208 56e5 00     ..V..\n".
std::vector<uint8_t> hexDump(const std::string &dump) {
    std::vector<uint8_t> bytes;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        // The dump starts with a line break, so its first line is empty and has no colon to parse
        // after.
        if (colon == std::string::npos) continue;
        // A row holds at most 16 bytes, printed as eight groups of a space and four digits, which
        // is 40 characters. Reading further would reach the text column, where letters such as "a"
        // or "f" would pass as hex digits.
        const std::string hex = line.substr(colon + 1, 40);
        std::string digits;
        for (char c : hex) {
            if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
        }
        // Takes digits in pairs. The sample row above yields "120856e500" and so five bytes: 12,
        // 08, 56, e5, 00.
        for (size_t i = 0; i + 1 < digits.size(); i += 2) {
            bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        }
    }
    return bytes;
}

rapidjson::Document probe(const std::vector<std::string> &args) {
    const auto result = port::testing::runProgram(kFfprobe, args);
    rapidjson::Document document;
    document.Parse(result.output.c_str());
    // The exit code is not looked at. Output that is not a JSON object is replaced with an empty
    // one, because HasMember may be called only on an object; callers then find no streams or
    // packets and return empty results.
    if (document.HasParseError() || !document.IsObject()) document.SetObject();
    return document;
}

}  // namespace

// Each listed fixture has its own name, so they can share a directory. The extension does not
// choose the container; "-f" in outputArgs does.
std::string fixtureName(Fixture fixture) {
    switch (fixture) {
    case Fixture::Mp3Cbr: return "cbr.mp3";
    case Fixture::Mp3Vbr: return "vbr.mp3";
    case Fixture::AacAdts: return "tone.aac";
    case Fixture::AacMp4: return "tone.m4a";
    case Fixture::Flac: return "tone.flac";
    case Fixture::OggOpus: return "tone.opus";
    case Fixture::Wav: return "tone.wav";
    case Fixture::Mp4WithVideo: return "video.mp4";
    case Fixture::MkvMp3AndAac: return "mp3aac.mkv";
    case Fixture::MkvTwoAac: return "twoaac.mkv";
    case Fixture::Mp4TwoRates: return "tworates.mp4";
    case Fixture::VideoOnly: return "silent.mp4";
    }
    return "fixture";
}

// Returns the path of the new file, or an empty string when ffmpeg exits with an error. The
// directory must exist already.
std::string makeFixture(const std::string &dir, Fixture fixture, double seconds) {
    const std::string path = dir + "/" + fixtureName(fixture);
    // "-y" lets a second call with the same fixture and directory overwrite the first file instead
    // of being refused.
    std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y"};
    // ffmpeg applies options to the file that follows them, so the order must be inputs, then
    // output options, then the output path.
    for (auto &arg : inputArgs(fixture, seconds)) args.push_back(arg);
    for (auto &arg : outputArgs(fixture)) args.push_back(arg);
    args.push_back(path);
    const auto result = port::testing::runProgram(kFfmpeg, args, "", true);
    return result.code == 0 ? path : "";
}

std::vector<ProbedPacket> probePackets(const std::string &path) {
    const auto document = probe({"-v", "error", "-show_packets", "-show_streams", "-of", "json", path});
    // Maps a stream index to its time base as numerator and denominator. It is filled before the
    // packets are read, since each timestamp needs the base of its own stream.
    std::map<int, std::pair<int64_t, int64_t>> timeBases;
    if (document.HasMember("streams")) {
        for (auto &stream : document["streams"].GetArray()) {
            const std::string base = stream["time_base"].GetString();
            const size_t slash = base.find('/');
            // A base such as "1/44100" is stored as {1, 44100}.
            timeBases[stream["index"].GetInt()] = {std::stoll(base.substr(0, slash)), std::stoll(base.substr(slash + 1))};
        }
    }
    std::vector<ProbedPacket> packets;
    if (!document.HasMember("packets")) return packets;
    for (auto &item : document["packets"].GetArray()) {
        ProbedPacket packet;
        packet.streamIndex = item["stream_index"].GetInt();
        packet.size = static_cast<int>(number(item, "size"));
        // Presence is recorded separately because number() returns 0 for a missing key, and 0 is
        // also a valid timestamp.
        packet.hasPts = item.HasMember("pts");
        if (packet.hasPts) {
            packet.pts = number(item, "pts");
            const auto base = timeBases[packet.streamIndex];
            packet.ptsNs = rescaleNearest(packet.pts, base.first, base.second);
        }
        packets.push_back(packet);
    }
    return packets;
}

ProbedFile probeFile(const std::string &path) {
    // "-show_data" is what makes ffprobe include the extradata dump that is parsed below.
    const auto document = probe({"-v", "error", "-show_format", "-show_streams", "-show_data", "-of", "json", path});
    ProbedFile file;
    if (document.HasMember("format")) {
        const auto &format = document["format"];
        file.hasDuration = format.HasMember("duration");
        // Duration arrives as decimal text, so it is converted digit by digit rather than through
        // a double.
        if (file.hasDuration) file.durationUs = secondsToMicros(format["duration"].GetString());
        file.tags = tags(format);
    }
    if (!document.HasMember("streams")) return file;
    for (auto &item : document["streams"].GetArray()) {
        ProbedStream stream;
        stream.index = item["index"].GetInt();
        stream.codecType = item["codec_type"].GetString();
        // ffprobe can leave the codec name out when it does not know the codec.
        stream.codecName = item.HasMember("codec_name") ? item["codec_name"].GetString() : "";
        // Streams without a sample rate or bit rate, such as video for the former, get 0 here.
        stream.sampleRate = static_cast<int>(number(item, "sample_rate"));
        stream.bitRate = number(item, "bit_rate");
        const std::string base = item["time_base"].GetString();
        const size_t slash = base.find('/');
        stream.timeBaseNum = std::stoi(base.substr(0, slash));
        stream.timeBaseDen = std::stoi(base.substr(slash + 1));
        if (item.HasMember("extradata")) stream.extradata = hexDump(item["extradata"].GetString());
        stream.tags = tags(item);
        file.streams.push_back(stream);
    }
    return file;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps the bytes unchanged.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Replaces existing content. The stream is flushed and closed when it goes out of scope, so the
// file can be read once this returns.
void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace testing
}  // namespace lyrant

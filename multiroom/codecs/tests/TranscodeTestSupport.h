// What the transcoding tests share: media files made by ffmpeg, ffprobe
// and ffmpeg as readers of what the sinks produce, a receiver that copies
// every chunk's bytes as they pass (muxed chunks refer to a buffer that is
// reused), a fetcher that hands out a frame source, and the media library's
// frame source over a file in memory.
#ifndef OXAD_CODECS_TESTS_TRANSCODETESTSUPPORT_H
#define OXAD_CODECS_TESTS_TRANSCODETESTSUPPORT_H

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "media/common/MediaConfig.h"
#include "media/demux/DemuxedFrameSource.h"
#include "oxad/AudioFetcher.h"
#include "oxad/Chunk.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace test {

// A media file of a sine tone (or pink noise) made by ffmpeg; `codec`
// arguments are ffmpeg's ("-c:a", "libmp3lame" ...).
inline std::string makeMedia(const std::string &dir, const std::string &name, const std::string &source, int rate,
                             int channels, const std::vector<std::string> &codec) {
    const std::string path = dir + "/" + name;
    std::vector<std::string> args = {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                                     "-ar", std::to_string(rate), "-ac", std::to_string(channels)};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(path);
    tool("/usr/bin/ffmpeg", args);
    return path;
}

inline std::string tone(double seconds, int frequency = 440) {
    std::ostringstream s;
    s << "sine=frequency=" << frequency << ":duration=" << seconds << ":sample_rate=48000";
    return s.str();
}

inline std::string noise(double seconds) {
    std::ostringstream s;
    s << "anoisesrc=d=" << seconds << ":c=pink:a=0.3:r=48000";
    return s.str();
}

// ffmpeg's own decode of a file (or of bytes in a file) to 16-bit
// interleaved PCM, optionally resampled.
inline Samples ffmpegDecode(const std::string &path, int rate = 0, const std::string &format = "") {
    std::vector<std::string> args = {"-nostdin", "-loglevel", "error"};
    if (!format.empty()) args.insert(args.end(), {"-f", format});
    args.insert(args.end(), {"-i", path});
    if (rate > 0) args.insert(args.end(), {"-ar", std::to_string(rate)});
    args.insert(args.end(), {"-f", "s16le", "-"});
    return samplesOf(tool("/usr/bin/ffmpeg", args));
}

// The same of the file's bytes read as a stream arrives (from standard
// input, which ffmpeg cannot seek in nor size: no end trimming from a
// header at the end, as for the sinks' in-memory input).
inline Samples ffmpegStreamDecode(const std::string &path, int rate = 0) {
    std::vector<std::string> args = {"-nostdin", "-loglevel", "error", "-i", "pipe:0"};
    if (rate > 0) args.insert(args.end(), {"-ar", std::to_string(rate)});
    args.insert(args.end(), {"-f", "s16le", "-"});
    port::testing::ProgramResult r = port::testing::runProgram("/usr/bin/ffmpeg", args, readFile(path));
    EXPECT_EQ(r.code, 0) << r.output;
    return samplesOf(r.output);
}

// ffprobe's value of one entry of the first audio stream ("codec_name",
// "sample_rate", "channels", "channel_layout").
inline std::string probeStream(const std::string &path, const std::string &entry) {
    std::string out = tool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                "stream=" + entry, "-of", "default=nw=1:nk=1", path});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline std::string probeFormat(const std::string &path) {
    std::string out =
        tool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=format_name", "-of", "default=nw=1:nk=1", path});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Copies what reaches it: each data chunk's bytes, timestamp and format,
// the ends of stream and the errors.
class Collector : public qzf::Receiver<Chunk> {
public:
    struct Item {
        std::string bytes;
        int64_t timestamp;
        bool hasFormat;
        OutputAudioFormat format;
        bool dummy;
        bool last;
    };

    ~Collector() override { leaveSenders(); }
    const void *typeId() const override { return &kTag; }
    void onData(Chunk chunk) override {
        std::lock_guard<std::mutex> lock(mMutex);
        Item item{chunk.data ? std::string(reinterpret_cast<const char *>(chunk.data->buffer), chunk.data->size) : "",
                  chunk.timestamp, chunk.hasFormat, chunk.format, chunk.empty(), chunk.last};
        mItems.push_back(item);
        if (chunk.codecParameters) mParameters.push_back(chunk.codecParameters);
    }
    void onEos() override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            ++mEos;
        }
        mChanged.notify_all();
    }
    void onError(std::exception_ptr error) override {
        std::string text;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            text = e.what();
        } catch (...) {
            text = "?";
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mErrors.push_back(text);
        }
        mChanged.notify_all();
    }

    std::vector<Item> items() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mItems;
    }
    std::vector<Item> dataItems() const {
        std::vector<Item> out;
        for (const Item &i : items()) {
            if (!i.dummy) out.push_back(i);
        }
        return out;
    }
    std::string bytes() const {
        std::string out;
        for (const Item &i : items()) out += i.bytes;
        return out;
    }
    Samples samples() const { return samplesOf(bytes()); }
    int eosCount() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEos;
    }
    std::vector<std::string> errors() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mErrors;
    }
    std::vector<std::shared_ptr<AVCodecParameters>> parameters() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mParameters;
    }
    // Waits (bounded) for an end of stream or an error.
    bool waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, limit, [&] { return mEos > 0 || !mErrors.empty(); });
    }

private:
    static constexpr char kTag = 0;
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<Item> mItems;
    std::vector<std::shared_ptr<AVCodecParameters>> mParameters;
    int mEos = 0;
    std::vector<std::string> mErrors;
};

// A fetcher whose only work is to hand out a frame source.
class FrameSourceFetcher : public AudioFetcher {
public:
    FrameSourceFetcher(std::shared_ptr<AudioPipeline::Fork> fork,
                       std::shared_ptr<Media::Demuxer::DemuxedFrameSourceInterface> frames)
        : AudioFetcher(std::move(fork), "test"), mFrames(std::move(frames)) {}
    void start(int64_t) override {}
    int64_t seekCallback(int64_t, int) override { return -1; }
    void stop() override {}
    void activate() override {}
    void deactivate() override {}
    void trickle() override {}
    void rateMode(FetcherRateMode, const std::string &) override {}
    std::chrono::milliseconds offsetAdjustment() override { return std::chrono::milliseconds(0); }
    bool abortCurrentTransfer() override { return true; }
    int64_t contentLength() override { return 0; }
    bool isSeekHandler() const override { return true; }
    bool finished() const override { return false; }
    std::shared_ptr<Media::Demuxer::DemuxedFrameSourceInterface> getDemuxedFrameSource() override { return mFrames; }

private:
    std::shared_ptr<Media::Demuxer::DemuxedFrameSourceInterface> mFrames;
};

// Serves one file's bytes from memory to the media library's frame source.
struct MemoryDelegate : Media::Demuxer::DemuxedFrameSourceImpl::Delegate {
    explicit MemoryDelegate(std::string bytes) : data(std::move(bytes)) {}
    int readData(unsigned char *buffer, int size) override {
        const size_t n = std::min(size_t(size), data.size() - position);
        if (n == 0) return 0;
        std::memcpy(buffer, data.data() + position, n);
        position += n;
        return int(n);
    }
    long long seekTo(long long offset, int whence) override {
        if (whence == AVSEEK_SIZE) return (long long)data.size();
        long long target = offset;
        if ((whence & 3) == SEEK_CUR) target += (long long)position;
        if ((whence & 3) == SEEK_END) target += (long long)data.size();
        if (target < 0 || target > (long long)data.size()) return -1;
        position = size_t(target);
        return target;
    }
    void seekToTime(std::chrono::milliseconds) override {}
    void stop() override {}
    void start() override { position = 0; }
    bool isSeekable() const override { return false; }
    bool isSeekableMidPlayback() const override { return false; }
    std::chrono::milliseconds getStartOffset() const override { return std::chrono::milliseconds(0); }
    void onMetadata(const std::map<std::string, std::string> &) override {}
    bool requestSinkCapacity(unsigned, unsigned) override { return true; }
    void setResetInProgress(bool) override {}

    std::string data;
    size_t position = 0;
};

// The media library's frame source over a file's bytes; it keeps its
// delegate and configuration alive.
struct LibraryFrames {
    explicit LibraryFrames(const std::string &bytes)
        : config(Media::Common::MediaConfigBuilder("7", "music").build()),
          delegate(std::make_shared<MemoryDelegate>(bytes)),
          frames(std::make_shared<Media::Demuxer::DemuxedFrameSourceImpl>(config, delegate, std::chrono::milliseconds(0),
                                                                          std::chrono::milliseconds(0))) {}
    Media::Common::MediaConfig config;
    std::shared_ptr<MemoryDelegate> delegate;
    std::shared_ptr<Media::Demuxer::DemuxedFrameSourceImpl> frames;
};

// Signal-to-noise ratio in dB of `actual` against `expected` over their
// common length.
inline double snrDb(const Samples &expected, const Samples &actual, size_t from = 0) {
    double signal = 0, noise = 0;
    const size_t n = std::min(expected.size(), actual.size());
    for (size_t i = from; i < n; ++i) {
        signal += double(expected[i]) * expected[i];
        const double d = double(expected[i]) - actual[i];
        noise += d * d;
    }
    return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

// The largest difference between two PCM sequences over their common length.
inline int maxDifference(const Samples &a, const Samples &b, size_t offsetB = 0) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i + offsetB < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i + offsetB]));
    return worst;
}

}  // namespace test
}  // namespace Oxad

#endif

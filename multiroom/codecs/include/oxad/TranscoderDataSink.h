// The transcoder sink: a filter that takes a fetched byte stream (or PCM)
// as chunks, queues the bytes in an in-memory local sink, and on its own
// thread demuxes, decodes, resamples and re-encodes them with FFmpeg over
// in-memory I/O. Modes by output encoding: 0 pass-through (probe only),
// 1 PCM, 2 Opus ("libopus") in a container, 5 raw FLAC packets. Seek and
// end offsets of the track become samples to skip and to keep, or a seek in
// the demuxed input; the track time the sink skipped is reported as the
// offset adjustment.
#ifndef OXAD_TRANSCODERDATASINK_H
#define OXAD_TRANSCODERDATASINK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "oxad/AudioFormat.h"
#include "oxad/AudioPipeline.h"
#include "oxad/Chunk.h"
#include "oxad/InMemoryLocalSink.h"
#include "oxad/SuspendSafeThread.h"
#include "oxad/TrackedLock.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;

namespace Oxad {
namespace transcode {
class OutputStage;
class Resampler;
}  // namespace transcode

namespace Transcoder {

// Transcoding of fetched streams is switched on: the feature file
// "/data/local/transcode" (under the device root) can be read.
OXA_EXPORT bool isEnabled();

class OXA_EXPORT TranscoderDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    using ForkPtr = std::shared_ptr<AudioPipeline::Fork>;
    using SeekHandlerFn = std::function<AudioPipeline::SeekHandler()>;
    using BufferLevelCallback = std::function<void(uint32_t queued, uint32_t wanted)>;
    using ChunkCallback = std::function<void(Chunk *)>;
    using PacingCallback = std::function<std::chrono::microseconds(std::chrono::microseconds)>;

    static constexpr int kMinimumAvformatVersion = 3804260;  // 58.12.100
    static constexpr std::chrono::seconds kOffsetAdjustmentWait{100};
    static constexpr int64_t kAacStartupSamples = 2112;

    // Throws std::runtime_error when FFmpeg is too old or a context cannot
    // be allocated; otherwise the transcoder thread runs.
    TranscoderDataSink(ForkPtr fork, const AudioFormat &format, bool timestampOutput, SeekHandlerFn seekHandler,
                       int64_t seekOffsetMs, int64_t endOffsetMs, BufferLevelCallback bufferLevelCallback,
                       ChunkCallback chunkCallback, PacingCallback pacingCallback, bool flushResampler,
                       qzf::ProgressFunction progressCallback);
    // Detaches, stops without draining, joins the thread, frees FFmpeg.
    ~TranscoderDataSink() override;
    const void *typeId() const override;

    // Milliseconds: minus the track time the sink skipped or seeked to;
    // waits until known (at most 100 s).
    virtual std::chrono::milliseconds offsetAdjustment();
    void offsetAdjustment(std::chrono::milliseconds value);
    uint32_t bitrate() const { return uint32_t(outputBitrate()); }

    // Stops without draining; no end of stream goes downstream.
    void join();
    // Frees the FFmpeg resources of a closed sink.
    void teardown();

    // Format accessors, from the live contexts, else the description.
    int inputSampleRate() const;
    int inputSampleFormat() const;
    int inputChannels() const;
    uint64_t inputChannelLayout() const;
    int64_t inputBitrate() const;
    int outputSampleRate() const;
    int outputSampleFormat() const;
    uint64_t outputChannelLayout() const;
    int outputChannels() const;
    int64_t outputBitrate() const;
    std::string inputEncodingName() const;
    std::string outputEncodingName() const;

    std::map<std::string, std::string> getMetricMetadata() const;
    void recordErrorMetric(const std::string &reason, bool fatal);

    // FFmpeg's I/O callbacks (`opaque` is the sink).
    static int readData(void *opaque, unsigned char *buffer, int size);
    static int writeData(void *opaque, unsigned char *buffer, int size);
    static int64_t seekCallback(void *opaque, int64_t offset, int whence);

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    // Set-up on the transcoder thread.
    bool setup();
    bool setupDecoder();
    bool setupEncoder();
    bool setupResampler();
    bool shouldRestartResampler();
    bool setupStreamOffsets();
    bool rawSeek();
    // The frame loop.
    void transcoderThread();
    void runLoop();
    void pace();
    bool transcodeFrame();
    bool readFrame();
    bool decodeFrame();
    bool shouldKeepFrame();
    void trimFront(int samples);
    bool resampleFrame();
    bool flushResampler();
    bool encodeFrame(bool partial);
    bool writeFrame();
    void flush();
    // Output.
    void handleDummyChunk(Chunk chunk);
    void push(Chunk chunk);
    void pushPcm(uint8_t **samples, int converted);
    OutputAudioFormat outputChunkFormat() const;

    std::shared_ptr<InMemoryLocalSink> localSink() const;
    std::string prefix(const char *function) const;
    void log(int level, const char *function, const std::string &text) const;
    int64_t decodedMs() const;
    bool offsetAdjustmentSet() const;
    bool decodedInput() const;
    bool encodedOutput() const;

    ForkPtr mFork;
    mutable std::mutex mLocalSinkMutex;
    std::shared_ptr<InMemoryLocalSink> mLocalSink;
    AudioFormat mFormat;
    bool mTimestampOutput;
    std::atomic<bool> mFlushing{false};
    std::atomic<bool> mFlushEnabled{true};
    std::atomic<bool> mClosed{false};
    int mAudioStreamIndex = -1;
    int64_t mNextEncodePts = 0;
    std::mutex mOffsetMutex;
    std::promise<std::chrono::milliseconds> mOffsetAdjustmentPromise;
    std::shared_future<std::chrono::milliseconds> mOffsetAdjustment;
    bool mOffsetAdjustmentFulfilled = false;
    SuspendSafeThread mThread;
    AVFormatContext *mDecFormatContext = nullptr;
    AVIOContext *mDecIoContext = nullptr;
    std::unique_ptr<transcode::Resampler> mResampler;
    std::unique_ptr<transcode::OutputStage> mOutput;
    AVCodecContext *mDecCodecContext = nullptr;
    AVFrame *mDecFrame = nullptr;
    AVPacket *mPacket = nullptr;
    std::chrono::steady_clock::time_point mFirstChunkTime;
    std::atomic<bool> mFirstChunkSeen{false};
    std::atomic<bool> mLatencyReported{false};
    std::atomic<bool> mDecodeErrorReported{false};
    std::atomic<bool> mEncodeErrorReported{false};
    int64_t mStartupSamples = 0;
    std::atomic<bool> mRawSeekActive{false};
    SeekHandlerFn mSeekHandler;
    int64_t mSeekOffsetMs;
    int64_t mEndOffsetMs;
    BufferLevelCallback mBufferLevelCallback;
    ChunkCallback mChunkCallback;
    int64_t mDecodedSamples = 0;
    int64_t mNextProgressSecond = 2;
    int64_t mLastInputTimestamp = 0;
    int64_t mPendingDummyTimestamp = 0;
    int64_t mTotalSamples = 0;
    int64_t mSamplesToSkip = 0;
    int64_t mSamplesToKeep = 0;
    mutable RecursiveTrackedMutex mMutex;
    RecursiveTrackedMutex mEosMutex;
    std::condition_variable_any mCondition;
    bool mFlushResampler;
    std::atomic<int64_t> mLastPushedTimeUs;
    PacingCallback mPacingCallback;
    // Set when the thread has ended (set-up failure or end of the loop).
    std::atomic<bool> mThreadDone{false};
};

}  // namespace Transcoder
}  // namespace Oxad

#endif

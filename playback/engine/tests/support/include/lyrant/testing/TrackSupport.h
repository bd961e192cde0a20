// What the track and renderer tests share: a token, an observer and an
// output that record everything, a time delegate, a resource whose bytes
// the test lets through, and the PCM ffmpeg itself makes of a file.
#ifndef LYRANT_TESTING_TRACK_SUPPORT_H
#define LYRANT_TESTING_TRACK_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lyrant/AudioTrack.h"
#include "lyrant/PlaybackDelegate.h"
#include "lyrant/ResourceInterface.h"
#include "lyrant/Token.h"

namespace lyrant {
namespace testing {

class TextToken : public Token {
public:
    explicit TextToken(std::string text) : mText(std::move(text)) {}
    std::string toString() const override { return mText; }
    bool equals(const Token &other) const override { return other.toString() == mText; }
    Token *clone() const override { return new TextToken(mText); }

private:
    std::string mText;
};

// The names of this process's threads now.
std::vector<std::string> threadNames();
size_t threadsNamed(const std::string &name);

// The base part of a track alone: every operation of its own does nothing.
class BareTrack : public AudioTrack {
public:
    BareTrack(std::shared_ptr<Token> token, MetricsDelegate &metrics)
        : AudioTrack(std::move(token), "file:///a.mp3", "content", metrics) {}
    void opened() { setStreamInfo("mp3float", 128000, 44100); }
    std::shared_ptr<TrackInformation> shared() const { return trackInformation(); }

    void initialize() override {}
    uint32_t getPositionMs() const override { return 0; }
    uint32_t getDurationMs() const override { return 0; }
    void setProgressReportDelay(unsigned int) override {}
    void setProgressReportInterval(unsigned int) override {}
    bool seek(unsigned int, bool, bool) override { return false; }
    bool isSeeking() const override { return false; }
    void setPlayDuration(unsigned int) override {}
    State getState() override { return STATE_BUFFERING; }
    bool play(long long) override { return false; }
    bool pause() override { return false; }
    bool stop() override { return false; }
    State getNextBuffer(std::shared_ptr<PcmBuffer> &) override { return STATE_NULL; }
    void releaseBuffer(std::shared_ptr<PcmBuffer>) override {}
    bool isDecodeBufferPrimed() override { return false; }
    void onRenderError(int) override {}
    void onFirstAudioRendered(TimePoint) override {}
    void onRenderComplete() override {}
    void onFetchComplete() override {}
    void onNewBitrateAdded() override {}
    void onDiscontinuity() override {}
    uint32_t bufferedData() const override { return 0; }
};

// What a track told its observer, in order.
class RecordingTrackObserver : public AudioTrack::Observer {
public:
    struct StateChange {
        AudioTrack::State from;
        AudioTrack::State to;
        uint32_t positionMs;
    };
    struct Error {
        utils::LyrantError::MediaError error;
        std::string message;
        uint32_t positionMs;
    };

    void onTrackStateChange(std::shared_ptr<AudioTrack> track, AudioTrack::State oldState, AudioTrack::State newState,
                            uint32_t positionMs) override;
    void onProgressReportDelay(std::shared_ptr<AudioTrack> track, uint32_t positionMs) override;
    void onProgressReportInterval(std::shared_ptr<AudioTrack> track, uint32_t positionMs) override;
    void onTrackError(std::shared_ptr<AudioTrack> track, utils::LyrantError::MediaError error,
                      const std::string &message, uint32_t positionMs) override;
    void onMetadata(std::shared_ptr<AudioTrack> track, const std::map<std::string, std::string> &metadata,
                    uint32_t positionMs) override;
    void onFirstAudioRendered(std::shared_ptr<AudioTrack> track, AudioTrack::TimePoint time) override;

    std::vector<StateChange> states() const;
    // The states entered, in order.
    std::vector<AudioTrack::State> entered() const;
    std::vector<Error> errors() const;
    std::vector<std::map<std::string, std::string>> metadata() const;
    std::vector<uint32_t> delayReports() const;
    std::vector<uint32_t> intervalReports() const;
    size_t firstAudioReports() const;
    // Waits (bounded) until the track entered `state`.
    bool waitForState(AudioTrack::State state, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    bool waitForError(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    template <typename F>
    bool waitUntil(F condition, std::chrono::milliseconds limit) const;

    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<StateChange> mStates;
    std::vector<Error> mErrors;
    std::vector<std::map<std::string, std::string>> mMetadata;
    std::vector<uint32_t> mDelayReports;
    std::vector<uint32_t> mIntervalReports;
    size_t mFirstAudio = 0;
};

// 48 kHz stereo signed 16-bit, the output most tests play to.
PlaybackConfig stereo48k();

// An output that keeps the PCM written to it and records every call.
class RecordingPlaybackDelegate : public PlaybackDelegate {
public:
    struct Start {
        AudioFormat format;
        int32_t channels;
        int32_t sampleRate;
        SpeakerLayout layout;
    };
    struct Write {
        int64_t ptsNs;
        uint32_t offered;
        uint32_t accepted;
    };

    explicit RecordingPlaybackDelegate(PlaybackConfig config = stereo48k());

    int32_t getPlaybackRate() override { return mConfig.defaultRate; }
    int32_t start(AudioFormat format, int32_t channels, int32_t sampleRateHz, SpeakerLayout layout) override;
    void stop(StopBehavior behavior) override;
    int32_t write(int64_t ptsNs, const void *data, uint32_t *frames) override;
    // A held write gives up, taking nothing (else the next held one does).
    void interruptWrite() override;
    PlaybackConfig getPlaybackConfiguration() const override { return mConfig; }
    bool getFirstRenderedTime(TimePoint &time) override;

    // Each write takes at most this many frames (0: all).
    void acceptAtMost(uint32_t frames);
    void failStarts(int32_t status);
    void failWrites(int32_t status);
    // While held, writes of PCM wait (underrun signals pass).
    void holdWrites(bool held);
    // The first-rendered time becomes known with this write of PCM (0: never).
    void knowFirstRenderedAtWrite(size_t write);

    std::vector<Start> starts() const;
    std::vector<StopBehavior> stops() const;
    // Writes of PCM (underrun signals not among them).
    std::vector<Write> writes() const;
    size_t underrunSignals() const;
    std::string pcm() const;
    size_t bytesPerFrame() const;
    // Waits (bounded) until this many bytes of PCM came.
    bool waitForBytes(size_t bytes, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    bool waitForWrites(size_t writes, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    bool waitForUnderrunSignals(size_t signals, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // A write is waiting while writes are held.
    bool waitForHeldWrite(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    template <typename F>
    bool waitUntil(F condition, std::chrono::milliseconds limit) const;

    const PlaybackConfig mConfig;
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<Start> mStarts;
    std::vector<StopBehavior> mStops;
    std::vector<Write> mWrites;
    size_t mUnderruns = 0;
    std::string mPcm;
    size_t mBytesPerFrame = 0;
    uint32_t mAcceptAtMost = 0;
    int32_t mStartStatus = 0;
    int32_t mWriteStatus = 0;
    bool mHeld = false;
    bool mInterrupted = false;
    bool mWriteWaiting = false;
    size_t mFirstRenderedAt = 0;
};

// Common time is local time plus an offset; the drift is what the test sets.
class SteadyTimeDelegate : public CommonTimeDelegate {
public:
    int32_t commonToLocal(int64_t commonNs, int64_t &localNs) override;
    double getDriftPPM() override { return mDriftPpm.load(); }
    double getDriftAdjustmentPPM() override { return 0.0; }

    void setDriftPpm(double ppm) { mDriftPpm = ppm; }
    void setOffsetNs(int64_t offset) { mOffsetNs = offset; }
    void failWith(int32_t status) { mStatus = status; }

private:
    std::atomic<double> mDriftPpm{0.0};
    std::atomic<int64_t> mOffsetNs{0};
    std::atomic<int32_t> mStatus{0};
};

// Bytes of which only those the test released can be read: a read beyond
// waits for more (or for close). At a boundary one read answers 0, as a
// fetcher does where one stream ends and the next begins. One that cannot
// seek refuses every seek but to where it stands, as a stream of segments.
class HeldBackResource : public ResourceInterface {
public:
    explicit HeldBackResource(std::string bytes, bool seekable = true);
    ~HeldBackResource() override;

    int32_t readData(uint8_t *buffer, int32_t capacity) override;
    int64_t seekTo(int64_t offset, int32_t whence) override;
    std::string getUri() override { return ""; }
    bool isSeekable() override { return mSeekable; }
    void setSourceBitrate(uint32_t) override {}

    void release(size_t bytes);
    void releaseAll();
    // Reads answer what they have, then 0: the resource ends early.
    void close();
    void addBoundary(size_t at);
    // A read waits for bytes not yet released, all released ones read.
    bool waitUntilStarved(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    size_t position() const;

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::string mBytes;
    bool mSeekable;
    size_t mReleased = 0;
    size_t mPosition = 0;
    bool mClosed = false;
    bool mStarved = false;
    std::set<size_t> mBoundaries;
};

// ffmpeg's PCM of `source`: 48 kHz, stereo, signed 16-bit little-endian;
// `inputOptions` go before "-i" (a start time, say).
std::string ffmpegPcm(const std::string &source, const std::vector<std::string> &inputOptions = {});
// Runs ffmpeg with `args` (after its quiet options); true on success.
bool runFfmpeg(const std::vector<std::string> &args);
// A file of `seconds` of a signal every window of which differs (a sweep
// and noise), so that alignment is unambiguous: `channels` channels at
// `rate`, encoded with `codec` arguments into `dir`/`name`. "" on failure.
std::string makeSignal(const std::string &dir, const std::string &name, double seconds, int rate, int channels,
                       const std::vector<std::string> &codec);

struct PcmComparison {
    double snrDb = 0;    // over the overlap, after the best alignment
    long lagFrames = 0;  // where `test` starts against `reference`
    long overlapFrames = 0;
    bool ok = false;  // the checker ran
};
// numpy's comparison of two 16-bit stereo PCM strings.
PcmComparison comparePcm(const std::string &reference, const std::string &test);
// A WAV file of 16-bit stereo PCM (for sox to read).
void writeWav(const std::string &path, const std::string &pcm, int rate);

}  // namespace testing
}  // namespace lyrant

#endif

#include "lyrant/testing/TrackSupport.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/samplefmt.h>
}

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lyrant/testing/MediaFixtures.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"

namespace lyrant {
namespace testing {

namespace {

const char *const kFfmpeg = "/usr/bin/ffmpeg";
const char *const kPython = "/usr/bin/python3";
constexpr int kStereo = 2;
// Two channels of two bytes each.
constexpr size_t kS16StereoFrame = 4;
// A read the test never lets through gives up after this (a safety net
// for a failing test, never a verdict).
constexpr std::chrono::seconds kLongestHeldRead{120};

}  // namespace

// Linux lists each thread of the process as a directory under /proc/self/task, with the thread's
// name in its comm file. The result is a snapshot; threads may start or end while it is taken.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks) return names;
    while (dirent *task = readdir(tasks)) {
        // Passes over "." and "..", which are not threads.
        if (task->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string name;
        // If the thread has ended since readdir, the read fails and an empty name is added.
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}

// Linux keeps at most 15 characters of a thread name, so a longer name never matches here.
size_t threadsNamed(const std::string &name) {
    const auto names = threadNames();
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

// The condition runs with mMutex held. It must read the members directly, as the public getters
// would lock the mutex again.
template <typename F>
bool RecordingTrackObserver::waitUntil(F condition, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, port::testing::scaled(limit), condition);
}

void RecordingTrackObserver::onTrackStateChange(std::shared_ptr<AudioTrack>, AudioTrack::State oldState,
                                                AudioTrack::State newState, uint32_t positionMs) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mStates.push_back({oldState, newState, positionMs});
    }
    // Notified after the guard is gone, so a woken waiter does not run straight into a held mutex.
    mChanged.notify_all();
}

// Progress reports, metadata and first-audio reports do not wake waiters; only state changes and
// errors have a wait method.
void RecordingTrackObserver::onProgressReportDelay(std::shared_ptr<AudioTrack>, uint32_t positionMs) {
    std::lock_guard<std::mutex> guard(mMutex);
    mDelayReports.push_back(positionMs);
}

void RecordingTrackObserver::onProgressReportInterval(std::shared_ptr<AudioTrack>, uint32_t positionMs) {
    std::lock_guard<std::mutex> guard(mMutex);
    mIntervalReports.push_back(positionMs);
}

void RecordingTrackObserver::onTrackError(std::shared_ptr<AudioTrack>, utils::LyrantError::MediaError error,
                                          const std::string &message, uint32_t positionMs) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mErrors.push_back({error, message, positionMs});
    }
    mChanged.notify_all();
}

void RecordingTrackObserver::onMetadata(std::shared_ptr<AudioTrack>, const std::map<std::string, std::string> &metadata,
                                        uint32_t) {
    std::lock_guard<std::mutex> guard(mMutex);
    mMetadata.push_back(metadata);
}

void RecordingTrackObserver::onFirstAudioRendered(std::shared_ptr<AudioTrack>, AudioTrack::TimePoint) {
    std::lock_guard<std::mutex> guard(mMutex);
    ++mFirstAudio;
}

std::vector<RecordingTrackObserver::StateChange> RecordingTrackObserver::states() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mStates;
}

std::vector<AudioTrack::State> RecordingTrackObserver::entered() const {
    std::vector<AudioTrack::State> states;
    // Works on the copy from states(), so no lock is held here.
    for (const auto &change : this->states()) states.push_back(change.to);
    return states;
}

std::vector<RecordingTrackObserver::Error> RecordingTrackObserver::errors() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mErrors;
}

std::vector<std::map<std::string, std::string>> RecordingTrackObserver::metadata() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mMetadata;
}

std::vector<uint32_t> RecordingTrackObserver::delayReports() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mDelayReports;
}

std::vector<uint32_t> RecordingTrackObserver::intervalReports() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mIntervalReports;
}

size_t RecordingTrackObserver::firstAudioReports() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mFirstAudio;
}

bool RecordingTrackObserver::waitForState(AudioTrack::State state, std::chrono::milliseconds limit) const {
    return waitUntil(
        [&] {
            // A state entered before the call counts too, even if the track has left it since.
            return std::any_of(mStates.begin(), mStates.end(), [&](const StateChange &c) { return c.to == state; });
        },
        limit);
}

bool RecordingTrackObserver::waitForError(std::chrono::milliseconds limit) const {
    return waitUntil([&] { return !mErrors.empty(); }, limit);
}

// Offers a single rate, format and layout, so a user of this configuration has no other output to
// choose.
PlaybackConfig stereo48k() {
    PlaybackConfig config;
    config.defaultRate = 48000;
    config.ratesSupported = {48000};
    config.preferredFormat = AUDIO_FORMAT_S16;
    config.supportedFormats = {AUDIO_FORMAT_S16};
    config.preferredLayout = LAYOUT_STEREO;
    config.supportedLayouts = {LAYOUT_STEREO};
    return config;
}

RecordingPlaybackDelegate::RecordingPlaybackDelegate(PlaybackConfig config) : mConfig(std::move(config)) {}

template <typename F>
bool RecordingPlaybackDelegate::waitUntil(F condition, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, port::testing::scaled(limit), condition);
}

int32_t RecordingPlaybackDelegate::start(AudioFormat format, int32_t channels, int32_t sampleRateHz,
                                         SpeakerLayout layout) {
    std::lock_guard<std::mutex> guard(mMutex);
    // Recorded before the status is looked at, so starts that are made to fail appear in starts()
    // too.
    mStarts.push_back({format, channels, sampleRateHz, layout});
    if (mStartStatus == 0) {
        const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(format));
        // The frame size changes only on a successful start; 16-bit stereo gives 2 * 2 = 4. The
        // cast above relies on AudioFormat values being equal to FFmpeg's sample format values.
        mBytesPerFrame = static_cast<size_t>(std::max(0, bytes) * channels);
    }
    return mStartStatus;
}

// Stopping only records the behaviour. A write blocked by holdWrites stays blocked until
// holdWrites(false) or interruptWrite().
void RecordingPlaybackDelegate::stop(StopBehavior behavior) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mStops.push_back(behavior);
    }
    mChanged.notify_all();
}

int32_t RecordingPlaybackDelegate::write(int64_t ptsNs, const void *data, uint32_t *frames) {
    std::unique_lock<std::mutex> lock(mMutex);
    // No data and no frames is the underrun signal. It is counted apart from the writes and is
    // answered even while writes are held.
    if (!data && *frames == 0) {
        ++mUnderruns;
        mChanged.notify_all();
        return 0;
    }
    // Announces the blocked write before sleeping, so that waitForHeldWrite can return.
    mWriteWaiting = mHeld;
    mChanged.notify_all();
    mChanged.wait(lock, [&] { return !mHeld || mInterrupted; });
    mWriteWaiting = false;
    // Still held after the wait means the write was interrupted. The interruption is used up, and
    // the caller sees success with zero frames taken.
    if (mHeld) {
        mInterrupted = false;
        mWrites.push_back({ptsNs, *frames, 0});
        *frames = 0;
        mChanged.notify_all();
        return 0;
    }
    if (mWriteStatus != 0) {
        // A failed write is recorded with nothing accepted, and *frames is left as the caller set
        // it.
        mWrites.push_back({ptsNs, *frames, 0});
        mChanged.notify_all();
        return mWriteStatus;
    }
    const uint32_t offered = *frames;
    // A limit of 0 means none. With a limit of 100, an offer of 1024 frames of 4 bytes stores 400
    // bytes and sets *frames to 100, leaving the caller to offer the other 924 again.
    const uint32_t accepted = mAcceptAtMost != 0 ? std::min(offered, mAcceptAtMost) : offered;
    mPcm.append(static_cast<const char *>(data), accepted * mBytesPerFrame);
    mWrites.push_back({ptsNs, offered, accepted});
    *frames = accepted;
    mChanged.notify_all();
    return 0;
}

bool RecordingPlaybackDelegate::getFirstRenderedTime(TimePoint &time) {
    std::lock_guard<std::mutex> guard(mMutex);
    // Zero means the time is never known. Otherwise it becomes known once that many writes are
    // recorded, and failed or interrupted writes count as well.
    if (mFirstRenderedAt == 0 || mWrites.size() < mFirstRenderedAt) return false;
    // A fixed value rather than the clock, so a test can check that exactly this time is passed
    // on.
    time = TimePoint(std::chrono::seconds(42));
    return true;
}

void RecordingPlaybackDelegate::acceptAtMost(uint32_t frames) {
    std::lock_guard<std::mutex> guard(mMutex);
    mAcceptAtMost = frames;
}

// Any nonzero status makes later starts return it; 0 lets them succeed again.
void RecordingPlaybackDelegate::failStarts(int32_t status) {
    std::lock_guard<std::mutex> guard(mMutex);
    mStartStatus = status;
}

void RecordingPlaybackDelegate::failWrites(int32_t status) {
    std::lock_guard<std::mutex> guard(mMutex);
    mWriteStatus = status;
}

void RecordingPlaybackDelegate::interruptWrite() {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // The flag is cleared only by a held write. If no write is blocked now, the next one that
        // finds writes held returns at once with zero frames.
        mInterrupted = true;
    }
    mChanged.notify_all();
}

// Holding affects writes that begin afterwards; letting go wakes a blocked write, which then goes
// through the usual path.
void RecordingPlaybackDelegate::holdWrites(bool held) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mHeld = held;
    }
    mChanged.notify_all();
}

// Counts from 1, so 1 makes the time known after the first recorded write.
void RecordingPlaybackDelegate::knowFirstRenderedAtWrite(size_t write) {
    std::lock_guard<std::mutex> guard(mMutex);
    mFirstRenderedAt = write;
}

std::vector<RecordingPlaybackDelegate::Start> RecordingPlaybackDelegate::starts() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mStarts;
}

std::vector<StopBehavior> RecordingPlaybackDelegate::stops() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mStops;
}

std::vector<RecordingPlaybackDelegate::Write> RecordingPlaybackDelegate::writes() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mWrites;
}

size_t RecordingPlaybackDelegate::underrunSignals() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mUnderruns;
}

std::string RecordingPlaybackDelegate::pcm() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mPcm;
}

size_t RecordingPlaybackDelegate::bytesPerFrame() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mBytesPerFrame;
}

bool RecordingPlaybackDelegate::waitForBytes(size_t bytes, std::chrono::milliseconds limit) const {
    // Measures all PCM accepted so far, over every start, not the amount since this call.
    return waitUntil([&] { return mPcm.size() >= bytes; }, limit);
}

bool RecordingPlaybackDelegate::waitForWrites(size_t writes, std::chrono::milliseconds limit) const {
    return waitUntil([&] { return mWrites.size() >= writes; }, limit);
}

bool RecordingPlaybackDelegate::waitForUnderrunSignals(size_t signals, std::chrono::milliseconds limit) const {
    return waitUntil([&] { return mUnderruns >= signals; }, limit);
}

bool RecordingPlaybackDelegate::waitForHeldWrite(std::chrono::milliseconds limit) const {
    // True only while a write is blocked. A write that has already been let go does not satisfy
    // it.
    return waitUntil([&] { return mWriteWaiting; }, limit);
}

int32_t SteadyTimeDelegate::commonToLocal(int64_t commonNs, int64_t &localNs) {
    // The local time is filled in even when the status reports failure. Offset and status are
    // atomics, so a test can change them while a track is running.
    localNs = commonNs + mOffsetNs.load();
    return mStatus.load();
}

HeldBackResource::HeldBackResource(std::string bytes, bool seekable) : mBytes(std::move(bytes)), mSeekable(seekable) {}

HeldBackResource::~HeldBackResource() = default;

int32_t HeldBackResource::readData(uint8_t *buffer, int32_t capacity) {
    std::unique_lock<std::mutex> lock(mMutex);
    const auto boundary = mBoundaries.find(mPosition);
    // A boundary gives exactly one read of 0 bytes and is then removed, so the next read goes on
    // from the same position. It is checked before any waiting and so takes effect even where no
    // bytes are released yet.
    if (boundary != mBoundaries.end()) {
        mBoundaries.erase(boundary);
        return 0;
    }
    // The last clause ends the wait once everything is released, so a read at the end of the data
    // returns 0 instead of blocking.
    auto readable = [&] { return mClosed || mPosition < mReleased || mReleased >= mBytes.size(); };
    if (!readable()) {
        mStarved = true;
        mChanged.notify_all();
        // The wait gives up the mutex, so release, close and seekTo can run meanwhile.
        mChanged.wait_for(lock, kLongestHeldRead, readable);
        mStarved = false;
    }
    // Reached with nothing to give after close, after the long timeout or at the end. Bytes
    // released before close can still be read.
    if (capacity <= 0 || mPosition >= std::min(mReleased, mBytes.size())) return 0;
    size_t count = std::min(static_cast<size_t>(capacity), std::min(mReleased, mBytes.size()) - mPosition);
    // A read stops at the next boundary.
    const auto next = mBoundaries.upper_bound(mPosition);
    // With boundary 100, 300 bytes released and a capacity of 200, reads from 0 return 100, then 0
    // at the boundary, then 200.
    if (next != mBoundaries.end()) count = std::min(count, *next - mPosition);
    std::memcpy(buffer, mBytes.data() + mPosition, count);
    mPosition += count;
    return static_cast<int32_t>(count);
}

int64_t HeldBackResource::seekTo(int64_t offset, int32_t whence) {
    std::lock_guard<std::mutex> guard(mMutex);
    const auto size = static_cast<int64_t>(mBytes.size());
    whence &= ~AVSEEK_FORCE;
    // A stream that cannot seek answers only where it stands.
    if (!mSeekable) return whence == SEEK_SET && offset == static_cast<int64_t>(mPosition) ? offset : -1;
    if (whence == AVSEEK_SIZE) return size;
    int64_t target = offset;
    if (whence == SEEK_CUR) target += static_cast<int64_t>(mPosition);
    if (whence == SEEK_END) target += size;
    // A seek may go beyond the released bytes, up to the full size. The next read there then waits
    // for more to be released.
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || target < 0 || target > size) return -1;
    mPosition = static_cast<size_t>(target);
    // A read held on another thread may have bytes at the new position, so it must check again.
    mChanged.notify_all();
    return target;
}

void HeldBackResource::release(size_t bytes) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // Releases add up and stop at the full size: of 1000 bytes, two releases of 600 free 600
        // and then all 1000.
        mReleased = std::min(mBytes.size(), mReleased + bytes);
    }
    mChanged.notify_all();
}

void HeldBackResource::releaseAll() { release(mBytes.size()); }

void HeldBackResource::close() {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // Closing cannot be undone; from here on, reads no longer wait.
        mClosed = true;
    }
    mChanged.notify_all();
}

// The offset must be where a read starts or would cross. A boundary behind the position has no
// effect until a seek goes back.
void HeldBackResource::addBoundary(size_t at) {
    std::lock_guard<std::mutex> guard(mMutex);
    mBoundaries.insert(at);
}

bool HeldBackResource::waitUntilStarved(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mMutex);
    // The flag alone is not enough: after release() it stays set until the reader wakes. Comparing
    // the positions rejects that stale state.
    return mChanged.wait_for(lock, port::testing::scaled(limit), [&] { return mStarved && mPosition >= mReleased; });
}

size_t HeldBackResource::position() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mPosition;
}

bool runFfmpeg(const std::vector<std::string> &args) {
    std::vector<std::string> all{"-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    return port::testing::runProgram(kFfmpeg, all, "", true).code == 0;
}

std::string ffmpegPcm(const std::string &source, const std::vector<std::string> &inputOptions) {
    std::vector<std::string> args{"-hide_banner", "-loglevel", "error"};
    // Input options must come before "-i", or ffmpeg would apply them to the output.
    args.insert(args.end(), inputOptions.begin(), inputOptions.end());
    // Writes raw 16-bit stereo at 48 kHz to standard output, with no header, which matches the
    // format of stereo48k(). A failed run gives an empty string.
    args.insert(args.end(), {"-i", source, "-ar", "48000", "-ac", "2", "-f", "s16le", "-"});
    const auto result = port::testing::runProgram(kFfmpeg, args);
    return result.code == 0 ? result.output : "";
}

// Builds one expression per channel, separated by "|", and encodes it with the given codec
// options. Returns the path, or an empty string on failure.
std::string makeSignal(const std::string &dir, const std::string &name, double seconds, int rate, int channels,
                       const std::vector<std::string> &codec) {
    std::ostringstream source;
    // A slow sweep on every channel, each with noise of its own seed.
    source << "aevalsrc=exprs='";
    for (int c = 0; c < channels; ++c) {
        if (c > 0) source << '|';
        // The quadratic term raises the pitch over time: channel 0 goes from 200 Hz to about 200 +
        // 800 / (2 * PI) = 327 Hz. The weaker second sine sweeps much faster and is not random, so
        // equal arguments give the same expression. The amplitudes sum to 0.45, well below full
        // scale.
        source << "0.4*sin(2*PI*(200+" << (c * 37) << ")*t+" << (400 + 50 * c) << "*t*t/" << seconds
               << ")+0.05*sin(" << (c + 1) << "*7919*t*t)";
    }
    source << "':s=" << rate << ":d=" << seconds;
    const std::string path = dir + "/" + name;
    std::vector<std::string> args{"-f", "lavfi", "-i", source.str()};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(path);
    return runFfmpeg(args) ? path : "";
}

PcmComparison comparePcm(const std::string &reference, const std::string &test) {
    // mkdtemp replaces the six X characters in place, so this must be a writable array. The unique
    // directory keeps parallel runs apart.
    char dir[] = "/tmp/lyrpcmXXXXXX";
    PcmComparison comparison;
    if (!mkdtemp(dir)) return comparison;
    const std::string a = std::string(dir) + "/reference.pcm";
    const std::string b = std::string(dir) + "/test.pcm";
    writeFile(a, reference);
    writeFile(b, test);
    const auto result = port::testing::runProgram(kPython, {LYRANT_TEST_SCRIPTS "/pcm_compare.py", a, b});
    std::istringstream out(result.output);
    // The result is ok only if the script succeeds and prints three readable numbers in this
    // order.
    comparison.ok = result.code == 0 && (out >> comparison.snrDb >> comparison.lagFrames >> comparison.overlapFrames);
    std::remove(a.c_str());
    std::remove(b.c_str());
    // rmdir removes only an empty directory, so both files have to go first.
    rmdir(dir);
    return comparison;
}

// Expects interleaved 16-bit stereo PCM; only the rate can be chosen.
void writeWav(const std::string &path, const std::string &pcm, int rate) {
    // Appends the lowest bytes first, as WAV requires, whatever the machine's byte order. 44100 is
    // 0xAC44 and in four bytes becomes 44 AC 00 00.
    auto le = [](std::string &out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    std::string wav = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36.
    le(wav, static_cast<uint32_t>(36 + pcm.size()), 4);
    wav += "WAVEfmt ";
    le(wav, 16, 4);
    // Format tag 1 is plain PCM, for which the format chunk is 16 bytes long.
    le(wav, 1, 2);
    le(wav, kStereo, 2);
    le(wav, static_cast<uint32_t>(rate), 4);
    // Bytes per second: at 48000 Hz this is 192000.
    le(wav, static_cast<uint32_t>(rate) * kS16StereoFrame, 4);
    le(wav, kS16StereoFrame, 2);
    le(wav, 16, 2);
    wav += "data";
    le(wav, static_cast<uint32_t>(pcm.size()), 4);
    wav += pcm;
    writeFile(path, wav);
}

}  // namespace testing
}  // namespace lyrant

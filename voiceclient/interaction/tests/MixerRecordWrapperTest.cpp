/*
 * Runs a MixerRecordWrapper against a scripted mixer library and a hand-driven clock, and checks
 * what comes out at the far end of the microphone stream. A test queues fetch results in the
 * mixer, the wrapper's record thread takes them one by one and writes the good ones to the stream,
 * and the fixture's reader drains them. Streaming has to be running before queued answers are
 * consumed, and settled() tells when the last one has been dealt with. Logs, published metrics,
 * observer events and the mixer's own counters show the side effects, such as closing and
 * reopening after errors.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>

#include "AudioDaemon.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "vantor/interaction/MixerRecordWrapper.h"
#include "vantorutil/MetricsQueue.h"

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::eventually;
using Buffer = orlinClientSDK::qvx_core::sds::Buffer;
using Handle = MixerRecordLibrary::Handle;

constexpr size_t kWords = 4096;

// What the mixer answers to one fetch.
struct Fetch {
    // Becomes the returned pointer and, at two bytes a sample, the reported size: four samples
    // give 8.
    std::vector<int16_t> samples;  // none: a null buffer
    int status = 0;
    uint64_t timestamp = 0;
};

Fetch good(std::vector<int16_t> samples, uint64_t timestamp) { return {std::move(samples), 0, timestamp}; }
// The status accompanies a null pointer and a size of 0; the timestamp is not passed on, as the
// fetch returns before writing it.
Fetch null() { return {{}, 110, 0}; }
// Carries real samples on purpose: if the wrapper wrote them despite the status, 1, 2, 3 would
// turn up at the reader.
Fetch badStatus(int status) { return {{1, 2, 3}, status, 0}; }

// The mixer library, scripted: each fetch takes the next answer; with none
// left it waits until the test gives more or the wrapper stops streaming.
class ScriptedMixer : public MixerRecordLibrary {
public:
    // Called from inside a fetch with m_mutex held, so it must not call the mixer's locking
    // methods. Set it before streaming starts, because the record thread reads it without further
    // protection.
    std::function<bool()> streaming;

    // Appends to what is still queued, so two calls in a row make one longer script. A fetch that
    // is already waiting finds the new answers at its next poll.
    void script(std::vector<Fetch> fetches) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& f : fetches) m_script.push_back(std::move(f));
    }
    // An empty queue alone is not enough: the wrapper may still be working on the answer it just
    // took. Once a later fetch has come and found nothing, that answer has been fully handled.
    bool scriptDone() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_script.empty() && m_waiting;
    }
    // May be switched while the record thread runs. Refusal affects later opens and leaves a
    // handle already given out usable.
    void refuseOpens(bool refuse) { m_refuseOpens = refuse; }
    void failRelease(bool fail) { m_failRelease = fail; }
    // Counts handles given out, not attempts; a refused open shows up in openedNames() alone.
    int opens() { return m_opens; }
    int closes() { return m_closes; }
    std::vector<std::string> openedNames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_openedNames;
    }
    std::vector<int> lpmModes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lpmModes;
    }
    std::vector<int> asrSetup() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asrSetup;
    }

    Handle openRec(const char* name) override { return open(name); }
    // Folds the channel count into the recorded name, so four channels of "micMultiChAsr" are
    // listed as "micMultiChAsr/4".
    Handle openRecCh(const char* name, unsigned channels) override {
        return open(std::string(name) + "/" + std::to_string(channels));
    }
    // Hands out the next scripted answer, or waits for one. The status and size set first are what
    // the caller sees when there is no handle or streaming stops during the wait.
    void* getBufRecTimed(Handle handle, int* status, int* size, uint64_t* timestamp) override {
        *status = -1;
        *size = 0;
        // Returns without taking an answer, so a script survives while the handle is gone and is
        // served after a successful reopening.
        if (!handle) return nullptr;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_script.empty()) {
            // Lets the record thread leave a fetch when the wrapper stops; otherwise stopping
            // would wait for an answer that no test is going to give.
            if (streaming && !streaming()) return nullptr;
            m_waiting = true;
            // The wait releases the mutex so script() can get in. Its timeout is what ends it,
            // which makes both new answers and the end of streaming visible within about a
            // millisecond.
            m_wake.wait_for(lock, std::chrono::milliseconds(1));
        }
        m_waiting = false;
        // Kept in a member because the caller receives a pointer into its samples; they stay valid
        // until a later fetch replaces them.
        m_current = std::move(m_script.front());
        m_script.pop_front();
        *status = m_current.status;
        if (m_current.samples.empty()) return nullptr;
        *size = int(m_current.samples.size() * 2);
        *timestamp = m_current.timestamp;
        return m_current.samples.data();
    }
    // A failure here is the wrapper's cue to end its record thread, which the hourly metrics test
    // relies on.
    int releaseBufRec(Handle handle) override { return handle && !m_failRelease ? 0 : -1; }
    // Counts calls whatever handle they pass, so an extra close would show.
    void close(Handle) override { ++m_closes; }
    // A mode is recorded before it is judged, so a refused 4 still appears in lpmModes(). Without
    // a handle nothing is recorded.
    int lpmControl(Handle handle, int mode) override {
        if (!handle) return -19;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lpmModes.push_back(mode);
        return mode >= 1 && mode <= 3 ? 0 : -22;
    }
    // Flattens the call into one list, the channels first and then the two output settings:
    // channels 1 and 3 with true and 0 become {1, 3, 1, 0}.
    int multiChannelAsrSetup(const int* channels, int count, bool asrOut, int refOut) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asrSetup.assign(channels, channels + count);
        m_asrSetup.push_back(asrOut);
        m_asrSetup.push_back(refOut);
        return 0;
    }

private:
    // The name goes in before the refusal check, so failed attempts are listed too. Successful
    // opens share one address, so a reopened handle cannot be told from the old one by its value;
    // use the counters.
    Handle open(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openedNames.push_back(name);
        if (m_refuseOpens) return nullptr;
        ++m_opens;
        return &m_handleTarget;
    }

    // Guards the script, the current answer, the waiting flag and the recorded lists; the atomics
    // below are used without it.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Fetch> m_script;
    Fetch m_current;
    bool m_waiting = false;
    std::atomic<bool> m_refuseOpens{false};
    std::atomic<bool> m_failRelease{false};
    std::atomic<int> m_opens{0};
    std::atomic<int> m_closes{0};
    std::vector<std::string> m_openedNames;
    std::vector<int> m_lpmModes;
    std::vector<int> m_asrSetup;
    int m_handleTarget = 0;
};

// Time stands still but for the test's advances and the wrapper's sleeps,
// which pass at once and are recorded.
class ManualClock : public MixerRecordClock {
public:
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    // Moves the time forward instead of blocking, so ten pauses of 500 ms put the clock 5000 ms
    // ahead and cost the test no real waiting.
    void sleepFor(std::chrono::milliseconds duration) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sleeps.push_back(duration.count());
        m_now += duration;
    }
    void advance(std::chrono::milliseconds by) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += by;
    }
    std::vector<int64_t> sleeps() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }

private:
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_now{};
    std::vector<int64_t> m_sleeps;
};

// Keeps openings and closings in one list, so their order can be checked: a recovery reads "closed
// micAsr", then "opened micAsr". The mutex lets callbacks arrive on another thread than the
// test's.
class StreamEvents : public MicrophoneStreamObserver {
public:
    void onStreamOpened(RecordStreamType type) override { add("opened " + recordStreamTypeToString(type)); }
    void onStreamClosed(RecordStreamType type) override { add("closed " + recordStreamTypeToString(type)); }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Every data point the wrapper published, "name=value", in order.
std::vector<std::string> wrapperPoints() {
    std::vector<std::string> points;
    // Reads the whole metrics file again at each call, so a poll sees points written since the
    // last one.
    for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
        const auto& doc = *record;
        if (std::string(doc["source"].GetString()) != "MixerRecordWrapper") continue;
        for (const auto& point : doc["datapoints"].GetArray()) {
            // Values come as strings or as integers; both end up as text so that one comparison
            // serves for either.
            const auto& v = point["value"];
            points.push_back(std::string(point["name"].GetString()) + "=" +
                             (v.IsString() ? v.GetString() : std::to_string(v.GetInt64())));
        }
    }
    return points;
}

// Polls because metrics are written on a queue of their own. It matches a point from any time
// since the test's root was made, so it cannot show that the same value was published twice.
bool published(const std::string& point) {
    return eventually([&] {
        auto points = wrapperPoints();
        return std::find(points.begin(), points.end(), point) != points.end();
    });
}

class CrashCount : public calvex::audio::framework::AudioEventHandler {
public:
    void onMixerCrashed() override { ++count; }
    std::atomic<int> count{0};
};

// The members' order matters at the end of a test: the root is declared first and goes last, and
// the block outlives the stream and reader built over it.
class MixerRecordWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The switch is shared by the whole process, so it is put back both here and in TearDown;
        // a test that turns it on must not change the next one.
        setMultichannelASRSupportedForTest(false);
        block.resize(MicrophoneStream::calculateBufferSize(kWords, 2, 2));
        stream = MicrophoneStream::create(std::make_shared<Buffer>(block.size(), block.data()), 2, 2);
        ASSERT_TRUE(stream);
        // Nonblocking, so that drain() can come back when the stream is empty. It exists before
        // any capture, so no word is missed.
        reader = stream->createReader(0, MicrophoneStream::ReaderPolicy::NONBLOCKING);
    }
    // The wrapper's counters are written on the process's metrics queue: every
    // one is out before the root goes, or one written while the root is being
    // removed makes its folders again and the root outlives the test.
    void TearDown() override {
        setMultichannelASRSupportedForTest(false);
        EXPECT_TRUE(util::waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
    }

    // Builds a wrapper for stream type 0 on the scripted mixer and clock, with no multichannel
    // stream, and connects the mixer's streaming hook and the observer.
    std::shared_ptr<MixerRecordWrapper> make(bool farfield = true) {
        MixerRecordWrapper::Environment environment;
        environment.mixer = mixer;
        environment.clock = clock;
        environment.hasFarfieldMic = farfield;
        auto wrapper = MixerRecordWrapper::create(stream, 0, AudioStreamController::getInstance(), nullptr, environment);
        if (!wrapper) return nullptr;
        MixerRecordWrapper* raw = wrapper.get();
        // A raw pointer, so that the hook does not keep the wrapper alive when a test resets it.
        mixer->streaming = [raw] { return raw->isStreaming(); };
        wrapper->addObserver(events);
        return wrapper;
    }

    // Every sample the reader has now.
    std::vector<int16_t> drain() {
        std::vector<int16_t> out;
        int16_t words[512];
        // Zero means a closed stream and a negative result means nothing to read now; both end the
        // loop.
        for (ssize_t n; (n = reader->read(words, 512)) > 0;) out.insert(out.end(), words, words + n);
        return out;
    }
    // Collects across several drains and may return more than asked. If the wait runs out it
    // returns what came, so the caller's comparison shows the difference. Words once read are gone
    // for later calls.
    std::vector<int16_t> readAtLeast(size_t count) {
        std::vector<int16_t> out;
        eventually([&] {
            auto more = drain();
            out.insert(out.end(), more.begin(), more.end());
            return out.size() >= count;
        });
        return out;
    }
    bool settled() { return eventually([&] { return mixer->scriptDone(); }); }

    port::testing::TempRoot root{"mrw"};
    std::vector<uint8_t> block;
    std::shared_ptr<MicrophoneStream> stream;
    std::unique_ptr<MicrophoneStream::Reader> reader;
    std::shared_ptr<ScriptedMixer> mixer = std::make_shared<ScriptedMixer>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<StreamEvents> events = std::make_shared<StreamEvents>();
};

TEST_F(MixerRecordWrapperTest, CreationRefusals) {
    port::testing::LogCapture log;
    auto controller = AudioStreamController::getInstance();
    struct Row {
        bool multichannel;
        std::shared_ptr<MicrophoneStream> stream;
        int type;
        std::shared_ptr<AudioStreamController> controller;
        std::shared_ptr<MicrophoneStream> multichannelStream;
        std::string reason;
    };
    // One requirement is left unmet in each row and the rest are good, so the logged reason must
    // belong to that one.
    const std::vector<Row> rows = {
        {false, nullptr, 0, controller, nullptr, "reason=nullAudioInputStream,return=nullptr"},
        {false, stream, 2, controller, nullptr, "requested tapdetect stream type, but is not supported"},
        {false, stream, 1, controller, nullptr, "requested ultrasound stream type, but is not supported"},
        {true, stream, 0, nullptr, stream, "reason=nullAudioStreamController"},
        {true, stream, 0, controller, nullptr, "reason=nullMultichannelAudioInputStream"},
    };
    for (const Row& row : rows) {
        setMultichannelASRSupportedForTest(row.multichannel);
        // Without this, a message from an earlier row could satisfy the check.
        log.clear();
        EXPECT_FALSE(MixerRecordWrapper::create(row.stream, row.type, row.controller, row.multichannelStream))
            << row.reason;
        EXPECT_TRUE(log.containsAll({"MixerRecordWrapper:createFailed", row.reason})) << log.dump();
    }
    EXPECT_TRUE(published("ERROR.Create.nullAudioInputStream=1"));

    // On the bus the mixer-crashed subscription is taken, the daemon there or not.
    setMultichannelASRSupportedForTest(false);
    EXPECT_TRUE(make());
    EXPECT_FALSE(log.contains("cannot add audio event handler for mixerCrashed event"));
    // A value of 0 is the success case: the counter is published either way, with 1 for a failure.
    EXPECT_TRUE(published("ERROR.Create.mixerCrashedEventSubscriptionFailed=0"));
    EXPECT_TRUE(published("ERROR.Create.uninitializedMixerRecordWrapper=0"));
}

TEST_F(MixerRecordWrapperTest, CapturesEveryGoodBufferInOrderWithItsPosition) {
    auto wrapper = make();
    ASSERT_TRUE(wrapper);
    mixer->script({good({1, 2, 3, 4}, 100), good({5, 6}, 200), good({7, 8, 9}, 300)});
    ASSERT_TRUE(wrapper->startStreamingMicrophoneData());
    EXPECT_EQ(readAtLeast(9), (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    ASSERT_TRUE(settled());
    // The position counts words written, 4 + 2 + 3 = 9, paired with the timestamp of the last
    // buffer. It is read after settled() because the reader may see the words before the wrapper
    // has finished with that buffer.
    EXPECT_EQ(wrapper->getLatestCapturePosition(), (std::pair<uint64_t, uint64_t>{9, 300}));
    EXPECT_EQ(mixer->openedNames(), (std::vector<std::string>{"micAsr"}));
    EXPECT_EQ(events->events(), (std::vector<std::string>{"opened micAsr"}));
    EXPECT_TRUE(wrapper->startStreamingMicrophoneData());  // already streaming
    EXPECT_EQ(mixer->opens(), 1);
    EXPECT_TRUE(published("ERROR.Init.nullMixerHandler=0"));
}

TEST_F(MixerRecordWrapperTest, TenthNullBufferRecoversAndAGoodBufferRestartsTheCount) {
    port::testing::LogCapture log;
    auto wrapper = make();
    ASSERT_TRUE(wrapper);
    // Nine nulls, a good buffer and nine more make 18 errors but never ten in a row, so the handle
    // must stay open.
    std::vector<Fetch> script(9, null());
    script.push_back(good({1}, 1));
    for (int i = 0; i < 9; ++i) script.push_back(null());
    script.push_back(good({2}, 2));  // nine again: still no recovery
    mixer->script(script);
    ASSERT_TRUE(wrapper->startStreamingMicrophoneData());
    EXPECT_EQ(readAtLeast(2), (std::vector<int16_t>{1, 2}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(log.count("reason=nullStreamBuffer"), 18u);
    EXPECT_EQ(mixer->closes(), 0);

    // The tenth in a row: the handle is closed and opened again, once.
    mixer->script(std::vector<Fetch>(10, null()));
    mixer->script({good({3}, 3)});
    EXPECT_EQ(readAtLeast(1), (std::vector<int16_t>{3}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(mixer->closes(), 1);
    EXPECT_EQ(mixer->opens(), 2);
    EXPECT_EQ(log.count("got too many errors / mixer crashed, closing and re-opening mixer buffer"), 1u);
    EXPECT_EQ(events->events(), (std::vector<std::string>{"opened micAsr", "closed micAsr", "opened micAsr"}));
    EXPECT_TRUE(published("streamRecoverySuccess=1"));
    // A recovery that succeeds at once does not pause.
    EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(MixerRecordWrapperTest, NonZeroStatusIsNeitherWrittenNorCountedTowardsRecovery) {
    port::testing::LogCapture log;
    auto wrapper = make();
    ASSERT_TRUE(wrapper);
    std::vector<Fetch> script;
    // Nine pairs give 18 errors, of which nine are null buffers. If bad statuses counted as well,
    // the fifth pair would reach ten and the handle would be closed.
    for (int i = 0; i < 9; ++i) {
        script.push_back(null());
        script.push_back(badStatus(14));
    }
    script.push_back(good({42}, 5));
    mixer->script(script);
    ASSERT_TRUE(wrapper->startStreamingMicrophoneData());
    EXPECT_EQ(readAtLeast(1), (std::vector<int16_t>{42}));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(log.count("reason=nonZeroStatus,type=micAsr,status=14"), 9u);
    EXPECT_EQ(mixer->closes(), 0);
    // Eighteen errors in this interval, published when the thread ends.
    ASSERT_TRUE(wrapper->stopStreamingMicrophoneData());
    EXPECT_TRUE(published("ERROR.recordStreamErrors=18"));
}

TEST_F(MixerRecordWrapperTest, FailedRecoveryPausesTenSecondsAndRetriesTenFetchesLater) {
    port::testing::LogCapture log;
    auto wrapper = make();
    ASSERT_TRUE(wrapper);
    ASSERT_TRUE(wrapper->startStreamingMicrophoneData());
    // Refused only after streaming has started, so the first handle is good and it is the
    // reopening that fails.
    mixer->refuseOpens(true);
    mixer->script(std::vector<Fetch>(10, null()));
    // With the handle gone every fetch is null at once: the next attempt
    // comes ten fetches later, after the pause.
    ASSERT_TRUE(eventually([&] { return clock->sleeps().size() >= 2; }));
    mixer->refuseOpens(false);
    ASSERT_TRUE(eventually([&] { return mixer->opens() == 2; }));
    mixer->script({good({7}, 9)});
    EXPECT_EQ(readAtLeast(1), (std::vector<int16_t>{7}));
    const auto sleeps = clock->sleeps();
    // How many attempts fit in before opens are allowed again depends on thread timing, so the
    // length of the pauses is checked and not their number.
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](int64_t ms) { return ms == 10000; }));
    EXPECT_TRUE(log.contains("could not recover the stream"));
    EXPECT_TRUE(published("ERROR.streamRecoveryFailure=1"));
    EXPECT_TRUE(published("streamRecoverySuccess=1"));
}

TEST_F(MixerRecordWrapperTest, AnotherWriterInTheStreamIsReported) {
    port::testing::LogCapture log;
    auto wrapper = make();
    ASSERT_TRUE(wrapper);
    mixer->script({good({1, 2}, 1)});
    ASSERT_TRUE(wrapper->startStreamingMicrophoneData());
    EXPECT_EQ(readAtLeast(2).size(), 2u);
    // The wrapper must have finished its own two words before the index moves under it; it then
    // remembers 2 and finds 2 + 3 = 5 at its next write.
    ASSERT_TRUE(settled());
    auto intruder = stream->createWriter(MicrophoneStream::WriterPolicy::OVERWRITING, true);
    ASSERT_TRUE(intruder);
    const int16_t words[3] = {9, 9, 9};
    ASSERT_EQ(intruder->write(words, 3), 3);
    mixer->script({good({3}, 2)});
    ASSERT_TRUE(log.waitFor("reason=writerIndexDoesNotMatch,lastIndex=2,currentIndex=5"));
    EXPECT_TRUE(published("ERROR.writerIndexDoesNotMatch=1"));
    // Both writers' words reach the reader, in the order written.
    EXPECT_EQ(readAtLeast(4), (std::vector<int16_t>{9, 9, 9, 3}));
    wrapper.reset();  // before the intruder closes the stream
}

TEST_F(MixerRecordWrapperTest, PauseAndResumeDriveTheMixersLowPowerModes) {
    port::testing::LogCapture log;
    auto wrapper = make();
    ASSERT_TRUE(wrapper);
    EXPECT_TRUE(wrapper->pauseStreamingMicrophoneData(1));  // not streaming: nothing to do
    EXPECT_TRUE(mixer->lpmModes().empty());
    ASSERT_TRUE(wrapper->startStreamingMicrophoneData());

    // A mode the mixer refuses: capture goes on.
    EXPECT_FALSE(wrapper->pauseStreamingMicrophoneData(4));
    EXPECT_TRUE(log.contains("MixerLpmControl call failed"));
    EXPECT_TRUE(wrapper->isStreaming());
    mixer->script({good({1}, 1)});
    EXPECT_EQ(readAtLeast(1), (std::vector<int16_t>{1}));

    EXPECT_TRUE(wrapper->pauseStreamingMicrophoneData(2));
    EXPECT_FALSE(wrapper->isStreaming());
    // Durations are taken from the manual clock, which nobody advances here, so they come out as
    // exactly 0.
    EXPECT_TRUE(published("pauseStreamingDuration=0"));
    EXPECT_TRUE(wrapper->stopStreamingMicrophoneData());
    EXPECT_TRUE(log.contains("Currently not streaming"));

    EXPECT_TRUE(wrapper->resumeStreamingMicrophoneData(3));
    EXPECT_TRUE(wrapper->isStreaming());
    mixer->script({good({2}, 2)});
    EXPECT_EQ(readAtLeast(1), (std::vector<int16_t>{2}));
    EXPECT_TRUE(published("resumeStreamingDuration_micAsr=0"));
    // The first pause never reached the mixer, while the refused 4 did.
    EXPECT_EQ(mixer->lpmModes(), (std::vector<int>{4, 2, 3}));
}

// "mixerCrashed" from the audio daemon host.
TEST_F(MixerRecordWrapperTest, MixerCrashIsLeftToTheRecordThreadWhileStreamingAndRecoveredWhilePaused) {
    port::testing::LogCapture log;
    auto host = std::make_unique<audiotest::AudioHost>(root);
    ASSERT_TRUE(host->ready());
    auto wrapper = make();
    ASSERT_TRUE(wrapper);
    ASSERT_TRUE(wrapper->startStreamingMicrophoneData());
    ASSERT_EQ(host->control("event mixerCrashed"), "ok");
    ASSERT_TRUE(log.waitFor("Actively Streaming.  Returning"));
    EXPECT_EQ(mixer->closes(), 0);

    ASSERT_TRUE(wrapper->pauseStreamingMicrophoneData(1));
    ASSERT_EQ(host->control("event mixerCrashed"), "ok");
    ASSERT_TRUE(eventually([&] { return wrapper->isStreaming(); }));
    EXPECT_EQ(mixer->closes(), 1);
    EXPECT_EQ(mixer->opens(), 2);
    // The 1 is the test's pause; the 3 comes from the recovery, which resumes capture by itself.
    EXPECT_EQ(mixer->lpmModes(), (std::vector<int>{1, 3}));
    mixer->script({good({5}, 5)});
    EXPECT_EQ(readAtLeast(1), (std::vector<int16_t>{5}));

    // A daemon whose server never gets ready: ten polls, 500 ms apart, then
    // nothing.
    ASSERT_TRUE(wrapper->pauseStreamingMicrophoneData(1));
    host.reset();
    audiotest::AudiodPeer peer;
    ASSERT_TRUE(peer.open());
    ASSERT_TRUE(peer.sendEvent("mixerCrashed"));
    ASSERT_TRUE(log.waitFor("audio server is not ready after several tries"));
    // Ten entries in all also shows that the earlier recovery, with the host ready, did not have
    // to poll.
    EXPECT_EQ(clock->sleeps(), std::vector<int64_t>(10, 500));
    EXPECT_FALSE(wrapper->isStreaming());
    // Giving up leaves the handle as it was: the single close is from the first recovery.
    EXPECT_EQ(mixer->closes(), 1);
}

TEST_F(MixerRecordWrapperTest, AfterShutdownReadersSeeTheStreamClosed) {
    auto wrapper = make();
    ASSERT_TRUE(wrapper);
    mixer->script({good({1, 2, 3}, 1)});
    ASSERT_TRUE(wrapper->startStreamingMicrophoneData());
    EXPECT_EQ(readAtLeast(3).size(), 3u);
    wrapper->shutdown();
    EXPECT_FALSE(wrapper->isStreaming());
    int16_t word;
    EXPECT_EQ(reader->read(&word, 1), 0);  // closed, not merely empty
    wrapper.reset();
    EXPECT_EQ(mixer->closes(), 1);

    // Gone, the wrapper no longer hears the daemon: a handler of the test's
    // hears the crash, and nothing recovers.
    port::testing::LogCapture log;
    // Serves as the marker: that nothing was recovered can be judged only once the event is known
    // to have been delivered.
    CrashCount crashes;
    auto* audioManager = calvex::audio::framework::AudioManager::getInstance();
    ASSERT_EQ(audioManager->addAudioEventHandler(&crashes), 0);
    audiotest::AudiodPeer peer;
    ASSERT_TRUE(peer.open());
    ASSERT_TRUE(peer.sendEvent("mixerCrashed"));
    EXPECT_TRUE(eventually([&] { return crashes.count == 1; }));
    EXPECT_FALSE(log.contains("RecoverStreamTask"));
    // The handler lives on the stack, so it has to be taken off the manager before the test
    // returns.
    EXPECT_EQ(audioManager->removeAudioEventHandler(&crashes), 0);
}

TEST_F(MixerRecordWrapperTest, ErrorsArePublishedHourlyAndAFailedReleaseEndsTheThread) {
    port::testing::LogCapture log;
    auto wrapper = make();
    ASSERT_TRUE(wrapper);
    mixer->script({null(), null(), good({1}, 1)});
    ASSERT_TRUE(wrapper->startStreamingMicrophoneData());
    EXPECT_EQ(readAtLeast(1).size(), 1u);
    // Both nulls must be counted before the clock jumps; otherwise the interval could end early
    // and publish fewer than three errors.
    ASSERT_TRUE(settled());
    clock->advance(MixerRecordWrapper::METRICS_INTERVAL);
    // The third error falls after the hour has passed, and the published count is 2 + 1 = 3.
    mixer->script({null(), good({2}, 2)});
    EXPECT_EQ(readAtLeast(1).size(), 1u);
    EXPECT_TRUE(published("ERROR.recordStreamErrors=3"));
    EXPECT_TRUE(published("recordStreamErrors.interval=3600000"));

    mixer->failRelease(true);
    mixer->script({good({3}, 3)});
    ASSERT_TRUE(log.waitFor("reason=releaseBufRec"));
    ASSERT_TRUE(eventually([&] { return !wrapper->isStreaming(); }));
    // The next start runs a new thread.
    mixer->failRelease(false);
    // Release has to work again first, or the new thread would end at its first buffer as the last
    // one did.
    EXPECT_TRUE(wrapper->startStreamingMicrophoneData());
    mixer->script({good({4}, 4)});
    // Word 3 was written before its release failed, so it is still in the stream ahead of 4.
    EXPECT_EQ(readAtLeast(2), (std::vector<int16_t>{3, 4}));
}

TEST_F(MixerRecordWrapperTest, WithoutFarfieldMicrophoneTheMixerOpensOnDemand) {
    auto wrapper = make(false);
    ASSERT_TRUE(wrapper);
    EXPECT_FALSE(wrapper->startStreamingMicrophoneData());  // nothing open to stream from
    EXPECT_EQ(mixer->opens(), 0);
    ASSERT_TRUE(wrapper->openMixerAndStartStreaming());
    mixer->script({good({8}, 8)});
    EXPECT_EQ(readAtLeast(1), (std::vector<int16_t>{8}));
    wrapper->stopStreamingAndCloseMixer();
    EXPECT_FALSE(wrapper->isStreaming());
    EXPECT_EQ(mixer->closes(), 1);
    EXPECT_EQ(events->events(), (std::vector<std::string>{"opened micAsr", "closed micAsr"}));
}

TEST_F(MixerRecordWrapperTest, MultichannelCaptureSplitsTheSpeechChannelIntoTheMicrophoneStream) {
    setMultichannelASRSupportedForTest(true);
    // A word of this stream is a whole frame, three samples of two bytes, so reading one word
    // fills frame[3].
    std::vector<uint8_t> mcBlock(MicrophoneStream::calculateBufferSize(kWords, 6, 1));
    std::shared_ptr<MicrophoneStream> mcStream =
        MicrophoneStream::create(std::make_shared<Buffer>(mcBlock.size(), mcBlock.data()), 6, 1);
    ASSERT_TRUE(mcStream);
    auto mcReader = mcStream->createReader(0, MicrophoneStream::ReaderPolicy::NONBLOCKING);
    // A controller of the test's own, so that its input format does not stay behind in the shared
    // instance.
    auto controller = std::make_shared<AudioStreamController>();
    AudioStreamFormat input;
    input.numChannels = 3;
    input.channelDescriptions = {{0, 0}, {1, 1}, {1, 3}};
    controller->setInputFormat(input);
    MixerRecordWrapper::Environment environment;
    environment.mixer = mixer;
    environment.clock = clock;
    auto wrapper = MixerRecordWrapper::create(stream, 0, controller, mcStream, environment);
    ASSERT_TRUE(wrapper);
    MixerRecordWrapper* raw = wrapper.get();
    mixer->streaming = [raw] { return raw->isStreaming(); };
    mixer->script({good({10, 11, 13, 20, 21, 23}, 1)});  // two frames of three channels
    ASSERT_TRUE(wrapper->startStreamingMicrophoneData());
    // The microphone stream gets the first sample of each frame, 10 and 20, while the multichannel
    // stream gets all six.
    EXPECT_EQ(readAtLeast(2), (std::vector<int16_t>{10, 20}));
    std::vector<int16_t> frames;
    ASSERT_TRUE(eventually([&] {
        int16_t frame[3];
        while (mcReader->read(frame, 1) == 1) frames.insert(frames.end(), frame, frame + 3);
        return frames.size() >= 6;
    }));
    EXPECT_EQ(frames, (std::vector<int16_t>{10, 11, 13, 20, 21, 23}));
    // Channels 1 and 3 are the second numbers of the two descriptions that start with 1; the last
    // two entries are the output settings.
    EXPECT_EQ(mixer->asrSetup(), (std::vector<int>{1, 3, 1, 0}));
    EXPECT_EQ(mixer->openedNames(), (std::vector<std::string>{"micMultiChAsr/4"}));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane

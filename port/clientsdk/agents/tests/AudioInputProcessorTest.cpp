// The audio input processor against the test cloud: the microphone stream
// written by another process, sent from the begin index as the recognition's
// attachment; the capture directives; the encodings it grants.
#include <sys/mman.h>

#include <fstream>

#include "CloudStack.h"
#include "clientsdk/agents/AudioInputProcessor.h"
#include "port/testing/child.h"
#include "port/testing/process.h"

namespace cloudtest {
namespace {

using capabilityAgents::aip::AudioInputProcessor;
using capabilityAgents::aip::AudioProvider;
using capabilityAgents::aip::Initiator;
using AipState = AudioInputProcessor::State;
using Stream = qvxCommon::utils::sds::SharedDataStream<qvx_core::sds::InterProcessSDSTraits>;

// 17 seconds at 16 kHz, more than the ten seconds the first test records, so none of that
// recording is overwritten before it is sent.
constexpr size_t kWords = 272000;
constexpr size_t kTenSeconds = 160000;  // 16 kHz

// A pattern both the writing process and digestOf can compute from the position alone. The product
// is shifted and cut to 16 bits: position 1 gives 40503 >> 3 = 5062, and position 13 gives 65817,
// which wraps to 281. It repeats only after 524288 positions, so audio sent from a wrong index
// gives another digest.
uint16_t sample(size_t position) {
    return static_cast<uint16_t>((position * 40503u) >> 3);
}

// Writes each state change into the stack's shared log as "aip " and the state's number, so tests
// can wait for a state or compare the whole sequence.
class StateLog : public sdk::AudioInputProcessorObserverInterface {
public:
    explicit StateLog(std::shared_ptr<EventLog> log) : m_log(std::move(log)) {}
    void onStateChanged(State state) override { m_log->add("aip " + std::to_string(static_cast<int>(state))); }

private:
    std::shared_ptr<EventLog> m_log;
};

// Must build the same text as StateLog, or the waits below would never match.
std::string aip(AipState state) {
    return "aip " + std::to_string(static_cast<int>(state));
}

// Fires the expect-speech time-out when the test says so.
class ManualTimeout : public sdk::ExpectSpeechTimeoutHandlerInterface {
public:
    bool handleExpectSpeechTimeout(milliseconds timeout, const std::function<void()>& timedOut) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timeout = timeout;
        // Only stored, with no timer started, so the time-out comes when fire is called and never
        // by itself. A second expectation replaces the first.
        m_timedOut = timedOut;
        return true;
    }
    // Runs the stored time-out on the test's thread. Gives false if no expectation arrives in
    // time, or if it came with a duration other than the expected one.
    bool fire(milliseconds expected) {
        std::function<void()> timedOut;
        // The directive is handled on another thread, so the callback may not be there yet. The
        // lock is taken anew for each look, which leaves the handler free to store it in between.
        if (!port::testing::eventually([&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                return static_cast<bool>(m_timedOut);
            })) {
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_timeout != expected) return false;
            timedOut = m_timedOut;
        }
        // Called on a copy with the mutex released, so the callback may lead to a new
        // handleExpectSpeechTimeout without deadlock.
        timedOut();
        return true;
    }

private:
    std::mutex m_mutex;
    milliseconds m_timeout{0};
    std::function<void()> m_timedOut;
};

// Sets up a 16 kHz mono stream in shared memory and a connected cloud stack. Each test makes its
// own processor, since the default provider and time-out handler differ.
class AudioInputProcessorTest : public CloudTest {
protected:
    void SetUp() override {
        CloudTest::SetUp();
        // The 2 is the bytes in one 16-bit sample. It and the 10 must match the values given to
        // Stream::create below, or the block would not have the size the stream expects.
        const size_t size = Stream::calculateBufferSize(kWords, 2, 10);
        m_size = size;
        // MAP_SHARED makes the child process and this one see the same pages. With a private
        // mapping the child's samples would stay in its own copy and the processor would read
        // nothing.
        void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(block, MAP_FAILED);
        // Stored only after the check, since TearDown also runs when SetUp fails and must not
        // unmap MAP_FAILED.
        m_block = block;
        stream_ = Stream::create(std::make_shared<qvx_core::sds::Buffer>(size, static_cast<uint8_t*>(block)), 2, 10, 9);
        ASSERT_TRUE(stream_);
        // An overwriting writer does not wait for slow readers; the last test uses this to push an
        // old index out of the buffer.
        writer_ = stream_->createWriter(Stream::WriterPolicy::OVERWRITING);
        format_.encoding = qvxCommon::utils::AudioFormat::Encoding::LPCM;
        format_.sampleRateHz = 16000;
        format_.sampleSizeInBits = 16;
        format_.numChannels = 1;
        auto& stack = start();
        ASSERT_TRUE(stack.connected());
    }
    void TearDown() override {
        // The order matters. The processor stops first because it uses the stack and the stream,
        // then the stack goes down, then the writer and the stream. The memory is unmapped last,
        // as both of those work inside it.
        if (processor_) processor_->shutdown();
        processor_.reset();
        CloudTest::TearDown();
        writer_.reset();
        stream_.reset();
        if (m_block) munmap(m_block, m_size);
    }
    // Returns null if creation fails, which the tests assert on. The defaults leave the processor
    // without a microphone of its own and without a time-out handler.
    std::shared_ptr<AudioInputProcessor> makeProcessor(const AudioProvider& defaultProvider = AudioProvider::null(),
                                                       std::shared_ptr<sdk::ExpectSpeechTimeoutHandlerInterface> timeout = nullptr) {
        processor_ = AudioInputProcessor::create(stack_->sequencer, stack_->manager, stack_->contextManager, nullptr,
                                                 nullptr, stack_->exceptionSender, nullptr, defaultProvider,
                                                 R"({"wakeWords":[{"scopes":["DEFAULT"],"values":[["ALEXA"]]}]})", timeout);
        if (processor_) {
            // Observed before it is registered for directives, so the first state change a
            // directive causes is already logged.
            processor_->addObserver(std::make_shared<StateLog>(stack_->log));
            stack_->sequencer->addDirectiveHandler(processor_);
        }
        return processor_;
    }
    // Every provider wraps the one stream and format of the fixture, so what writer_ writes is
    // what a recognition reads.
    AudioProvider provider(bool alwaysReadable = true) {
        return AudioProvider(stream_, format_, capabilityAgents::aip::ASRProfile::FAR_FIELD, alwaysReadable, true, true);
    }
    // The SHA-256 of samples [from, to), by Debian's sha256sum.
    std::string digestOf(size_t from, size_t to) {
        std::vector<uint16_t> words;
        for (size_t i = from; i < to; ++i) words.push_back(sample(i));
        const std::string file = root_ + "/expected.raw";
        // The temporary file object is closed at the end of this statement, so all bytes are on
        // file before sha256sum opens it. Words are written in memory order, the same order they
        // have in the stream.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), words.size() * 2);
        // The tool prints 64 hex digits and then the file name; only the digits are kept.
        return port::testing::runProgram("/usr/bin/sha256sum", {file}).output.substr(0, 64);
    }

    size_t m_size = 0;
    void* m_block = nullptr;
    std::shared_ptr<Stream> stream_;
    std::unique_ptr<Stream::Writer> writer_;
    qvxCommon::utils::AudioFormat format_;
    std::shared_ptr<AudioInputProcessor> processor_;
};

TEST_F(AudioInputProcessorTest, WakeWordRecognitionSendsTheOtherProcessesAudioFromTheBeginIndex) {
    auto processor = makeProcessor();
    ASSERT_TRUE(processor);
    // A quarter and three quarters of a second into the stream. The attachment must start at the
    // first index, so it holds 160000 - 4000 = 156000 samples, or 312000 bytes.
    constexpr size_t kBegin = 4000, kKeywordEnd = 12000;
    // Nothing has been written yet, so the begin index lies ahead of the writer and the
    // recognition has to accept audio that is still to come.
    auto started = processor->recognize(provider(), Initiator::WAKEWORD, std::chrono::steady_clock::now(), kBegin,
                                        kKeywordEnd, "ALEXA", nullptr, "");
    // Waiting with a limit first turns a hang into a failed test; get() alone could block for
    // ever.
    ASSERT_EQ(started.wait_for(port::testing::scaled(kLongWait)), std::future_status::ready);
    ASSERT_TRUE(started.get());

    // Ten seconds of audio from another process, in 100 ms blocks.
    Stream::Writer* writer = writer_.get();
    // The child uses the writer through a plain pointer while this process keeps ownership. A
    // short write ends it with 1, which the check on its exit status reports.
    port::testing::Child microphone([writer] {
        std::vector<uint16_t> block(1600);
        for (size_t at = 0; at < kTenSeconds; at += block.size()) {
            for (size_t i = 0; i < block.size(); ++i) block[i] = sample(at + i);
            if (writer->write(block.data(), block.size()) != static_cast<ssize_t>(block.size())) return 1;
        }
        return 0;
    });
    // All samples must be in the stream before the capture stops, or the attachment would end
    // early and its size and digest would differ.
    ASSERT_EQ(microphone.wait(kLongWait), 0);
    auto stopped = processor->stopCapture();
    ASSERT_EQ(stopped.wait_for(port::testing::scaled(kLongWait)), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
    ASSERT_TRUE(stack_->log->waitFor(aip(AipState::IDLE)));
    // Compares the complete list, so an extra or repeated state fails the test as well as a wrong
    // order.
    EXPECT_EQ(stack_->log->starting("aip "),
              (std::vector<std::string>{aip(AipState::RECOGNIZING), aip(AipState::BUSY), aip(AipState::IDLE)}));

    ASSERT_TRUE(cloud_->waitForRecords("SpeechRecognizer.Recognize", 1));
    // The list is kept in a variable because record refers to what its first entry points to.
    const auto records = cloud_->recordsOf("SpeechRecognizer.Recognize");
    const auto& record = *records[0];
    ASSERT_EQ(record["attachments"].Size(), 1u);
    EXPECT_STREQ(record["attachments"][0]["name"].GetString(), "audio");
    EXPECT_EQ(record["attachments"][0]["size"].GetUint64(), (kTenSeconds - kBegin) * 2);
    EXPECT_EQ(record["attachments"][0]["sha256"].GetString(), digestOf(kBegin, kTenSeconds));
    const auto& event = record["json"]["event"];
    const auto& initiator = event["payload"]["initiator"];
    EXPECT_STREQ(initiator["type"].GetString(), "WAKEWORD");
    EXPECT_EQ(initiator["payload"]["wakeWordIndices"]["startIndexInSamples"].GetUint64(), kBegin);
    EXPECT_EQ(initiator["payload"]["wakeWordIndices"]["endIndexInSamples"].GetUint64(), kKeywordEnd);
    EXPECT_STREQ(initiator["payload"]["wakeWord"].GetString(), "ALEXA");
    EXPECT_STREQ(event["payload"]["format"].GetString(), "AUDIO_L16_RATE_16000_CHANNELS_1");
    // Ties the event to the sequencer's current dialog; this holds as long as no other recognition
    // has begun since.
    EXPECT_EQ(event["header"]["dialogRequestId"].GetString(), stack_->sequencer->getDialogRequestId());
    EXPECT_STREQ(record["json"]["context"]["properties"][0]["namespace"].GetString(), "Speaker");
}

TEST_F(AudioInputProcessorTest, CaptureDirectivesReopenAndEndTheCapture) {
    // The stream is given as the default provider, since the directive below asks for speech but
    // brings no audio source.
    auto processor = makeProcessor(provider());
    ASSERT_TRUE(processor);
    cloud_->command(R"({"cmd":"push","directive":{"directive":{"header":{"namespace":"SpeechRecognizer","name":"ExpectSpeech","messageId":"e1"},"payload":{"timeoutInMilliseconds":8000,"initiator":{"type":"VOICE_RECORDING"}}}}})");
    ASSERT_TRUE(stack_->log->waitFor(aip(AipState::RECOGNIZING)));
    // The type from the directive's initiator is kept for this getter, while the event checked
    // further down names its own initiator EXPECT_SPEECH.
    EXPECT_EQ(processor->getExpectSpeechInitiatorType(), "VOICE_RECORDING");
    // A tenth of a second of constant samples, so the capture has something to send. Their values
    // are not checked in this test.
    std::vector<uint16_t> block(1600, 7);
    writer_->write(block.data(), block.size());
    cloud_->command(R"({"cmd":"push","directive":{"directive":{"header":{"namespace":"SpeechRecognizer","name":"StopCapture","messageId":"s1"},"payload":{}}}})");
    // BUSY is not waited for, as it may pass quickly; the comparison below still proves that it
    // came between RECOGNIZING and IDLE.
    ASSERT_TRUE(stack_->log->waitFor(aip(AipState::IDLE)));
    EXPECT_EQ(stack_->log->starting("aip "), (std::vector<std::string>{aip(AipState::EXPECTING_SPEECH),
                                                                       aip(AipState::RECOGNIZING), aip(AipState::BUSY),
                                                                       aip(AipState::IDLE)}));
    ASSERT_TRUE(cloud_->waitForRecords("SpeechRecognizer.Recognize", 1));
    const auto records = cloud_->recordsOf("SpeechRecognizer.Recognize");
    const auto& record = *records[0];
    EXPECT_STREQ(record["json"]["event"]["payload"]["initiator"]["type"].GetString(), "EXPECT_SPEECH");

    // Only linear PCM is granted.
    using Encoding = AudioInputProcessor::Encoding;
    EXPECT_FALSE(processor->setEncodingAudioFormat(Encoding::OPUS));
    EXPECT_TRUE(processor->setEncodingAudioFormat(Encoding::LPCM));
    // The answer holds an entry for each name asked. "asr" gets LPCM though OPUS stands first, and
    // "voice" gets LPCM though it offered only OPUS.
    const auto granted = processor->requestEncodingAudioFormats(
        {{"asr", {Encoding::OPUS, Encoding::LPCM}}, {"voice", {Encoding::OPUS, Encoding::OPUS}}});
    EXPECT_EQ(granted, (AudioInputProcessor::EncodingFormatResponse{{"asr", Encoding::LPCM}, {"voice", Encoding::LPCM}}));
    const auto configurations = processor->getCapabilityConfigurations();
    ASSERT_EQ(configurations.size(), 1u);
    EXPECT_EQ((*configurations.begin())->interfaceName, "SpeechRecognizer");
    // Shows that the wake word text given to create in makeProcessor ends up in the published
    // capability.
    EXPECT_NE((*configurations.begin())->additionalConfigurations.at("configurations").find("ALEXA"), std::string::npos);
}

TEST_F(AudioInputProcessorTest, AnExpectationNobodyAnswersTimesOutAndBadRequestsAreRefused) {
    auto timeout = std::make_shared<ManualTimeout>();
    // With no default microphone the processor cannot start a capture by itself and stays in
    // EXPECTING_SPEECH until the time-out is fired.
    auto processor = makeProcessor(AudioProvider::null(), timeout);
    ASSERT_TRUE(processor);
    cloud_->command(R"({"cmd":"push","directive":{"directive":{"header":{"namespace":"SpeechRecognizer","name":"ExpectSpeech","messageId":"e2"},"payload":{"timeoutInMilliseconds":5000}}}})");
    ASSERT_TRUE(stack_->log->waitFor(aip(AipState::EXPECTING_SPEECH)));
    // Also proves that the directive's 5000 ms reached the handler unchanged, since fire refuses
    // another duration.
    ASSERT_TRUE(timeout->fire(milliseconds(5000)));
    ASSERT_TRUE(stack_->log->waitFor(aip(AipState::IDLE)));
    EXPECT_TRUE(cloud_->waitForRecords("SpeechRecognizer.ExpectSpeechTimedOut", 1));

    // No stream, a begin index overwritten long ago, no capture to stop.
    EXPECT_FALSE(processor->recognize(AudioProvider::null(), Initiator::TAP).get());
    std::vector<uint16_t> lots(kWords, 1);
    writer_->write(lots.data(), lots.size());
    // Together with the full buffer above, 273000 words have been written. A buffer of 272000 then
    // reaches back to index 1000, so the begin index 10 used next is gone.
    writer_->write(lots.data(), 1000);
    EXPECT_FALSE(processor->recognize(provider(), Initiator::WAKEWORD, std::chrono::steady_clock::now(), 10, 20, "ALEXA",
                                      nullptr, "")
                     .get());
    // The two refused recognitions left no capture open, so there is nothing to stop.
    EXPECT_FALSE(processor->stopCapture().get());
    // The same processor still accepts a valid request after the refusals. Without a begin index
    // the overwritten part of the stream does not matter. The capture is left open and ends with
    // the shutdown in TearDown.
    EXPECT_TRUE(processor->recognize(provider(), Initiator::TAP).get());
    EXPECT_EQ(processor->getState(), AipState::RECOGNIZING);
}

}  // namespace
}  // namespace cloudtest

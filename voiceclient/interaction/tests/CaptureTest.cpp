// The microphone on the real chain: the stand-in mixer serves a spoken
// phrase as its record stream, the record wrapper takes it through the
// mixer library into the microphone stream in a region of the
// shared-memory service, and a reader in another process reads it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <fstream>
#include <iterator>
#include <sstream>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "blendapi/DataTrans.h"
#include "blendapi/MixerApi.h"
#include "port/audiohost/Mixer.h"
#include "sharedmem/IShmInterface.h"
#include "vantor/interaction/MixerRecordWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using orlinClientSDK::qvx_core::sds::Buffer;
using port::testing::Process;

constexpr const char* kRegion = "vantor-micStream";
constexpr size_t kMicWords = 272000;
constexpr size_t kReaders = 10;
constexpr size_t kEphemeral = 9;

std::string fnvHex(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        shmd_ = std::make_unique<Process>(std::vector<std::string>{SHMD_PATH});
        ASSERT_TRUE(port::testing::eventually(
            [this] {
                service_ = SharedMem::IShmInterface::asInterface(binderlite::getService(SharedMem::SHM_SERVICE_NAME));
                return service_ != nullptr;
            },
            std::chrono::milliseconds(5000), std::chrono::milliseconds(10)));
        fd_ = service_->openFile(kRegion, static_cast<unsigned>(streamSize_), O_CREAT | O_RDWR);
        ASSERT_GE(fd_, 0);
        void* block = mmap(nullptr, streamSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        ASSERT_NE(block, MAP_FAILED);
        block_ = static_cast<uint8_t*>(block);
        stream_ = std::shared_ptr<MicrophoneStream>(
            MicrophoneStream::create(std::make_shared<Buffer>(streamSize_, block_), 2, kReaders, kEphemeral));
        ASSERT_TRUE(stream_);
    }
    void TearDown() override {
        mixer_.reset();
        stream_.reset();
        if (block_) munmap(block_, streamSize_);
        if (fd_ >= 0) close(fd_);
    }

    // A phrase spoken by espeak-ng, made 16 kHz 16-bit mono by sox: its
    // WAV file and its samples as raw little-endian bytes.
    std::vector<uint8_t> speak(const std::string& wav) {
        const std::string spoken = root_.at("/spoken.wav");
        const std::string raw = root_.at("/phrase.raw");
        // espeak-ng sets up a sound-server client even when it only writes a
        // file: its runtime folder stays inside the test's root.
        EXPECT_EQ(port::testing::runProgram("/usr/bin/env", {"PULSE_RUNTIME_PATH=" + root_.at("/pulse"), "/usr/bin/espeak-ng",
                                                             "-w", spoken, "turn on the kitchen lights"})
                      .code,
                  0);
        EXPECT_EQ(port::testing::runProgram("/usr/bin/sox", {spoken, "-r", "16000", "-c", "1", "-b", "16", wav}).code, 0);
        EXPECT_EQ(port::testing::runProgram("/usr/bin/sox", {wav, "-t", "raw", "-e", "signed", "-L", raw}).code, 0);
        std::ifstream in(raw, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void startMixer(const std::string& wav) { startMixerWith(wav.empty() ? std::vector<std::string>{}
                                                                         : std::vector<std::string>{"--record-wav", wav}); }
    void startMixerWith(const std::vector<std::string>& args) {
        std::vector<std::string> argv{AUDIOHOSTD_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        mixer_ = std::make_unique<Process>(argv);
        ASSERT_EQ(mixer_->waitLine("ready"), "ready");
    }
    // An ALSA configuration defining capture PCM "mic": alsa-lib's file
    // PCM reading `raw` over the null PCM (no device, no pacing).
    std::string alsaFilePcm(const std::string& raw) {
        const std::string config = root_.at("/asound.conf");
        std::ofstream(config) << "pcm.mic {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n"
                              << "  infile \"" << raw << "\"\n  format \"raw\"\n}\n";
        return config;
    }
    std::string actions() {
        std::ifstream in(root_.at("/data/audiohost/actions.jsonl"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // One line to the mixer's control socket; its answer.
    std::string control(const std::string& line) {
        static const char* kClient = R"(import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1]); s.sendall((sys.argv[2] + "\n").encode())
print(s.makefile().readline().strip()))";
        auto result = port::testing::runProgram("/usr/bin/python3",
                                                {"-c", kClient, root_.at("/run/audiohost/control"), line}, "", true);
        return result.output.substr(0, result.output.find('\n'));
    }
    std::unique_ptr<Process> reader() {
        auto process = std::make_unique<Process>(std::vector<std::string>{SDS_PROBE_PATH});
        EXPECT_EQ(ask(*process, "attach " + std::string(kRegion) + " " + std::to_string(streamSize_) + " " +
                                std::to_string(streamSize_)),
                  "attached " + std::to_string(kMicWords));
        EXPECT_EQ(ask(*process, "reader 0 1 0 0"), "reader 0");
        return process;
    }
    static std::string ask(Process& process, const std::string& command) {
        process.writeLine(command);
        std::string answer;
        return process.readLine(answer, std::chrono::milliseconds(20000)) ? answer : "<no answer>";
    }

    port::testing::TempRoot root_{"cap"};
    const size_t streamSize_ = MicrophoneStream::calculateBufferSize(kMicWords, 2, kReaders);
    std::unique_ptr<Process> shmd_;
    std::unique_ptr<Process> mixer_;
    std::shared_ptr<SharedMem::IShmInterface> service_;
    int fd_ = -1;
    uint8_t* block_ = nullptr;
    std::shared_ptr<MicrophoneStream> stream_;
};

// "read COUNT FNV LASTRESULT" as its four words.
std::vector<std::string> fields(const std::string& answer) {
    std::istringstream in(answer);
    return std::vector<std::string>(std::istream_iterator<std::string>(in), {});
}

TEST_F(CaptureTest, AReaderInAnotherProcessGetsTheSpokenSamples) {
    const std::string wav = root_.at("/phrase16k.wav");
    const std::vector<uint8_t> phrase = speak(wav);
    ASSERT_GT(phrase.size(), 16000u);  // more than half a second of speech
    startMixer(wav);
    auto probe = reader();

    auto wrapper = MixerRecordWrapper::create(stream_, 0, AudioStreamController::getInstance(), nullptr);
    ASSERT_TRUE(wrapper);
    ASSERT_TRUE(wrapper->startStreamingMicrophoneData());
    const size_t words = phrase.size() / 2;
    const auto read = fields(ask(*probe, "read " + std::to_string(words) + " 2000"));
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[1], std::to_string(words));
    EXPECT_EQ(read[2], fnvHex(phrase));
    // The position stands for capture time: the mixer's timestamps rise.
    // It is published just after the samples, so the reader may be first.
    EXPECT_TRUE(port::testing::eventually([&] { return wrapper->getLatestCapturePosition().first >= words; }));
    const auto first = wrapper->getLatestCapturePosition();
    EXPECT_GE(first.first, words);
    EXPECT_GT(first.second, 0u);

    // After shutdown the reader gets what is left, then the stream's end.
    wrapper->shutdown();
    const auto rest = fields(ask(*probe, "read 100000000 2000"));
    ASSERT_EQ(rest.size(), 4u);
    EXPECT_EQ(rest[3], "0");
}

// The same phrase from an ALSA capture PCM: the reader gets exactly the
// samples arecord gets from that PCM.
TEST_F(CaptureTest, AnAlsaCapturePcmReachesTheReaderAsArecordHearsIt) {
    const std::string wav = root_.at("/phrase16k.wav");
    const std::vector<uint8_t> phrase = speak(wav);
    ASSERT_GT(phrase.size(), 16000u);
    const std::string config = alsaFilePcm(root_.at("/phrase.raw"));
    const size_t words = phrase.size() / 2;

    const std::string heard = root_.at("/arecord.raw");
    const auto arecord = port::testing::runProgram(
        "/usr/bin/env", {"ALSA_CONFIG_PATH=" + config, "/usr/bin/arecord", "-q", "-D", "mic", "-f", "S16_LE", "-r",
                         "16000", "-c", "1", "-t", "raw", "-s", std::to_string(words), heard},
        "", true);
    ASSERT_EQ(arecord.code, 0) << arecord.output;
    std::ifstream in(heard, std::ios::binary);
    const std::vector<uint8_t> heardBytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(heardBytes, phrase);

    startMixerWith({"--record-pcm", "mic", "--alsa-config", config});
    auto probe = reader();
    auto wrapper = MixerRecordWrapper::create(stream_, 0, AudioStreamController::getInstance(), nullptr);
    ASSERT_TRUE(wrapper && wrapper->startStreamingMicrophoneData());
    const auto read = fields(ask(*probe, "read " + std::to_string(words) + " 2000"));
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[1], std::to_string(words));
    EXPECT_EQ(read[2], fnvHex(heardBytes)) << actions();
    wrapper->shutdown();
}

// A capture PCM the mixer cannot open: it says so and does not start.
TEST_F(CaptureTest, AMixerWithAnUnknownCapturePcmRefusesToStart) {
    const std::string config = alsaFilePcm(root_.at("/missing.raw"));
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--record-pcm", "nosuch", "--alsa-config", config}, "cannot open capture PCM nosuch"},
        {{"--record-pcm", "mic", "--alsa-config", root_.at("/none.conf")}, "cannot read"},
    };
    for (const Case& c : cases) {
        const auto result = port::testing::runProgram(AUDIOHOSTD_PATH, c.args, "", true);
        EXPECT_EQ(result.code, 1) << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("ready"), std::string::npos);
    }
}

TEST_F(CaptureTest, WithheldBlocksAreNullBuffersAndCaptureGoesOnAfterThem) {
    port::testing::LogCapture log;
    startMixer("");  // a tone
    auto probe = reader();
    auto wrapper = MixerRecordWrapper::create(stream_, 0, AudioStreamController::getInstance(), nullptr);
    ASSERT_TRUE(wrapper && wrapper->startStreamingMicrophoneData());
    ASSERT_EQ(fields(ask(*probe, "read 3200 2000"))[1], "3200") << actions();
    ASSERT_EQ(control("record off"), "ok");
    // The library's wait ends without a block: a null buffer, timed out.
    ASSERT_TRUE(log.waitFor("reason=nullStreamBuffer,type=micAsr,status=110", std::chrono::milliseconds(10000)));
    ASSERT_EQ(control("record on"), "ok");
    EXPECT_EQ(fields(ask(*probe, "read 3200 2000"))[1], "3200");
    EXPECT_EQ(control("record sideways"), "error usage: record off|on");

    // The mixer's low-power modes: 4 is none of them, capture goes on.
    EXPECT_FALSE(wrapper->pauseStreamingMicrophoneData(4));
    EXPECT_TRUE(wrapper->isStreaming());
    EXPECT_EQ(fields(ask(*probe, "read 1600 2000"))[1], "1600");
    EXPECT_TRUE(wrapper->pauseStreamingMicrophoneData(1));
    EXPECT_FALSE(wrapper->isStreaming());
    EXPECT_TRUE(wrapper->resumeStreamingMicrophoneData(3));
    EXPECT_EQ(fields(ask(*probe, "read 1600 2000"))[1], "1600");
    const std::string done = actions();
    EXPECT_NE(done.find("\"detail\":\"6 status 0\""), std::string::npos) << done;
    EXPECT_NE(done.find("\"detail\":\"8 status 0\""), std::string::npos) << done;
}

// The mixer in this process on a clock the test moves: the microphone's
// record stream gets one block of 3200 bytes (100 ms) per 100 ms.
TEST_F(CaptureTest, MicrophoneBlocksArePacedByTheMixersClock) {
    const std::string wav = root_.at("/phrase16k.wav");
    const std::vector<uint8_t> phrase = speak(wav);
    std::atomic<uint64_t> clock{5000000000ULL};
    port::audiohost::MixerOptions options;
    options.paced = true;
    options.recordWav = wav;
    options.clock = [&clock] { return clock.load(); };
    port::audiohost::Mixer host(options);
    std::string error;
    ASSERT_TRUE(host.start(&error)) << error;
    tMixerHandle handle = MixerOpenRec("micAsr");
    ASSERT_NE(handle, nullptr);
    const uint64_t ms = 1000000;
    auto ready = [&] { return static_cast<mixer::DataTrans*>(handle)->GetNumBlkReady(); };
    host.step();  // taken in, due at once: the first block
    ASSERT_EQ(ready(), 1u);
    clock += 99 * ms;
    host.step();
    EXPECT_EQ(ready(), 1u);  // not yet due
    clock += 1 * ms;
    host.step();
    EXPECT_EQ(ready(), 2u);
    std::vector<uint8_t> got;
    uint64_t lastTimestamp = 0;
    for (int b = 0; b < 2; ++b) {
        int status = -1, size = 0;
        uint64_t timestamp = 0;
        auto* block = static_cast<uint8_t*>(MixerGetBufRecTimed(handle, &status, &size, &timestamp));
        ASSERT_NE(block, nullptr) << status;
        EXPECT_EQ(size, 3200);
        EXPECT_EQ(timestamp, 5000000000ULL + uint64_t(b) * 100 * ms);
        EXPECT_GT(timestamp, lastTimestamp);
        lastTimestamp = timestamp;
        got.insert(got.end(), block, block + size);
        ASSERT_EQ(MixerReleaseBufRec(handle), 0);
    }
    ASSERT_GE(phrase.size(), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), phrase.begin()));
    MixerClose(handle);
    host.step();
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane

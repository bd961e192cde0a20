// The pipeline framework, its conversions and the product's nodes, run on
// the real front end.
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/asp/audio_metrics.h"
#include "voxdsp/asp/conversion.h"
#include "voxdsp/asp/fd_storage.h"
#include "voxdsp/asp/nodes.h"
#include "voxdsp/asp/pipeline.h"
#include "voxdsp/audio_front_end.h"

using namespace asp;
using port::testing::LogCapture;
using port::testing::TempRoot;
using voxdsp::Frame;

namespace {

// A fixed zero time handed to the nodes that are called directly, so their results do not depend
// on the clock.
constexpr timespec kNow{0, 0};

// The signed ranges are lopsided: -1.0 reaches the minimum exactly, while 1.0 would be one step
// past the maximum and has to saturate. In 16 bits that is -32768 against 32767.
TEST(Conversion, FloatOutEdges) {
    Frame<float> frame(1, 2);
    frame.at(0, 0) = 1.0f;
    frame.at(0, 1) = -1.0f;
    int16_t s16[2];
    int32_t s32[2];
    ASSERT_TRUE(audio::fromFloatFrame(frame, 1, 2, s16, ASP_AUDIO_FORMAT_PCM_16_BIT));
    EXPECT_EQ(s16[0], 32767);
    EXPECT_EQ(s16[1], -32768);
    ASSERT_TRUE(audio::fromFloatFrame(frame, 1, 2, s32, ASP_AUDIO_FORMAT_PCM_32_BIT));
    EXPECT_EQ(s32[0], 2147483647);
    EXPECT_EQ(s32[1], INT32_MIN);
    ASSERT_TRUE(audio::fromFloatFrame(frame, 1, 2, s32, ASP_AUDIO_FORMAT_PCM_8_24_BIT));
    EXPECT_EQ(s32[0], 8388607);
    // The expected value is positive 0x800000, not -8388608: -2^23 is kept in the low 24 bits and
    // the top byte stays zero instead of carrying the sign.
    EXPECT_EQ(s32[1], 0x800000);
    uint8_t packed[6];
    ASSERT_TRUE(audio::fromFloatFrame(frame, 1, 2, packed, ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED));
    // Packed samples are three bytes, low byte first: 0x7fffff gives ff ff 7f and -2^23 gives 00
    // 00 80, so bytes 2 and 5 hold the signs.
    EXPECT_EQ(packed[0], 0xff);
    EXPECT_EQ(packed[2], 0x7f);
    EXPECT_EQ(packed[5], 0x80);
    // NaN has no place in an integer range and must come out as silence. Only one instant is
    // converted here, so the second slot is not touched.
    frame.at(0, 0) = NAN;
    ASSERT_TRUE(audio::fromFloatFrame(frame, 1, 1, s16, ASP_AUDIO_FORMAT_PCM_16_BIT));
    EXPECT_EQ(s16[0], 0);
    LogCapture log;
    EXPECT_FALSE(audio::fromFloatFrame(frame, 1, 2, s16, ASP_AUDIO_FORMAT_PCM_8_BIT));
    EXPECT_TRUE(log.contains("Invalid dst format: 2"));
    EXPECT_FALSE(audio::fromFloatFrame(frame, 2, 2, s16, ASP_AUDIO_FORMAT_PCM_16_BIT));  // more channels than the frame
}

TEST(Conversion, IntoFramesAndBack) {
    const int16_t minusOne = -1;
    Frame<int32_t> q(1, 1);
    ASSERT_TRUE(audio::toQ31Frame(&minusOne, ASP_AUDIO_FORMAT_PCM_16_BIT, 1, 1, &q));
    // A 16-bit sample fills the upper half of the Q31 word: -1 * 65536 = -65536. Going back drops
    // the lower half and gives -1 again.
    EXPECT_EQ(q.at(0, 0), -65536);
    int16_t back = 0;
    ASSERT_TRUE(audio::fromQ31Frame(q, 1, 1, &back, ASP_AUDIO_FORMAT_PCM_16_BIT));
    EXPECT_EQ(back, -1);
    // Planar frame from interleaved input: channel c is the c-th sample of an instant.
    const uint8_t packed[6] = {0x00, 0x00, 0x80, 0x01, 0x00, 0x00};  // -2^23, 1
    Frame<float> f(2, 1);
    ASSERT_TRUE(audio::toFloatFrame(packed, ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED, 2, 1, &f));
    EXPECT_EQ(f.at(0, 0), -1.0f);
    // One step of a 24-bit sample is 1 / 2^23, which a float holds exactly, so plain equality
    // works here.
    EXPECT_EQ(f.at(1, 0), 1.1920928955078125e-07f);
    const int32_t word824 = 0x7F800000;  // top byte ignored, low 24 bits -2^23
    ASSERT_TRUE(audio::toFloatFrame(&word824, ASP_AUDIO_FORMAT_PCM_8_24_BIT, 1, 1, &f));
    EXPECT_EQ(f.at(0, 0), -1.0f);
    Frame<int16_t> s(1, 1);
    s.at(0, 0) = 0x1234;
    uint8_t three[3];
    ASSERT_TRUE(audio::fromPcm16Frame(s, 1, 1, three, ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED));
    // The 16-bit sample moves up by one byte, 0x1234 to 0x123400, and is stored low byte first as
    // 00 34 12.
    EXPECT_EQ(three[0], 0);
    EXPECT_EQ(three[1], 0x34);
    EXPECT_EQ(three[2], 0x12);
}

TEST(Conversion, MonoAverageAndFirstChannel) {
    const int16_t stereo[2] = {3, 4};
    int16_t mono[3] = {9, 9, 9};
    ASSERT_TRUE(audio::toMonoAverage(stereo, 1, 2, 1, mono, 1, 3, 1));
    // (3 + 4) / 2 is truncated to 3, and the average is written to each output channel, which is
    // why the last of the three slots changes too.
    EXPECT_EQ(mono[0], 3);
    EXPECT_EQ(mono[2], 3);
    // The same input is refused once the output format code differs from the input's: averaging
    // does not convert formats.
    EXPECT_FALSE(audio::toMonoAverage(stereo, 1, 2, 1, mono, 3, 1, 1));
    int16_t in[12];
    for (int i = 0; i < 12; ++i) in[i] = static_cast<int16_t>(i * 100);
    int16_t out[3] = {};
    // 6 instants of 2 channels at 48 kHz down to 2 at 16 kHz: instants 0 and 3.
    ASSERT_TRUE(audio::passthroughFirstChannelOnly(in, 1, 2, 2, 48000, 6, out, 1, 2, 1, 16000, 2));
    EXPECT_EQ(out[0], 0);
    // Instant 3 of a stereo buffer starts at index 6, so its first channel holds 6 * 100 = 600.
    EXPECT_EQ(out[1], 600);
    // The counts must agree with the rates: 6 * 16000 equals 2 * 48000, but 5 instants give 80000
    // against 96000 and are refused.
    EXPECT_FALSE(audio::passthroughFirstChannelOnly(in, 1, 2, 2, 48000, 5, out, 1, 2, 1, 16000, 2));
}

// A node that records its calls and answers a given status.
class ProbeNode : public NodeI {
public:
    // The counter belongs to the test and is shared by the probes of one chain, so its total shows
    // how far a pass got. It must outlive the nodes.
    ProbeNode(int32_t status, int *calls, int32_t cmdStatus = 0)
        : NodeI(ASP_PIPELINE_ASR, false), status_(status), calls_(calls), cmdStatus_(cmdStatus) {}
    int32_t Process(Tray *tray, int32_t, const timespec &, asp_info_t *) override {
        ++*calls_;
        lastFrames = tray->in_buf.afe_frame_count;
        // A recognisable count: if the pipeline wrote it back after a failed pass, the caller's
        // 480 would turn into 7.
        tray->out_buf.sample_count = 7;
        return status_;
    }
    int32_t HandleCmd(Command *command) override {
        // This copies the command but not what its calibration pointer refers to, so a test can
        // compare that pointer with its own array.
        lastCommand = *command;
        return cmdStatus_;
    }
    std::string GetName() override { return "Probe"; }
    // Starts at a value no pass here produces, so a node that never ran can be told from one that
    // saw zero batches.
    uint32_t lastFrames = 99;
    Command lastCommand;

private:
    int32_t status_;
    int *calls_;
    int32_t cmdStatus_;
};

// Each header lists format, bytes per sample, channels and rate, followed by the batch size. 160
// samples at 16 kHz and 480 at 48 kHz both last 10 ms, so input and reference advance together.
Pipeline::AspAttribute asrAttribute() {
    Pipeline::AspAttribute a;
    a.input = {{ASP_AUDIO_FORMAT_PCM_32_BIT, 4, 6, 16000}, 160};
    a.reference = {{ASP_AUDIO_FORMAT_PCM_16_BIT, 2, 2, 48000}, 480};
    a.output = {{ASP_AUDIO_FORMAT_PCM_16_BIT, 2, 1, 16000}, 160};
    a.aec_output = {{ASP_AUDIO_FORMAT_PCM_16_BIT, 2, 4, 16000}, 160};
    return a;
}

TEST(Pipeline, ProcessChecksItsArgumentsAndRunsTheChain) {
    std::vector<int32_t> events;
    LogCapture log;
    auto pipeline = std::make_unique<Pipeline>(
        ASP_PIPELINE_ASR, asrAttribute(), nullptr,
        [&](int32_t code, int32_t size, const void *data) {
            // Takes the first two words of the payload whatever the size says, so it suits only
            // events of at least 8 bytes. The payload is untyped, hence memcpy rather than a cast.
            int32_t words[2];
            std::memcpy(words, data, 8);
            events.insert(events.end(), {code, size, words[0], words[1]});
            return 0;
        },
        4);
    // Creating the pipeline already posts an event: code 19, 8 bytes, then the pipeline id 0 and a
    // 1. Destroying it posts the same with a 0 at the end.
    EXPECT_EQ(events, (std::vector<int32_t>{19, 8, 0, 1}));
    EXPECT_TRUE(log.contains("Pipeline() mPipelineId = 0, mTray = \nin_buf: format: 3 sample_depth: 4 channel_count: 6 "
                             "sample_rate: 16000 sample_count: 0 afe_batch_sample_count: 160 afe_frame_count: 0 buf: "));
    int calls = 0;
    auto first = std::make_unique<ProbeNode>(0, &calls);
    // The pipeline takes ownership in addNode, so this pointer is taken before the move and may be
    // used only until the pipeline is reset.
    ProbeNode *probe = first.get();
    pipeline->addNode(std::move(first));
    pipeline->addNode(std::make_unique<ProbeNode>(ASP_STATUS_NOT_HANDLED, &calls));
    pipeline->addNode(std::make_unique<ProbeNode>(0, &calls));

    std::vector<int32_t> in(480 * 6);
    std::vector<int16_t> out(480);
    int32_t inCount = 480, outCount = 480;
    ProcessArgs args;
    args.in_buf = in.data();
    EXPECT_EQ(pipeline->Process(args), ASP_STATUS_INVALID);  // buffer without count
    EXPECT_TRUE(log.contains("Process() mPipelineId 0. Invalid argument in_buf"));
    args.in_sample_count = &inCount;
    args.out_buf = out.data();
    args.out_sample_count = &outCount;
    // One sample short of a batch. Input must arrive in whole batches of 160, and the check comes
    // before the chain, so the call counter is still zero afterwards.
    inCount = 159;
    EXPECT_EQ(pipeline->Process(args), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("Invalid input sample_count 159, mAfeBatchInSampleCount 160"));
    EXPECT_EQ(calls, 0);
    inCount = 160;
    // The input is now right, one batch of 160, so the failure can come only from the reference,
    // which is one sample short of its own batch of 480.
    int32_t refCount = 479;
    std::vector<int16_t> ref(480 * 2);
    args.ref_buf = ref.data();
    args.ref_sample_count = &refCount;
    EXPECT_EQ(pipeline->Process(args), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("Invalid ref sample_count 479, mAfeBatchRefSampleCount 480"));
    refCount = 480;
    args.delay = 1234;
    // The second node fails: the third does not run, the count is not written back.
    EXPECT_EQ(pipeline->Process(args), ASP_STATUS_NOT_HANDLED);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(outCount, 480);
    // 160 samples / 160 per batch = 1; the first node already sees the batch count, so it is
    // worked out before the chain starts.
    EXPECT_EQ(probe->lastFrames, 1u);
    // The delay from the arguments is kept even though the pass ended in an error.
    EXPECT_EQ(pipeline->processingDelay(), 1234);
    EXPECT_EQ(pipeline->tray().ref_buf.afe_frame_count, 1u);

    // Commands: checked codes, the dispatch and its stop.
    const int32_t one = 1;
    // Code 0 carries one 32-bit value, so a size of 8 is refused, and so is the right size with a
    // null pointer.
    EXPECT_EQ(pipeline->ExecuteCommand(0, 8, &one, nullptr, nullptr), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("cmd=0, invalid cmd_size"));
    EXPECT_EQ(pipeline->ExecuteCommand(0, 4, nullptr, nullptr, nullptr), ASP_STATUS_INVALID);
    EXPECT_EQ(pipeline->ExecuteCommand(0, 4, &one, nullptr, nullptr), 0);
    EXPECT_EQ(probe->lastCommand.id, NOTIFY_PLAYBACK_STATUS);
    // Code 7 is accepted but reaches no node, so the probe must still hold the command from the
    // call before.
    EXPECT_EQ(pipeline->ExecuteCommand(7, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(probe->lastCommand.id, NOTIFY_PLAYBACK_STATUS);  // nothing dispatched
    EXPECT_EQ(pipeline->ExecuteCommand(50, 3, &one, nullptr, nullptr), ASP_STATUS_INVALID);
    const int32_t cal[4] = {1, 2, 3, 4};
    // Code 143 takes four 32-bit values here: 12 bytes are refused, 16 pass, and the node is
    // handed the caller's own array.
    EXPECT_EQ(pipeline->ExecuteCommand(143, 12, cal, nullptr, nullptr), ASP_STATUS_INVALID);
    EXPECT_EQ(pipeline->ExecuteCommand(143, 16, cal, nullptr, nullptr), 0);
    EXPECT_EQ(probe->lastCommand.calibration, cal);
    EXPECT_EQ(pipeline->GetDevices(), 0);  // the first node keeps the default answer
    // The earlier nodes answer 0, so the -5 returned by SetDevice must come from this one, passed
    // on unchanged by the dispatch.
    pipeline->addNode(std::make_unique<ProbeNode>(0, &calls, -5));
    EXPECT_EQ(pipeline->SetDevice(2), -5);
    EXPECT_TRUE(log.contains("DispatchCmdToAllNodes() Error (-5) occurred: Failed to node->HandleCmd"));
    // Destroyed by hand so that the closing event is in the list before it is compared.
    pipeline.reset();
    EXPECT_EQ(events, (std::vector<int32_t>{19, 8, 0, 1, 19, 8, 0, 0}));
}

TEST(Pipeline, A2dpForwardsItsInput) {
    Pipeline::AspAttribute a;
    // With a batch size of 0 there is no whole-batch rule: 37 samples are accepted and the batch
    // count stays 0.
    a.input = {{ASP_AUDIO_FORMAT_PCM_16_BIT, 2, 2, 48000}, 0};
    Pipeline pipeline(ASP_PIPELINE_A2DP, a, nullptr, [](int32_t, int32_t, const void *) { return 0; }, 4);
    pipeline.addNode(std::make_unique<ForwardInBufToOutBuf>(ASP_PIPELINE_A2DP));
    std::vector<int16_t> in(2 * 37);
    int32_t inCount = 37, outCount = 0;
    // Far too small for 37 stereo instants, and still enough: the node points the tray's output at
    // the input and copies no samples.
    int16_t out[2];
    ProcessArgs args;
    args.in_buf = in.data();
    args.in_sample_count = &inCount;
    args.out_buf = out;
    args.out_sample_count = &outCount;
    ASSERT_EQ(pipeline.Process(args), 0);
    EXPECT_EQ(outCount, 37);
    EXPECT_EQ(pipeline.tray().out_buf.buf, in.data());
    EXPECT_EQ(pipeline.tray().in_buf.afe_frame_count, 0u);
}

class NodeTest : public ::testing::Test {
protected:
    // The calibration table is shared by the whole process and a filled one is not read again, so
    // without this a test would see the gains of the one before it.
    void SetUp() override { micCalibrationTable().clear(); }
    NodeI::Tray tray() {
        // Starts with no samples and no buffer; each test sets both before it calls Process. The
        // batch size is 160.
        NodeI::Tray t;
        t.in_buf = {{ASP_AUDIO_FORMAT_PCM_16_BIT, 2, 3, 16000}, 0, 160, 0, nullptr};
        t.calibrated_buf = t.in_buf;
        return t;
    }
    TempRoot root_{"node"};
};

TEST_F(NodeTest, CalibrationFilesAndGains) {
    root_.writeFile("/persist/mic_0", "16384\n");
    root_.writeFile("/persist/mic_1", "20000");
    root_.writeFile("/persist/mic_2", "70000");
    // The microphone index is appended to the path, so this prefix finds mic_0, mic_1 and mic_2.
    Calibrator calibrator(ASP_PIPELINE_ASR, root_.at("/persist/mic_"), 3, 16384, 12288, 0);
    const std::vector<int32_t> &table = micCalibrationTable();
    ASSERT_EQ(table.size(), 3u);
    // 16384 * 65536 = 2^30 is a gain of one. 20000 is scaled the same way, while 70000, which
    // would overflow 32 bits if scaled, is stored as it stands.
    EXPECT_EQ(table[0], 1 << 30);
    EXPECT_EQ(table[1], 20000 * 65536);
    EXPECT_EQ(table[2], 70000);

    NodeI::Tray t = tray();
    std::vector<int16_t> in(160 * 3);
    for (int s = 0; s < 160; ++s)
        for (int c = 0; c < 3; ++c) in[s * 3 + c] = static_cast<int16_t>(1000 + s);
    t.in_buf.buf = in.data();
    t.in_buf.sample_count = 160;
    ASSERT_EQ(calibrator.Process(&t, 0, kNow, nullptr), 0);
    const int16_t *out = static_cast<const int16_t *>(t.calibrated_buf.buf);
    EXPECT_EQ(out[0], 1000);                                              // unity: copied
    // The gain is 20000 / 16384, so 1000 becomes 1220.7 and is truncated to 1220. The check below
    // allows a difference of one.
    EXPECT_EQ(out[1], static_cast<int16_t>((1000 * 20000LL * 65536 * 2 >> 30) >> 1) );  // ~1.22
    EXPECT_NEAR(out[1], 1000 * 1.2207, 1);
    EXPECT_EQ(out[2], 0);                                                 // ~0.000065

    // The table is kept: a second calibrator does not read the files again.
    root_.writeFile("/persist/mic_0", "30000");
    Calibrator again(ASP_PIPELINE_ASR, root_.at("/persist/mic_"), 3, 16384, 12288, 0);
    EXPECT_EQ(micCalibrationTable()[0], 1 << 30);

    const int32_t values[3] = {1073741824, 0, 5};
    LogCapture log;
    Command command{SET_MIC_CALIBRATION, 0, values};
    // The zero for microphone 1 makes the command report an error, yet the rest is applied: the
    // zero becomes a gain of one and the 5 after it is still stored.
    EXPECT_EQ(calibrator.HandleCmd(&command), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("HandleCmd() mic[1] calibration data is 0, use default value"));
    EXPECT_EQ(micCalibrationTable()[1], 1 << 30);
    EXPECT_EQ(micCalibrationTable()[2], 5);
    Command other{SET_DEVICE, 2, nullptr};
    EXPECT_EQ(calibrator.HandleCmd(&other), ASP_STATUS_NOT_HANDLED);
}

TEST_F(NodeTest, MissingAndZeroCalibration) {
    struct Sink : AudioMetricsSink {
        void recordInvalidMicCal() override { ++invalid; }
        int invalid = 0;
    } sink;
    root_.writeFile("/persist/m1", "not a number");
    LogCapture log;
    // No file m0 exists and m1 holds no number, so both microphones are logged. The sink is told
    // once for the whole set, not once for each microphone.
    Calibrator calibrator(ASP_PIPELINE_ASR, root_.at("/persist/m"), 2, 0, 12288, 0, &sink);
    EXPECT_TRUE(log.contains("Failed to open KVID file"));
    EXPECT_EQ(log.count("PLEASE CHECK KVID MIC VALUE"), 2u);
    EXPECT_TRUE(log.contains("Calibrator() Failed to ReadValidateMicCal"));
    EXPECT_EQ(sink.invalid, 1);
    // Nine channels, seven microphones: the last two calibrated channels are zero.
    micCalibrationTable().assign(7, 1 << 30);
    Calibrator seven(ASP_PIPELINE_ASR, "", 7, 16384, 12288, 0);
    NodeI::Tray t = tray();
    t.in_buf.header.channel_count = 9;
    std::vector<int16_t> in(160 * 9, 77);
    t.in_buf.buf = in.data();
    t.in_buf.sample_count = 160;
    ASSERT_EQ(seven.Process(&t, 0, kNow, nullptr), 0);
    const int16_t *out = static_cast<const int16_t *>(t.calibrated_buf.buf);
    EXPECT_EQ(out[6], 77);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(out[8], 0);
    // Too large for the node's buffer: refused, not overrun.
    t.in_buf.sample_count = 1000;
    std::vector<int16_t> big(1000 * 9);
    t.in_buf.buf = big.data();
    EXPECT_EQ(seven.Process(&t, 0, kNow, nullptr), ASP_STATUS_INVALID);
}

TEST_F(NodeTest, MicChannelExtractor) {
    MicChannelExtractor extractor(ASP_PIPELINE_VOICE, 3, 8, 32768);
    NodeI::Tray t;
    t.in_buf = {{ASP_AUDIO_FORMAT_PCM_16_BIT, 2, 8, 16000}, 4, 160, 0, nullptr};
    // Starts out with the 8-channel input header, so the 3 checked below must have been written by
    // the node.
    t.extracted_buf = t.in_buf;
    std::vector<int16_t> in(4 * 8);
    // Each sample holds its own index, so the output shows which ones were picked: the first 3 of
    // every 8, that is 0, 1, 2 and then 8, 9, 10.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i);
    t.in_buf.buf = in.data();
    ASSERT_EQ(extractor.Process(&t, 0, kNow, nullptr), 0);
    EXPECT_EQ(t.extracted_buf.header.channel_count, 3u);
    const int16_t *out = static_cast<const int16_t *>(t.extracted_buf.buf);
    EXPECT_EQ((std::vector<int16_t>(out, out + 6)), (std::vector<int16_t>{0, 1, 2, 8, 9, 10}));
    // The node was built for 8 channels and refuses 7, although 7 would still cover the 3 it
    // extracts.
    t.in_buf.header.channel_count = 7;
    EXPECT_EQ(extractor.Process(&t, 0, kNow, nullptr), ASP_STATUS_INVALID);
}

TEST_F(NodeTest, ReaderAndWriters) {
    // Shared by the writers and the reader through a plain pointer, so it is declared first and
    // destroyed last.
    EchoReferenceWithExternalSync manager;
    {
        // The constructor registers the writer, so a start (1) is an error until a stop (0) has
        // removed it.
        ErWriterDynamicCreateDestroy a2dp(ASP_PIPELINE_A2DP, 1, 2, 48000, &manager);
        Command play{NOTIFY_PLAYBACK_STATUS, 1, nullptr};
        EXPECT_EQ(a2dp.HandleCmd(&play), ASP_STATUS_INVALID);  // already registered
        play.value = 2;
        LogCapture log;
        EXPECT_EQ(a2dp.HandleCmd(&play), ASP_STATUS_INVALID);
        EXPECT_TRUE(log.contains("HandleCmd() Invalid status: 2"));
        play.value = 0;
        EXPECT_EQ(a2dp.HandleCmd(&play), 0);
        NodeI::Tray t;
        std::vector<int16_t> out(96);
        t.out_buf = {{1, 2, 2, 48000}, 48, 0, 0, out.data()};
        // Between stop and start the writer has no place in the manager and refuses audio; the
        // same call succeeds once it is registered again.
        EXPECT_EQ(a2dp.Process(&t, 0, kNow, nullptr), ASP_STATUS_INVALID);
        play.value = 1;
        EXPECT_EQ(a2dp.HandleCmd(&play), 0);
        EXPECT_EQ(a2dp.Process(&t, 0, kNow, nullptr), 0);
        play.value = 0;
        EXPECT_EQ(a2dp.HandleCmd(&play), 0);
    }  // destroyed unregistered: nothing to remove, no failure
    ErWriter speaker(ASP_PIPELINE_SPEAKER, 1, 2, 48000, &manager);
    ErReader reader(ASP_PIPELINE_ASR, ReaderConfig{2, 48000}, &manager, 3, 6, 16000, 1, 0, 3072 * 2);
    ASSERT_TRUE(reader.registered());
    NodeI::Tray t;
    std::vector<int32_t> in(480 * 6);
    t.in_buf = {{3, 4, 6, 16000}, 480, 160, 3, in.data()};
    t.ref_buf = {{1, 2, 2, 48000}, 0, 160, 0, nullptr};
    ASSERT_EQ(reader.Process(&t, 0, kNow, nullptr), 0);
    // The count was 0 on entry and comes back as 480, three batches of 160 like the input.
    EXPECT_EQ(t.ref_buf.sample_count, 480u);
    EXPECT_EQ(t.ref_buf.header.channel_count, 2u);
    EXPECT_EQ(t.ref_sync, ASP_REF_SYNC_NONE);  // silent loopback and nothing queued yet
    Command sync{SET_EXT_REF_SYNC_STATUS, ASP_REF_SYNC_LOCKED, nullptr};
    EXPECT_EQ(reader.HandleCmd(&sync), 0);
    // The status goes through the node into the shared manager, where other users of the manager
    // can read it.
    EXPECT_EQ(manager.GetExtRefSyncStatus(), ASP_REF_SYNC_LOCKED);
    Command device{NOTIFY_ACTIVE_PLAYBACK_DEVICE, 2, nullptr};
    EXPECT_EQ(reader.HandleCmd(&device), ASP_STATUS_NOT_HANDLED);
}

TEST_F(NodeTest, SecondReferenceCopy) {
    CopySecondErbToExternal copy(ASP_PIPELINE_SPEAKER);
    NodeI::Tray t;
    std::vector<int16_t> full(8, 3);
    // This output has no buffer at all, so the copied samples can come only from the full-band
    // one.
    t.out_buf = {{1, 2, 2, 48000}, 4, 0, 0, nullptr};
    t.out_fullband_buf = {{1, 2, 2, 48000}, 4, 0, 0, full.data()};
    // The copy needs 4 instants * 2 channels * 2 bytes = 16 bytes. One byte less is no error:
    // nothing is copied, and the count goes from the stale 99 to 0.
    std::vector<uint8_t> host(15, 0xee);
    asp_info_t info{{0, 0}, host.data(), 15, 99};
    EXPECT_EQ(copy.Process(&t, 0, kNow, &info), 0);
    EXPECT_EQ(info.second_ref_written, 0u);
    EXPECT_EQ(host[0], 0xee);
    info.second_ref_capacity = 16;
    host.resize(16);
    // Growing the vector may move its storage, so the pointer has to be taken again.
    info.second_ref_buf = host.data();
    EXPECT_EQ(copy.Process(&t, 0, kNow, &info), 0);
    EXPECT_EQ(info.second_ref_written, 16u);
    EXPECT_EQ(host[0], 3);
}

class AfeNodeTest : public NodeTest {
protected:
    void SetUp() override {
        // The base must run as well, because it clears the shared calibration table.
        NodeTest::SetUp();
        afe_.reset(voxdsp::CreateAFE());
    }
    // Nodes get only a plain pointer to it. They are locals of the test body, so they are gone
    // before the fixture releases the front end.
    std::unique_ptr<voxdsp::AudioFrontEndBase> afe_;
};

class CountingBeams : public BeamReporter {
public:
    CountingBeams() : BeamReporter(nullptr) {}
    void ReportBeam(int32_t) override { ++calls; }
    int calls = 0;
};

// The tray keeps raw pointers into the three vectors, so they must stay alive and must not be
// resized while it is used. Input (480 / 160) and reference (1440 / 480) both hold three batches.
NodeI::Tray asrTray(std::vector<int32_t> &in, std::vector<int16_t> &ref, std::vector<int16_t> &out) {
    NodeI::Tray t;
    t.calibrated_buf = {{3, 4, 4, 16000}, 480, 160, 3, in.data()};
    t.ref_buf = {{1, 2, 2, 48000}, 1440, 480, 3, ref.data()};
    t.out_buf = {{1, 2, 1, 16000}, 480, 160, 0, out.data()};
    t.out_aec_buf = {{1, 2, 4, 16000}, 0, 160, 0, nullptr};
    return t;
}

TEST_F(AfeNodeTest, AsrBatchesPassthroughAndBypass) {
    std::vector<int32_t> in(480 * 4);
    // The index sits in the upper 16 bits, so a 16-bit output shows it directly. With four
    // channels, instant n of channel 0 reads n * 4.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int32_t>(i << 16);
    std::vector<int16_t> ref(1440 * 2), out(480, 5);
    CountingBeams beams;
    // Comes to 4096; one pass of 480 instants with 4 channels at 2 bytes needs 3840.
    const uint32_t maxAec = 16 * 2 * 4 * 32;
    AsrAfeProcessor<float, short> asr(ASP_PIPELINE_ASR, afe_.get(), &beams, false, nullptr, maxAec, nullptr);
    NodeI::Tray t = asrTray(in, ref, out);
    ASSERT_EQ(asr.Process(&t, 0, kNow, nullptr), 0);
    // The beam is reported once per batch, not once per call.
    EXPECT_EQ(beams.calls, 3);
    EXPECT_EQ(t.out_aec_buf.sample_count, 480u);
    EXPECT_NE(t.out_aec_buf.buf, nullptr);

    AsrAfeProcessor<float, short> passthrough(ASP_PIPELINE_ASR, afe_.get(), &beams, true, nullptr, maxAec, nullptr);
    t = asrTray(in, ref, out);
    ASSERT_EQ(passthrough.Process(&t, 0, kNow, nullptr), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 4);  // channel 0 of instant 1, upper 16 bits
    EXPECT_EQ(out[479], 479 * 4);

    property_set("ro.build.tags", "test-keys");
    // The gate remembers its first answer, so the new build tags count only after a reset.
    resetBuildTypeGateForTest();
    FileDescriptorStorage::instance().startInjection(ASP_PIPELINE_ASR, 1, -1, -1, -1, -1);
    // Passthrough would write 4 to the second sample, so a 5 left there proves that the node did
    // not touch the output.
    std::fill(out.begin(), out.end(), 5);
    t = asrTray(in, ref, out);
    ASSERT_EQ(passthrough.Process(&t, 0, kNow, nullptr), 0);
    EXPECT_EQ(out[1], 5);  // left as the host passed it
    // The storage is a single shared instance, so injection left on would also affect the passes
    // that follow.
    FileDescriptorStorage::instance().startInjection(ASP_PIPELINE_ASR, 0, -1, -1, -1, -1);
    resetBuildTypeGateForTest();

    t = asrTray(in, ref, out);
    t.ref_buf.buf = nullptr;
    EXPECT_EQ(asr.Process(&t, 0, kNow, nullptr), ASP_STATUS_INVALID);
}

TEST_F(AfeNodeTest, SpeakerPassthroughAndDevices) {
    SpeakerAfeProcessor<float> speaker(ASP_PIPELINE_SPEAKER, afe_.get(), true, 12288, {}, 1.0f);
    NodeI::Tray t;
    std::vector<int16_t> in{1, 3, 5, 7}, out(4, 0);
    // Two instants are no whole batch and the batch count is 0. Passthrough accepts that, while
    // normal processing further down refuses a count of 0.
    t.in_buf = {{1, 2, 2, 48000}, 2, 480, 0, in.data()};
    t.out_buf = {{1, 2, 2, 48000}, 2, 480, 0, out.data()};
    ASSERT_EQ(speaker.Process(&t, 0, kNow, nullptr), 0);
    EXPECT_EQ(out, in);
    EXPECT_EQ(std::memcmp(t.out_fullband_buf.buf, in.data(), 8), 0);
    t.out_buf.header.channel_count = 1;
    std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(speaker.Process(&t, 0, kNow, nullptr), 0);
    EXPECT_EQ(out[0], 1);  // 1/2 + 3/2, each quotient truncated
    // 5/2 + 7/2 = 2 + 3 = 5, where the true mean is 6: each channel is halved before the sum.
    EXPECT_EQ(out[1], 5);

    LogCapture log;
    Command set{SET_DEVICE, 2, nullptr};
    EXPECT_EQ(speaker.HandleCmd(&set), 0);
    EXPECT_TRUE(log.contains("SetSpeakerCalState_l: Speaker gain calibration: disabled"));
    // Choosing the same device again succeeds but does not set the calibration state again, so the
    // message is logged only once.
    EXPECT_EQ(speaker.HandleCmd(&set), 0);
    EXPECT_EQ(log.count("Speaker gain calibration"), 1u);
    Command get{GET_DEVICES, 0, nullptr};
    EXPECT_EQ(speaker.HandleCmd(&get), 0);
    // The answer comes back in the command itself, whose value was 0 before the call.
    EXPECT_EQ(get.value, 2);

    // Normal processing through the front end with whole batches.
    SpeakerAfeProcessor<float> normal(ASP_PIPELINE_SPEAKER, afe_.get(), false, 12288, {}, 1.0f);
    std::vector<int16_t> pcm(480 * 2, 100), played(480 * 2, 1);
    t.in_buf = {{1, 2, 2, 48000}, 480, 480, 1, pcm.data()};
    t.out_buf = {{1, 2, 2, 48000}, 480, 480, 0, played.data()};
    ASSERT_EQ(normal.Process(&t, 0, kNow, nullptr), 0);
    EXPECT_EQ(t.out_fullband_buf.sample_count, 480u);
    t.in_buf.afe_frame_count = 0;
    EXPECT_EQ(normal.Process(&t, 0, kNow, nullptr), ASP_STATUS_INVALID);
}

// The voice node keeps the front end in VoIP mode for its life and reports
// the call's record when destroyed: valid while the call plays on the
// internal speaker (device flags 1), not valid elsewhere (16).
TEST_F(AfeNodeTest, VoiceModeFollowsTheNode) {
    struct Sink : AudioMetricsSink {
        void recordVoIPDiagnosticsMetrics(const VoipDiagnosticsRecord *record, int32_t send, int32_t receive) override {
            ++records;
            flags = send + receive;
            // The pointer may be null, and the copy lets the test look at the record after the
            // call has returned.
            if (record) last = *record;
        }
        void addAfeProcessingTime(asp_pipeline_type_t type, int64_t) override { times += type == 1; }
        int records = 0, times = 0, flags = 0;
        VoipDiagnosticsRecord last;
    };
    struct Route {
        uint32_t deviceFlags;
        uint8_t valid;
    } routes[] = {{1, 1}, {16, 0}};
    for (const Route &route : routes) {
        voxdsp::ProcessingContext context;
        context.deviceFlags = route.deviceFlags;
        // Set before the node exists, so the context covers its whole life, including the record
        // made at its end.
        afe_->setProcessingContext(context);
        Sink sink;
        {
            VoiceAfeProcessor<float> voice(ASP_PIPELINE_VOICE, afe_.get(), false, &sink);
            NodeI::Tray t;
            std::vector<int16_t> mic(320 * 2), ref(960 * 2), out(320);
            t.extracted_buf = {{1, 2, 2, 16000}, 320, 160, 2, mic.data()};
            t.ref_buf = {{1, 2, 2, 48000}, 960, 480, 2, ref.data()};
            t.out_buf = {{1, 2, 1, 16000}, 320, 160, 0, out.data()};
            ASSERT_EQ(voice.Process(&t, 0, kNow, nullptr), 0);
            // The time is added once per Process call, although this call holds two batches (320 /
            // 160).
            EXPECT_EQ(sink.times, 1);
            EXPECT_EQ(sink.records, 0);
        }
        EXPECT_EQ(sink.records, 1) << route.deviceFlags;
        EXPECT_EQ(sink.flags, 2);
        EXPECT_EQ(sink.last.valid, route.valid) << route.deviceFlags;
    }
}

}  // namespace

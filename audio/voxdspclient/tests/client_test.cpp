// The signal-processing client against a peer that stands in for
// "com.zephan.mzsp" on a private bus and records every access: the
// parameter record, commands by request type, the typed operations, the
// localization stimulus read back through the shared-memory service, and
// the service's events delivered to handlers.
#include "voxdspclient/AspClient.h"

#include "AspClientMipc.h"
#include "BlendTestSupport.h"
#include "port/testbus.h"
#include "mipc.h"
#include "port/testing/bus_verdict.h"
#include "port/testing/child.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <map>
#include <mutex>

// Namespace-scope objects in one file are initialised in order of definition, so the bus
// environment is registered before kQuietEnd is set up. Keep this order: gtest tears environments
// down in reverse order of registration.
static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {
// The client's transport outlives the private bus.
const bool kQuietEnd = port::testing::endWithVerdictWhenBusGoes(MipcSetTerminationHandler);
}  // namespace

namespace {

using namespace aspclient;
using port::testing::eventually;

// Every property of the service the client can reach, recording writes and
// answering reads with scripted values.
class MzspPeer {
public:
    // Integer and text names are registered separately because each kind has its own pair of
    // callbacks. The callbacks are static and find the peer through the `this` passed as data, so
    // the object has to stay at its address while the handle is open.
    MzspPeer() : handle_(MipcOpen("com.zephan.mzsp")) {
        for (const char *name : {"MZSP_CMD_NOTIFY_MIC_MUTED", "MZSP_CMD_NOTIFY_CURRENT_VOLUME", "MZSP_START_CAPTURE",
                                 "MZSP_STOP_CAPTURE", "MZSP_CMD_SET_VOIP_CONFIG",
                                 "MZSP_CMD_REQUEST_ULTRASOUND_METADATA", "MZSP_CMD_GET_MIC_RMS_LEVEL"}) {
            MipcRegisterIntProperty(handle_, name, getInt, setInt, this);
        }
        for (const char *name : {"MZSP_CMD_SET_OXA_LOCAL_REQUEST", "MZSP_CMD_GET_OXA_LOCAL_INFO",
                                 "MZSP_CMD_REQUEST_ARBITRATION_JSON", "MZSP_CMD_REQUEST_USPD_METADATA_WITH_PREROLL",
                                 "MZSP_CMD_SET_LOCALIZATION_STIMULUS", "MZSP_CMD_SET_USER_EQ_INFO"}) {
            MipcRegisterStringProperty(handle_, name, getStr, setStr, this);
        }
    }
    ~MzspPeer() { MipcClose(handle_); }
    MipcHandleStruct *handle() const { return handle_; }
    // Returns a copy taken under the lock, so a test can compare the list while callbacks go on
    // appending to it.
    std::vector<std::string> accesses() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return accesses_;
    }
    void answer(const std::string &name, const std::string &value) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[name] = value;
    }
    // The status stays in force for later accesses to that name. Refusing with 0 lifts an earlier
    // refusal, because note() then hands back 0 as it does for a name that was never refused.
    void refuse(const std::string &name, int status) {
        std::lock_guard<std::mutex> lock(mutex_);
        refused_[name] = status;
    }

private:
    int note(const std::string &line, const std::string &name) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The access is recorded before the refusal is looked up, so a refused one still shows up
        // in accesses().
        accesses_.push_back(line);
        const auto it = refused_.find(name);
        return it == refused_.end() ? 0 : it->second;
    }
    std::string answerOf(const std::string &name) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A name with no scripted answer yields an empty string, which getInt turns into 0.
        return answers_[name];
    }
    static int getInt(MipcHandleStruct *, const char *name, int *value, void *data) {
        auto *self = static_cast<MzspPeer *>(data);
        *value = std::atoi(self->answerOf(name).c_str());
        // The value is written before the status is known, so on a refusal the status is what
        // tells the caller not to use it.
        return self->note(std::string("get ") + name, name);
    }
    static int setInt(MipcHandleStruct *, const char *name, int value, void *data) {
        return static_cast<MzspPeer *>(data)->note(std::string("set ") + name + " " + std::to_string(value), name);
    }
    static int getStr(MipcHandleStruct *, const char *name, char *buffer, unsigned int *size, void *data) {
        auto *self = static_cast<MzspPeer *>(data);
        const int status = self->note(std::string("get ") + name, name);
        if (status != 0) return status;
        const std::string text = self->answerOf(name);
        // The size counts the terminating NUL: {"role":1} has 10 characters and needs 11 bytes.
        // With a smaller buffer nothing is copied; the needed size is written back and 10
        // returned. As note() has already run, a second attempt with a larger buffer would add
        // another "get" line.
        if (*size < text.size() + 1) {
            *size = static_cast<unsigned int>(text.size() + 1);
            return 10;
        }
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return 0;
    }
    static int setStr(MipcHandleStruct *, const char *name, const char *value, void *data) {
        return static_cast<MzspPeer *>(data)->note(std::string("set ") + name + " " + value, name);
    }
    MipcHandleStruct *handle_;
    mutable std::mutex mutex_;
    std::vector<std::string> accesses_;
    std::map<std::string, std::string> answers_;
    std::map<std::string, int> refused_;
};

// Works on Parameter alone, with no client call. It pins down that the first value wins for inputs
// and replies alike, though only the input setter reports the clash, and that clear() brings back
// the type and command of an empty record.
TEST(AspParameter, RecordAndRequestTypes) {
    Parameter p(4, 7);
    int32_t value = 0;
    ASSERT_EQ(0, p.getInputInt(value));
    EXPECT_EQ(7, value);
    EXPECT_EQ(2, p.requestType());
    EXPECT_EQ(kAspExists, p.setInputInt(9));
    p.getInputInt(value);
    EXPECT_EQ(7, value);
    EXPECT_EQ(0, p.setInputString("x"));
    EXPECT_EQ(2, p.requestType()) << "integer input wins";
    std::string text;
    EXPECT_EQ(kAspInvalid, p.getReplyString(text));
    p.setReplyString("first");
    EXPECT_EQ(0, p.setReplyString("second"));
    p.getReplyString(text);
    EXPECT_EQ("first", text);
    EXPECT_EQ(0, p.clear());
    EXPECT_EQ(1, p.requestType());
    EXPECT_EQ(-1, p.command());
    // Every input and reply kind.
    struct Case {
        int input;  // 0 none, 1 int, 2 text
        int reply;  // 0 none, 1 int, 2 text
        int type;
    };
    // The nine pairs cover the whole formula 1 + input + 3 * reply; for example, text input with
    // an integer reply is 1 + 2 + 3 = 6.
    for (const Case c : {Case{0, 0, 1}, Case{1, 0, 2}, Case{2, 0, 3}, Case{0, 1, 4}, Case{1, 1, 5}, Case{2, 1, 6},
                         Case{0, 2, 7}, Case{1, 2, 8}, Case{2, 2, 9}}) {
        Parameter q(1);
        if (c.input == 1) q.setInputInt(1);
        if (c.input == 2) q.setInputString("s");
        if (c.reply == 1) q.setExpectIntReply();
        if (c.reply == 2) q.setExpectStringReply();
        EXPECT_EQ(c.type, q.requestType()) << c.input << " " << c.reply;
    }
}

// Gives each test a fresh peer and log capture, while the client is the one shared instance and
// carries its state from test to test. A test therefore has to undo what it sets in the client,
// such as handlers or a stimulus. The peer is created after the base set-up and dropped before the
// base tear-down.
class AspClientTest : public blendtest::ShmdTest {
protected:
    void SetUp() override {
        ShmdTest::SetUp();
        peer_.reset(new MzspPeer);
    }
    void TearDown() override {
        peer_.reset();
        ShmdTest::TearDown();
    }
    AspClient &client() { return AspClient::getInstance(); }
    std::unique_ptr<MzspPeer> peer_;
    port::testing::LogCapture log_;
};

// Runs commands through executeCommand() and checks both the result and the one access the peer
// saw. A command without input or reply is written as 1, an integer or text input is written as
// given, and a reply without input is a read.
TEST_F(AspClientTest, CommandsTravelByRequestType) {
    struct Case {
        int command;
        int input;  // 0 none, 1 int 5, 2 text
        int reply;
        int result;
        const char *access;  // null: none
    };
    peer_->answer("MZSP_CMD_GET_OXA_LOCAL_INFO", "{\"role\":1}");
    peer_->answer("MZSP_CMD_REQUEST_ARBITRATION_JSON", "{\"arb\":2}");
    peer_->answer("MZSP_CMD_GET_MIC_RMS_LEVEL", "-42");
    // The combinations with both input and reply are the uneven ones. Command 21 with text input
    // and an integer reply travels as a write, and 23 with an integer input and a text reply as a
    // plain read, whereas 26 with that same combination fails before reaching the peer.
    const Case cases[] = {
        {4, 0, 0, 0, "set MZSP_CMD_NOTIFY_MIC_MUTED 1"},
        {5, 1, 0, 0, "set MZSP_CMD_NOTIFY_CURRENT_VOLUME 5"},
        {25, 2, 0, 0, "set MZSP_CMD_SET_OXA_LOCAL_REQUEST {\"config\":2}"},
        {111, 0, 1, 0, "get MZSP_CMD_GET_MIC_RMS_LEVEL"},
        {111, 1, 1, kAspFailed, nullptr},
        {21, 2, 1, 0, "set MZSP_CMD_SET_USER_EQ_INFO {\"config\":2}"},
        {26, 0, 2, 0, "get MZSP_CMD_GET_OXA_LOCAL_INFO"},
        {23, 1, 2, 0, "get MZSP_CMD_REQUEST_ARBITRATION_JSON"},
        {26, 1, 2, kAspFailed, nullptr},
        {26, 2, 2, kAspFailed, nullptr},
        {142, 0, 0, kAspInvalid, nullptr},
        {6, 0, 0, kAspInvalid, nullptr},
        {-1, 0, 0, kAspInvalid, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // The peer's list grows across the cases, so each case is judged by the difference:
        // exactly one new line, or none where access is null.
        const size_t before = peer_->accesses().size();
        Parameter p(c.command);
        if (c.input == 1) p.setInputInt(5);
        if (c.input == 2) p.setInputString("{\"config\":2}");
        if (c.reply == 1) p.setExpectIntReply();
        if (c.reply == 2) p.setExpectStringReply();
        EXPECT_EQ(c.result, client().executeCommand(p));
        const auto after = peer_->accesses();
        if (c.access == nullptr) {
            EXPECT_EQ(before, after.size());
        } else {
            ASSERT_EQ(before + 1, after.size());
            EXPECT_EQ(c.access, after.back());
        }
    }
    EXPECT_TRUE(log_.contains("executeCommand(): ASP command 142 exceeds ASP_CMD_COUNT"));
    EXPECT_TRUE(log_.contains("executeCommand(): ASP command 6 not supported in MIPC"));
    EXPECT_TRUE(log_.contains("executeCommand(): ASP command -1 not supported in MIPC"));
    // Replies.
    Parameter oxa(26);
    oxa.setExpectStringReply();
    ASSERT_EQ(0, client().executeCommand(oxa));
    std::string text;
    ASSERT_EQ(0, oxa.getReplyString(text));
    EXPECT_EQ("{\"role\":1}", text);
    Parameter rms(111);
    rms.setExpectIntReply();
    ASSERT_EQ(0, client().executeCommand(rms));
    int32_t value = 0;
    ASSERT_EQ(0, rms.getReplyInt(value));
    EXPECT_EQ(-42, value);
    // A refused access stores no reply.
    peer_->refuse("MZSP_CMD_GET_MIC_RMS_LEVEL", 12);
    // The refusal leaves no replyInt entry in the record, so getReplyInt() answers kAspInvalid
    // instead of handing out a 0.
    Parameter refused(111);
    refused.setExpectIntReply();
    EXPECT_EQ(kAspFailed, client().executeCommand(refused));
    EXPECT_EQ(kAspInvalid, refused.getReplyInt(value));
    EXPECT_TRUE(log_.contains("executeCommand(): mipc command MZSP_CMD_GET_MIC_RMS_LEVEL failed, reason="));
}

TEST_F(AspClientTest, TypedOperations) {
    EXPECT_EQ(0, client().startCapture(3, "unused"));
    EXPECT_EQ(0, client().stopCapture(4));
    // The first four values are packed into one integer, the first in the highest byte: 1 *
    // 16777216 + 2 * 65536 + 3 * 256 + 4 = 16909060. The fifth value, 9, leaves no trace, while a
    // list of three is refused without an access.
    EXPECT_EQ(0, client().setVoipConfig({1, 2, 3, 4, 9}));
    EXPECT_EQ(kAspInvalid, client().setVoipConfig({1, 2, 3}));
    // The second argument picks the property: -1 sends the bare sequence number as an integer,
    // while 0 already counts as a preroll and goes out as JSON text.
    EXPECT_EQ(0, client().getUltrasoundMetadata(7, -1));
    EXPECT_EQ(0, client().getUltrasoundMetadata(7, 0));
    EXPECT_EQ((std::vector<std::string>{"set MZSP_START_CAPTURE 3", "set MZSP_STOP_CAPTURE 4",
                                        "set MZSP_CMD_SET_VOIP_CONFIG 16909060",
                                        "set MZSP_CMD_REQUEST_ULTRASOUND_METADATA 7",
                                        "set MZSP_CMD_REQUEST_USPD_METADATA_WITH_PREROLL {\"preroll_samples\":0,\"seq_id\":7}\n"}),
              peer_->accesses());
    // Not carried here: -38, outputs untouched.
    float latency = 1.5f;
    EXPECT_EQ(kAspNotCarried, client().getAfePlaybackLatency(latency));
    EXPECT_EQ(1.5f, latency);
    int32_t a = 3, b = 4;
    EXPECT_EQ(kAspNotCarried, client().requestQuandelLatency(a, b));
    EXPECT_EQ(3, a);
    EXPECT_TRUE(log_.contains("getAfePlaybackLatency(): command not supported in mipc"));
}

// Follows one stimulus through its life: region created and announced, read back by another
// program, refused while one is already set, released, and gone. The client holds at most one, so
// a set needs a release before the next.
TEST_F(AspClientTest, TheStimulusIsSetOnceReleasedOnceAndReadableInTheService) {
    std::vector<int16_t> samples(48000);
    // A ramp in steps of 37 that wraps within the 16-bit range: sample 0 is -32768, sample 1 is
    // -32731, and sample 1772 wraps to -32740. Neighbouring samples differ, so shifted or swapped
    // data would fail the byte comparison.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(int(i * 37) % 65536 - 32768);
    // The client runs in this process, so its region name carries this process id.
    const std::string name = "/TQX_reference_audio_" + std::to_string(::getpid());
    ASSERT_EQ(0, client().setTqxLocalizationStimulus(samples));
    const std::string announced = peer_->accesses().back();
    // The size is in bytes: 48000 samples of 2 bytes make 96000.
    EXPECT_EQ("set MZSP_CMD_SET_LOCALIZATION_STIMULUS {\"shm_name\":\"" + name + "\",\"shm_size\":96000}\n", announced);
    // jq reads the payload as the service would.
    const auto jq = port::testing::runProgram(
        "/usr/bin/jq", {"-e", ".shm_size == 96000 and .shm_name == \"" + name + "\" and (keys | length) == 2"},
        announced.substr(announced.find('{')));
    // With -e, jq's exit code follows the filter's result, so a false comparison fails here. The
    // key count also catches an extra field.
    EXPECT_EQ(0, jq.code) << jq.output;
    const std::string raw = root_ + "/samples.raw";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char *>(samples.data()), 96000);
    // The command reads the region from descriptor 3, and head limits the copy to the announced
    // 96000 bytes. cmp exits with 0 only if that copy equals the samples written to the raw file.
    const auto read = port::testing::runProgram(
        SHMEXEC_PATH, {name, "/bin/sh", "-c", "head -c 96000 <&3 > '" + root_ + "/region.raw' && cmp '" + root_ +
                                                   "/region.raw' '" + raw + "'"});
    EXPECT_EQ(0, read.code) << read.output;
    EXPECT_EQ(kAspNotCarried, client().setTqxLocalizationStimulus(samples));
    EXPECT_EQ(0, client().unSetTqxLocalizationStimulus());
    EXPECT_EQ(kAspNotCarried, client().unSetTqxLocalizationStimulus());
    EXPECT_NE(0, port::testing::runProgram(SHMEXEC_PATH, {name, "/bin/true"}).code) << "the region is gone";
    EXPECT_EQ(kAspInvalid, client().setTqxLocalizationStimulus({}));
    // A failed announcement leaves no region; a new set may follow.
    peer_->refuse("MZSP_CMD_SET_LOCALIZATION_STIMULUS", 12);
    EXPECT_EQ(kAspFailed, client().setTqxLocalizationStimulus(samples));
    EXPECT_NE(0, port::testing::runProgram(SHMEXEC_PATH, {name, "/bin/true"}).code);
    // Status 0 lifts the refusal. That the next set succeeds shows the failed one did not leave
    // the client believing a stimulus is still held.
    peer_->refuse("MZSP_CMD_SET_LOCALIZATION_STIMULUS", 0);
    EXPECT_EQ(0, client().setTqxLocalizationStimulus(samples));
    EXPECT_EQ(0, client().unSetTqxLocalizationStimulus());
}

// A service serving every name of the vocabulary as an integer: each
// command with a name is written once, under it.
int recordAny(MipcHandleStruct *, const char *name, int value, void *data) {
    // data is the test's own vector, so it has to outlive the service handle.
    static_cast<std::vector<std::string> *>(data)->push_back(std::string(name) + " " + std::to_string(value));
    return 0;
}

TEST_F(AspClientTest, EveryCommandOfTheVocabularyHasItsName) {
    // The fixture's peer opened the same service name, so it has to go before this test opens its
    // own. The later reset in TearDown() then finds an empty pointer, which is harmless.
    peer_.reset();
    std::vector<std::string> writes;
    MipcHandleStruct *service = MipcOpen("com.zephan.mzsp");
    ASSERT_NE(nullptr, service);
    std::vector<std::string> expected;
    // Runs one step past the vocabulary at both ends, so that the out-of-range commands -1 and
    // ASP_CMD_COUNT are tried as well.
    for (asp_cmd_type_t command = -1; command <= ASP_CMD_COUNT; ++command) {
        const char *name = aspCommandName(command);
        if (name == nullptr) continue;
        ASSERT_EQ(0, MipcRegisterIntProperty(service, name, nullptr, recordAny, &writes));
        // A command without input is written as 1, hence the fixed suffix.
        expected.push_back(std::string(name) + " 1");
    }
    for (const char *name : {"MZSP_START_CAPTURE", "MZSP_STOP_CAPTURE"}) {
        ASSERT_EQ(0, MipcRegisterIntProperty(service, name, nullptr, recordAny, &writes));
    }
    EXPECT_EQ(47u, expected.size());
    int refused = 0;
    for (asp_cmd_type_t command = -1; command <= ASP_CMD_COUNT; ++command) {
        Parameter p(command);
        if (client().executeCommand(p) == kAspInvalid) ++refused;
    }
    // The loop tries 144 commands, 47 of which have a name; the other 97 must come back as
    // kAspInvalid.
    EXPECT_EQ(144 - 47, refused);
    EXPECT_EQ(0, client().startCapture(1, nullptr));
    EXPECT_EQ(0, client().stopCapture(2));
    expected.push_back("MZSP_START_CAPTURE 1");
    expected.push_back("MZSP_STOP_CAPTURE 2");
    // Also checks the order: writes arrive in ascending command order, with the two capture calls
    // last.
    EXPECT_EQ(expected, writes);
    MipcClose(service);
}

// Every notification as one line.
class RecordingHandler : public AspEventHandler {
public:
    // Copies under the lock, since notifications can arrive while the test is polling.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void onBeamDirection(int32_t v) override { add("beam " + std::to_string(v)); }
    void onBeamDirectionVector(float a, float b, float c) override {
        char text[64];
        std::snprintf(text, sizeof text, "vector %.2f %.2f %.2f", a, b, c);
        add(text);
    }
    void onSignalDiscontinuity(int32_t v) override { add("discontinuity " + std::to_string(v)); }
    void onBeamIndex(int32_t v) override { add("index " + std::to_string(v)); }
    void onIrCodeMatch(int32_t v) override { add("ir " + std::to_string(v)); }
    void onActiveInputSource(float v) override { add("input " + std::to_string(int(v))); }
    void onActiveErleFlagSource(int32_t v) override { add("erleflag " + std::to_string(v)); }
    void onActiveErleRawMetricSource(float v) override { add("erleraw " + std::to_string(int(v))); }
    void onEarconResult(int32_t v) override { add("earcon " + std::to_string(v)); }
    void onLineInputActivityState(int32_t v) override { add("linein " + std::to_string(v)); }
    void onTapDetected(const char *t) override { add(std::string("tap ") + t); }
    void onLpmsdEvent(int32_t v) override { add("lpm " + std::to_string(v)); }
    void onUltrasoundEvent(int32_t v) override { add("us " + std::to_string(v)); }
    void onUltrasoundMetadata(const char *t) override { add(std::string("usmeta ") + t); }
    void onPipelineStatus(const char *t) override { add(std::string("pipeline ") + t); }
    void onUltrasoundRampDownEnd() override { add("rampdown"); }
    void onDspAsrStatus(int32_t v) override { add("asr " + std::to_string(v)); }
    void onPipelineAudioFormat(const char *t) override { add(std::string("format ") + t); }
    void onTqxCalibrationResult(const char *t) override { add(std::string("tqx ") + t); }

private:
    void add(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Sends every event through the peer and expects both handlers to record the same lines in the
// same order. Malformed events go first, so a line wrongly produced by one of them would show at
// the front of the list.
TEST_F(AspClientTest, EventsReachEveryHandlerWithTheirParameters) {
    RecordingHandler one, two;
    EXPECT_EQ(kAspInvalid, client().addAspEventHandler(nullptr));
    ASSERT_EQ(0, client().addAspEventHandler(&one));
    ASSERT_EQ(0, client().addAspEventHandler(&two));
    // There are 18 event names but 19 expected lines, because beam_direction produces either a
    // vector or a single direction. Subscriptions are made for the first handler and shared by the
    // second.
    EXPECT_EQ(18u, log_.count("addAspEventHandler(): Subscribe for MIPC message: ")) << "the second subscribes none";
    MipcHandleStruct *h = peer_->handle();
    // Checks only that the peer could send the event. The malformed ones are sent successfully
    // too; turning them down is left to the client.
    auto send = [&](const char *name, const char *format, auto... args) {
        EXPECT_EQ(0, MipcCreateAndSendEventWithParameters(h, name, format, args...)) << name;
    };
    // Bad ones first: nobody hears them.
    send("beam_direction", "%s", "1.5 2");
    // This event needs two integers; the good one below sends 100 and 4, and the handler receives
    // the second.
    send("active_input_source", "%d", 1);
    send("TAP_DETECTED", "%d", 3);
    send("signal_discontinuity", "%s", "x");
    send("no_such_event", "%d", 1);
    // The payload type decides the callback: a text of three numbers becomes a vector, an integer
    // a single direction.
    send("beam_direction", "%s", "1.5 -2 3.25");
    send("beam_direction", "%d", 90);
    send("signal_discontinuity", "%d", 1);
    send("beam_index", "%d", 2);
    send("ir_code_match", "%d", 3);
    send("active_input_source", "%d%d", 100, 4);
    send("active_erle_flag_source", "%d", 5);
    send("active_erle_raw_metric_source", "%d", 6);
    send("earcon_result", "%d", 7);
    send("lineinput_activity_state", "%d", 8);
    send("TAP_DETECTED", "%s", "double");
    send("notify_ultrasound_event", "%d", 9);
    send("notify_ultrasound_metadata", "%s", "m");
    send("notify_lpmsd_event", "%d", 10);
    send("notify_pipeline_status", "%s", "up");
    MipcCreateAndSendEvent(h, "notify_ultrasound_ramp_down_end");
    send("notify_dsp_asr_status", "%d", 11);
    send("pipeline_audio_format", "%s", "16k");
    send("tqx_calibration_result", "%s", "ok");
    const std::vector<std::string> expected = {
        "vector 1.50 -2.00 3.25", "beam 90", "discontinuity 1", "index 2", "ir 3", "input 4", "erleflag 5",
        "erleraw 6", "earcon 7", "linein 8", "tap double", "us 9", "usmeta m", "lpm 10", "pipeline up",
        "rampdown", "asr 11", "format 16k", "tqx ok"};
    // Delivery is asynchronous, so the test polls. It waits on the handler added last and then
    // checks the first without waiting, which relies on handlers being notified in the order they
    // were added.
    ASSERT_TRUE(eventually([&] { return two.lines().size() >= expected.size(); })) << ::testing::PrintToString(two.lines());
    EXPECT_EQ(expected, one.lines());
    EXPECT_EQ(expected, two.lines());
    // Names the client never subscribed to reach it only by a direct call.
    static_cast<AspClientMipc *>(AspClientIpcFactory::getInstance())->dispatchAspEvent("no_such_event", nullptr);
    EXPECT_TRUE(log_.contains("dispatchAspEvent(): Unknown event: no_such_event"));
    // One for each malformed event of a subscribed name: beam_direction, active_input_source,
    // TAP_DETECTED and signal_discontinuity. The unknown name adds none.
    EXPECT_EQ(4u, log_.count("Skipping notification to the clients"));
    // The handlers live on this test's stack while the client lives on, so both have to be removed
    // before the test returns. The subscriptions end only with the last handler.
    ASSERT_EQ(0, client().removeAspEventHandler(&one));
    EXPECT_EQ(0u, log_.count("Unsubscribe for MIPC message: "));
    ASSERT_EQ(0, client().removeAspEventHandler(&two));
    EXPECT_EQ(18u, log_.count("removeAspEventHandler(): Unsubscribe for MIPC message: "));
}

}  // namespace

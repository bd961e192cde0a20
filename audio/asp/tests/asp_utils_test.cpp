// The shared helpers: command texts, log suppression, the build-type gate,
// the settings file and the capture server's descriptor hand-over.
#include <cutils/properties.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "port/testing/deep_input.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "voxdsp/asp/asp_config.h"
#include "voxdsp/asp/asp_utils.h"

using namespace asp;
using port::testing::LogCapture;
using port::testing::TempRoot;

namespace {

// A missing file reads as an empty string, so a comparison with expected content fails without a
// separate check for existence.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes ownership of the tree and deletes it, so the caller must not use it afterwards. A failed
// print gives an empty string. The text comes from cJSON's allocator and therefore goes back
// through cJSON_free.
std::string printed(cJSON *json) {
    char *text = cJSON_PrintUnformatted(json);
    std::string out = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(json);
    return out;
}

TEST(AspUtils, TimeNamesAndDevices) {
    EXPECT_EQ(samplesToUs(48000, 48000), 1000000);
    // 441 samples at 44100 Hz last a hundredth of a second, which is 10000 microseconds.
    EXPECT_EQ(samplesToUs(441, 44100), 10000);
    LogCapture log;
    // A rate of 0 would mean a division by zero; the helper gives 0 and logs it.
    EXPECT_EQ(samplesToUs(100, 0), 0);
    EXPECT_TRUE(log.contains("Failed to convert samples to US, sample rate is 0"));
    const int64_t a = monotonicTimeUs();
    // Two readings may fall within the same microsecond, so equal values are allowed.
    EXPECT_GE(monotonicTimeUs(), a);

    EXPECT_STREQ(pipelineTypeName(0), "asr");
    EXPECT_STREQ(pipelineTypeName(11), "interleaved_n");
    // A negative type and one past the last name, 11, give different texts.
    EXPECT_STREQ(pipelineTypeName(-1), "invalid");
    EXPECT_STREQ(pipelineTypeName(12), "unknown");
    EXPECT_EQ(outputDeviceToPipelineType(0x2), ASP_PIPELINE_SPEAKER);
    for (uint32_t bt : {0x80u, 0x100u, 0x200u}) EXPECT_EQ(outputDeviceToPipelineType(bt), ASP_PIPELINE_A2DP);
    EXPECT_EQ(outputDeviceToPipelineType(0x400), ASP_PIPELINE_HDMI);
    // 0x402 joins the speaker bit 0x2 and the HDMI bit 0x400. A combination of devices maps to no
    // single pipeline.
    EXPECT_EQ(outputDeviceToPipelineType(0x402), ASP_PIPELINE_INVALID);
    EXPECT_TRUE(isSpeakerOnly(0x2));
    EXPECT_FALSE(isSpeakerOnly(0x3));
    EXPECT_EQ(asp_audio_format_bytes(6), 3);
    EXPECT_EQ(asp_audio_format_bytes(7), 0);
}

TEST(AspUtils, OxaTexts) {
    EXPECT_EQ(convertOXALocalConfigReq(R"({"config": 5})"), 5);
    EXPECT_EQ(convertOXALocalConfigReq(R"({"other": 5})"), -1);
    LogCapture log;
    // Broken JSON and a missing field both give -1; the log line tells them apart.
    EXPECT_EQ(convertOXALocalConfigReq("{"), -1);
    EXPECT_TRUE(log.contains("failed to parse the json string from OXA"));

    char reply[16];
    // The text has 12 characters and needs 13 bytes with its terminator, so 16 is enough and 12 is
    // not.
    EXPECT_EQ(convertOXAGetLocalInfo(3, reply, sizeof(reply)), 0);
    EXPECT_STREQ(reply, R"({"config":3})");
    EXPECT_EQ(convertOXAGetLocalInfo(3, reply, 12), ASP_STATUS_INVALID);  // one short of the terminator

    EXPECT_EQ(convertOXAClusterConfigInfo(R"({"configs":[{"config":1},{"config":4}]})"), 5);
    // An empty list is valid and gives 0, whereas an entry without a config field, or a value that
    // isn't a list, gives -1.
    EXPECT_EQ(convertOXAClusterConfigInfo(R"({"configs":[]})"), 0);
    EXPECT_EQ(convertOXAClusterConfigInfo(R"({"configs":[{"x":1}]})"), -1);
    EXPECT_EQ(convertOXAClusterConfigInfo(R"({"configs":3})"), -1);

    // Here isEnabled is the string "true", not a JSON boolean, and both fields must be present.
    EXPECT_TRUE(convertOxaClusterInfo(R"({"isEnabled":"true","clusterType":"BONDED_CLUSTER"})"));
    EXPECT_FALSE(convertOxaClusterInfo(R"({"isEnabled":"false","clusterType":"BONDED_CLUSTER"})"));
    EXPECT_FALSE(convertOxaClusterInfo(R"({"isEnabled":"true"})"));
    EXPECT_TRUE(log.contains("no isEnabled or clusterType field in json"));
    EXPECT_FALSE(convertOxaClusterInfo("]"));
    EXPECT_TRUE(log.contains("updateOxaClusterInfo : Parsing Json failed"));
}

TEST(AspUtils, CrossoverRecords) {
    CrossoverRecord record;
    // Leaves a stale word behind, so the check after "off" shows that the record is cleared and
    // not merely left alone. "off" returns 0, a parsed configuration 1 and a refused one -1.
    record.words[5] = 9;
    EXPECT_EQ(convertCrossOverConfig("off", &record), 0);
    for (int32_t w : record.words) EXPECT_EQ(w, 0);
    EXPECT_EQ(convertCrossOverConfig(
                  R"({"num_freq_sets":2,"config":[{"freq":80,"filter_type":1,"filter_order":4,"channel":0},)"
                  R"({"freq":120,"filter_type":2,"filter_order":2,"channel":1}]})",
                  &record),
              1);
    // Word 0 is the number of sets, followed by four words for each: frequency, type, order and
    // channel. Set i starts at word 1 + 4 * i, so the second one begins at word 5 with 120.
    const int32_t expected[9] = {2, 80, 1, 4, 0, 120, 2, 2, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(record.words[i], expected[i]) << i;
    LogCapture log;
    // The text announces two sets but lists one. The declared count has to match the list.
    EXPECT_EQ(convertCrossOverConfig(
                  R"({"num_freq_sets":2,"config":[{"freq":80,"filter_type":1,"filter_order":4,"channel":0}]})",
                  &record),
              -1);
    EXPECT_TRUE(log.contains("crossover config number is not valid"));
    // The count is right this time, but the set has no filter_order.
    EXPECT_EQ(convertCrossOverConfig(R"({"num_freq_sets":1,"config":[{"freq":80,"filter_type":1,"channel":0}]})",
                                     &record),
              -1);
    // More sets than the record holds are refused, not written past its end.
    std::string nine = R"({"num_freq_sets":9,"config":[)";
    // The nine sets are complete and agree with the declared count, so the refusal can only come
    // from the record's capacity.
    for (int i = 0; i < 9; ++i)
        nine += std::string(i ? "," : "") + R"({"freq":1,"filter_type":1,"filter_order":1,"channel":1})";
    EXPECT_EQ(convertCrossOverConfig((nine + "]}").c_str(), &record), -1);
}

// Builds one curve for stream type 3 in which gain i is -0.5 * i, so a gain read back reveals the
// index it was stored under.
std::string curveText(int gains) {
    std::string text = R"({"num_volume_curves":1,"config":[{"stream_type":3,"Gains":[)";
    for (int i = 0; i < gains; ++i) text += std::string(i ? "," : "") + std::to_string(-0.5 * i);
    return text + "]}]}";
}

TEST(AspUtils, VolumeCurveRecords) {
    VolumeCurveRecord record;
    // A curve must have exactly 31 gains. The last has index 30 and the value -0.5 * 30 = -15; 30
    // or 32 gains are refused below.
    ASSERT_EQ(convertVolumeCurveConfig(curveText(31).c_str(), &record), 0);
    EXPECT_EQ(record.words[0], 1);
    EXPECT_EQ(record.words[1], 3);
    EXPECT_FLOAT_EQ(record.gain(0, 30), -15.0f);
    EXPECT_EQ(convertVolumeCurveConfig(curveText(30).c_str(), &record), -1);
    EXPECT_EQ(convertVolumeCurveConfig(curveText(32).c_str(), &record), -1);
    EXPECT_EQ(convertVolumeCurveConfig("off", &record), 0);
    EXPECT_EQ(record.words[1], 0);
}

TEST(AspUtils, DolbyProfilesAndNormalisation) {
    // Content 2 needs both profile 0 and output device 2. Another profile or device is still a
    // valid text and gives 0, while a missing or non-numeric field is an error.
    struct Case {
        const char *text;
        int32_t result;
        int32_t content;
    } cases[] = {
        {"dolby_profile=0;output_device=2", 0, 2},
        {"dolby_profile=1;output_device=2", 0, 0},
        {"dolby_profile=0;output_device=4", 0, 0},
        {"dolby_profile=0", -1, 0},
        {"output_device=2;dolby_profile=x", -1, 0},
        {nullptr, -1, 0},
    };
    for (const Case &c : cases) {
        // 7 is not an expected result, so the error rows also prove that the output is set to 0 on
        // failure, even for a null text.
        int32_t content = 7;
        // Streaming a null char pointer is undefined, hence the substitute text in the message.
        EXPECT_EQ(convertDolbyProfileToAVLContent(c.text, &content), c.result) << (c.text ? c.text : "null");
        EXPECT_EQ(content, c.content) << (c.text ? c.text : "null");
    }
    int32_t level = 9;
    EXPECT_EQ(convertAudioNormalizationLevel("HIGH", &level), 0);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(convertAudioNormalizationLevel("low", &level), -1);
    // The refused text resets the level too: it held 2 from the call before.
    EXPECT_EQ(level, 0);
}

TEST(AspUtils, EventTextsAndAccessors) {
    EXPECT_EQ(createAspTimeStampConfig(1, 12, 345), R"({"state":1,"tv_sec":12,"tv_nsec":345})");

    PipelineConfig asr;
    // The three signals differ in rate, channels or format, so a mix-up between the blocks would
    // change the text. The aec block has no signal of its own here: its channel count is the 4
    // passed as the last argument.
    asr.input_ = std::make_unique<SignalConfig>(SignalConfig{16000, 6, ASP_AUDIO_FORMAT_PCM_16_BIT});
    asr.output_ = std::make_unique<SignalConfig>(SignalConfig{16000, 1, ASP_AUDIO_FORMAT_PCM_32_BIT});
    asr.reference_ = std::make_unique<SignalConfig>(SignalConfig{48000, 2, ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED});
    EXPECT_EQ(printed(pipelineAudioFormatJson(asr, ASP_PIPELINE_ASR, 4)),
              R"({"input":{"sample_rate":16000,"sample_size_in_bits":16,"channel_count":6},)"
              R"("output":{"sample_rate":16000,"sample_size_in_bits":32,"channel_count":1},)"
              R"("aec":{"sample_rate":16000,"sample_size_in_bits":32,"channel_count":4},)"
              R"("reference":{"sample_rate":48000,"sample_size_in_bits":24,"channel_count":2},)"
              R"("signed":true,"endianness":0})");
    // With no signals set, the input, output and reference blocks are left out instead of being
    // printed empty, and a speaker pipeline gets no aec block.
    PipelineConfig speaker;
    EXPECT_EQ(printed(pipelineAudioFormatJson(speaker, ASP_PIPELINE_SPEAKER, 4)),
              R"({"signed":true,"endianness":0})");

    char out[32];
    // Filled with a visible character so that the zero expected in the last byte must come from
    // the helper.
    std::memset(out, 'x', sizeof(out));
    const float power[2] = {0.5f, 2.0f};
    EXPECT_EQ(parsePowerDataToStr(power, 2, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "[0.5,2]");
    EXPECT_EQ(out[31], 0);  // the rest zeroed

    cJSON *json = cJSON_Parse(R"({"a":[1,2,3],"b":true,"c":1})");
    EXPECT_EQ(getCJsonKeyNumArrayItems(json, "a"), 3);
    // A value that isn't an array and a missing key both give -1, so neither can be mistaken for
    // an empty array.
    EXPECT_EQ(getCJsonKeyNumArrayItems(json, "c"), -1);
    EXPECT_EQ(getCJsonKeyNumArrayItems(json, "z"), -1);
    EXPECT_EQ(getCJsonBoolVal(json, "b"), 1);
    EXPECT_EQ(getCJsonBoolVal(json, "z"), -1);
    LogCapture log;
    EXPECT_EQ(getCJsonChars(json, out, 10), -1);  // the text needs 26 bytes
    EXPECT_TRUE(log.contains("should be >= the decoded json string"));
    // The buffer really is as large as stated, so the refusal comes from the 4096 limit and not
    // from a lack of room.
    char big[4097];
    EXPECT_EQ(getCJsonChars(json, big, 4097), -1);
    EXPECT_TRUE(log.contains("size 4097 should be <= 4096"));
    EXPECT_EQ(getCJsonChars(nullptr, out, 10), -1);
    cJSON_Delete(json);

    int32_t seq = 0, preroll = 0;
    EXPECT_EQ(convertUspdMetadataInputJson(R"({"seq_id": 7, "preroll_samples": 1600})", &seq, &preroll), 0);
    EXPECT_EQ(seq, 7);
    EXPECT_EQ(preroll, 1600);
    EXPECT_EQ(convertUspdMetadataInputJson(R"({"seq_id": 7})", &seq, &preroll), -1);
    // A failed conversion overwrites the output with -1; the 7 from the successful call does not
    // survive.
    EXPECT_EQ(seq, -1);
    EXPECT_EQ(convertUspdMetadataInputJson("{x", &seq, &preroll), -1);
    // The nesting sits inside a field the helper looks up. Such a text must come back as an error
    // and not exhaust the stack.
    const std::string deep = R"({"seq_id": )" + port::testing::nestedJsonArrays(port::testing::kHostileDepth) + "}";
    EXPECT_EQ(convertUspdMetadataInputJson(deep.c_str(), &seq, &preroll), -1);
}

// The suppressor's time in microseconds, moved by hand so that the test can cross a window without
// sleeping.
int64_t fakeNowUs = 0;
int64_t fakeClock() { return fakeNowUs; }

TEST(AspUtils, LogSuppressionWindows) {
    LogSuppressor suppressor;
    suppressor.setClock(fakeClock);
    fakeNowUs = 1000;
    const uintptr_t source = 42;
    LogCapture log;
    // The first line of a kind is logged and opens the window. The two calls a second later fall
    // inside it and are only counted.
    EXPECT_TRUE(suppressor.shouldLog(source, LOG_KIND_NOT_ENOUGH_DATA, kSuppressWindowMs, kSuppressMaxLines));
    fakeNowUs += 1000000;
    EXPECT_FALSE(suppressor.shouldLog(source, LOG_KIND_NOT_ENOUGH_DATA, kSuppressWindowMs, kSuppressMaxLines));
    EXPECT_FALSE(suppressor.shouldLog(source, LOG_KIND_NOT_ENOUGH_DATA, kSuppressWindowMs, kSuppressMaxLines));
    // Now 61 seconds after the first line, so the window is over: the next call logs again,
    // reports the 2 suppressed lines and starts a new count.
    fakeNowUs += 60000000;
    EXPECT_TRUE(suppressor.shouldLog(source, LOG_KIND_NOT_ENOUGH_DATA, kSuppressWindowMs, kSuppressMaxLines));
    EXPECT_TRUE(log.contains("Not enough data ... 2 logs suppressed")) << log.dump();
    EXPECT_FALSE(suppressor.shouldLog(source, LOG_KIND_NOT_ENOUGH_DATA, kSuppressWindowMs, kSuppressMaxLines));
    // The end marker returns false itself. It closes the open entry and reports the one line
    // suppressed since the last summary.
    EXPECT_FALSE(suppressor.shouldLog(source, LOG_KIND_END, kSuppressWindowMs, kSuppressMaxLines));
    EXPECT_TRUE(log.contains("Log END Not enough data ... 1 logs suppressed"));
    // The entry is gone: an end with nothing open stays quiet, a new kind logs.
    EXPECT_FALSE(suppressor.shouldLog(source, LOG_KIND_END, kSuppressWindowMs, kSuppressMaxLines));
    EXPECT_TRUE(suppressor.shouldLog(source, LOG_KIND_NO_MATCH, kSuppressWindowMs, kSuppressMaxLines));
    // The clock hasn't moved, yet a change of kind logs at once: the window of one kind does not
    // silence another.
    EXPECT_TRUE(suppressor.shouldLog(source, LOG_KIND_LOOPBACK_ZERO, kSuppressWindowMs, kSuppressMaxLines));
    EXPECT_STREQ(logKindName(9), "Unknown log");
}

TEST(AspUtils, BuildTypeGate) {
    TempRoot root;
    // Test keys open the gate by themselves. Otherwise ro.nonship must be exactly "1", so "11" and
    // "0" leave it closed, and empty tags alone don't open it.
    struct Case {
        const char *tags;
        const char *nonship;
        bool open;
    } cases[] = {
        {"test-keys", "", true},
        {"release-keys", "", false},
        {"release-keys", "1", true},
        {"", "1", true},
        {"", "11", false},
        {"dev,release-keys", "0", false},
    };
    for (const Case &c : cases) {
        property_set("ro.build.tags", c.tags);
        property_set("ro.nonship", c.nonship);
        // The answer is cached, so without this reset the later rows would get the result of the
        // first.
        resetBuildTypeGateForTest();
        EXPECT_EQ(isDebugBuildAllowed(), c.open) << c.tags << "/" << c.nonship;
    }
    // Cached: a later property change is not seen.
    property_set("ro.build.tags", "test-keys");
    EXPECT_FALSE(isDebugBuildAllowed());
    // Drops the cached answer so that it doesn't carry over into other tests of this process.
    resetBuildTypeGateForTest();
}

TEST(AspUtils, SettingsFileLoadUpdateAndSave) {
    TempRoot root;
    root.writeFile(kAudioCtrlMisc, R"({"lrbalance": 3, "bands": [1]})");
    {
        ConfigFileIO io;
        std::string text;
        ASSERT_EQ(io.readAsText(&text), 0);
        // The text is printed again from the parsed tree, which is why the spaces of the file are
        // gone.
        EXPECT_EQ(text, R"({"lrbalance":3,"bands":[1]})");
        // No primary folder: saved back where it came from.
        ASSERT_EQ(io.updateFromJson(R"({"upmixMode": 1, "ignored": 2, "lrbalance": -1})"), 0);
        EXPECT_EQ(readFile(root.at(kAudioCtrlMisc)), R"({"bands":[1],"lrbalance":-1,"upmixMode":1})");
        EXPECT_EQ(io.updateFromJson("{nope"), ASP_STATUS_NO_DATA);
    }
    // Once the primary folder exists, the next save goes there and removes the legacy file, so the
    // settings move over with the first update.
    root.makeDir("/data/cvzn_audio");
    {
        ConfigFileIO io;  // reads the legacy file (the primary is absent)
        ASSERT_EQ(io.updateFromJson(R"({"speechEnhancement": true})"), 0);
        EXPECT_EQ(readFile(root.at(kAudioCtrlPrimary)),
                  R"({"bands":[1],"lrbalance":-1,"upmixMode":1,"speechEnhancement":true})");
        EXPECT_FALSE(pathExists(root.at(kAudioCtrlMisc)));
    }
    // A file that can't be parsed counts as empty settings: reading succeeds and gives an empty
    // object.
    root.writeFile(kAudioCtrlPrimary, "not json");
    ConfigFileIO broken;
    std::string text;
    EXPECT_EQ(broken.readAsText(&text), 0);
    EXPECT_EQ(text, "{}");
}

TEST(AspUtils, SettingsFileWithNoneWarnsAndCannotSaveToAMissingFolder) {
    TempRoot root;
    LogCapture log;
    ConfigFileIO io;
    EXPECT_TRUE(log.contains("ConfigFileIO: none of /data/cvzn_audio/audioCtrl.cfg, "
                             "/data/vendor/cvzn_audio/audioCtrl.cfg and /data/misc/audio/audioCtrl.cfg exist"));
    // The root has none of the three folders, so the save falls back to the last path and fails to
    // open it. The failure comes back as a status and a log line.
    EXPECT_EQ(io.saveToFileLocked(), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("Failed to open file '/data/misc/audio/audioCtrl.cfg'"));
}

// The capture server stand-in (python3 handing descriptors by SCM_RIGHTS) is
// port/hosts/dfd_capture_server.py.

int openDescriptorCount() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1) ++count;
    return count;
}

TEST(AspUtils, CaptureServerHandsOverFourDescriptors) {
    TempRoot root("asp");
    const std::string script = VOXDSP_DFD_SERVER;
    root.makeDir("/data/dfd");
    // The first number goes to the server script as an argument; the second is how many of the
    // four slots should then hold a usable descriptor.
    struct Case {
        int sent;
        int received;
    } cases[] = {{4, 4}, {2, 2}, {0, 0}, {-1, 0}};
    for (const Case &c : cases) {
        // Clears the socket file of the previous case, so that the new server can bind to the same
        // path.
        unlink(root.at(kDfdServerPath).c_str());
        std::vector<std::string> argv{"/usr/bin/python3", script, root.at(kDfdServerPath), std::to_string(c.sent)};
        for (int i = 0; i < 4; ++i) argv.push_back(root.at("/out" + std::to_string(i)));
        port::testing::Process server(argv);
        // Connecting before the server listens would fail, so the test waits for its ready line.
        ASSERT_EQ(server.waitLine("ready"), "ready");
        // Taken after the server was started, so the pipes to the child process are in both counts
        // and cancel out.
        const int before = openDescriptorCount();
        // Left uninitialised on purpose of the check: slots without a descriptor must be set to -1
        // by the call, or the loop would write to a random number.
        int fds[4];
        initiateDfdCapture(ASP_PIPELINE_ASR, fds);
        int got = 0;
        for (int i = 0; i < 4; ++i) {
            if (fds[i] < 0) continue;
            ++got;
            const std::string line = "stream " + std::to_string(i);
            EXPECT_EQ(write(fds[i], line.data(), line.size()), static_cast<ssize_t>(line.size()));
            close(fds[i]);
            // Reading the text back from file i shows that the descriptors arrive in order, slot 0
            // for the first file and so on.
            EXPECT_EQ(readFile(root.at("/out" + std::to_string(i))), line);
        }
        EXPECT_EQ(got, c.received) << c.sent;
        EXPECT_EQ(openDescriptorCount(), before) << c.sent;  // nothing leaked
        server.closeInput();
        server.wait(std::chrono::milliseconds(5000));
    }
    // No server at all.
    LogCapture log;
    // With the socket file gone the connection fails, and all four slots must still be set to -1.
    unlink(root.at(kDfdServerPath).c_str());
    int fds[4];
    initiateDfdCapture(ASP_PIPELINE_VOICE, fds);
    for (int fd : fds) EXPECT_EQ(fd, -1);
    EXPECT_TRUE(log.contains("Error connecting to dfd domain server"));
}

}  // namespace

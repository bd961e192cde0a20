// End to end through asp_host: a separate process loads libvoxdsp, feeds
// files made by sox and numpy through the pipelines, and numpy checks what
// comes out.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <port/testbus.h>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

using port::testing::Process;
using port::testing::runProgram;
using port::testing::TempRoot;

// The full service publishes itself on the system bus: a private one per test.
static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from)) text.replace(at, from.size(), to);
    return text;
}

class AspHostTest : public ::testing::Test {
protected:
    void configure(bool asrPassthrough, bool speakerPassthrough) {
        std::string cfg = slurp(std::string(VOXDSP_E2E_FIXTURES) + "/asp.cfg");
        cfg = replaced(cfg, "@ASR_PASSTHROUGH@", asrPassthrough ? "true" : "false");
        cfg = replaced(cfg, "@SPEAKER_PASSTHROUGH@", speakerPassthrough ? "true" : "false");
        root_.writeFile("/vendor/etc/audio-algorithms/asp.cfg", cfg);
        root_.writeFile("/vendor/etc/audio-algorithms/AFE.cfg", slurp(std::string(VOXDSP_E2E_FIXTURES) + "/AFE.cfg"));
    }
    std::unique_ptr<Process> start() {
        Process::Options options;
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = root_.at("/host.log");
        options.setEnv = {"PORT_LOG_LEVEL=2"};  // info lines too
        auto host = std::make_unique<Process>(std::vector<std::string>{ASP_HOST, VOXDSP_LIBRARY}, options);
        EXPECT_TRUE(host->running());
        return host;
    }
    std::string ask(Process &host, const std::string &line, const std::string &prefix) {
        host.writeLine(line);
        return host.waitLine(prefix, std::chrono::milliseconds(20000));
    }
    int check(const std::vector<std::string> &args) {
        std::vector<std::string> all{std::string(VOXDSP_E2E_CHECK)};
        all.insert(all.end(), args.begin(), args.end());
        auto result = runProgram("/usr/bin/python3", all, "", true);
        output_ = result.output;
        return result.code;
    }
    std::string log() { return slurp(root_.at("/host.log")); }
    TempRoot root_{"asph"};
    std::string output_;
};

TEST_F(AspHostTest, AsrPassthroughKeepsChannelZeroBitExactInEveryFormat) {
    configure(true, false);
    struct Format {
        int code;
        int bits;
    } formats[] = {{1, 16}, {3, 32}, {6, 24}};
    auto host = start();
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    ASSERT_EQ(ask(*host, "create asr 0 1 6 16000 1 1 16000", "create"), "create asr ok");
    for (const Format &f : formats) {
        const std::string in = root_.at("/in" + std::to_string(f.code) + ".raw");
        const std::string out = root_.at("/out" + std::to_string(f.code) + ".raw");
        auto sox = runProgram("/usr/bin/sox", {"-n", "-r", "16000", "-c", "6", "-e", "signed", "-b", std::to_string(f.bits),
                                               in, "synth", "0.2", "sine", "440", "gain", "-3"},
                              "", true);
        ASSERT_EQ(sox.code, 0) << sox.output;
        ASSERT_EQ(ask(*host, "destroy asr", "destroy"), "destroy 0");
        ASSERT_EQ(ask(*host, "create asr 0 " + std::to_string(f.code) + " 6 16000 1 1 16000", "create"), "create asr ok");
        EXPECT_EQ(ask(*host, "run asr " + in + " " + out + " 160", "ran"), "ran 20");
        EXPECT_EQ(check({"first-channel", in, std::to_string(f.code), "6", out}), 0) << output_;
    }
    EXPECT_EQ(ask(*host, "deinit", "deinit"), "deinit");
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0) << log();
}

TEST_F(AspHostTest, AsrLocksOnTheSpeakersLoopback) {
    configure(false, true);
    property_set("asp.metrics.upload_period_ms", "100");  // the daily upload, shortened
    const std::string spk = root_.at("/spk.raw");
    const std::string asr = root_.at("/asr.raw");
    ASSERT_EQ(check({"make-loopback", spk, asr, "0", "1600"}), 0) << output_;
    auto host = start();
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    ASSERT_EQ(ask(*host, "create spk 3 1 2 48000 1 2 48000", "create"), "create spk ok");
    ASSERT_EQ(ask(*host, "create asr 0 3 6 16000 1 1 16000", "create"), "create asr ok");
    EXPECT_EQ(ask(*host, "run spk " + spk + " " + root_.at("/spk_out.raw") + " 480 asr " + asr + " " +
                             root_.at("/asr_out.raw") + " 160",
                  "ran"),
              "ran 10");
    // The speaker passed its input through (it ran one period more than the ASR).
    EXPECT_EQ(slurp(spk).substr(0, 480 * 4 * 11), slurp(root_.at("/spk_out.raw")));
    // The processing time of both pipelines reaches the metrics file (jq).
    const std::string metrics = root_.at("/data/metrics/tavira.jsonl");
    std::string names;
    EXPECT_TRUE(port::testing::eventually(
        [&] {
            if (access(metrics.c_str(), F_OK) != 0) return false;
            names = runProgram("/usr/bin/jq", {"-c", "select(.schema==\"79uk/2/02330400\") | [.datapoints[].name]", metrics})
                        .output;
            return names.find("\"asr\",\"speaker\",\"AfeProcessingTimeType\"") != std::string::npos;
        },
        std::chrono::milliseconds(5000)))
        << names;
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);
    const std::string lines = log();
    EXPECT_NE(lines.find("Synchronized. Slice 0. Removing 0 samples from the buffer"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Out of sync"), std::string::npos);
    EXPECT_EQ(lines.find("No match found"), std::string::npos);
}

// Capture of the ASR streams through descriptors the host hands over: the
// calibrated microphones, the aligned reference and the output the host got
// (cmp); a ship build refuses capture.
TEST_F(AspHostTest, CaptureRecordsWhatPassed) {
    configure(false, true);
    const std::string spk = root_.at("/spk.raw");
    const std::string asr = root_.at("/asr.raw");
    ASSERT_EQ(check({"make-loopback", spk, asr, "0", "1600"}), 0) << output_;
    property_set("ro.build.tags", "release-keys");
    property_set("ro.nonship", "");
    auto host = start();
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    ASSERT_EQ(ask(*host, "create spk 3 1 2 48000 1 2 48000", "create"), "create spk ok");
    ASSERT_EQ(ask(*host, "create asr 0 3 6 16000 1 1 16000", "create"), "create asr ok");
    const std::string files = root_.at("/c_in") + " " + root_.at("/c_out") + " " + root_.at("/c_ref") + " " +
                              root_.at("/c_aec");
    EXPECT_EQ(ask(*host, "capture 0 " + files, "capture"), "capture -38");  // ship build
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);

    property_set("ro.build.tags", "test-keys");
    host = start();
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    ASSERT_EQ(ask(*host, "create spk 3 1 2 48000 1 2 48000", "create"), "create spk ok");
    ASSERT_EQ(ask(*host, "create asr 0 3 6 16000 1 1 16000", "create"), "create asr ok");
    EXPECT_EQ(ask(*host, "capture 0 " + files, "capture"), "capture 0");
    EXPECT_EQ(ask(*host, "run spk " + spk + " " + root_.at("/spk_out.raw") + " 480 asr " + asr + " " +
                             root_.at("/asr_out.raw") + " 160",
                  "ran"),
              "ran 10");
    const size_t inBytes = 1600 * 6 * 4;
    EXPECT_TRUE(port::testing::eventually([&] { return slurp(root_.at("/c_in")).size() == inBytes; }));
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);
    EXPECT_EQ(check({"calibrated", asr, root_.at("/c_in")}), 0) << output_;
    EXPECT_EQ(slurp(root_.at("/c_ref")).size(), 1600u * 3 * 2 * 2);
    EXPECT_EQ(slurp(root_.at("/c_aec")).size(), 1600u * 4 * 2);
    EXPECT_EQ(runProgram("/usr/bin/cmp", {root_.at("/asr_out.raw"), root_.at("/c_out")}).code, 0);
    // The captured reference is the speaker's stream, aligned to the loopback.
    EXPECT_EQ(slurp(root_.at("/c_ref")), slurp(spk).substr(0, 1600 * 3 * 4));
}

TEST_F(AspHostTest, CommandsAndBadCalls) {
    configure(false, false);
    auto host = start();
    EXPECT_EQ(ask(*host, "create asr 0 3 6 16000 1 1 16000", "create"), "create asr null");  // before init
    EXPECT_EQ(ask(*host, "command 5 05000000 0", "command"), "command 5 -1 ");
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    EXPECT_EQ(ask(*host, "init", "init"), "init 0");  // a second init does nothing
    EXPECT_EQ(ask(*host, "create mic 2 3 6 16000 1 1 16000", "create"), "create mic null");
    EXPECT_EQ(ask(*host, "create bad 22 3 6 16000 1 1 16000", "create"), "create bad null");
    ASSERT_EQ(ask(*host, "create asr 0 3 6 16000 1 1 16000", "create"), "create asr ok");
    EXPECT_EQ(ask(*host, "create again 0 3 6 16000 1 1 16000", "create"), "create again null");
    // The full service answers on the bus.
    EXPECT_EQ(runProgram("/usr/bin/busctl", {"--system", "call", "com.zephan.mzsp", "/default", "com.zephan.mzsp",
                                             "setMZSP_CMD_NOTIFY_MUSIC_STATUSInt", "i", "1"})
                  .output,
              "u 0\n");
    // The audio format of the ASR pipeline, also reported as event 22.
    host->writeLine("command 91 00000000 4096");
    const std::string event = host->waitLine("event", std::chrono::milliseconds(10000));
    const std::string answer = host->waitLine("command", std::chrono::milliseconds(10000));
    EXPECT_EQ(answer.substr(0, 14), "command 91 0 7");
    EXPECT_EQ(event.substr(0, 9), "event 22 ");
    EXPECT_EQ(ask(*host, "command 91 07000000 4096", "command"), "command 91 -61 ");
    EXPECT_EQ(ask(*host, "command 7 00000000 3", "command"), "command 7 -22 ");
    EXPECT_EQ(ask(*host, "command 7 00000000 4", "command"), "command 7 0 00000080");  // no period processed yet
    EXPECT_EQ(ask(*host, "command 74 0301 0", "command"), "command 74 -22 ");
    EXPECT_EQ(ask(*host, "command 999 - 0", "command"), "command 999 -38 ");
    EXPECT_EQ(ask(*host, "command 35 4c4f570000000000 0", "command"), "command 35 0 ");       // "LOW"
    EXPECT_EQ(ask(*host, "command 35 4d454449554d0000 0", "command"), "command 35 -22 ");     // "MEDIUM"
    EXPECT_EQ(ask(*host, "command 23 ff000000 256", "command").substr(0, 14), "command 23 -22");
    EXPECT_EQ(ask(*host, "command 110 - 1227", "command").substr(0, 15), "command 110 -22");
    EXPECT_EQ(ask(*host, "device asr 2", "device"), "device 0");
    EXPECT_EQ(ask(*host, "destroy nothing", "destroy"), "destroy -22");
    EXPECT_EQ(ask(*host, "destroy asr", "destroy"), "destroy 0");
    EXPECT_EQ(ask(*host, "deinit", "deinit"), "deinit");
    // A fresh manager cannot load the configuration a second time.
    EXPECT_EQ(ask(*host, "init", "init"), "init -1");
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);
    EXPECT_NE(log().find("config is already loaded."), std::string::npos);
}

}  // namespace

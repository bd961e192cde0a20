// End to end through asp_host: a separate process loads libvoxdsp, feeds
// files made by sox and numpy through the pipelines, and numpy checks what
// comes out.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <port/testbus.h>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "voxdsp/audio_front_end.h"
#include "voxdsp/config_file.h"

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
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class AspHostTest : public ::testing::Test {
protected:
    void configure(bool asrPassthrough, bool speakerPassthrough) {
        std::string cfg = slurp(std::string(VOXDSP_E2E_FIXTURES) + "/asp.cfg");
        cfg = replaced(cfg, "@ASR_PASSTHROUGH@", asrPassthrough ? "true" : "false");
        cfg = replaced(cfg, "@SPEAKER_PASSTHROUGH@", speakerPassthrough ? "true" : "false");
        root_.writeFile("/vendor/etc/audio-algorithms/asp.cfg", cfg);
        for (const char *file : {"/AFE.cfg", "/asr_fb.txt"})
            root_.writeFile(std::string("/vendor/etc/audio-algorithms") + file,
                            slurp(std::string(VOXDSP_E2E_FIXTURES) + file));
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
    // A "run" is a whole signal-processing job over a recording: its answer
    // is waited for with a bound that fits that work on a loaded machine
    // (200 periods through two pipelines took more than 20 s under the
    // stress run), the other answers with the ordinary one.
    std::string ask(Process &host, const std::string &line, const std::string &prefix) {
        host.writeLine(line);
        const bool run = line.rfind("run ", 0) == 0;
        return host.waitLine(prefix, std::chrono::milliseconds(run ? 100000 : 20000));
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

// ASR passthrough: channel 0 of a sox input in each format the service
// reads (8.24 made from sox's 32-bit words by numpy; 16 and 32 bits also as
// WAV files) reaches the host in 16 bits, bit for bit against numpy. (The
// device captures at 16 kHz; the speaker's rates are checked below.)
TEST_F(AspHostTest, AsrPassthroughKeepsChannelZeroBitExactInEveryFormat) {
    configure(true, false);
    struct Format {
        int code;
        int bits;
        const char *file;  // the host reads raw samples or a WAV file's data chunk
    } formats[] = {{1, 16, ".raw"}, {1, 16, ".wav"}, {3, 32, ".raw"}, {3, 32, ".wav"}, {4, 32, ".raw"}, {6, 24, ".raw"}};
    auto host = start();
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    ASSERT_EQ(ask(*host, "create asr 0 1 6 16000 1 1 16000", "create"), "create asr ok");
    for (const Format &f : formats) {
        const std::string in = root_.at("/in" + std::to_string(f.code) + f.file);
        const std::string out = root_.at("/out" + std::to_string(f.code) + f.file + ".raw");
        const std::string made = f.code == 4 ? in + ".s32" : in;
        auto sox = runProgram("/usr/bin/sox", {"-n", "-r", "16000", "-c", "6", "-e", "signed", "-b", std::to_string(f.bits),
                                               made, "synth", "0.2", "sine", "440", "gain", "-3"},
                              "", true);
        ASSERT_EQ(sox.code, 0) << sox.output;
        if (f.code == 4) {
            ASSERT_EQ(check({"to-824", made, in}), 0) << output_;
        }
        ASSERT_EQ(ask(*host, "destroy asr", "destroy"), "destroy 0");
        ASSERT_EQ(ask(*host, "create asr 0 " + std::to_string(f.code) + " 6 16000 1 1 16000", "create"), "create asr ok");
        EXPECT_EQ(ask(*host, "run asr " + in + " " + out + " 160", "ran"), "ran 20");
        EXPECT_EQ(check({"first-channel", in, std::to_string(f.code), "6", out}), 0) << f.code << ": " << output_;
    }
    EXPECT_EQ(ask(*host, "deinit", "deinit"), "deinit");
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0) << log();
}

// The speaker pipeline's conversions through the front end (which passes the
// audio through on this device): stereo input made by sox in each sample
// format the service reads (8.24 from sox's 32-bit words by numpy), at 44.1
// and 48 kHz, written in every output format, bit for bit against numpy.
TEST_F(AspHostTest, SpeakerConversionsInEveryFormatAndRate) {
    configure(false, false);
    auto host = start();
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    struct Input {
        int format;
        const char *encoding;
        int bits;
    } inputs[] = {{1, "signed", 16}, {3, "signed", 32}, {4, "signed", 32}, {6, "signed", 24}};
    std::vector<std::string> pairs{"speaker"};
    for (int rate : {44100, 48000}) {
        const std::string periods = rate == 48000 ? "ran 20" : "ran 18";
        for (const Input &in : inputs) {
            const std::string base = root_.at("/s" + std::to_string(rate) + "_" + std::to_string(in.format));
            const std::string made = in.format == 4 ? base + ".s32" : base + ".raw";
            auto sox = runProgram("/usr/bin/sox", {"-n", "-r", std::to_string(rate), "-c", "2", "-e", in.encoding, "-b",
                                                   std::to_string(in.bits), made, "synth", "0.2", "sine", "440", "sine",
                                                   "1000", "gain", "-1"},
                                  "", true);
            ASSERT_EQ(sox.code, 0) << sox.output;
            if (in.format == 4) {
                ASSERT_EQ(check({"to-824", made, base + ".raw"}), 0) << output_;
            }
            for (int out : {1, 3, 4, 5, 6}) {
                const std::string outPath = base + "_to" + std::to_string(out) + ".raw";
                ASSERT_EQ(ask(*host, "create spk 3 " + std::to_string(in.format) + " 2 " + std::to_string(rate) + " " +
                                         std::to_string(out) + " 2 " + std::to_string(rate),
                              "create"),
                          "create spk ok");
                EXPECT_EQ(ask(*host, "run spk " + base + ".raw " + outPath + " 480", "ran"), periods)
                    << in.format << " -> " << out << " at " << rate;
                ASSERT_EQ(ask(*host, "destroy spk", "destroy"), "destroy 0");
                pairs.insert(pairs.end(), {base + ".raw", std::to_string(in.format), outPath, std::to_string(out)});
            }
        }
    }
    // 8-bit and float samples are not read into the front end's frames: the
    // period is refused, not processed from stale frames.
    for (int refused : {2, 5}) {
        ASSERT_EQ(ask(*host, "create spk 3 " + std::to_string(refused) + " 2 48000 1 2 48000", "create"), "create spk ok");
        EXPECT_EQ(ask(*host, "run spk " + root_.at("/s48000_1.raw") + " " + root_.at("/refused.raw") + " 480", "process"),
                  "process spk -22");
        ASSERT_EQ(ask(*host, "destroy spk", "destroy"), "destroy 0");
    }
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);
    EXPECT_EQ(check(pairs), 0) << output_;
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

template <typename T>
std::vector<T> samples(const std::string &path) {
    const std::string bytes = slurp(path);
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

// The front end as the service sets it up for this device (asp.cfg of the
// fixtures): ASR and voice periods of 160 frames at 16 kHz, four
// microphones, the stereo speaker's reference at 48 kHz.
std::unique_ptr<voxdsp::AudioFrontEndBase> freshFrontEnd() {
    std::unique_ptr<voxdsp::AudioFrontEndBase> afe(voxdsp::CreateAFE());
    voxdsp::AfeConfiguration record;
    record.configDirectory = voxdsp::kAfeConfigDirectory;
    record.configFileName = voxdsp::kAfeConfigFileName;
    record.asrFrameLength = record.processingLength = 160;
    record.playbackFrameLength = 480;
    record.processingRate = record.micRate = 16000;
    record.refRate = record.speakerRate = 48000;
    record.numMics = 4;
    record.numRefs = record.numSpeakers = record.playbackInChannels = record.playbackOutChannels = 2;
    afe->setPlaybackLowLatencyMode(false);
    voxdsp::AfeConfigResult result;
    if (afe->configure(record, &result) != 1) return nullptr;
    afe->setMetadataEmbedding(1, 6);
    return afe;
}

// The device's front end with beams: an adaptive beam former over six
// delay-and-sum beams (coefficients by numpy) and the SNR beam selector
// after the echo canceller.
std::string withBeams(std::string cfg) {
    cfg = replaced(cfg, "\"Enable ABF\" : false", "\"Enable ABF\" : true");
    cfg = replaced(cfg, "\"AEC\" : \"ASR AEC\",", "\"AEC\" : \"ASR AEC\", \"ABF\" : \"ASR ABF\", \"BeamSelector\" : \"SNR Selector\",");
    return replaced(cfg, "\"Algorithm Definition\" : {", R"("Algorithm Definition" : {
        "FBF" : { "Num Source Beams" : 6, "Num Coefficients" : 1, "BeamFormingCoefs" : "fbf.txt" },
        "ASR ABF" : { "FixedBeamFormer" : "FBF", "stepSizeErrorScale" : 1, "Num Beams" : 6, "RefSigEnThresh" : 1e-6,
                      "VSSLoHz" : 300, "VSSHiHz" : 3400, "MinSNR" : -5, "MaxSNR" : 20, "Enable VSS" : false,
                      "Enable RoundRobin" : false, "TailLen" : 64, "MaxStepSize" : 0.0, "DivFactorThd" : 1,
                      "RegFactorScale" : 1e-4, "stepSizeType" : "SS_DISABLED" },
        "SNR Selector" : { "energyAdaptationFactorFast" : 0.5, "energyAdaptationFactorSlow" : 0.9, "energyRatio" : 2,
                           "noiseAdaptationFactor" : 1.001, "bufferSize" : 10, "hangoverPeriod" : 20,
                           "SNRThreshold" : 3 },)");
}

// The beam-index events the service's reporter sends for a sequence of
// selected beams: a look every 61st batch, a beam sent when it changed.
std::vector<std::string> beamEvents(const std::vector<int32_t> &beams) {
    std::vector<std::string> events;
    int32_t last = -1;
    for (size_t call = 1; call <= beams.size(); ++call) {
        if (call % 61 != 0 || beams[call - 1] == last) continue;
        last = beams[call - 1];
        char hex[16];
        const uint32_t word = static_cast<uint32_t>(last);
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", word & 0xff, (word >> 8) & 0xff, (word >> 16) & 0xff,
                      word >> 24);
        events.push_back(std::string("event 3 ") + hex);
    }
    return events;
}

// The cleaned speech: with unity calibration, what the service hands the
// host is what a fresh front end makes of the microphones and the aligned
// reference that capture recorded, batch by batch; the beams the service
// reported are the ones the fresh front end selects. Once with the echo
// canceller alone, once with beams after it.
TEST_F(AspHostTest, CleanedSpeechEqualsAFreshFrontEndOnTheCapturedStreams) {
    // 62 periods: the beam reporter's first look is at the 61st.
    constexpr int kPeriod = 160, kFrames = 62 * kPeriod, kChannels = 6, kRefChannels = 2, kRefPeriod = 3 * kPeriod;
    configure(false, true);
    const std::string spk = root_.at("/spk.raw");
    const std::string asr = root_.at("/asr.raw");
    ASSERT_EQ(check({"make-scene", spk, asr, std::to_string(kFrames)}), 0) << output_;
    ASSERT_EQ(check({"beams", root_.at("/vendor/etc/audio-algorithms/fbf.txt")}), 0) << output_;
    property_set("ro.build.tags", "test-keys");
    const std::string echoOnly = slurp(std::string(VOXDSP_E2E_FIXTURES) + "/AFE.cfg");
    struct Case {
        const char *name;
        std::string afeCfg;
        bool beams;
    } cases[] = {{"echo canceller", echoOnly, false}, {"beams", withBeams(echoOnly), true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        root_.writeFile("/vendor/etc/audio-algorithms/AFE.cfg", c.afeCfg);
        const std::string tag = std::string("/") + (c.beams ? "b" : "e");
        auto host = start();
        ASSERT_EQ(ask(*host, "init", "init"), "init 0");
        ASSERT_EQ(ask(*host, "create spk 3 1 2 48000 1 2 48000", "create"), "create spk ok");
        ASSERT_EQ(ask(*host, "create asr 0 3 6 16000 1 1 16000", "create"), "create asr ok");
        const std::string files = root_.at(tag + "_in") + " " + root_.at(tag + "_out") + " " + root_.at(tag + "_ref") +
                                  " " + root_.at(tag + "_aec");
        ASSERT_EQ(ask(*host, "capture 0 " + files, "capture"), "capture 0");
        host->writeLine("run spk " + spk + " " + root_.at("/spk_out.raw") + " 480 asr " + asr + " " + root_.at(tag + ".raw") +
                        " 160");
        std::vector<std::string> reported;
        std::string line;
        while (host->readLine(line, std::chrono::milliseconds(20000)) && line.compare(0, 4, "ran ") != 0)
            if (line.compare(0, 8, "event 3 ") == 0) reported.push_back(line);
        ASSERT_EQ(line, "ran 62");
        const size_t refBytes = size_t{kFrames} * 3 * kRefChannels * 2;
        EXPECT_TRUE(port::testing::eventually([&] { return slurp(root_.at(tag + "_ref")).size() == refBytes; }));
        host->closeInput();
        ASSERT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);

        const std::vector<int32_t> mic = samples<int32_t>(root_.at(tag + "_in"));
        const std::vector<int16_t> ref = samples<int16_t>(root_.at(tag + "_ref"));
        const std::vector<int16_t> served = samples<int16_t>(root_.at(tag + ".raw"));
        ASSERT_EQ(mic.size(), size_t{kFrames} * kChannels);
        ASSERT_EQ(served.size(), size_t{kFrames});
        std::unique_ptr<voxdsp::AudioFrontEndBase> afe = freshFrontEnd();
        ASSERT_TRUE(afe);
        EXPECT_EQ(afe->getNumBeams(), c.beams ? 6 : 1);
        voxdsp::Frame<float> in(kChannels, kPeriod), reference(kRefChannels, kRefPeriod), aec(4, kPeriod);
        voxdsp::Frame<int16_t> out(1, kPeriod);
        const float q31 = std::ldexp(1.0f, -31), q15 = std::ldexp(1.0f, -15);
        double energy = 0.0;
        std::vector<int32_t> beams;
        for (int p = 0; p < kFrames / kPeriod; ++p) {
            for (int j = 0; j < kPeriod; ++j)
                for (int ch = 0; ch < kChannels; ++ch)
                    in.at(ch, j) = static_cast<float>(mic[(static_cast<size_t>(p) * kPeriod + j) * kChannels + ch]) * q31;
            for (int j = 0; j < kRefPeriod; ++j)
                for (int ch = 0; ch < kRefChannels; ++ch)
                    reference.at(ch, j) = ref[(static_cast<size_t>(p) * kRefPeriod + j) * kRefChannels + ch] * q15;
            afe->processASRToPCM16(in, reference, out, aec, 1);
            beams.push_back(afe->getReportedBeamIndex());
            for (int j = 0; j < kPeriod; ++j) {
                const int16_t got = served[static_cast<size_t>(p) * kPeriod + j];
                ASSERT_EQ(got, out.at(0, j)) << "period " << p << " sample " << j;
                energy += static_cast<double>(got) * got;
            }
        }
        EXPECT_GT(energy / kFrames, 100.0);  // the front end let speech through, not silence
        EXPECT_EQ(reported, beamEvents(beams));
        EXPECT_FALSE(reported.empty());  // the look at the 61st batch found a beam
        EXPECT_EQ(log().find("stays silent"), std::string::npos);
    }
}

// The stand-alone leveller as a host drives it: nothing to create before the
// modules file is loaded; bypassed, it only delays the sox tone by its
// look-ahead (numpy compares bit for bit); active, it takes the volume and
// reports its state as compact JSON (jq).
TEST_F(AspHostTest, StandAloneLevellerThroughTheHost) {
    const std::string modules = slurp(std::string(VOXDSP_ASP_FIXTURES) + "/StandAloneAAModules.cfg");
    const std::string modulesPath = "/vendor/etc/audio-algorithms/StandAloneAAModules.cfg";
    root_.writeFile(modulesPath, replaced(modules, "\"AVL\" : \"Music AVL\"", "\"AVL\" : \"Passing AVL\""));
    const std::string in = root_.at("/tone.f32"), out = root_.at("/levelled.f32");
    auto sox = runProgram("/usr/bin/sox", {"-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", in,
                                           "synth", "0.5", "sine", "440", "sine", "1000", "gain", "-6"},
                          "", true);
    ASSERT_EQ(sox.code, 0) << sox.output;
    auto host = start();
    EXPECT_EQ(ask(*host, "module create 2 48000 480", "module"), "module create 3");  // nothing loaded yet
    ASSERT_EQ(ask(*host, "module load", "module"), "module load 0");
    ASSERT_EQ(ask(*host, "module create 2 48000 480", "module"), "module create 0");
    EXPECT_EQ(ask(*host, "module run " + in + " " + out, "module"), "module ran 50");
    EXPECT_EQ(check({"delayed", in, out, "2"}), 0) << output_;
    EXPECT_EQ(ask(*host, "module destroy", "module"), "module destroy 0");

    root_.writeFile(modulesPath, modules);
    ASSERT_EQ(ask(*host, "module load", "module"), "module load 0");
    ASSERT_EQ(ask(*host, "module create 2 48000 480", "module"), "module create 0");
    EXPECT_EQ(ask(*host, "module set 2 37000000", "module"), "module set 0");  // volume 55
    EXPECT_EQ(ask(*host, "module set 12 01", "module"), "module set 5");
    EXPECT_EQ(ask(*host, "module run " + in + " " + out, "module"), "module ran 50");
    const std::string state = ask(*host, "module get 8 1000", "module");
    ASSERT_EQ(state.substr(0, 13), "module get 0 ");
    std::string text;
    for (size_t i = 13; i + 1 < state.size(); i += 2) {
        const char c = static_cast<char>(std::stoi(state.substr(i, 2), nullptr, 16));
        if (c == 0) break;
        text += c;
    }
    const auto jq = runProgram("/usr/bin/jq", {"-e", ".VolIndex == 20 and (.Enabled | type) == \"boolean\""}, text, true);
    EXPECT_EQ(jq.code, 0) << text << jq.output;
    EXPECT_EQ(ask(*host, "module reset", "module"), "module reset 0");
    EXPECT_EQ(ask(*host, "module destroy", "module"), "module destroy 0");
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);
    const std::string lines = log();
    for (const char *trace : {"SetParam AA Module", "GetParam AA Module", "Reset AA Module", "Destroying AA Module"})
        EXPECT_NE(lines.find(trace), std::string::npos) << trace;
}

// A 1 kHz tone played at 44.1 kHz on the A2DP pipeline reaches the ASR
// pipeline's reference at 48 kHz through the resampler: the captured
// reference against scipy's resample_poly(x, 160, 147) (level within 0.1 dB,
// same frequency, everything else 50 dB down, welch).
TEST_F(AspHostTest, A2dpToneIsResampledIntoTheReference) {
    configure(false, true);
    const std::string tone = root_.at("/tone.raw"), asr = root_.at("/asr.raw");
    auto sox = runProgram("/usr/bin/sox", {"-n", "-r", "44100", "-c", "2", "-e", "signed", "-b", "16", tone, "synth", "2",
                                           "sine", "1000", "gain", "-6"},
                          "", true);
    ASSERT_EQ(sox.code, 0) << sox.output;
    ASSERT_EQ(check({"make-loopback", root_.at("/unused.raw"), asr, "0", "32000"}), 0) << output_;
    property_set("ro.build.tags", "test-keys");
    auto host = start();
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    ASSERT_EQ(ask(*host, "create a2dp 4 1 2 44100 1 2 44100", "create"), "create a2dp ok");
    ASSERT_EQ(ask(*host, "create asr 0 3 6 16000 1 1 16000", "create"), "create asr ok");
    ASSERT_EQ(ask(*host, "capture 0 " + root_.at("/c_in") + " " + root_.at("/c_out") + " " + root_.at("/c_ref") + " " +
                             root_.at("/c_aec"),
                  "capture"),
              "capture 0");
    EXPECT_EQ(ask(*host, "run a2dp " + tone + " " + root_.at("/a2dp_out.raw") + " 441 asr " + asr + " " +
                             root_.at("/asr_out.raw") + " 160",
                  "ran"),
              "ran 200");
    EXPECT_TRUE(port::testing::eventually([&] { return slurp(root_.at("/c_ref")).size() == 200u * 480 * 2 * 2; }));
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);
    auto result = runProgram("/usr/bin/python3", {VOXDSP_RESAMPLE_CHECK, tone, root_.at("/c_ref")}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
}

// The stereo balance as the host sets it (command 39): the effective
// balance is the reply, and the front end's mono generator plays the
// attenuated side that much quieter (numpy measures each side of a sox tone).
TEST_F(AspHostTest, BalanceReachesTheSpeakerThroughTheFrontEnd) {
    configure(false, false);
    std::string afeCfg = slurp(std::string(VOXDSP_E2E_FIXTURES) + "/AFE.cfg");
    afeCfg = replaced(afeCfg, "\"Path Definition\" : {",
                      "\"Path Definition\" : { \"Playback\" : { \"Algorithms\" : { \"MonoGen\" : \"Mono\" } },");
    afeCfg = replaced(afeCfg, "\"Algorithm Definition\" : {", "\"Algorithm Definition\" : { \"Mono\" : { },");
    root_.writeFile("/vendor/etc/audio-algorithms/AFE.cfg", afeCfg);
    const std::string tone = root_.at("/tone.wav");  // the host reads the WAV file's data chunk
    auto sox = runProgram("/usr/bin/sox", {"-n", "-r", "48000", "-c", "2", "-e", "signed", "-b", "16", tone, "synth", "1",
                                           "sine", "1000", "gain", "-6"},
                          "", true);
    ASSERT_EQ(sox.code, 0) << sox.output;
    auto host = start();
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    ASSERT_EQ(ask(*host, "create spk 3 1 2 48000 1 2 48000", "create"), "create spk ok");
    struct Case {
        const char *requested, *effective;  // little-endian words
        const char *leftDb, *rightDb;
    } cases[] = {
        {"32000000", "32000000", "-4.014", "0"},   // 50: the left side down
        {"9cfeffff", "9cffffff", "0", "-200"},     // -356 is -100: the right side silent
        {"b5ffffff", "b5ffffff", "0", "-12.04"},   // -75
        {"00000000", "00000000", "0", "0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ask(*host, std::string("command 39 ") + c.requested + " 4", "command"),
                  std::string("command 39 0 ") + c.effective);
        const std::string out = root_.at(std::string("/balance_") + c.requested + ".raw");
        EXPECT_EQ(ask(*host, "run spk " + tone + " " + out + " 480", "ran"), "ran 100");
        EXPECT_EQ(check({"gains", tone, out, c.leftDb, c.rightDb}), 0) << c.requested << ": " << output_;
    }
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);
    EXPECT_EQ(log().find("MONO GEN MIXER"), std::string::npos);  // the block was there, every side valid
}

// Calibration files as the device keeps them: two good gains, a unity one
// and a broken file (the default gain stands in); the captured microphones
// are the input scaled as numpy computes it.
TEST_F(AspHostTest, CalibrationFilesScaleTheCapturedMicrophones) {
    configure(false, true);
    root_.writeFile("/persist/mic_cal_0", "16384\n");
    root_.writeFile("/persist/mic_cal_1", "20000\n");
    root_.writeFile("/persist/mic_cal_2", "8192");
    root_.writeFile("/persist/mic_cal_3", "loud\n");
    const std::string spk = root_.at("/spk.raw"), asr = root_.at("/asr.raw");
    ASSERT_EQ(check({"make-loopback", spk, asr, "0", "1600"}), 0) << output_;
    property_set("ro.build.tags", "test-keys");
    auto host = start();
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    ASSERT_EQ(ask(*host, "create asr 0 3 6 16000 1 1 16000", "create"), "create asr ok");
    ASSERT_EQ(ask(*host, "capture 0 " + root_.at("/c_in") + " " + root_.at("/c_out") + " " + root_.at("/c_ref") + " " +
                             root_.at("/c_aec"),
                  "capture"),
              "capture 0");
    EXPECT_EQ(ask(*host, "run asr " + asr + " " + root_.at("/asr_out.raw") + " 160", "ran"), "ran 10");
    EXPECT_TRUE(port::testing::eventually([&] { return slurp(root_.at("/c_in")).size() == 1600u * 6 * 4; }));
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);
    EXPECT_EQ(check({"calibrated", asr, root_.at("/c_in"), "16384", "20000", "8192", "16384"}), 0) << output_;
}

// What the open descriptors of process `pid` refer to ("socket:[n]", a
// path, ...), one entry each.
std::multiset<std::string> descriptorTargets(pid_t pid) {
    std::multiset<std::string> targets;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code gone;  // closed while being listed
        const auto target = std::filesystem::read_symlink(entry.path(), gone);
        if (!gone) targets.insert(target.string());
    }
    return targets;
}

// The descriptors a capture could have left open in the host: a file the
// capture server handed over (named with one of `prefixes`) or a socket not open
// before it (its connection to the server). The host's other descriptors
// come and go as its own parts please, so a count of them all is no measure.
std::string captureLeftovers(pid_t pid, const std::multiset<std::string> &before,
                             const std::vector<std::string> &prefixes) {
    std::string left;
    for (const std::string &target : descriptorTargets(pid)) {
        const bool captureFile = std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string &prefix) {
            return target.compare(0, prefix.size(), prefix) == 0;
        });
        const bool newSocket = target.compare(0, 7, "socket:") == 0 && before.count(target) == 0;
        if (captureFile || newSocket) left += target + " ";
    }
    return left;
}

// External capture: "MZSP_DFD_START_CAPTURE" over the bus fetches four
// descriptors from the capture server; the ASR streams land in the server's
// files (the output equal to what the host got, cmp). A server that hands
// over only two descriptors, or none and hangs up, leaves the service
// running with no descriptor leaked.
TEST_F(AspHostTest, DfdCaptureThroughTheCaptureServer) {
    configure(false, true);
    const std::string spk = root_.at("/spk.raw"), asr = root_.at("/asr.raw");
    ASSERT_EQ(check({"make-loopback", spk, asr, "0", "1600"}), 0) << output_;
    property_set("ro.build.tags", "test-keys");
    root_.makeDir("/data/dfd");
    const std::string socketPath = root_.at("/data/dfd/domain_server");
    auto serve = [&](int count, const std::string &tag) {
        unlink(socketPath.c_str());
        std::vector<std::string> argv{"/usr/bin/python3", VOXDSP_DFD_SERVER, socketPath, std::to_string(count)};
        for (const char *stream : {"in", "out", "ref", "aec"}) argv.push_back(root_.at("/" + tag + "_" + stream));
        auto server = std::make_unique<Process>(argv);
        EXPECT_EQ(server->waitLine("ready"), "ready");
        return server;
    };
    auto startCapture = [] {
        return runProgram("/usr/bin/busctl", {"--system", "call", "com.zephan.mzsp", "/default", "com.zephan.mzsp",
                                              "setMZSP_DFD_START_CAPTUREInt", "i", "0"})
            .output;
    };
    auto host = start();
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    ASSERT_EQ(ask(*host, "create spk 3 1 2 48000 1 2 48000", "create"), "create spk ok");
    ASSERT_EQ(ask(*host, "create asr 0 3 6 16000 1 1 16000", "create"), "create asr ok");
    const auto before = descriptorTargets(host->pid());
    const auto leftovers = [&] { return captureLeftovers(host->pid(), before, {root_.at("/dfd_"), root_.at("/short")}); };

    auto server = serve(4, "dfd");
    EXPECT_EQ(startCapture(), "u 0\n");
    server->wait(std::chrono::milliseconds(5000));
    EXPECT_EQ(ask(*host, "run spk " + spk + " " + root_.at("/spk_out.raw") + " 480 asr " + asr + " " +
                             root_.at("/asr_out.raw") + " 160",
                  "ran"),
              "ran 10");
    EXPECT_TRUE(port::testing::eventually([&] { return slurp(root_.at("/dfd_in")).size() == 1600u * 6 * 4; }));
    EXPECT_TRUE(port::testing::eventually([&] { return slurp(root_.at("/dfd_out")).size() == 1600u * 2; }));
    EXPECT_EQ(runProgram("/usr/bin/cmp", {root_.at("/asr_out.raw"), root_.at("/dfd_out")}).code, 0);
    EXPECT_EQ(check({"calibrated", asr, root_.at("/dfd_in")}), 0) << output_;
    EXPECT_EQ(slurp(root_.at("/dfd_ref")), slurp(spk).substr(0, 1600 * 3 * 4));
    EXPECT_EQ(ask(*host, "command 59 00000000 0", "command"), "command 59 0 ");  // capture stopped, descriptors closed
    // The storage's worker closes them.
    EXPECT_TRUE(port::testing::eventually([&] { return leftovers().empty(); })) << leftovers();

    for (int count : {2, 0}) {
        server = serve(count, "short" + std::to_string(count));
        const std::string answer = startCapture();
        EXPECT_EQ(answer.compare(0, 2, "u "), 0) << count << ": " << answer;
        server->wait(std::chrono::milliseconds(5000));
        EXPECT_EQ(ask(*host, "command 59 00000000 0", "command").substr(0, 10), "command 59") << count;
        EXPECT_TRUE(port::testing::eventually([&] { return leftovers().empty(); })) << count << ": " << leftovers();
    }
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);
}

bool allZero(const std::string &bytes) { return bytes.find_first_not_of('\0') == std::string::npos; }

// Reference states as the host meets them: with no speaker running the
// capture records a silent reference; a loopback that is not the speaker's
// stream finds no match and the reference stays silent; the host's own sync
// status reaches the pipeline, a null pipeline is refused.
TEST_F(AspHostTest, ReferenceStatesSeenFromTheHost) {
    configure(false, true);
    const std::string spk = root_.at("/spk.raw"), asr = root_.at("/asr.raw"), foreign = root_.at("/other.raw");
    ASSERT_EQ(check({"make-loopback", spk, asr, "0", "1600"}), 0) << output_;
    ASSERT_EQ(check({"make-scene", foreign, root_.at("/unused.raw"), "1600"}), 0) << output_;
    property_set("ro.build.tags", "test-keys");
    auto host = start();
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    ASSERT_EQ(ask(*host, "create asr 0 3 6 16000 1 1 16000", "create"), "create asr ok");
    const size_t refBytes = 1600u * 3 * 2 * 2;
    auto captureTo = [&](const std::string &tag) {
        return ask(*host, "capture 0 " + root_.at("/" + tag + "_in") + " " + root_.at("/" + tag + "_out") + " " +
                              root_.at("/" + tag + "_ref") + " " + root_.at("/" + tag + "_aec"),
                   "capture");
    };
    ASSERT_EQ(captureTo("alone"), "capture 0");
    EXPECT_EQ(ask(*host, "run asr " + asr + " " + root_.at("/asr_out.raw") + " 160", "ran"), "ran 10");
    EXPECT_TRUE(port::testing::eventually([&] { return slurp(root_.at("/alone_ref")).size() == refBytes; }));
    EXPECT_TRUE(allZero(slurp(root_.at("/alone_ref"))));

    ASSERT_EQ(ask(*host, "create spk 3 1 2 48000 1 2 48000", "create"), "create spk ok");
    ASSERT_EQ(captureTo("foreign"), "capture 0");
    EXPECT_EQ(ask(*host, "run spk " + foreign + " " + root_.at("/spk_out.raw") + " 480 asr " + asr + " " +
                             root_.at("/asr_out.raw") + " 160",
                  "ran"),
              "ran 10");
    EXPECT_TRUE(port::testing::eventually([&] { return slurp(root_.at("/foreign_ref")).size() == refBytes; }));
    EXPECT_TRUE(allZero(slurp(root_.at("/foreign_ref"))));

    EXPECT_EQ(ask(*host, "sync asr 2", "sync"), "sync 0");
    EXPECT_EQ(ask(*host, "sync nothing 2", "sync"), "sync -22");
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);
    const std::string lines = log();
    EXPECT_NE(lines.find("No match found"), std::string::npos);
    EXPECT_EQ(lines.find("Synchronized."), std::string::npos);
}

TEST_F(AspHostTest, CommandsAndBadCalls) {
    configure(false, false);
    auto host = start();
    EXPECT_EQ(ask(*host, "create asr 0 3 6 16000 1 1 16000", "create"), "create asr null");  // before init
    EXPECT_EQ(ask(*host, "command 5 05000000 0", "command"), "command 5 -1 ");
    // Before init processing answers -1; callbacks work before init, so a
    // null or unregistered one is refused already.
    EXPECT_EQ(ask(*host, "nulls", "nulls"), "nulls -1 -1 -22 -1 -22 -22 -22 -22");
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    EXPECT_EQ(ask(*host, "nulls", "nulls"), "nulls -22 -22 -22 -22 -22 -22 -22 -22");
    EXPECT_EQ(ask(*host, "init", "init"), "init 0");  // a second init does nothing
    EXPECT_EQ(ask(*host, "create mic 2 3 6 16000 1 1 16000", "create"), "create mic null");
    EXPECT_EQ(ask(*host, "create bad 22 3 6 16000 1 1 16000", "create"), "create bad null");
    ASSERT_EQ(ask(*host, "create asr 0 3 6 16000 1 1 16000", "create"), "create asr ok");
    EXPECT_EQ(ask(*host, "create again 0 3 6 16000 1 1 16000", "create"), "create again null");
    // A period one frame short of the pipeline's.
    const std::string asr = root_.at("/asr.raw");
    ASSERT_EQ(check({"make-loopback", root_.at("/spk.raw"), asr, "0", "1600"}), 0) << output_;
    EXPECT_EQ(ask(*host, "run asr " + asr + " " + root_.at("/short.raw") + " 159", "process"), "process asr -22");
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
    const std::string lines = log();
    EXPECT_NE(lines.find("config is already loaded."), std::string::npos);
    EXPECT_NE(lines.find("Pipeline type 2 is not supported"), std::string::npos);
    EXPECT_NE(lines.find("processExt() Null error"), std::string::npos);
}

}  // namespace

namespace {

// jq's answer over the metrics file the host wrote ("" before any line).
std::string metricsJq(TempRoot &root, const std::string &filter) {
    const std::string file = root.at("/data/metrics/tavira.jsonl");
    if (access(file.c_str(), F_OK) != 0) return "";
    return runProgram("/usr/bin/jq", {"-c", filter, file}, "", true).output;
}

// The value after `label` on the front end's own log line, as text.
std::string loggedValue(const std::string &log, const std::string &label) {
    const size_t at = log.rfind(label);
    if (at == std::string::npos) return "";
    const size_t from = at + label.size();
    return log.substr(from, log.find_first_not_of("-0123456789", from) - from);
}

}  // namespace

// An ASR stream while the front end's utterance diagnostics run (started by
// the arbitration request); the stream's end (command 14) sends the record
// the front end fills to the metrics: the values it logs, the music state
// the host set, the beam slots it kept.
TEST_F(AspHostTest, AsrStreamEndReportsTheFrontEndsDiagnostics) {
    configure(false, true);
    const std::string spk = root_.at("/spk.raw");
    const std::string asr = root_.at("/asr.raw");
    ASSERT_EQ(check({"make-scene", spk, asr, "1600"}), 0) << output_;
    auto host = start();
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    ASSERT_EQ(ask(*host, "create spk 3 1 2 48000 1 2 48000", "create"), "create spk ok");
    ASSERT_EQ(ask(*host, "create asr 0 3 6 16000 1 1 16000", "create"), "create asr ok");
    EXPECT_EQ(ask(*host, "command 13 01000000 0", "command"), "command 13 0 ");  // music playing
    EXPECT_EQ(ask(*host, "command 23 00010000 256", "command").substr(0, 13), "command 23 0 ");
    EXPECT_EQ(ask(*host, "run spk " + spk + " " + root_.at("/spk_out.raw") + " 480 asr " + asr + " " +
                             root_.at("/asr_out.raw") + " 160",
                  "ran"),
              "ran 10");
    EXPECT_EQ(metricsJq(root_, "select(.schema==\"wq8a/2/11330400\")"), "");  // nothing before the stream ends
    EXPECT_EQ(ask(*host, "command 14 00000000 0", "command"), "command 14 0 ");
    EXPECT_EQ(ask(*host, "command 14 000000 0", "command"), "command 14 -22 ");  // not a word: no second record
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);
    const std::string lines = log();
    ASSERT_NE(lines.find("Getting AFEDiag Data"), std::string::npos) << lines;

    EXPECT_EQ(metricsJq(root_, "select(.schema==\"wq8a/2/11330400\") | [.group, (.predefined|map(.code)|length)]"),
              "[\"383rc1de\",14]\n");
    const std::string values = metricsJq(
        root_, "select(.schema==\"wq8a/2/11330400\") | .datapoints|map({(.name): .value})|add");
    struct Logged {
        const char *label;
        const char *datapoint;
    } logged[] = {{"SNR at WW: ", "AFEDiagSNRatWW"},
                  {"Speaker volume: ", "AFEDiagSpeakerVolume"},
                  {"Beam change count: ", "AFEDiagBeamChangeCount"},
                  {"AEC Divergence count : ", "AFEDiagAECDivergenceCount"},
                  {"Average ERLE: ", "AFEDiagAverageERLE"}};
    for (const Logged &l : logged) {
        const std::string value = loggedValue(lines, l.label);
        ASSERT_FALSE(value.empty()) << l.label;
        const std::string expected =
            value == "-1000" ? "" : std::string("\"") + l.datapoint + "\":" + value;  // -1000: left out
        if (expected.empty())
            EXPECT_EQ(values.find(std::string("\"") + l.datapoint + "\""), std::string::npos) << values;
        else
            EXPECT_NE(values.find(expected), std::string::npos) << expected << " in " << values;
    }
    EXPECT_NE(values.find("\"AFEDiagMusicState\":true"), std::string::npos) << values;
    EXPECT_NE(values.find("\"AFEDiagTTSState\":false"), std::string::npos) << values;
    // The one beam slot the front end kept, as it logged it.
    const std::string beam = loggedValue(lines, "Selected Beam Number: ");
    const std::string residency = loggedValue(lines, " Residency: ");
    ASSERT_FALSE(beam.empty()) << lines;
    EXPECT_NE(values.find("\"AFEDiagSelectedBeamNumber\":\"" + beam + " \",\"AFEDiagSelectedBeamResidencyinFrames\":\"" +
                          residency + " \""),
              std::string::npos)
        << values;
}

// Calls: the voice pipeline's life switches the front end into VoIP mode,
// the speaker plays the far end loud (a square wave at -1 dBFS, every sample
// above -6 dBFS), and destroying the voice pipeline reports the call as the
// front end measured it; values without a measurement (-200 dB) are left
// out. Only the first call after start is the "first call".
TEST_F(AspHostTest, VoicePipelineEndReportsTheCall) {
    configure(false, false);
    const std::string far = root_.at("/far.raw");
    auto sox = runProgram("/usr/bin/sox", {"-n", "-r", "48000", "-c", "2", "-e", "signed", "-b", "16", far, "synth",
                                           "2.5", "square", "440", "gain", "-1"},
                          "", true);
    ASSERT_EQ(sox.code, 0) << sox.output;
    const std::string calls = "select(.schema==\"sz2s/2/07330400\") | "
                              "[.group, (.predefined|length), (.datapoints|map({(.name): .value})|add)]";
    auto host = start();
    ASSERT_EQ(ask(*host, "init", "init"), "init 0");
    ASSERT_EQ(ask(*host, "create spk 3 1 2 48000 1 2 48000", "create"), "create spk ok");
    std::string reported;  // one line per call
    for (const char *first : {"true", "false"}) {
        ASSERT_EQ(ask(*host, "create voice 1 3 4 16000 1 1 16000", "create"), "create voice ok");
        EXPECT_EQ(ask(*host, "run spk " + far + " " + root_.at("/far_out.raw") + " 480", "ran"), "ran 250");
        EXPECT_EQ(metricsJq(root_, calls), reported) << "before the call ends";
        EXPECT_EQ(ask(*host, "destroy voice", "destroy"), "destroy 0");
        reported += "[\"383rc1de\",14,{\"AFEVoIPDiagVol\":0,\"AFEVoIPDiagVolDuration\":0,"
                    "\"AFEVoIPDiagMicAboveN6dBFsPercent\":0,\"AFEVoIPDiagNESTDuration\":0,\"AFEVoIPDiagCallDuration\":0,"
                    "\"AFEVoIPDiagGroupCall\":0,\"AFEVoIPDiagFirstCall\":" +
                    std::string(first) + ",\"AFEVoIPDiagRefAboveN6dBFsPercent\":100000}]\n";
        EXPECT_EQ(metricsJq(root_, calls), reported);
    }
    host->closeInput();
    EXPECT_EQ(host->wait(std::chrono::milliseconds(10000)), 0);
    const std::string lines = log();
    EXPECT_NE(lines.find("VoIP Diagnostics: Getting Data (internal speaker playback)"), std::string::npos);
}

/* Mode "echo": the speech echo scene of audio/afe/tests/speech_echo_ref.py
 * (espeak-ng speech on both loudspeakers through room responses whose
 * direct path is 8 ms late, a near-end talker alone for the first second
 * and in double talk from 13 to 16 s, 24 s) through the device's "AFE.cfg"
 * (the shipped tuning, its bank's prototype from
 * device/filter_bank_prototype.py) in the device's 10 ms ASR frames with
 * processASR, and through Debian's speexdsp echo canceller
 * (speex_echo_cancellation, the same 10 ms frames, a filter of the same
 * span, one microphone and both references at 16 kHz), in one run. The
 * spans differ if both are given the configured 1024 samples: the
 * sub-band canceller keeps the integer part of "TailLen" over its 80-sample
 * hop (12 taps, 960 samples), speexdsp rounds a filter length up to whole
 * 160-sample frames (7, 1120 samples). So speexdsp gets the canceller's
 * 960 samples (6 frames), and the same run prints both at 1120 samples too
 * (a "TailLen" of 14 hops), with the check that speexdsp's output for 1024
 * is its output for 1120. Both outputs of microphone 0 are measured by
 * tests/speech_echo_check.py: ERLE over every far-end-only second.
 * Targets: the front end reaches 30 dB by 10 s and stays there after the
 * double talk, and its ERLE is at least speexdsp's at 9-10 s and over the
 * last 8 s; MISSED when not. */
#include "echo_mode.h"

#include <speex/speex_echo.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "array_scene.h"
#include "asr_mode.h"
#include "bench/report.h"
#include "voxdsp/audio_front_end.h"

namespace {

using arrayscene::kMics;
using arrayscene::kRate;
using arrayscene::kRefs;

constexpr int kHop = 80;  // the device's decimation rate
constexpr int kFrame = 2 * kHop, kRefFrame = 3 * kFrame;  // its ASR pipeline's 10 ms

constexpr int kTailLen = 1024;  // the device's "TailLen" at 16 kHz
// The canceller's filter: the whole hops of the tail.
constexpr int kFilterSpan = kTailLen / kHop * kHop;
// The longer span both reach exactly: 14 hops, 7 of speexdsp's frames, and
// speexdsp's own reading of 1024 samples.
constexpr int kLongerSpan = 14 * kHop;
static_assert(kFilterSpan % kFrame == 0 && kLongerSpan % kFrame == 0,
              "speexdsp rounds its filter up to whole frames: each span must be whole frames");
static_assert(kLongerSpan == (kTailLen + kFrame - 1) / kFrame * kFrame, "speexdsp's reading of the tail");
constexpr double kTargetDb = 30.0;
// speexdsp takes 16-bit samples: the scene's peaks stay below full scale.
constexpr float kPcmScale = 16384.0f;

bool writeBytes(const std::string &path, const void *data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

bool writeFloats(const std::string &path, const std::vector<float> &v) {
    return writeBytes(path, v.data(), v.size() * sizeof(float));
}

struct Scene {
    std::vector<float> mic, ref, ref16;
    size_t length = 0;  // samples per microphone
};

// Microphone 0 after processASR's echo canceller, every frame.
std::vector<float> runFrontEnd(const Scene &scene, const std::string &dir, int *configured) {
    std::unique_ptr<voxdsp::AudioFrontEndBase> afe(voxdsp::CreateAFE(nullptr));
    voxdsp::AfeConfiguration c = arrayscene::configuration();
    c.asrFrameLength = kFrame;
    c.processingLength = kHop;
    c.numSpeakers = 2;
    c.configDirectory = dir + "/";
    voxdsp::AfeConfigResult result;
    *configured = afe->configure(c, &result);
    voxdsp::Frame<float> m(kMics, kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame), out(1, kFrame);
    const size_t frames = scene.length / kFrame, refLength = scene.ref.size() / kRefs;
    std::vector<float> aec0(frames * kFrame);
    for (size_t f = 0; f < frames; ++f) {
        for (int ch = 0; ch < kMics; ++ch)
            memcpy(&m.at(ch, 0), &scene.mic[ch * scene.length + f * kFrame], sizeof(float) * kFrame);
        for (int ch = 0; ch < kRefs; ++ch)
            memcpy(&r.at(ch, 0), &scene.ref[ch * refLength + f * kRefFrame], sizeof(float) * kRefFrame);
        afe->processASR(m, r, out, aec);
        memcpy(&aec0[f * kFrame], &aec.at(0, 0), sizeof(float) * kFrame);
    }
    return aec0;
}

int16_t pcm(float x) {
    return static_cast<int16_t>(std::lround(std::max(-32768.0f, std::min(32767.0f, x * kPcmScale))));
}

// Microphone 0 after speexdsp's canceller with both references and a
// filter of `filterLength` samples.
std::vector<float> runSpeex(const Scene &scene, int filterLength) {
    SpeexEchoState *state = speex_echo_state_init_mc(kFrame, filterLength, 1, kRefs);
    int rate = kRate;
    speex_echo_ctl(state, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    const size_t frames = scene.length / kFrame, refLength = scene.ref16.size() / kRefs;
    std::vector<int16_t> near(kFrame), far(kFrame * kRefs), out(kFrame);
    std::vector<float> result(frames * kFrame);
    for (size_t f = 0; f < frames; ++f) {
        for (int j = 0; j < kFrame; ++j) {
            near[j] = pcm(scene.mic[f * kFrame + j]);
            for (int ch = 0; ch < kRefs; ++ch) far[j * kRefs + ch] = pcm(scene.ref16[ch * refLength + f * kFrame + j]);
        }
        speex_echo_cancellation(state, near.data(), far.data(), out.data());
        for (int j = 0; j < kFrame; ++j) result[f * kFrame + j] = static_cast<float>(out[j]) / kPcmScale;
    }
    speex_echo_state_destroy(state);
    return result;
}

// "NAME figure value" lines of the checker for the outputs `names`, by name
// then figure.
std::map<std::string, std::map<std::string, double>> measure(const std::string &dir, const std::string &names) {
    std::map<std::string, std::map<std::string, double>> figures;
    const std::string command = std::string(AFE_BENCH_PYTHON) + " " + AFE_BENCH_ECHO_CHECK + " " + dir + " " + names;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return figures;
    char name[64], figure[64];
    double value;
    while (fscanf(pipe, "%63s %63s %lf", name, figure, &value) == 3) figures[name][figure] = value;
    pclose(pipe);
    return figures;
}

// The end of the first far-end-only second from which every later one is
// at or above the target, or -1.
int convergedBy(const std::map<std::string, double> &figures) {
    int from = -1;
    for (int start = 2; start < 24; ++start) {
        const auto it = figures.find("erle_" + std::to_string(start) + "_" + std::to_string(start + 1));
        if (it == figures.end()) continue;
        if (it->second < kTargetDb) from = -1;
        else if (from < 0) from = start + 1;
    }
    return from;
}

double meanOf(const std::map<std::string, double> &figures, int first, int last) {
    double sum = 0.0;
    int count = 0;
    for (int start = first; start < last; ++start) {
        const auto it = figures.find("erle_" + std::to_string(start) + "_" + std::to_string(start + 1));
        if (it == figures.end()) continue;
        sum += it->second;
        ++count;
    }
    return count ? sum / count : 0.0;
}

// The run's scratch folder under $TMPDIR (else /tmp), removed however the
// run ends.
class ScratchFolder {
public:
    ScratchFolder() {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/afe_bench_echo_XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The same scene with both filters at kLongerSpan samples: the front end
// with that "TailLen", speexdsp with the configured 1024 samples (which it
// runs as kLongerSpan: checked against its output at kLongerSpan). Printed
// beside the row, no target.
bool printLongerSpan(const std::string &dir, const std::string &config, const Scene &scene) {
    const std::string from = "\"TailLen\" : " + std::to_string(kTailLen);
    const std::string to = "\"TailLen\" : " + std::to_string(kLongerSpan);
    const size_t at = config.find(from);
    if (at == std::string::npos) {
        fprintf(stderr, "no %s in the device's AFE.cfg\n", from.c_str());
        return false;
    }
    std::string longer = config;
    longer.replace(at, from.size(), to);
    std::ofstream(dir + "/AFE.cfg") << longer;
    int configured = 0;
    const std::vector<float> ours = runFrontEnd(scene, dir, &configured);
    std::ofstream(dir + "/AFE.cfg") << config;
    const std::vector<float> speex = runSpeex(scene, kTailLen);
    // The floor's span rests on this reading: a speexdsp that reads 1024
    // otherwise fails the benchmark.
    const bool sameFilter = afeReport().expect(speex == runSpeex(scene, kLongerSpan),
                                               "speexdsp's output for a filter of " + std::to_string(kTailLen) +
                                                   " samples is not its output for " + std::to_string(kLongerSpan));
    const std::vector<float> speexCut(speex.begin(), speex.begin() + static_cast<long>(ours.size()));
    if (configured != 1 || !writeFloats(dir + "/ours_longer.f32", ours) ||
        !writeFloats(dir + "/speexdsp_longer.f32", speexCut)) {
        fprintf(stderr, "the run with \"TailLen\" %d failed (configure %d)\n", kLongerSpan, configured);
        return false;
    }
    auto figures = measure(dir, "ours_longer speexdsp_longer");
    const auto &o = figures["ours_longer"], &p = figures["speexdsp_longer"];
    if (!o.count("erle_9_10") || !p.count("erle_9_10")) return false;
    printf("echo, both filters at %d samples (\"TailLen\" %d, %d taps; speexdsp given %d, its output %s its output "
           "at %d): ERLE 9-10 s ours %.2f dB, speexdsp %.2f dB; 16-24 s mean ours %.2f dB, speexdsp %.2f dB "
           "(no target)\n",
           kLongerSpan, kLongerSpan, kLongerSpan / kHop, kTailLen, sameFilter ? "equal to" : "NOT equal to",
           kLongerSpan, o.at("erle_9_10"), p.at("erle_9_10"), meanOf(o, 16, 24), meanOf(p, 16, 24));
    return true;
}

}  // namespace

int runEchoMode() {
    const ScratchFolder folder;
    if (folder.path().empty()) {
        perror("mkdtemp");
        return 1;
    }
    const std::string &dir = folder.path();
    const std::string scenes = std::string(AFE_BENCH_PYTHON) + " " + AFE_BENCH_ECHO_SCENE + " " + dir + " && " +
                               AFE_BENCH_PYTHON + " " + AFE_BENCH_DEVICE_DIR + "/filter_bank_prototype.py > " + dir +
                               "/asr_fb.txt";
    if (system(scenes.c_str()) != 0) {
        fprintf(stderr, "scene scripts failed: %s\n", scenes.c_str());
        return 1;
    }
    std::ifstream shipped(std::string(AFE_BENCH_DEVICE_DIR) + "/rootfs/vendor/etc/audio-algorithms/AFE.cfg");
    const std::string config((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
    std::ofstream(dir + "/AFE.cfg") << config;
    Scene scene;
    scene.mic = readFloats(dir + "/speech_mic.f32");
    scene.ref = readFloats(dir + "/speech_ref.f32");
    scene.ref16 = readFloats(dir + "/speech_ref16.f32");
    scene.length = scene.mic.size() / kMics;
    if (config.empty() || scene.length < static_cast<size_t>(kFrame) ||
        scene.ref.size() / kRefs < scene.length / kFrame * kRefFrame || scene.ref16.size() / kRefs < scene.length) {
        fprintf(stderr, "scene or configuration missing in %s\n", dir.c_str());
        return 1;
    }

    int configured = 0;
    const std::vector<float> ours = runFrontEnd(scene, dir, &configured);
    const std::vector<float> speex = runSpeex(scene, kFilterSpan);
    const std::vector<float> mic0(scene.mic.begin(), scene.mic.begin() + static_cast<long>(ours.size()));
    const std::vector<float> near = readFloats(dir + "/speech_near.f32");
    if (!writeFloats(dir + "/mic0.f32", mic0) || !writeFloats(dir + "/ours.f32", ours) ||
        !writeFloats(dir + "/speexdsp.f32", std::vector<float>(speex.begin(), speex.begin() + static_cast<long>(ours.size()))) ||
        !writeFloats(dir + "/near.f32", std::vector<float>(near.begin(), near.begin() + static_cast<long>(ours.size())))) {
        fprintf(stderr, "cannot write the outputs into %s\n", dir.c_str());
        return 1;
    }
    auto figures = measure(dir, "ours speexdsp");
    if (figures["ours"].empty() || figures["speexdsp"].empty()) {
        fprintf(stderr, "the checker measured nothing in %s\n", dir.c_str());
        return 1;
    }

    bench::Report &report = afeReport();
    printf("echo: configure %d, the device's AFE.cfg, speech far end 24 s, echo path 8 ms, double talk 13-16 s, "
           "microphone 0; both filters %d samples (\"TailLen\" %d: %d taps of %d; speexdsp %d frames of %d)\n",
           configured, kFilterSpan, kTailLen, kFilterSpan / kHop, kHop, kFilterSpan / kFrame, kFrame);
    report.expect(configured == 1, "the front end did not take the device's AFE.cfg (configure " +
                                       std::to_string(configured) + ")");
    printf("%-24s %10s %10s\n", "ERLE (dB)", "ours", "speexdsp");
    for (int start = 2; start < 24; ++start) {
        const std::string key = "erle_" + std::to_string(start) + "_" + std::to_string(start + 1);
        if (!figures["ours"].count(key)) continue;
        printf("%-24s %10.1f %10.1f\n", (std::to_string(start) + "-" + std::to_string(start + 1) + " s").c_str(),
               figures["ours"][key], figures["speexdsp"][key]);
    }
    printf("%-24s %10.1f %10.1f\n", "talker in double talk", figures["ours"]["talker_db"],
           figures["speexdsp"]["talker_db"]);
    const int oursBy = convergedBy(figures["ours"]), speexBy = convergedBy(figures["speexdsp"]);
    printf("at 30 dB from: ours %d s, speexdsp %d s (-1: never)\n", oursBy, speexBy);
    report.figure("echo: at 30 dB from", oursBy < 0 ? 1e9 : oursBy, "s", bench::atMost(10));
    const double oursEarly = figures["ours"]["erle_9_10"], speexEarly = figures["speexdsp"]["erle_9_10"];
    const double oursLate = meanOf(figures["ours"], 16, 24), speexLate = meanOf(figures["speexdsp"], 16, 24);
    report.figure("echo: ERLE 9-10 s", oursEarly, "dB", bench::atLeast(kTargetDb));
    report.compare("echo: ERLE 9-10 s (speexdsp as peer; ratio ours / peer)", oursEarly, speexEarly, "dB",
                   oursEarly / speexEarly, bench::atLeast(1.0));
    report.figure("echo: ERLE 16-24 s (mean)", oursLate, "dB", bench::atLeast(kTargetDb));
    report.compare("echo: ERLE 16-24 s, mean (speexdsp as peer; ratio ours / peer)", oursLate, speexLate, "dB",
                   oursLate / speexLate, bench::atLeast(1.0));
    report.expect(printLongerSpan(dir, config, scene), "the run with both filters at " + std::to_string(kLongerSpan) +
                                                           " samples failed");
    return report.exitCode();
}

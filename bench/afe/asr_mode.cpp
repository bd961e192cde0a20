/* Mode "asr": processASRToPCM16 on 60 s of the microphone path's scene (4
 * microphones at 16 kHz, 2 references at 48 kHz, 6 beams; the scene of
 * audio/afe/tests/mic_scene_ref.py, looped) with the fixture "AFE.cfg",
 * through AudioFrontEndBase only. Targets: at most 5 % of one core for the
 * whole path, p99 frame time at most 20 % of the 8 ms frame, no heap
 * allocation after the first second, the delay estimator's worker at most
 * 1 % of one core. Also prints the scene's ERLE and the published delay. */
#include "asr_mode.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "array_scene.h"
#include "bench/report.h"
#include "ujo_log.h"
#include "voxdsp/audio_front_end.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

}  // namespace

void *operator new(size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    void *p = malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }

void countAllocations(bool on) {
    if (on) g_allocations = 0;
    g_counting = on;
}
long allocationCount() { return g_allocations.load(); }

namespace {

constexpr int kFs = 16000, kMics = 4, kRefs = 2, kFrame = 128, kRefFrame = 3 * kFrame, kSeconds = 60;

double threadCpu() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// CPU seconds of every thread of this process but the calling one.
double otherThreadsCpu() {
    const long self = syscall(SYS_gettid);
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0.0;
    DIR *dir = opendir("/proc/self/task");
    if (!dir) return 0.0;
    while (dirent *entry = readdir(dir)) {
        const long tid = atol(entry->d_name);
        if (tid <= 0 || tid == self) continue;
        std::ifstream stat("/proc/self/task/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string skip;
        for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
        double user = 0, system = 0;
        fields >> user >> system;
        total += (user + system) / tick;
    }
    closedir(dir);
    return total;
}

bool writeText(const std::string &path, const std::string &text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

std::string coefficientText(const std::vector<float> &values) {
    std::string text;
    char line[48];
    for (float v : values) {
        snprintf(line, sizeof line, "%.9g,\n", static_cast<double>(v));
        text += line;
    }
    return text;
}

double power(const std::vector<float> &x, size_t from, size_t to) {
    double sum = 0.0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return to > from ? sum / static_cast<double>(to - from) : 0.0;
}

// A dense network for the room detector, 32 response samples of one
// speaker to 16 rectified units to the three positions: fixed weights, the
// samples standardised with mean 0 and scale 1.
std::string numberList(int count, double scale, double offset, int seed) {
    std::string values;
    for (int i = 0; i < count; ++i) {
        char v[32];
        snprintf(v, sizeof v, "%s%.6f", i ? "," : "", offset + scale * std::sin(0.7 * (i + seed)));
        values += v;
    }
    return values;
}

std::string roomNetwork() {
    return R"({"ModelName":"bench","InputSize":32,"OutputSize":3,"Width":32,"ScalingVector":[)" +
           numberList(32, 0.0, 1.0, 0) + R"(],"MeanVector":[)" + numberList(32, 0.0, 0.0, 0) +
           R"(],"LayerDefs":[{"InputSize":32,"OutputSize":16,"ActivationType":"Relu","Weights":[)" +
           numberList(512, 0.3, 0.0, 1) + R"(],"bias":[)" + numberList(16, 0.1, 0.0, 2) +
           R"(]},{"InputSize":16,"OutputSize":3,"ActivationType":"SoftMax","Weights":[)" +
           numberList(48, 0.5, 0.0, 3) + R"(],"bias":[)" + numberList(3, 0.1, 0.0, 4) + "]}]}";
}

// The room detector's keys; its residual-reference canceller's stages share
// the fixture's canceller keys.
#define BENCH_ROOM_STAGE_KEYS                                                                            \
    "\"TailLen\" : 256, \"stepSizeErrorScale\" : 1, \"RefSigEnThresh\" : 1e-6, \"Enable VSS\" : true, "     \
    "\"MaxStepSize\" : 0.5, \"stepSizeRednScale\" : 2, \"DivFactorThd\" : 1, \"RegFactorScale\" : 1e-4, "    \
    "\"stepSizeType\" : \"SS_DISABLED\""
const char kBenchRoom[] =
    "\"Room\" : { \"AutoRAD\" : { \"MicIndices\" : [0], \"SpkIndices\" : [0], \"ERLEThresholddB\" : 6, "
    "\"ImpulseRespSelLength\" : 32, \"ImpulseRespSelPreRoll\" : 4, \"ImpulseRespMaxPeakIdx\" : 0, "
    "\"DNNConfidenceTh\" : 0.7, \"DNNConfidenceThWall\" : 0.6, \"RoomDetLogEnable\" : false, "
    "\"RoomDetSmoothFactor\" : 0.9, \"RoomDetHysteresis\" : 0.1, \"RoomDetHistorySize\" : 8, "
    "\"DNN Config\" : \"rad_dnn.json\", \"ERLEComputeLowBand\" : 3, \"ERLEComputeHighBand\" : 60, "
    "\"AutoRAD RRC\" : { \"adaptBandLoHz\" : 100, \"adaptBandHiHz\" : 4000, \"RRC AEC Delay\" : 2, "
    "\"Enable Round Robin\" : false, \"SerialAEC\" : { \"NumAECs\" : 1, \"MicIndices\" : [0], "
    "\"AECConfigs\" : [ { \"RefIndices\" : [0, 1], \"Num Refs Per Input\" : 2, " BENCH_ROOM_STAGE_KEYS " } ] }, "
    "\"RRC AEC\" : { \"Num Refs Per Input\" : 1, " BENCH_ROOM_STAGE_KEYS " } } } },"
    "\"Decay\" : { \"noiseAdaptationFactor\" : 0.9, \"noiseCeiling\" : -20, \"noiseFloor\" : -90, "
    "\"diffThreshold\" : 6, \"accumThreshold\" : 3, \"framePeriod\" : 10, \"bufferPeriod\" : 5 },";

// The fixture with the level-difference tap detector on microphones 0 and 1,
// the low-power sound detector, room detection and the microphone decay
// detector added to its microphone path.
bool addDetectors(std::string *config, const std::string &dir) {
    const std::string modules = "\"FalseWWPrevention\" : \"False Wake\"";
    const std::string definitions = "\"Algorithm Definition\" : {";
    const std::string paths = "\"Path Definition\" : {";
    const size_t at = config->find(modules);
    if (at == std::string::npos || config->find(definitions) == std::string::npos ||
        config->find(paths) == std::string::npos)
        return false;
    config->insert(at + modules.size(), ", \"TapDetector\" : \"ILD Tap Detector\", \"TapFilterBank\" : \"Tap FB\", "
                                        "\"LowPowerModeSoundDetector\" : \"LPSD\", \"RAD\" : \"Room\"");
    config->insert(config->find(paths) + paths.size(), " \"Mic\" : { \"Algorithms\" : { \"MicDecayDetector\" : \"Decay\" } },");
    config->insert(config->find(definitions) + definitions.size(), kBenchRoom);
    config->insert(config->find(definitions) + definitions.size(), R"(
        "Tap FB" : { "FFT Len" : 128, "Decimation Rate" : 64, "FilterLen" : 128 },
        "ILD Tap Detector" : {
            "Frame Length" : 64, "Double Tap Window In Seconds" : 0.4, "Only In Alarm Mode" : false,
            "Button/Screen Press Lockout In Seconds" : 1.0, "Tap Hangover In Seconds" : 0.008,
            "Tap num lookback frames" : 2, "Tap AEC mode" : 0, "Tap mic variance window in seconds" : 0.1,
            "Tap mic variance threshold" : 0.5, "Tap detection version" : 1, "Tap use seperate notifcation" : false,
            "Tap coherence attack TC in seconds" : 0.05, "Tap Mic Indices" : [0, 1], "Coherence Mic Indices" : [0, 1],
            "Tap ILD Threshold In dB" : 10, "Tap Mic Power Threshold In dB" : -50, "Tap Smoothing Coefficient" : 0.5,
            "Tap Coherence Start Freq Hz" : 200, "Tap Coherence End Freq Hz" : 2000,
            "Tap Coherence Smoothing TC" : 0.01, "Tap Coherence Threshold" : 0.5,
            "Tap ILD Overall Threshold In dB" : 15, "Tap ILD EPS" : -100,
            "Tap HF Coherence Start Freq Hz" : 2000, "Tap HF Coherence End Freq Hz" : 6000,
            "Tap HF Coherence Threshold" : 0.3, "Tap Coherence Epsilon" : 1e-10, "Tap HF Coherence Epsilon" : 1e-10,
            "Tap Input Bandpass Filter" : { "Bypass" : false,
                "Coefficients" : [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0] } },
        "LPSD" : { "enable" : true, "Debug enable" : false, "Fast RMS smoothing constant" : 0.9,
            "Slow RMS smoothing constant" : 0.99, "Diff RMS smoothing constant" : 0.9, "Diff RMS smooth Threshold" : 1,
            "Fast Variance Threshold" : 1.0, "enable v2" : true, "shadow mode v2" : false,
            "Fast Variance Threshold v2" : 0.0001, "Slow Variance Threshold" : 1.0, "Hangover Time" : 0.5,
            "Diag Upload Frequency" : 0.5, "High Pass Filter" : { "External Config" : "peq.json" } },)");
    return writeText(dir + "/rad_dnn.json", roomNetwork()) &&
           writeText(dir + "/peq.json", R"({"Bypass":false,"NumBiquads":4,"Biquad Definitions":[)"
                                         R"({"FilterType":"HIGH_PASS","Fc":100,"Q":0.707,"GaindB":0}]})");
}

}  // namespace

std::vector<float> readFloats(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> v(bytes.size() / sizeof(float));
    if (!v.empty()) memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

int runAsrMode(bool withDetectors) {
    char folder[] = "/tmp/afe_bench_asr_XXXXXX";
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = folder;
    const std::string command = std::string(AFE_BENCH_PYTHON) + " " + AFE_BENCH_SCENE + " " + dir + " > /dev/null";
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "scene script failed: %s\n", command.c_str());
        return 1;
    }
    std::ifstream fixture(AFE_BENCH_FIXTURE);
    std::string config((std::istreambuf_iterator<char>(fixture)), std::istreambuf_iterator<char>());
    if (withDetectors && !addDetectors(&config, dir)) {
        fprintf(stderr, "cannot add the detectors to the fixture\n");
        return 1;
    }
    if (config.empty() || !writeText(dir + "/AFE.cfg", config) ||
        !writeText(dir + "/asr_fb.txt", coefficientText(readFloats(dir + "/scene_prototype.f32"))) ||
        !writeText(dir + "/fbf.txt", coefficientText(readFloats(dir + "/scene_fbf.f32")))) {
        fprintf(stderr, "cannot write the configuration into %s\n", dir.c_str());
        return 1;
    }
    const std::vector<float> mic = readFloats(dir + "/scene_mic.f32");
    const std::vector<float> ref = readFloats(dir + "/scene_ref.f32");
    const size_t micLength = mic.size() / kMics, refLength = ref.size() / kRefs;
    const size_t sceneFrames = micLength / kFrame;
    if (sceneFrames == 0 || refLength < sceneFrames * kRefFrame) {
        fprintf(stderr, "scene missing in %s\n", dir.c_str());
        return 1;
    }

    // The front end logs to standard error; its lines go to a file that is
    // read back for the published delay.
    const std::string logPath = dir + "/afe.log";
    // Information lines, among them the delay line's moves. The log reads
    // PORT_LOG_LEVEL once, at its first line (which a library may already
    // have written), so the level is set through the log itself.
    ujoLog_setLevel(2);
    fflush(stderr);
    const int savedErr = dup(2);
    if (!freopen(logPath.c_str(), "w", stderr)) return 1;

    std::unique_ptr<voxdsp::AudioFrontEndBase> afe(voxdsp::CreateAFE(nullptr));
    voxdsp::AfeConfiguration c = arrayscene::configuration();
    c.numSpeakers = 2;  // the fixture's two loudspeakers
    c.configDirectory = dir + "/";
    voxdsp::AfeConfigResult result;
    const int configured = afe->configure(c, &result);
    int32_t taps = 0, lowPowerChanges = 0;
    int32_t tapRecord[3] = {0, 0, 0};
    const int tapPresent =
        withDetectors ? afe->registerTapDetectionCallback([&taps](int32_t) { ++taps; }, tapRecord) : 0;
    const int lowPowerPresent =
        withDetectors ? afe->registerLPMSDCallback([&lowPowerChanges](int32_t) { ++lowPowerChanges; }, 0) : 0;
    int32_t roomModes = 0, roomMode = -1;
    const int roomPresent =
        withDetectors ? afe->registerRoomDetectionCallback([&roomModes](int32_t) { ++roomModes; }, &roomMode) : 0;

    voxdsp::Frame<float> m(kMics, kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame);
    voxdsp::Frame<int16_t> out(1, kFrame);
    const size_t frames = static_cast<size_t>(kSeconds) * kFs / kFrame;
    std::vector<double> frameTimes(frames);
    std::vector<float> mic0(sceneFrames * kFrame), aec0(sceneFrames * kFrame);
    const double workerStart = otherThreadsCpu();
    const double start = threadCpu();
    for (size_t f = 0; f < frames; ++f) {
        if (f == static_cast<size_t>(kFs / kFrame)) g_counting = true;  // after the first second
        const size_t s = f % sceneFrames;
        for (int ch = 0; ch < kMics; ++ch)
            memcpy(&m.at(ch, 0), &mic[ch * micLength + s * kFrame], sizeof(float) * kFrame);
        for (int ch = 0; ch < kRefs; ++ch)
            memcpy(&r.at(ch, 0), &ref[ch * refLength + s * kRefFrame], sizeof(float) * kRefFrame);
        const double t0 = threadCpu();
        afe->processASRToPCM16(m, r, out, aec, 0);
        frameTimes[f] = threadCpu() - t0;
        // On the device the estimator's worker takes each window (every 2 s
        // of audio) while the next frames arrive; a pause once per second of
        // audio gives it that time here.
        if ((f + 1) % (kFs / kFrame) == 0) {
            const timespec pause = {0, 20000000};
            nanosleep(&pause, nullptr);
        }
        if (f < sceneFrames) {
            memcpy(&mic0[s * kFrame], &m.at(0, 0), sizeof(float) * kFrame);
            memcpy(&aec0[s * kFrame], &aec.at(0, 0), sizeof(float) * kFrame);
        }
    }
    g_counting = false;
    const double total = threadCpu() - start;
    const double worker = otherThreadsCpu() - workerStart;
    afe.reset();
    fflush(stderr);
    dup2(savedErr, 2);
    close(savedErr);

    int delayMs = -1;
    std::ifstream log(logPath);
    for (std::string line; std::getline(log, line);) {
        const size_t at = line.find("RefDelay Set to = ");
        if (at != std::string::npos) delayMs = atoi(line.c_str() + at + strlen("RefDelay Set to = "));
    }
    std::sort(frameTimes.begin(), frameTimes.end());
    const double p99 = frameTimes[frames * 99 / 100];
    const double frameSeconds = static_cast<double>(kFrame) / kFs;
    const double gain = power(aec0, kFs / 5, kFs * 9 / 10) / power(mic0, kFs / 5, kFs * 9 / 10);
    const double erle = 10.0 * std::log10(power(mic0, 10 * kFs, 13 * kFs) * gain / power(aec0, 10 * kFs, 13 * kFs));

    printf("asr path: configure %d, %d s of a %zu s scene, 4 mics 16 kHz, 2 refs 48 kHz, 6 beams%s\n", configured,
           kSeconds, sceneFrames * kFrame / kFs,
           withDetectors ? ", tap, low-power sound, room and microphone decay detectors" : "");
    if (withDetectors)
        printf("detectors: tap %s (%d taps), low-power %s (%d state changes), room %s (%d new modes, last %d)\n",
               tapPresent ? "on" : "missing", taps, lowPowerPresent ? "on" : "missing", lowPowerChanges,
               roomPresent ? "on" : "missing", roomModes, roomMode);
    bench::Report &report = afeReport();
    report.expect(configured == 1, "the front end did not take the configuration (configure " +
                                       std::to_string(configured) + ")");
    if (withDetectors)
        report.expect(tapPresent && lowPowerPresent && roomPresent, "a detector is missing from the path");
    report.figure("asr path" + std::string(withDetectors ? " with detectors" : "") + ", share of one core",
                  100.0 * total / kSeconds, "%", bench::atMost(withDetectors ? 6 : 5));
    printf("p99 frame time: %.3f ms of %.0f ms\n", 1000.0 * p99, 1000.0 * frameSeconds);
    report.figure("asr p99 frame time, share of the frame", 100.0 * p99 / frameSeconds, "%", bench::atMost(20));
    report.figure("asr heap allocations after 1 s", g_allocations.load(), "", bench::atMost(0));
    report.figure("asr delay estimator worker, share of one core", 100.0 * worker / kSeconds, "%", bench::atMost(1));
    printf("%-36s %9.1f dB  (10-13 s, far end only)\n", "scene ERLE", erle);
    printf("%-36s %9d ms  (echo 20 ms late; the estimator reports 8 ms short)\n", "published reference delay", delayMs);
    std::string cleanup = "rm -rf " + dir;
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    return report.exitCode();
}

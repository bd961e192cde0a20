/* Mode "voice": a call of 60 s through the front end, frame by frame in
 * 8 ms frames, through AudioFrontEndBase only: processVoice with the
 * one-microphone call uplink (echo canceller, frequency masking suppressor,
 * noise reduction, comfort noise, full-band AGC, limiter) and the call
 * downlink through processSpeaker (reduced-rate loop with the full-band
 * noise reduction and AGC, EQ, attenuator, compensation filter, MBCL, output
 * trim). The configuration is the downlink test fixture with those blocks
 * named; the scene is made here: a speech-like far end at 48 kHz played and
 * heard through an echo path, a near-end talker taking turns with it, and
 * stationary plus babble-like noise at the microphone and on the far end's
 * line. Then the same call on a four-microphone array over Bluetooth audio,
 * through the FlexBF chain. Targets: uplink at most 3 % (one microphone) and
 * 5 % (the array), downlink at most 2 % of one core, no heap allocation
 * after the first second. */
#include "voice_mode.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "array_scene.h"
#include "asr_mode.h"
#include "bench/report.h"
#include "bank_prototype.h"
#include "voxdsp/audio_front_end.h"

namespace {

constexpr int kFs = 16000, kFrame = 128, kRate = 48000, kBlock = 384, kSeconds = 60;
constexpr int kPrototype = 1024, kFft = 256;
constexpr double kPi = 3.14159265358979323846;

double threadCpu() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

bool writeText(const std::string &path, const std::string &text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

// The call filter banks' prototype (Hamming-windowed sinc, unity through
// analysis and synthesis).
std::string prototypeText() { return afetest::bankPrototype(kFft, kPrototype); }

// A talker at `rate`: noise through a vowel-like resonance in syllables,
// talking during the seconds where `talking(t)` holds.
template <typename Talking>
std::vector<float> talker(size_t n, int rate, uint32_t seed, double pitchHz, Talking talking) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<float> x(n);
    double y1 = 0, y2 = 0;
    const double r = 0.97, w = 2.0 * kPi * 700.0 / rate;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double excitation = g(rng) * 0.3 + (std::fmod(t * pitchHz, 1.0) < 0.05 ? 3.0 : 0.0);
        const double y = excitation + 2.0 * r * std::cos(w) * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        const double syllable = 0.5 + 0.5 * std::sin(2.0 * kPi * 4.0 * t + seed);
        x[i] = talking(t) ? static_cast<float>(0.01 * y * syllable) : 0.0f;
    }
    return x;
}

// Stationary noise plus babble (six quiet talkers, always on).
std::vector<float> roomNoise(size_t n, int rate, uint32_t seed, float level) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, level);
    std::vector<float> x(n);
    for (float &v : x) v = g(rng);
    for (uint32_t k = 0; k < 6; ++k) {
        const std::vector<float> b = talker(n, rate, seed * 31 + k, 90.0 + 25.0 * k, [](double) { return true; });
        for (size_t i = 0; i < n; ++i) x[i] += 0.15f * b[i];
    }
    return x;
}

// Far end talks in the first 4 s of every 7 s, the near end in the last 4 s:
// 1 s of double talk per turn.
bool farTalking(double t) { return std::fmod(t, 7.0) < 4.0; }
bool nearTalking(double t) { return std::fmod(t, 7.0) >= 3.0; }

// The uplink's extra roles and their definitions, added to the fixture.
const char *kVoiceAlgorithms = R"(, "NoiseReductor" : "Recursive Magnitude Estimation NR",
            "ComfortNoiseGenerator" : "Random Filler CNG", "AGC" : "FB Automatic Gain Control", "VOIPTxLimiter" : "Voice Limiter")";
const char *kVoiceDefinitions = R"(
        "Recursive Magnitude Estimation NR" : { "bypass" : false, "numBands" : 128, "numChannels" : 1,
                        "filterWidth" : 2, "inputAdaptationFactor" : 0.7, "noiseAdaptationFactor" : 1.002,
                        "noiseIncMin" : 1e-7, "noiseAmpFactor" : 10, "gainExponent" : 1,
                        "peakAdaptationFactor" : 0.99, "noiseInputRatio" : 0, "initMag" : 1,
                        "noiseMagnPedestal" : 0, "ERLEthreshold" : 15.85 },
        "Random Filler CNG" : { "bypass" : false, "numBands" : 128, "numChannels" : 1, "noiseBias" : -6 },
        "Voice Limiter" : { "lim_bypassed" : false, "lim_inVol" : 0, "lim_thresh" : -12, "lim_release" : 50,
                        "lim_lookAhead" : 1 },)";
const char *kDownlinkAlgorithms = R"(, "EQ" : "VOIP Rx FIR", "RFRCompensationFilter" : "VOIP Rx Parametric IIR",
            "AdaptiveDLattenuator" : "Rx Attenuator", "RxFullbandNR" : "Rx Fullband NR", "RxFullbandAGC" : "Rx AGC",
            "MBCL" : "Rx MBCL", "OutputTrim" : "Rx Trim", "PreProcessGain" : "Rx Gain")";

bool insertAfter(std::string *text, const std::string &anchor, const std::string &what) {
    const size_t at = text->find(anchor);
    if (at == std::string::npos) return false;
    text->insert(at + anchor.size(), what);
    return true;
}

bool writeConfiguration(const std::string &dir) {
    std::ifstream fixture(AFE_BENCH_VOICE_FIXTURE);
    std::string config((std::istreambuf_iterator<char>(fixture)), std::istreambuf_iterator<char>());
    std::string agc;
    {
        // The downlink's AGC definition serves the uplink as well, on its send path.
        const size_t from = config.find("\"Rx AGC\" : {");
        const size_t to = config.find('}', from);
        if (from == std::string::npos || to == std::string::npos) return false;
        agc = config.substr(from, to + 1 - from);
        agc.replace(0, 8, "\"FB Automatic Gain Control\"");
        const size_t tx = agc.find("\"txPath\" : false");
        if (tx != std::string::npos) agc.replace(tx, 16, "\"txPath\" : true");
    }
    std::string taps;
    for (int i = 0; i < 64; ++i) taps += i == 3 ? "0.9,\n" : i == 9 ? "0.1,\n" : "0,\n";
    return insertAfter(&config, "\"ResidualEchoSuppressor\" : \"Frequency Masking RES\"", kVoiceAlgorithms) &&
           insertAfter(&config, "\"ResamplerCoeffs\" : \"Rx Resampler\"", kDownlinkAlgorithms) &&
           insertAfter(&config, "\"Algorithm Definition\" : {", std::string(kVoiceDefinitions) + "\n        " + agc + ",") &&
           writeText(dir + "/AFE.cfg", config) && writeText(dir + "/voice_fb.txt", prototypeText()) &&
           writeText(dir + "/rx_fir.txt", taps) &&
           writeText(dir + "/rx_peq.json", R"({"Bypass":false,"NumBiquads":2,"Biquad Definitions":[
               {"FilterType":"PEAK","Fc":1000,"Q":1,"GaindB":3},{"FilterType":"HIGH_PASS","Fc":120,"Q":0.707,"GaindB":0}]})") &&
           writeText(dir + "/rx_mbcl.json", R"({"Bypass":false,"PreFilterBypass":true,"inVol":0,"numBands":1,
               "FilterBank FC":[],"Full-band limiter":{"lim_inVol":0,"lim_thresh":-3,"lim_release":20},
               "Bands Definition":[{"lim_inVol":0,"lim_thresh":0,"lim_release":20}]})");
}

// The loudspeaker-to-microphone path at 16 kHz: a delay and a decaying tail.
std::vector<float> echoOf(const std::vector<float> &far) {
    std::mt19937 rng(7);
    std::normal_distribution<float> tap(0.0f, 1.0f);
    std::vector<float> h(240, 0.0f);
    for (size_t k = 40; k < h.size(); ++k) h[k] = 0.3f * tap(rng) * std::exp(-static_cast<float>(k - 40) / 40.0f);
    std::vector<float> y(far.size(), 0.0f);
    for (size_t i = 0; i < far.size(); ++i)
        for (size_t k = 0; k < h.size() && k <= i; ++k) y[i] += h[k] * far[i - k];
    return y;
}

// The microphone-array call of a device with four microphones at 16 kHz and
// two echo references at 48 kHz: calls over Bluetooth audio go through the
// FlexBF beam former's chain instead of the one-microphone uplink.
constexpr int kMics = 4, kRefs = 2;
const float kCallDownsampler[20] = {-1.353814f, -1.1684538f, -1.0913172f, -0.74153686f, 0.67048937f,
                                    0.85192829f, 0.96150148f, 0.0f,       0.03503995f,  0.48894411f,
                                    0.745224f,   0.50676358f, 0.010676595f, -0.29441375f, -0.62026364f,
                                    0.50676358f, 0.03503995f, 0.48894411f, 0.745224f,   0.0f};
constexpr int32_t kBluetoothDevice = 64;

std::string arrayConfiguration() {
    std::string coefficients;
    char item[32];
    for (int i = 0; i < 20; ++i) {
        snprintf(item, sizeof item, "%s%.9g", i ? ", " : "", static_cast<double>(kCallDownsampler[i]));
        coefficients += item;
    }
    return R"({
        "Hardware Definition" : { "Name" : "array call", "Num Mics" : 4, "Num Speakers" : 1 },
        "Global Definition" : { "Num Max Speakers" : 1, "Num Max Refs" : 2, "Num Internal Speakers" : 1,
            "Time to mute after unmute in ms - ASR" : 40, "Time to mute after unmute in ms - VOIP" : 40 },
        "Path Definition" : { "Voice" : { "Algorithms" : {
            "MicrophoneInputSelector" : "Voice Mic", "MicInVOIPDownsampler" : "Call Down",
            "RefInVOIPDownsampler" : "Call Down", "FilterBank" : "Voice FB", "MultiMicBtHdmi" : "Array" } } },
        "Algorithm Definition" : {
            "Voice Mic" : { "VoIP MicInputChannelIndex" : 0 },
            "Call Down" : { "Coefficients" : [ )" + coefficients + R"( ] },
            "Voice FB" : { "FFT Len" : 256, "Decimation Rate" : 128, "FilterLen" : 1024,
                           "AnaSynFilterCoefs" : "voice_fb.txt" },
            "Array" : { "Enable Gain Ramp" : true, "Enable FBAGC" : false, "NMics" : 4, "NRefs" : 1,
                        "Algorithm" : "FlexBeamFormer_4Mic_1Ref", "Mic Order" : [ 0, 1, 3, 2 ] } } })";
}

struct ArrayFigures {
    int configured = 0;
    double share = 0.0;  // of one core
    long allocations = 0;
    double sentDb = -300.0;
};

// The same call scene on the array: the talker reaches each microphone a
// sample later than the last, the echo and the room noise differ per
// microphone; the far end is both references.
ArrayFigures runArrayCall(const std::string &dir, const std::vector<float> &far48, const std::vector<float> &echo16,
                          const std::vector<float> &nearEnd) {
    ArrayFigures figures;
    if (!writeText(dir + "/array/AFE.cfg", arrayConfiguration()) ||
        !writeText(dir + "/array/voice_fb.txt", prototypeText()))
        return figures;
    const size_t n16 = echo16.size();
    std::vector<std::vector<float>> mics(kMics);
    for (int c = 0; c < kMics; ++c) {
        const std::vector<float> room = roomNoise(n16, kFs, 20 + c, 3e-4f);
        mics[c].assign(n16, 0.0f);
        for (size_t i = 0; i < n16; ++i) {
            const size_t late = static_cast<size_t>(c);
            mics[c][i] = (0.8f + 0.1f * c) * echo16[i] + (i >= late ? nearEnd[i - late] : 0.0f) + room[i];
        }
    }
    std::unique_ptr<voxdsp::AudioFrontEndBase> afe(voxdsp::CreateAFE(nullptr));
    voxdsp::AfeConfiguration c = arrayscene::configuration();
    c.configDirectory = dir + "/array/";
    voxdsp::AfeConfigResult result;
    figures.configured = afe->configure(c, &result);
    afe->setPlaybackDevices(kBluetoothDevice);
    afe->setInVOIPMode(1);

    voxdsp::Frame<float> m(kMics, kFrame), r(kRefs, kBlock), sent(1, kFrame);
    const size_t frames = n16 / kFrame;
    double spent = 0.0, sentPower = 0.0;
    for (size_t f = 0; f < frames; ++f) {
        if (f == static_cast<size_t>(kFs / kFrame)) countAllocations(true);  // after the first second
        for (int ch = 0; ch < kMics; ++ch)
            for (int j = 0; j < kFrame; ++j) m.at(ch, j) = mics[ch][f * kFrame + j];
        for (int ch = 0; ch < kRefs; ++ch)
            for (int j = 0; j < kBlock; ++j) r.at(ch, j) = far48[f * kBlock + j];
        const double t0 = threadCpu();
        afe->processVoice(m, r, sent, 0);
        spent += threadCpu() - t0;
        for (int j = 0; j < kFrame; ++j) sentPower += static_cast<double>(sent.at(0, j)) * sent.at(0, j);
    }
    countAllocations(false);
    figures.allocations = allocationCount();
    figures.share = 100.0 * spent / kSeconds;
    figures.sentDb = 10.0 * std::log10(sentPower / (frames * kFrame) + 1e-30);
    return figures;
}

}  // namespace

int runVoiceMode() {
    char folder[] = "/tmp/afe_bench_voice_XXXXXX";
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = folder;
    if (!writeConfiguration(dir)) {
        fprintf(stderr, "cannot write the configuration into %s\n", dir.c_str());
        return 1;
    }
    // The scene: 60 s at both rates.
    const size_t n16 = static_cast<size_t>(kSeconds) * kFs, n48 = static_cast<size_t>(kSeconds) * kRate;
    std::vector<float> far48 = talker(n48, kRate, 3, 120.0, farTalking);
    // The array's references: the far end without the line's noise, silent
    // between its turns (the beam former holds its output while they play).
    const std::vector<float> cleanFar48 = far48;
    const std::vector<float> line = roomNoise(n48, kRate, 4, 2e-4f);
    for (size_t i = 0; i < n48; ++i) far48[i] += line[i];
    std::vector<float> far16(n16);
    for (size_t i = 0; i < n16; ++i) far16[i] = far48[3 * i];
    std::vector<float> mic = echoOf(far16);
    const std::vector<float> nearEnd = talker(n16, kFs, 5, 200.0, nearTalking);
    const std::vector<float> room = roomNoise(n16, kFs, 6, 3e-4f);
    for (size_t i = 0; i < n16; ++i) mic[i] += nearEnd[i] + room[i];

    std::unique_ptr<voxdsp::AudioFrontEndBase> afe(voxdsp::CreateAFE(nullptr));
    voxdsp::AfeConfiguration c;
    c.asrFrameLength = kFrame;
    c.processingLength = 64;
    c.numMics = 1;
    c.numRefs = 1;
    c.numSpeakers = 2;
    c.playbackFrameLength = kBlock;
    c.playbackInChannels = 2;
    c.playbackOutChannels = 2;
    c.processingRate = kFs;
    c.micRate = kFs;
    c.refRate = kFs;
    c.speakerRate = kRate;
    c.configDirectory = dir + "/";
    c.configFileName = "AFE.cfg";
    voxdsp::AfeConfigResult result;
    const int configured = afe->configure(c, &result);
    afe->setSpeakerVolumeIndex(80);
    afe->setInVOIPMode(1);

    voxdsp::Frame<float> m(1, kFrame), r(1, kFrame), sent(1, kFrame);
    voxdsp::Frame<float> in(2, kBlock), out(2, kBlock), scratch(2, kBlock);
    const size_t frames = n16 / kFrame;
    double uplink = 0.0, downlink = 0.0, sentPower = 0.0, playedPower = 0.0;
    for (size_t f = 0; f < frames; ++f) {
        if (f == static_cast<size_t>(kFs / kFrame)) countAllocations(true);  // after the first second
        for (int j = 0; j < kBlock; ++j) in.at(0, j) = in.at(1, j) = far48[f * kBlock + j];
        double t0 = threadCpu();
        afe->processSpeaker(in, out, scratch);
        downlink += threadCpu() - t0;
        for (int j = 0; j < kFrame; ++j) {
            m.at(0, j) = mic[f * kFrame + j];
            r.at(0, j) = far16[f * kFrame + j];
        }
        t0 = threadCpu();
        afe->processVoice(m, r, sent, 0);
        uplink += threadCpu() - t0;
        for (int j = 0; j < kFrame; ++j) sentPower += static_cast<double>(sent.at(0, j)) * sent.at(0, j);
        for (int j = 0; j < kBlock; ++j) playedPower += static_cast<double>(out.at(0, j)) * out.at(0, j);
    }
    countAllocations(false);
    const long singleAllocations = allocationCount();
    afe.reset();
    const ArrayFigures array = mkdir((dir + "/array").c_str(), 0700) == 0 ? runArrayCall(dir, cleanFar48, echoOf(far16), nearEnd)
                                                                       : ArrayFigures{};

    bench::Report &report = afeReport();
    printf("voice call: configure %d, %d s, uplink 1 mic + 1 ref at 16 kHz, downlink 2 ch at 48 kHz, 8 ms frames\n",
           configured, kSeconds);
    report.expect(configured == 1, "the front end did not take the call's configuration (configure " +
                                       std::to_string(configured) + ")");
    report.figure("call uplink (processVoice), one mic, share of one core", 100.0 * uplink / kSeconds, "%",
                  bench::atMost(3));
    report.figure("call downlink (processSpeaker), share of one core", 100.0 * downlink / kSeconds, "%",
                  bench::atMost(2));
    report.figure("call heap allocations after 1 s", singleAllocations, "", bench::atMost(0));
    printf("%-36s %9.1f dBFS / %.1f dBFS\n", "sent / played level",
           10.0 * std::log10(sentPower / (frames * kFrame) + 1e-30),
           10.0 * std::log10(playedPower / (frames * kBlock) + 1e-30));
    printf("array call: configure %d, %d s, uplink 4 mics at 16 kHz + 2 refs at 48 kHz through FlexBF, 8 ms frames\n",
           array.configured, kSeconds);
    report.expect(array.configured == 1, "the front end did not take the array call's configuration (configure " +
                                             std::to_string(array.configured) + ")");
    report.figure("array call uplink (processVoice), share of one core", array.share, "%", bench::atMost(5));
    report.figure("array call heap allocations after 1 s", array.allocations, "", bench::atMost(0));
    printf("%-36s %9.1f dBFS\n", "sent level", array.sentDb);
    std::string cleanup = "rm -rf " + dir;
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    return report.exitCode();
}

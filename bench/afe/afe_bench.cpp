/* The front end's numeric core beside its peers, one run, one thread.
 *
 * Mode "dsp" (the default): CPU time as a share of one core for an
 * 8-section biquad cascade on 2 channels at 48 kHz (peer: scipy's sosfilt of
 * the same sections), a 512-tap FIR at 16 kHz (peer: lfilter), real FFTs of
 * 256 and 512 points per transform (peer: one batched numpy.fft.rfft, timed
 * inside Python after start-up), analysis + synthesis of 6 channels at 16 kHz
 * the generic canceller (4 inputs, 2 references, 128 bands) and the FlexBF
 * engine per 512-sample block (4 microphones, 1 reference, 16 kHz).
 * Targets: biquads at least 2x sosfilt, FIR at least lfilter's speed, FFT at
 * most 1.5x numpy per transform, filter banks at most 0.5 % and the
 * canceller 2 % of one core, FlexBF at most 2 % (0.64 ms per 32 ms block). The timed loops allocate nothing: every buffer
 * is made before the clock starts. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "asr_mode.h"
#include "echo_mode.h"
#include "playback_mode.h"
#include "voice_mode.h"
#include "flexbf/engine.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/fft.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp/sb_generic_canceller.h"
#include "voxdsp/vector_kernels.h"

namespace {

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double bestOf(int repeats, const std::function<void()> &body) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const double start = cpuSeconds();
        body();
        best = std::min(best, cpuSeconds() - start);
    }
    return best;
}

std::map<std::string, double> peerTimes() {
    std::map<std::string, double> peers;
    const std::string command = std::string(AFE_BENCH_PYTHON) + " " + AFE_BENCH_SCRIPT;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return peers;
    char name[64];
    double seconds;
    while (fscanf(pipe, "%63s %lf", name, &seconds) == 2) peers[name] = seconds;
    pclose(pipe);
    return peers;
}

std::vector<float> noise(size_t n) {
    std::vector<float> v(n);
    uint32_t s = 99;
    for (float &x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(s)) / 2147483648.0f;
    }
    return v;
}

void row(const char *name, double ours, double peer, const char *unit, const char *target) {
    if (peer > 0)
        printf("%-34s %10.3g %10.3g %8.2f   %s   %s\n", name, ours, peer, peer / ours, unit, target);
    else
        printf("%-34s %10.3g %10s %8s   %s   %s\n", name, ours, "-", "-", unit, target);
}

}  // namespace

// The blocks' kernels against their peers.
int runDspMode() {
    std::map<std::string, double> peer = peerTimes();
    printf("%-34s %10s %10s %8s\n", "", "ours", "peer", "ratio");

    // 8 sections = 2 sets per channel, 2 channels, 48 kHz, frames of 480.
    const int frame48 = 480, seconds = 10;
    std::vector<float> coeffs(2 * 20);
    for (int s = 0; s < 8; ++s) {  // mild stable sections
        coeffs[(s / 4) * 20 + s % 4] = -0.5f;
        coeffs[(s / 4) * 20 + 4 + s % 4] = 0.2f;
        coeffs[(s / 4) * 20 + 8 + s % 4] = 0.3f;
        coeffs[(s / 4) * 20 + 12 + s % 4] = 0.2f;
        coeffs[(s / 4) * 20 + 16 + s % 4] = 0.1f;
    }
    voxdsp::BiquadCascadeFilter cascade(frame48, 2, 2, coeffs.data(), true);
    voxdsp::Frame<float> in48(2, frame48), out48(2, frame48);
    const std::vector<float> n48 = noise(2 * frame48);
    memcpy(in48.data, n48.data(), n48.size() * sizeof(float));
    const int frames48 = 48000 / frame48 * seconds;
    const double biquad = bestOf(3, [&] {
        for (int f = 0; f < frames48; ++f) cascade.process(in48, out48);
    }) / seconds;
    row("biquad 8 sections, 2 ch, 48 kHz", biquad, peer["sosfilt"], "s per s of audio", "target ratio >= 2");

    const int taps = 512, block = 160;
    const std::vector<float> firIn = noise(16000 * seconds + taps), firTaps = noise(taps);
    std::vector<float> firOut(block);
    const double fir = bestOf(3, [&] {
        for (int n = 0; n + block <= 16000 * seconds; n += block)
            neonFIR32f(firIn.data() + n, firOut.data(), firTaps.data(), taps, block);
    }) / seconds;
    row("FIR 512 taps, 16 kHz", fir, peer["lfilter"], "s per s of audio", "target ratio >= 1");

    for (int n : {256, 512}) {
        voxdsp::FftPlan *plan = voxdsp::fftPlanCreate(n, 1);
        const std::vector<float> src = noise(n);
        std::vector<float> dst(n + 2);
        const int count = 20000;
        const double t = bestOf(3, [&] {
            for (int i = 0; i < count; ++i) voxdsp::fftRealExecute(src.data(), dst.data(), plan);
        }) / count;
        voxdsp::fftPlanDestroy(plan);
        const std::string name = "real FFT " + std::to_string(n);
        row(name.c_str(), t, peer["rfft" + std::to_string(n)], "s per transform", "target ratio >= 0.67");
    }

    // Filter banks: 6 channels at 16 kHz, N = 256 (128 bands), hop 128... at
    // the front end's 8 ms hop of 128 samples and a 4-branch prototype.
    const int fftN = 256, hop = 128, length = 1024, channels = 6;
    std::vector<float> window = noise(length);
    const voxdsp::ConfDFTFilterBank fb{fftN, hop, length, window.data()};
    voxdsp::AnalysisBank analysis(channels, fb);
    voxdsp::SynthesisFront synthesis(channels, fb, 0);
    voxdsp::Frame<float> time(channels, hop), back(channels, hop);
    voxdsp::SBFrame sub(channels, fftN / 2);
    const int frames16 = 16000 / hop * seconds;
    const double banks = bestOf(3, [&] {
        for (int f = 0; f < frames16; ++f) {
            analysis.process(time, sub);
            synthesis.synthesiseAll(sub, back);
        }
    }) / seconds;
    printf("%-34s %9.3f %%   target <= 0.5 %%\n", "analysis+synthesis 6 ch, 16 kHz", 100.0 * banks);

    voxdsp::ConfSBGenericCanceller rec;
    rec.m_nBands = 128;
    rec.m_nInputs = 4;
    rec.m_nRefs = 2;
    rec.m_nInputsToAdapt = 4;
    rec.m_samplingRate = 16000;
    rec.m_deciRate = hop;
    voxdsp::ConfSBCanceler gc;
    gc.enable = true;
    gc.m_nRefsPerInput = 2;
    gc.m_taiLen = 8 * hop;
    gc.m_maxStepSize = 0.1f;
    gc.m_stepSizeRednScale = 1.0f;
    gc.m_adaptBandLoHz = 0;
    gc.m_adaptBandHiHz = 8000;
    gc.m_leakyFactor = 0.9999f;
    gc.divFactorThd = 1.0f;
    gc.regFactorScale = 1e-3f;
    gc.stepSizeType = voxdsp::SS_AEC_ORIGINAL;
    rec.cancellers.push_back(std::move(gc));
    voxdsp::SBGenericCanceller canceller;
    canceller.init(rec);
    voxdsp::SBFrame inputs(4, 128), refs(2, 128), outs(4, 128);
    for (int g = 0; g < 32; ++g)
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) inputs.at(c, g).re[l] = refs.at(c % 2, g).im[l] = 0.01f * (g + c + l);
    const double cancel = bestOf(3, [&] {
        for (int f = 0; f < frames16; ++f)
            for (int g = 0; g < 32; ++g) {
                if (canceller.adaptGroup(&inputs.at(0, g), &refs.at(0, g), &outs.at(0, g), nullptr, g, 4, 0))
                    canceller.updateStepSizeAecOriginal(g);
            }
    }) / seconds;
    printf("%-34s %9.3f %%   target <= 2 %%\n", "generic canceller 4 in, 2 ref, 128", 100.0 * cancel);

    // FlexBF: one second of noise (31 blocks of 512) through the static engine.
    flexbf::FlexBfEngine &engine = flexbf::FlexBfEngine::instance();
    engine.construct();
    const std::vector<float> flexMics = noise(4 * 512), flexRef = noise(512);
    std::vector<float> flexOut(512), flexMask(128);
    constexpr int kFlexBlocks = 31;
    const double flex = bestOf(3, [&] {
        for (int b = 0; b < kFlexBlocks; ++b)
            engine.processBlock(flexMics.data(), flexRef.data(), flexOut.data(), flexMask.data());
    }) / (kFlexBlocks * 512 / 16000.0);
    printf("%-34s %9.3f %%   target <= 2 %% (%.3f ms per block)\n", "FlexBF engine 4 mics, 1 ref", 100.0 * flex,
           1000.0 * flex * 0.032);
    return 0;
}

// Without a mode every mode runs, so the project's benchmark run covers the
// whole front end.
int main(int argc, char **argv) {
    const std::pair<const char *, int (*)()> modes[] = {
        {"dsp", runDspMode},
        {"asr", [] { return runAsrMode(); }},
        {"asr-detectors", [] { return runAsrMode(true); }},
        {"echo", runEchoMode},
        {"playback", runPlaybackMode},
        {"voice", runVoiceMode},
    };
    const std::string mode = argc > 1 ? argv[1] : "all";
    for (const auto &m : modes)
        if (mode == m.first) return m.second();
    if (mode != "all") {
        fprintf(stderr, "usage: afe_bench [all|dsp|asr|asr-detectors|echo|playback|voice]\n");
        return 2;
    }
    int status = 0;
    for (const auto &m : modes) {
        printf("\n-- afe_bench %s\n", m.first);
        fflush(stdout);
        if (m.second() != 0) status = 1;
    }
    return status;
}

/* The front end's numeric core beside its peers, one run, one thread.
 *
 * Mode "dsp" (the default): an 8-section biquad cascade on 2 channels at
 * 48 kHz (peer: scipy's sosfilt of the same sections), a 512-tap FIR at
 * 16 kHz (peer: lfilter of the same taps), real FFTs of 256 and 512 points
 * per transform (peer: one batched numpy.fft.rfft of the same frames), each
 * on the same inputs as its peer, which runs in a Python process kept
 * beside this one; both sides are timed in alternated blocks on their
 * thread's CPU clock and their outputs compared. Then, as shares of one
 * core: analysis + synthesis of 6 channels at 16 kHz, the generic canceller
 * (4 inputs, 2 references, 128 bands) and the FlexBF engine per 512-sample
 * block (4 microphones, 1 reference, 16 kHz).
 * Targets: biquads at least 2x sosfilt, FIR at least lfilter's speed, FFT at
 * most 1.5x numpy per transform, filter banks at most 0.5 % and the
 * canceller 2 % of one core, FlexBF at most 2 % (0.64 ms per 32 ms block).
 * The timed loops allocate nothing: every buffer is made before the clock
 * starts.
 *
 * Without a mode every mode runs, each in a process of its own (a mode's
 * settings and the front end's state never reach the next); the program
 * fails when one of them failed. */
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "asr_mode.h"
#include "bench/peer.h"
#include "bench/report.h"
#include "bench/timing.h"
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

constexpr int kRounds = 5;

double cpuBlock(const std::function<void()> &body) { return bench::timed(bench::threadCpuSeconds, body); }

// The least CPU time of three runs of `body`.
double bestOf(const std::function<void()> &body) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) best = std::min(best, cpuBlock(body));
    return best;
}

bool writeFloats(const std::string &path, const std::vector<float> &values) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(values.data(), sizeof(float), values.size(), f) == values.size();
    return fclose(f) == 0 && ok;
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

// Our kernel beside its peer's, per second of audio or per transform
// (`units` of them in one block of each side): the best block of each.
void kernelRow(bench::Peer &peer, const std::string &what, const std::string &kernel,
               const std::function<void()> &ours, double units, const char *unit, bool perTime, bench::Target target) {
    const bench::Blocks blocks =
        bench::alternate(kRounds, [&] { return cpuBlock(ours); }, [&] { return peer.time(kernel, 1); });
    const double o = blocks.bestOurs() / units, p = blocks.bestPeer() / units;
    // perTime: the ratio is ours / peer (a time allowed to be larger), else
    // peer / ours (a speed).
    afeReport().compare(what, o, p, unit, perTime ? o / p : p / o, target);
}

}  // namespace

// The blocks' kernels against their peers.
int runDspMode() {
    bench::Report &report = afeReport();
    char folder[] = "/tmp/afe_bench_dsp_XXXXXX";
    if (!mkdtemp(folder)) {
        report.fail("no temporary folder");
        return report.exitCode();
    }
    const std::string dir = folder;
    const int seconds = 10;

    // 8 sections = 2 sets per channel, 2 channels, 48 kHz, frames of 480.
    const int frame48 = 480, samples48 = 48000 * seconds;
    std::vector<float> coeffs(2 * 20);
    for (int s = 0; s < 8; ++s) {  // mild stable sections
        coeffs[(s / 4) * 20 + s % 4] = -0.5f;
        coeffs[(s / 4) * 20 + 4 + s % 4] = 0.2f;
        coeffs[(s / 4) * 20 + 8 + s % 4] = 0.3f;
        coeffs[(s / 4) * 20 + 12 + s % 4] = 0.2f;
        coeffs[(s / 4) * 20 + 16 + s % 4] = 0.1f;
    }
    // The same sections for sosfilt: b0, b1, b2, 1, a1, a2 each.
    std::vector<float> sos;
    for (int s = 0; s < 8; ++s) {
        const float *set = coeffs.data() + (s / 4) * 20;
        const int lane = s % 4;
        sos.insert(sos.end(), {set[8 + lane], set[12 + lane], set[16 + lane], 1.0f, set[lane], set[4 + lane]});
    }
    const std::vector<float> biquadIn = noise(2 * static_cast<size_t>(samples48));
    const int taps = 512, block = 160, samples16 = 16000 * seconds;
    const std::vector<float> firIn = noise(samples16 + taps), firTaps = noise(taps);
    const int fftFrames = 4000;
    std::map<int, std::vector<float>> fftIn;
    for (int n : {256, 512}) fftIn[n] = noise(static_cast<size_t>(fftFrames) * n);
    if (!writeFloats(dir + "/sos.f32", sos) || !writeFloats(dir + "/biquad_in.f32", biquadIn) ||
        !writeFloats(dir + "/fir_in.f32", firIn) || !writeFloats(dir + "/fir_taps.f32", firTaps) ||
        !writeFloats(dir + "/frames256.f32", fftIn[256]) || !writeFloats(dir + "/frames512.f32", fftIn[512])) {
        report.fail("cannot write the inputs into " + dir);
        return report.exitCode();
    }
    bench::Peer peer;
    std::string error;
    if (!peer.start(bench::pythonPeer(AFE_BENCH_SCRIPT, {dir}), &error)) {
        report.fail("scipy and numpy: " + error);
        return report.exitCode();
    }

    voxdsp::BiquadCascadeFilter cascade(frame48, 2, 2, coeffs.data(), true);
    voxdsp::Frame<float> in48(2, frame48), out48(2, frame48);
    std::vector<float> biquadOut(biquadIn.size());
    const auto biquad = [&] {
        cascade.reset();
        for (int at = 0; at + frame48 <= samples48; at += frame48) {
            for (int c = 0; c < 2; ++c) memcpy(&in48.at(c, 0), &biquadIn[c * samples48 + at], frame48 * sizeof(float));
            cascade.process(in48, out48);
            for (int c = 0; c < 2; ++c) memcpy(&biquadOut[c * samples48 + at], &out48.at(c, 0), frame48 * sizeof(float));
        }
    };
    biquad();
    // Each set of four sections delays its output by three samples.
    const int delay = 3 * 2;
    std::vector<float> oursAligned, theirs;
    const std::string saved = dir + "/out.f32";
    if (peer.save("sosfilt", saved)) {
        const std::vector<float> all = bench::readFloats(saved);
        for (int c = 0; c < 2 && all.size() == biquadIn.size(); ++c)
            for (int i = 0; i + delay < samples48; ++i) {
                oursAligned.push_back(biquadOut[c * samples48 + i + delay]);
                theirs.push_back(all[c * samples48 + i]);
            }
    }
    const double biquadDifference = bench::largestDifference(oursAligned, theirs);
    printf("biquad cascade and sosfilt: largest difference %.2e\n", biquadDifference);
    if (report.expect(biquadDifference <= 1e-4, "the biquad cascade's output differs from sosfilt's"))
        kernelRow(peer, "biquad 8 sections, 2 ch, 48 kHz (sosfilt as peer; ratio peer / ours)", "sosfilt", biquad,
                  seconds, "s per s of audio", false, bench::atLeast(2.0));

    std::vector<float> firOut(samples16);
    const auto fir = [&] {
        for (int n = 0; n + block <= samples16; n += block)
            neonFIR32f(firIn.data() + n, firOut.data() + n, firTaps.data(), taps, block);
    };
    fir();
    // lfilter convolves: our output n is its output n + taps - 1.
    std::vector<float> firTheirs;
    if (peer.save("lfilter", saved)) {
        const std::vector<float> all = bench::readFloats(saved);
        if (all.size() == firIn.size()) firTheirs.assign(all.begin() + taps - 1, all.begin() + taps - 1 + samples16);
    }
    const double firDifference = bench::largestDifference(firOut, firTheirs);
    printf("FIR and lfilter: largest difference %.2e\n", firDifference);
    if (report.expect(firDifference <= 1e-4, "the FIR's output differs from lfilter's"))
        kernelRow(peer, "FIR 512 taps, 16 kHz (lfilter as peer; ratio peer / ours)", "lfilter", fir, seconds,
                  "s per s of audio", false, bench::atLeast(1.0));

    for (int n : {256, 512}) {
        voxdsp::FftPlan *plan = voxdsp::fftPlanCreate(n, 1);
        std::vector<float> spectra(static_cast<size_t>(fftFrames) * (n + 2));
        const auto fft = [&] {
            for (int f = 0; f < fftFrames; ++f)
                voxdsp::fftRealExecute(&fftIn[n][static_cast<size_t>(f) * n], &spectra[static_cast<size_t>(f) * (n + 2)],
                                       plan);
        };
        fft();
        const std::string kernel = "rfft" + std::to_string(n);
        const double difference =
            peer.save(kernel, saved) ? bench::largestDifference(spectra, bench::readFloats(saved)) : INFINITY;
        printf("real FFT %d and numpy's: largest difference %.2e\n", n, difference);
        if (report.expect(difference <= 1e-4, "the real FFT of " + std::to_string(n) + " points differs from numpy's"))
            kernelRow(peer, "real FFT " + std::to_string(n) + " per transform (numpy.fft.rfft batched as peer; ratio "
                      "ours / peer)", kernel, fft, fftFrames, "s per transform", true, bench::atMost(1.5));
        voxdsp::fftPlanDestroy(plan);
    }
    unlink(saved.c_str());
    if (system(("rm -rf " + dir).c_str()) != 0) report.fail("cannot remove " + dir);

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
    const double banks = bestOf([&] {
        for (int f = 0; f < frames16; ++f) {
            analysis.process(time, sub);
            synthesis.synthesiseAll(sub, back);
        }
    }) / seconds;
    report.figure("analysis+synthesis 6 ch, 16 kHz, share of one core", 100.0 * banks, "%", bench::atMost(0.5));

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
    const double cancel = bestOf([&] {
        for (int f = 0; f < frames16; ++f)
            for (int g = 0; g < 32; ++g) {
                if (canceller.adaptGroup(&inputs.at(0, g), &refs.at(0, g), &outs.at(0, g), nullptr, g, 4, 0))
                    canceller.updateStepSizeAecOriginal(g);
            }
    }) / seconds;
    report.figure("generic canceller 4 in, 2 ref, 128 bands, share of one core", 100.0 * cancel, "%",
                  bench::atMost(2.0));

    // FlexBF: one second of noise (31 blocks of 512) through the static engine.
    flexbf::FlexBfEngine &engine = flexbf::FlexBfEngine::instance();
    engine.construct();
    const std::vector<float> flexMics = noise(4 * 512), flexRef = noise(512);
    std::vector<float> flexOut(512), flexMask(128);
    constexpr int kFlexBlocks = 31;
    const double flex = bestOf([&] {
        for (int b = 0; b < kFlexBlocks; ++b)
            engine.processBlock(flexMics.data(), flexRef.data(), flexOut.data(), flexMask.data());
    }) / (kFlexBlocks * 512 / 16000.0);
    printf("FlexBF engine: %.3f ms per 32 ms block\n", 1000.0 * flex * 0.032);
    report.figure("FlexBF engine 4 mics, 1 ref, share of one core", 100.0 * flex, "%", bench::atMost(2.0));
    return report.exitCode();
}

bench::Report &afeReport() {
    static bench::Report report;
    return report;
}

// Runs this program again for one mode; true when it succeeded.
bool runModeAlone(const char *mode) {
    char self[] = "/proc/self/exe";
    char *const argv[] = {self, const_cast<char *>(mode), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Without a mode every mode runs, so the project's benchmark run covers the
// whole front end; each in a process of its own.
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
        if (!runModeAlone(m.first)) {
            printf("FAILED: afe_bench %s\n", m.first);
            status = 1;
        }
    }
    return status;
}

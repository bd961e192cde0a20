/* Mode "playback": processSpeaker on 60 s of stereo music-like content at
 * 48 kHz (frames of 480) through a configuration with every playback block
 * this front end builds switched on: levelling, the NDVC gain, the user EQ
 * (4 bands), crossover, spatial audio (centre extraction, IIR crossovers,
 * frequency-domain crosstalk canceller of 1024 taps), generic and
 * multi-band compressors, frequency-domain FIR EQ (1024 taps, two volume
 * sets), parametric EQ (8 peaks), the volume EQ, room EQ (16 sections), the
 * 4-band MBCL, the generic and multi-band limiters, output trim and limiter,
 * the driver limiter and the driver model on both channels. Targets: at most
 * 10 % of one core for the path (with a per-block table, each block alone
 * on 10 s), the crossover's and the EQ cascade's filters at least 2x
 * scipy.signal.sosfilt on the same section counts, the crosstalk
 * convolution no slower than the four scipy.signal.oaconvolve calls it
 * replaces, and no heap allocation after the first second. */
#include "playback_mode.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asr_mode.h"
#include "bench/peer.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "voxdsp/audio_front_end.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/crossover_gain.h"
#include "voxdsp/partitioned_convolution.h"

namespace {

// A second of audio is kRate / kFrame = 100 frames, and the divisions further down rely on kFrame
// dividing kRate exactly. kSeconds is the length of the full-path run, kTableSeconds that of each
// single-block run and of each kernel run.
constexpr int kRate = 48000, kFrame = 480, kSeconds = 60, kTableSeconds = 10, kTaps = 1024;

// CPU time of the calling thread alone: time spent preempted does not count, and neither would
// work done on another thread.
double threadCpu() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Music-like content: a bass line, chords and filtered noise, different per side.
std::vector<float> music(size_t n, uint32_t seed) {
    std::vector<float> x(n);
    float lp = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        // A linear congruential generator on unsigned arithmetic, which wraps modulo 2^32 by
        // definition, so a given seed yields the same signal on every run.
        seed = seed * 1664525u + 1013904223u;
        // Reading the 32 bits as signed and dividing by 2^31 gives a value from -1 to 1.
        const float white = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
        // A one-pole low-pass: each step moves a tenth of the way to the new noise sample, so lp
        // never leaves the noise's own range.
        lp += 0.1f * (white - lp);
        const float t = static_cast<float>(i) / kRate;
        // The tones are the same for every seed; only the noise term differs between the sides.
        // The slow sine moves the bass amplitude between 0.3 * 0.2 = 0.06 and 0.3. The amplitudes
        // add up to at most 0.3 + 0.1 + 0.08 + 0.5 = 0.98, so the signal stays below full scale.
        x[i] = 0.3f * std::sin(6.2831853f * 55.0f * t) * (0.6f + 0.4f * std::sin(6.2831853f * 0.5f * t)) +
               0.1f * std::sin(6.2831853f * 440.0f * t) + 0.08f * std::sin(6.2831853f * 659.3f * t) + 0.5f * lp;
    }
    return x;
}

// The body of a JSON array, without its brackets; an empty vector gives an empty string. Eight
// significant digits with sign, exponent and comma take about 15 characters, well inside the 32 of
// `item`.
std::string numbers(const std::vector<float> &v) {
    std::string s;
    char item[32];
    for (size_t i = 0; i < v.size(); ++i) {
        snprintf(item, sizeof item, "%s%.8g", i ? "," : "", static_cast<double>(v[i]));
        s += item;
    }
    return s;
}

// The form used for the FIR coefficient text files: one value per line, each followed by a comma,
// the last one included.
std::string lines(const std::vector<float> &v) {
    std::string s;
    char item[32];
    for (float f : v) {
        snprintf(item, sizeof item, "%.8g,\n", static_cast<double>(f));
        s += item;
    }
    return s;
}

// A decaying random response of `n` taps.
std::vector<float> response(size_t n, uint32_t seed, float scale) {
    std::vector<float> h(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The envelope falls by a factor e every 200 taps; at the last of 1024 taps it is about
        // exp(-5.1) = 0.006 of its start, so the cut at the end is small.
        h[i] = scale * std::exp(-static_cast<float>(i) / 200.0f) * static_cast<float>(static_cast<int32_t>(seed)) /
               2147483648.0f;
    }
    // The unit first tap makes the response a direct path with a weak random tail, so filtering
    // with it leaves the signal level roughly as it was.
    h[0] += 1.0f;
    return h;
}

// `sets` four-section sets of a mild low-pass section (a1 a2 b0 b1 b2 per lane).
std::vector<float> sections(int sets) {
    // A set is 20 floats: five coefficients, each stored for four lanes side by side.
    std::vector<float> c(static_cast<size_t>(20 * sets));
    for (int s = 0; s < sets; ++s)
        for (int lane = 0; lane < 4; ++lane) {
            float *set = c.data() + 20 * s;
            // All lanes get the same section. Its gain at DC is (0.0675 + 0.1349 + 0.0675) / (1 -
            // 1.1430 + 0.4128) = 0.2699 / 0.2698, practically 1, so even 16 of them in series keep
            // the low end at its level. The poles have a radius of sqrt(0.4128) = 0.64, inside the
            // unit circle.
            set[lane] = -1.1430f;
            set[4 + lane] = 0.4128f;
            set[8 + lane] = 0.0675f;
            set[12 + lane] = 0.1349f;
            set[16 + lane] = 0.0675f;
        }
    return c;
}

// False when the file cannot be opened, for example because its folder does not exist; an existing
// file is replaced.
bool writeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

// The inside of the "Algorithm Definition" object, without its braces, which configuration() adds.
// VOLTAB and PERCENT are placeholders it fills in; the search is case-sensitive, so keys such as
// "AVL_music_volTab" are left alone. Each external file named here has to be one that
// writeTuning() writes, so a new name needs a new file there.
const char *kDefinitions = R"(
    "AVL Def" : { "Bypass AVL" : false, "AVL_music_volTab" : [VOLTAB], "AVL_TTS_volTab" : [VOLTAB],
                  "AVL_Music_volPercentTab" : [PERCENT] },
    "Mono" : { },
    "Xover" : { "Linear Ramp Factor" : 0.1 },
    "Spatial" : {
        "Global Setting" : { "enable" : true, "bypass" : false, "add center to left and right" : true },
        "Spatial Mono EQ" : { "External Config" : [ "eq4.json" ] },
        "Center Channel Extractor" : { "enable" : true, "downmix" : true, "low latency" : false, "use momentum" : true,
                                       "magnitude sensitivity" : 0.175, "phase sensitivity" : 2.0 },
        "Crossover High" : { "External Config" : [ "eq4.json" ] },
        "Crossover Low" : { "External Config" : [ "eq4.json" ] },
        "Cross Talk Canceler" : { "Filter type" : "FD FIR",
            "Ipsi Filter FIR" : { "External Coefficients" : [ "ipsi.txt" ], "Volume Boundary" : [ 0 ],
                                  "FFT Size" : 1024, "Partition Length" : 480 },
            "Contra Filter FIR" : { "External Coefficients" : [ "contra.txt" ], "Volume Boundary" : [ 0 ],
                                    "FFT Size" : 1024, "Partition Length" : 480 } },
        "Cross Talk Canceler Delay" : { "Delay in samples" : 3 },
        "Side Content EQ High" : { "External Config" : [ "eq4.json" ] },
        "Side Content EQ Low" : { "External Config" : [ "eq4.json" ] },
        "Side Content Gain" : { "GaindB" : -2 },
        "Center Channel Delay" : { "Delay in samples" : 9 },
        "Spectrum Matching EQ" : { "External Config" : [ "eq4.json" ] },
        "Bypass Delay" : { "Delay in samples" : 100 },
        "Bypass EQ" : { "External Config" : [ "eq4.json" ] } },
    "Equalizer Freq Domain FIR" : { "External Coefficients" : [ "eq_a.txt", "eq_b.txt" ], "Volume Boundary" : [ 0, 50 ],
                                    "FFT Size" : 1024, "Partition Length" : 512 },
    "PEQ" : { "External Config" : "peq.json" },
    "Room" : { "External Config" : [ "room.json" ] },
    "Main MBCL" : { "External Config" : [ "mbcl.json" ], "Speaker Power Modes" : [ 5 ] },
    "Trim" : { "GaindB" : -1 },
    "Out Limiter" : { "lim_inVol" : 0, "lim_thresh" : -1, "lim_release" : 50 },
    "Ndvc Gain" : { "voipFarEndSNRThresh" : 10, "voipFarEndPauseMaxDuration" : 2 },
    "User EQ" : { "External Config" : "user.json" },
    "Volume EQ" : { "Bypass" : false, "Volume Levels" : [ 0, 50 ], "External Config" : [ "eq4.json", "eq4.json" ] },
    "GMBC" : { "Bypass" : false, "Num Bands" : 3, "Num Channels" : 2, "LookAhead_ms" : 2, "Process Channels" : [0, 1],
               "Process Bands" : [0, 1, 2], "FilterBank FC" : [200, 2000], "CompThresh dB" : [-20, -18, -16],
               "CompRatio" : [2, 3, 4], "LevelAttack" : [1, 1, 1], "LevelRelease" : [50, 50, 50],
               "GainSmoothAttack" : [3, 3, 3], "GainSmoothRelease" : [40, 40, 40] },
    "MBC" : { "Bypass" : false, "Num Bands" : 2, "Num Channels" : 2, "LookAhead Time" : 2, "Process Channels" : [0, 1],
              "Process Bands" : [0, 1], "FilterBank FC" : [800], "Input Gain" : [0, 0], "Output Gain" : [0, 0],
              "Threshold" : [-12, -10], "Ratio" : [2, 3], "Attack Time" : [1, 1], "Release Time" : [50, 50] },
    "MBL" : { "Num Bands" : 2, "Num Channels" : 2, "Input Volume" : [0, 0], "Hold Time" : [3, 3],
              "Threshold" : [-2, -2], "Release Time" : [50, 50] },
    "FBL" : { "Bypass" : false, "InputVolume_dB" : 0, "Threshold_dB" : -1, "LookAhead_ms" : 1, "HoldTime_ms" : 2,
              "ReleaseTime_ms" : 50, "ProcessChannels" : [0, 1] },
    "Driver" : { "External Config" : [ "driver.json", "driver.json" ] }
)";

// Every role of the path and its definition, in chain order.
const std::vector<std::pair<std::string, std::string>> kRoles = {
    {"AVL", "AVL Def"}, {"NDVCGainModule", "Ndvc Gain"}, {"MonoGen", "Mono"}, {"UserEQ", "User EQ"},
    {"Crossover", "Xover"}, {"SpatialAudioProcessing", "Spatial"}, {"GenericMBC", "GMBC"}, {"MBCompressor", "MBC"},
    {"EQ", "Equalizer Freq Domain FIR"}, {"ParametricEQ", "PEQ"}, {"VolumeEQ", "Volume EQ"}, {"RoomEQ", "Room"},
    {"MBCL", "Main MBCL"}, {"GenericMBL", "GMBC"}, {"MBLimiter_LR", "MBL"}, {"OutputTrim", "Trim"},
    {"OutputLimiter", "Out Limiter"}, {"DriverFBL_LR", "FBL"}, {"VELM Driver Correction", "Driver"}};

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Builds the whole AFE.cfg text for the given roles. The definitions are written in full every
// time and only the "Algorithms" list changes, so the same function serves the full chain and a
// single block. Two roles may share a definition, as GenericMBC and GenericMBL do with "GMBC".
std::string configuration(const std::vector<std::pair<std::string, std::string>> &roles) {
    std::string algorithms;
    for (const auto &r : roles) algorithms += (algorithms.empty() ? "" : ", ") + ("\"" + r.first + "\" : \"" + r.second + "\"");
    std::string volumes, percent;
    // Both tables get 31 entries: the volumes run from -30 to 0 in steps of 1, the second table
    // from 0 to 300 in steps of 10.
    for (int i = 0; i < 31; ++i) {
        volumes += (i ? "," : "") + std::to_string(-30 + i);
        percent += (i ? "," : "") + std::to_string(10 * i);
    }
    std::string definitions = replaceAll(replaceAll(kDefinitions, "VOLTAB", volumes), "PERCENT", percent);
    return std::string(R"({ "Hardware Definition" : { "Name" : "bench", "Num Mics" : 0, "Num Speakers" : 2 },
        "Global Definition" : { "Num Max Speakers" : 2, "Num Max Refs" : 2, "Num Internal Speakers" : 2 },
        "Path Definition" : { "Playback" : { "Algorithms" : { )") +
           algorithms + " } } },\n \"Algorithm Definition\" : {" + definitions + "} }";
}

bool writeTuning(const std::string &dir) {
    // Eight peaks at 100 * (i + 1)^2 Hz, that is 100, 400, 900 and so on up to 6400, with gains
    // alternating between +2 and -3 dB so that they partly offset each other.
    std::string peq = R"({"Bypass": false, "NumBiquads": 8, "Biquad Definitions": [)";
    for (int i = 0; i < 8; ++i)
        peq += std::string(i ? "," : "") + R"({"FilterType": "PEAK", "Fc": )" + std::to_string(100 * (i + 1) * (i + 1)) +
               R"(, "Q": 1.2, "GaindB": )" + std::to_string(i % 2 ? -3 : 2) + "}";
    peq += "]}";
    // The text stops inside the open "Bands Definition" array; the bands and the closing "]}" are
    // appended when the file is written. Three corner frequencies separate the four bands, so
    // "numBands", that list and the loop below have to change together.
    const std::string mbcl = R"({"Bypass":false,"PreFilterBypass":false,"inVol":0,"numBands":4,
        "FilterBank FC":[150,1500,6000],"Full-band limiter":{"lim_inVol":0,"lim_thresh":-1,"lim_release":50},
        "Bands Definition":[)";
    std::string bands;
    for (int b = 0; b < 4; ++b)
        bands += std::string(b ? "," : "") +
                 R"({"comp_inVol":0,"comp_ratio":3,"comp_thresh":-18,"comp_gainmin":-12,"lim_inVol":0,"lim_thresh":-3,"lim_release":50,"lim_lookAhead":2})";
    const std::string driver = R"({"vendor":"TYM","hw_input_scaling":4,"hw_output_scaling":10,"hw_r_connection":0.2,
        "threshold_xavg":0.4,"threshold_xpk":0.6,"threshold_xcrash":1.2,"threshold_voltage":4,"threshold_hpband_voltage":1.5,
        "threshold_temperature":80,"threshold_magnet":60,"hpband_compressor_corner_frequency":2000,
        "attack_xavg":5,"attack_xpk":0.5,"attack_voltage":1,"attack_hpband_voltage":1,"release_xavg":200,"release_xpk":50,
        "release_voltage":100,"release_hpband_voltage":100,"rvc_vel":0.3,"rvc_vel_2":0.05,"hw_blx_offset":0.05,
        "hw_blx_x_scaling":1,"hw_kms_x_scaling":1,"hw_bl_c1":0.02,"hw_bl_c2":0.08,"hw_bl_c4":0.005,"hw_vbox_scaling":1,
        "rms_scaling":1,"mms_scaling":1,"rvc_25":4,"bl_gap_effective":3.5,"le":0.3,"rms":0.6,"sd":30,"vb":500,"mms":3,
        "kms":1.5,"ckms_coef":0.06,"dkms_coef":0.01,"xkms_max":3,"xkms_min":-3,"c_lex_coef":0.01,"d_lex_coef":-0.05,
        "ac0":0.9987,"ac1":-0.9987,"bc1":0.9974,"r_tv":6,"r_tm":4,"r_tc":40,"c_tv":0.05,"c_tm":0.5,"alpha_bl_i_vc":100,
        "bl_modulation":5})";
    const std::string userEq = R"({"Bypass":false,"Gain Adjustment Flag":true,"NumBands":4,"LevelRangeMin":0,
        "LevelRangeMax":12,"LevelDefaultStep":6,"Biquad Definitions":[{"FilterType":"LOW_SHELF","Fc":100,"Q":0.7,"GaindB":3},
        {"FilterType":"PEAK","Fc":1000,"Q":1,"GaindB":-2},{"FilterType":"PEAK","Fc":4000,"Q":1,"GaindB":2},
        {"FilterType":"HIGH_SHELF","Fc":8000,"Q":0.7,"GaindB":1}]})";
    // The chain stops at the first file that fails. The two crosstalk responses use the seeds and
    // scales that kernelRows() uses for its convolution, and the room EQ the same sections(4), so
    // the kernels are compared on the filters the path itself runs.
    return writeFile(dir + "/cfg/eq4.json", R"({"Num Channels": 1, "Coefficients": [)" + numbers(sections(1)) + "]}") &&
           writeFile(dir + "/cfg/room.json", R"({"Num Channels": 1, "Coefficients": [)" + numbers(sections(4)) + "]}") &&
           writeFile(dir + "/cfg/ipsi.txt", lines(response(kTaps, 1, 0.05f))) &&
           writeFile(dir + "/cfg/contra.txt", lines(response(kTaps, 2, 0.03f))) &&
           writeFile(dir + "/cfg/eq_a.txt", lines(response(kTaps, 3, 0.02f))) &&
           writeFile(dir + "/cfg/eq_b.txt", lines(response(kTaps, 4, 0.02f))) && writeFile(dir + "/cfg/peq.json", peq) &&
           writeFile(dir + "/cfg/mbcl.json", mbcl + bands + "]}") && writeFile(dir + "/cfg/driver.json", driver) &&
           writeFile(dir + "/cfg/user.json", userEq);
}

// Writes AFE.cfg for these roles and returns a front end configured from it, or null when the file
// cannot be written or configure() does not return 1. The caller owns the result and deletes it.
// Each call replaces the previous AFE.cfg.
voxdsp::AudioFrontEndBase *configured(const std::string &dir, const std::vector<std::pair<std::string, std::string>> &roles) {
    if (!writeFile(dir + "/cfg/AFE.cfg", configuration(roles))) return nullptr;
    voxdsp::AfeConfiguration c;
    c.asrFrameLength = 128;
    c.processingLength = 64;
    c.numSpeakers = 2;
    // The playback frame length and the two channels each way must match the frames play() passes
    // to processSpeaker.
    c.playbackFrameLength = kFrame;
    c.playbackInChannels = 2;
    c.playbackOutChannels = 2;
    c.processingRate = 16000;
    c.micRate = 16000;
    c.refRate = kRate;
    c.speakerRate = kRate;
    // The file was written to dir + "/cfg/", yet the path given here leaves out `dir`:
    // runPlaybackMode() puts that folder into PORT_ROOT, and must do so before the first call.
    c.configDirectory = "/cfg/";
    c.configFileName = "AFE.cfg";
    voxdsp::AudioFrontEndBase *afe = voxdsp::CreateAFE();
    voxdsp::AfeConfigResult result;
    if (!afe || afe->configure(c, &result) != 1) return nullptr;
    return afe;
}

struct Timing {
    // CPU seconds per second of audio, so 0.08 is 8 % of one core.
    double cpu = 0.0;
    long allocations = 0;
};

// Runs the front end over `seconds` of audio and measures everything after the first second.
// `seconds` must be at least 2, since the time is divided by seconds - 1. `r` must be as long as
// `l`, whose length alone sets the loop period, and both must hold at least one frame.
Timing play(voxdsp::AudioFrontEndBase &afe, const std::vector<float> &l, const std::vector<float> &r, int seconds) {
    voxdsp::Frame<float> in(2, kFrame), out(2, kFrame), scratch(2, kFrame);
    // With 20 s of input the period is 960000 / 480 = 2000 frames, so a run of 60 s, 6000 frames,
    // plays it three times and a run of 10 s only its first half.
    const size_t frames = static_cast<size_t>(seconds) * kRate / kFrame, period = l.size() / kFrame;
    Timing t;
    double start = 0.0;
    for (size_t f = 0; f < frames; ++f) {
        // Frame 100 is the first one after a full second. What the front end allocates or sets up
        // while it starts is over by then as far as the target is concerned, and only later frames
        // count.
        if (f == static_cast<size_t>(kRate / kFrame)) {
            countAllocations(true);
            start = threadCpu();
        }
        const size_t at = (f % period) * kFrame;
        memcpy(in.data, l.data() + at, kFrame * sizeof(float));
        // The channels lie one after the other in the frame, `capacity` samples apart. The input
        // is filled anew for each frame, so nothing processSpeaker might leave in it carries over.
        memcpy(in.data + in.capacity, r.data() + at, kFrame * sizeof(float));
        afe.processSpeaker(in, out, scratch);
    }
    // The clock is read before the counter is switched off, so that call is not timed. The copies
    // into `in` are, as part of the path's cost. A 60 s run divides by 59.
    t.cpu = (threadCpu() - start) / (seconds - 1);  // per second of audio, after the first
    countAllocations(false);
    t.allocations = allocationCount();
    return t;
}

bool writeFloats(const std::string &path, const std::vector<float> &values) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(values.data(), sizeof(float), values.size(), f) == values.size();
    // fclose comes first in the condition so that the file is closed after a short write too. Its
    // result matters because buffered data may fail to reach the disk only at this point.
    return fclose(f) == 0 && ok;
}

// Sections b0, b1, b2, 1, a1, a2 of `sets` four-section sets (a1 a2 b0 b1
// b2 per lane), as sosfilt takes them.
std::vector<float> sosOf(const float *coefficients, int sets) {
    std::vector<float> sos;
    for (int s = 0; s < 4 * sets; ++s) {
        // Section s is lane s % 4 of set s / 4. For s = 6 that is lane 2 of the set at offset 20,
        // so b0, b1, b2 come from 30, 34, 38 and a1, a2 from 22 and 26. The a coefficients keep
        // their sign, as both sides use the same convention, and the 1 is the a0 that sosfilt
        // expects.
        const float *set = coefficients + (s / 4) * 20;
        const int lane = s % 4;
        sos.insert(sos.end(), {set[8 + lane], set[12 + lane], set[16 + lane], 1.0f, set[lane], set[4 + lane]});
    }
    return sos;
}

// One block of ours beside the peer's kernel on the same two channels of
// music: `block` runs frames of kFrame through it, written to `out` (2 ×
// the input length); the outputs are compared with the peer's, ours
// `delay` samples later, then both are timed in alternated blocks.
void kernelRow(bench::Peer &peer, const std::string &dir, const std::string &what, const std::string &kernel,
               const std::vector<float> &x, std::vector<float> &out, int delay,
               const std::function<void()> &block, double target) {
    bench::Report &report = afeReport();
    const size_t n = x.size() / 2;
    // This run fills `out` for the comparison below; it happens before the timing and is not part
    // of it.
    block();
    const std::string saved = dir + "/out.f32";
    std::vector<float> ours, theirs;
    if (peer.save(kernel, saved)) {
        const std::vector<float> all = bench::readFloats(saved);
        // The peer's output is used only if it has exactly the size of the input, two channels in
        // sequence. Otherwise both vectors stay empty.
        for (size_t c = 0; c < 2 && all.size() == x.size(); ++c)
            for (size_t i = 0; i + delay < n; ++i) {
                ours.push_back(out[c * n + i + delay]);
                theirs.push_back(all[c * n + i]);
            }
    }
    unlink(saved.c_str());
    const double difference = bench::largestDifference(ours, theirs);
    printf("%s and %s: largest difference %.2e\n", what.c_str(), kernel.c_str(), difference);
    // No timing is taken when the outputs differ by more than 1e-4, because a speed ratio means
    // nothing between two different filters.
    if (!report.expect(difference <= 1e-4, what + ": the output differs from the peer's")) return;
    const bench::Blocks blocks = bench::alternate(
        5, [&] { return bench::timed(bench::threadCpuSeconds, block); }, [&] { return peer.time(kernel, 1); });
    // Each block filters kTableSeconds of audio, so the division gives seconds per second of audio
    // for both channels together. The ratio is the peer's time over ours: 0.005 against 0.002
    // gives 2.5, which meets a target of 2.
    const double o = blocks.bestOurs() / kTableSeconds, p = blocks.bestPeer() / kTableSeconds;
    report.compare(what + " (ratio peer / ours)", o, p, "s per s of audio", p / o, bench::atLeast(target));
}

// Times three of the path's filters outside the front end against scipy on the same input. The
// blocks and their coefficients are made first, then written to `dir` for the peer script, and
// only then is the peer started and each row run. A failure before the rows is recorded in the
// report and ends the function.
void kernelRows(const std::string &dir) {
    bench::Report &report = afeReport();
    const size_t n = static_cast<size_t>(kRate) * kTableSeconds;
    std::vector<float> x = music(n, 7);
    const std::vector<float> right = music(n, 8);
    // `x` now holds the whole left channel followed by the whole right one, the layout kernelRow()
    // and the saved file share.
    x.insert(x.end(), right.begin(), right.end());
    std::vector<float> out(x.size());
    voxdsp::Frame<float> in(2, kFrame), result(2, kFrame);
    const int frames = kRate / kFrame * kTableSeconds;
    // Feeds all of `x` through one block and overwrites all of `out`: 1000 frames of 480 are
    // exactly the n samples of a channel. The frames and `out` are made once outside, so their
    // allocation is not timed.
    const auto run = [&](voxdsp::AfeBlock &filter) {
        for (int f = 0; f < frames; ++f) {
            const size_t at = static_cast<size_t>(f) * kFrame;
            for (size_t c = 0; c < 2; ++c) memcpy(&in.at(c, 0), &x[c * n + at], kFrame * sizeof(float));
            filter.process(in, result);
            for (size_t c = 0; c < 2; ++c) memcpy(&out[c * n + at], &result.at(c, 0), kFrame * sizeof(float));
        }
    };

    voxdsp::CrossoverGainBlock crossover(2, 4, kFrame, kRate);
    crossover.setCrossoverConfig(120, voxdsp::CrossoverGainBlock::kHighPass, 4, 2);
    // One set of four sections per channel, the same design for both.
    const std::vector<float> crossoverSos = sosOf(crossover.cascade().coefficients(), 1);
    // Four sets, 16 sections. `room` is declared before the cascade and so outlives it.
    const std::vector<float> room = sections(4);
    voxdsp::BiquadCascadeFilter cascade(kFrame, 2, 4, room.data(), true);
    voxdsp::ConvolutionFilters ipsi, contra;
    // Partitions as long as the frame, like the "Partition Length" of 480 in the crosstalk
    // canceller's definition.
    ipsi.partitionLength = contra.partitionLength = kFrame;
    ipsi.responses = {response(kTaps, 1, 0.05f)};
    contra.responses = {response(kTaps, 2, 0.03f)};
    ipsi.thresholds = contra.thresholds = {0};
    voxdsp::PartitionedConvolution convolution(2, ipsi, contra);
    // The peer gets a single list of sections for both channels, so the second channel's set, 20
    // floats further on, must equal the first. The list is read back from the configured block, so
    // scipy filters with the very coefficients the block runs.
    if (!report.expect(crossoverSos == sosOf(crossover.cascade().coefficients() + 20, 1),
                       "the crossover's channels have different sections") ||
        !writeFloats(dir + "/music.f32", x) || !writeFloats(dir + "/sos4.f32", crossoverSos) ||
        !writeFloats(dir + "/sos16.f32", sosOf(room.data(), 4)) || !writeFloats(dir + "/ipsi.f32", ipsi.responses[0]) ||
        !writeFloats(dir + "/contra.f32", contra.responses[0]))
        return report.fail("cannot write the kernels' inputs into " + dir);
    bench::Peer peer;
    std::string error;
    if (!peer.start(bench::pythonPeer(AFE_BENCH_PLAYBACK_SCRIPT, {dir}), &error))
        return report.fail("scipy: " + error);
    // Each set of four sections delays by three samples.
    kernelRow(peer, dir, "crossover, 4 sections, 2 ch, 48 kHz", "sosfilt4", x, out, 3, [&] {
        // The filter's state is cleared before every run; otherwise the end of the previous run
        // would ring into the next and its output would no longer match the peer's, which starts
        // from silence.
        crossover.reset();
        run(crossover);
    }, 2.0);
    // The 16 sections are four sets, each three samples late, hence the delay of 12.
    kernelRow(peer, dir, "EQ cascade, 16 sections, 2 ch, 48 kHz", "sosfilt16", x, out, 12, [&] {
        cascade.reset();
        run(cascade);
    }, 2.0);
    kernelRow(peer, dir, "crosstalk convolution, 1024 taps 2x2, 48 kHz", "oaconvolve4", x, out, 0, [&] {
        // A new object for every run starts without history. It is built inside the measured
        // block, so the cost of preparing the responses counts as ours.
        voxdsp::PartitionedConvolution fresh(2, ipsi, contra);
        run(fresh);
    }, 1.0);
}

}  // namespace

// Sets up a scratch folder with the tuning, then measures the full chain, each block alone and the
// separate filters, in that order. Setup failures return 1 at once; from then on failures go into
// the shared report, whose exit code is returned.
int runPlaybackMode() {
    char folder[] = "/tmp/afe_playback_XXXXXX";
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = folder;
    // The folder has to exist before writeTuning() runs, which the short-circuit guarantees.
    if (system(("mkdir -p " + dir + "/cfg").c_str()) != 0 || !writeTuning(dir)) {
        fprintf(stderr, "cannot write the tuning into %s\n", dir.c_str());
        return 1;
    }
    setenv("PORT_ROOT", dir.c_str(), 1);
    setenv("PORT_LOG_LEVEL", "6", 1);  // errors only: the build's dumps stay out of the timing
    // 20 s is a whole number of frames and of periods of each tone (1100 of 55 Hz, 13186 of 659.3
    // Hz, 10 of the bass swell), so when play() starts over the tones run on smoothly and only the
    // noise jumps.
    const std::vector<float> l = music(static_cast<size_t>(kRate) * 20, 11), r = music(static_cast<size_t>(kRate) * 20, 12);

    bench::Report &report = afeReport();
    voxdsp::AudioFrontEndBase *afe = configured(dir, kRoles);
    if (!afe) {
        report.fail("the front end did not take the playback configuration");
        return report.exitCode();
    }
    const Timing whole = play(*afe, l, r, kSeconds);
    // Released before the single-block runs, so that just one front end exists at a time.
    delete afe;
    printf("playback path: %d s of stereo music-like content, 48 kHz, frames of %d, every block on\n", kSeconds, kFrame);
    report.figure("playback path, every block on, share of one core", 100.0 * whole.cpu, "%", bench::atMost(10));
    report.figure("playback heap allocations after 1 s", whole.allocations, "", bench::atMost(0));
    printf("per block, each alone on %d s:\n", kTableSeconds);
    // Each pass rewrites AFE.cfg with one role and measures a new front end. These rows carry no
    // target and are only printed; a block that cannot be configured is recorded as a failure and
    // the table goes on.
    for (const auto &role : kRoles) {
        voxdsp::AudioFrontEndBase *one = configured(dir, {role});
        if (!one) {
            report.fail("the front end did not take the configuration of " + role.first + " alone");
            continue;
        }
        const Timing t = play(*one, l, r, kTableSeconds);
        delete one;
        printf("  %-38s %9.3f %%   allocations %ld\n", role.first.c_str(), 100.0 * t.cpu, t.allocations);
    }
    // Runs before the folder is removed, because it exchanges its inputs and outputs with the peer
    // through files there.
    kernelRows(dir);
    if (system(("rm -rf " + dir).c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    return report.exitCode();
}

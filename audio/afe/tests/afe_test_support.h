// What several of the front end's tests share: whole text files, edited
// configurations, a filter bank's prototype coefficients, and the one-rate
// device geometry.
#ifndef VOXDSP_TESTS_AFE_TEST_SUPPORT_H
#define VOXDSP_TESTS_AFE_TEST_SUPPORT_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "port/testing/temp_root.h"
#include "voxdsp/audio_front_end.h"

namespace afetest {

inline std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Texts to replace in a configuration: each first by its second.
using ConfigEdits = std::vector<std::pair<std::string, std::string>>;

// Writes `text` with the first place of each edit's text replaced as
// "/cfg/AFE.cfg" of `root`; an edit whose text is not found fails the test
// and nothing is written.
inline void writeEditedConfig(const port::testing::TempRoot &root, std::string text, const ConfigEdits &edits) {
    for (const auto &edit : edits) {
        const size_t at = text.find(edit.first);
        ASSERT_NE(at, std::string::npos) << edit.first;
        text.replace(at, edit.first.size(), edit.second);
    }
    root.writeFile("/cfg/AFE.cfg", text);
}

// A filter bank's prototype as "%f," lines: a Hamming-windowed sinc low-pass
// of `length` taps with its cut at one of `fft` bands, unit sum, scaled by
// sqrt(fft / 2) for unity gain through analysis and synthesis.
inline std::string bankPrototype(int32_t fft, int32_t length) {
    constexpr double kPi = 3.14159265358979323846;
    const double cut = 1.0 / fft;  // of the Nyquist frequency
    std::vector<double> h(static_cast<size_t>(length));
    double sum = 0.0;
    for (int32_t n = 0; n < length; ++n) {
        const double m = n - (length - 1) / 2.0;
        const double sinc = m == 0.0 ? 1.0 : std::sin(kPi * cut * m) / (kPi * cut * m);
        h[n] = cut * sinc * (0.54 - 0.46 * std::cos(2.0 * kPi * n / (length - 1)));
        sum += h[n];
    }
    std::string text;
    char line[48];
    for (double v : h) {
        std::snprintf(line, sizeof line, "%.9g,\n", v / sum * std::sqrt(fft / 2.0));
        text += line;
    }
    return text;
}

// A device with `mics` microphones and one reference, all at 16 kHz in
// 128-sample frames, the speaker at 48 kHz; "/cfg/AFE.cfg" of the root.
inline voxdsp::AfeConfiguration oneRateConfiguration(int32_t mics) {
    constexpr int32_t kFs = 16000;
    voxdsp::AfeConfiguration c;
    c.asrFrameLength = 128;
    c.processingLength = 64;
    c.numMics = mics;
    c.numRefs = 1;
    c.numSpeakers = 1;
    c.processingRate = kFs;
    c.micRate = kFs;
    c.refRate = kFs;
    c.speakerRate = 3 * kFs;
    c.configDirectory = "/cfg/";
    c.configFileName = "AFE.cfg";
    return c;
}

}  // namespace afetest

#endif

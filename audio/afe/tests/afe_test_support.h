// What several of the front end's tests share: whole text files, edited
// configurations, a filter bank's prototype coefficients (bank_prototype.h),
// and the one-rate device geometry.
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

#include "bank_prototype.h"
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

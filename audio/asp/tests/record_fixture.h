// A fixture holding one parsed "AFE.cfg" from the fixtures folder, written
// into a private device root, for the record reader tests.
#ifndef VOXDSP_TESTS_RECORD_FIXTURE_H
#define VOXDSP_TESTS_RECORD_FIXTURE_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/config_file.h"

namespace voxdsp {
namespace testing {

inline std::string fixtureText(const std::string &name) {
    std::ifstream in(std::string(VOXDSP_TEST_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RecordTest : public ::testing::Test {
protected:
    // Parses `fixtureName` as "AFE.cfg" of the device folder.
    void load(const std::string &fixtureName) {
        writeConfigFile("AFE.cfg", fixtureText(fixtureName));
        ASSERT_NE(config_.parse(kAfeConfigDirectory, kAfeConfigFileName), nullptr);
        config_.locateDefinitions();
    }
    void writeConfigFile(const std::string &name, const std::string &content) {
        root_.writeFile(std::string(kAfeConfigDirectory) + name, content);
    }
    const JsonNode *block(const char *name) {
        const JsonNode *node = readTagNode(config_.algorithmDefinitions, name, 1);
        EXPECT_NE(node, nullptr) << name;
        return node;
    }
    port::testing::TempRoot root_{"afecfg"};
    AfeConfigFile config_;
};

}  // namespace testing
}  // namespace voxdsp

#endif

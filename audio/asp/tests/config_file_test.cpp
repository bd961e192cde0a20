// The file side of the configuration layer: "AFE.cfg" read from the device
// folder under PORT_ROOT, its sections, coefficient files, the stand-alone
// modules document and the trace line.
#include <android/log.h>
#include <gtest/gtest.h>
#include <ujo_log.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/config_file.h"

using namespace voxdsp;
using port::testing::LogCapture;
using port::testing::TempRoot;

namespace {

// Checks the configuration layer against real files placed under a temporary device root. A
// fixture test writes its text, parses it by device path, and then reads sections into structs or
// looks up algorithm blocks, watching both the results and the captured log. Block lookups depend
// on parse() followed by locateDefinitions(), in that order. The later tests use the same root for
// strict JSON values compared with jq, coefficient text files and the stand-alone modules
// document, and the last one needs only the log. This constant holds the directory as a
// std::string so that file names can be appended to it.
const std::string kDir = kAfeConfigDirectory;

// Copies the file byte for byte through its stream buffer. A fixture that cannot be opened gives
// an empty string here, so the mistake shows up later as a failed parse.
std::string fixture(const std::string &name) {
    std::ifstream in(std::string(VOXDSP_TEST_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// googletest builds a new object for each TEST_F, so neither files nor a parsed document carry
// over from one test to the next.
class AfeConfigFileTest : public ::testing::Test {
protected:
    // Returns the path given by the temporary root, which is what a separate program such as jq
    // must be handed; the parser itself takes the device path.
    std::string write(const std::string &name, const std::string &content) {
        return root_.writeFile(kDir + name, content);
    }
    // Does not check the parse result, so a caller that depends on the document should assert
    // config.root first.
    AfeConfigFile &parseFixture(const std::string &fixtureName) {
        write("AFE.cfg", fixture(fixtureName));
        config_.parse(kAfeConfigDirectory, kAfeConfigFileName);
        config_.locateDefinitions();
        return config_;
    }
    TempRoot root_{"afecfg"};
    AfeConfigFile config_;
};

TEST_F(AfeConfigFileTest, CommentsWhitespaceAndLetterCaseDoNotMatter) {
    LogCapture log;
    AfeConfigFile &config = parseFixture("afe_comments.cfg");
    ASSERT_NE(config.root, nullptr) << log.dump();
    EXPECT_TRUE(log.contains("JSON::parse : /vendor/etc/audio-algorithms/AFE.cfg"));
    EXPECT_STREQ(config.directory, kAfeConfigDirectory);
    GlobalDefinition global;
    // 77 is a marker: the key is absent from the fixture, so the reader must leave the value alone
    // instead of writing a default.
    global.radNumRef = 77;
    EXPECT_EQ(config.readGlobalDefinition(config.root, &global), 1);
    EXPECT_EQ(global.numMaxSpeakers, 4);
    EXPECT_TRUE(global.enableAecAbfByRefLevel);
    EXPECT_TRUE(global.enableAec);
    EXPECT_FALSE(global.enableAbf);
    EXPECT_EQ(global.numInternalSpeakers, 2);
    EXPECT_EQ(global.numMaxRefs, 2);
    EXPECT_EQ(global.aecUploadSamplesDelay, 0);
    // 150.5 has an exact float representation, so comparing with EXPECT_EQ is sound.
    EXPECT_EQ(global.muteAfterUnmuteAsrMs, 150.5f);
    EXPECT_EQ(global.muteAfterUnmuteVoipMs, 200.0f);
    EXPECT_FALSE(global.silenceUnmuteButtonClick);
    EXPECT_TRUE(global.aggressiveResAfterUnmute);
    EXPECT_EQ(global.radNumSendIn, 3);
    EXPECT_EQ(global.radNumRef, 77) << "absent optional keys leave the field";
    EXPECT_EQ(log.count("Failed finding tag"), 0u) << log.dump();
}

TEST_F(AfeConfigFileTest, HardwareRatesDefaultToTheSpeakerAndMicrophoneRates) {
    AfeConfigFile &config = parseFixture("afe_comments.cfg");
    HardwareDefinition hw;
    EXPECT_EQ(config.readHardwareDefinition(config.root, &hw), 1);
    // Comment marks inside a quoted string belong to the value. Stripping comments without
    // tracking quotes would cut this name short.
    EXPECT_STREQ(hw.name, "Bench // not a comment /* nor this */\tend");
    EXPECT_EQ(hw.numMics, 2);
    EXPECT_EQ(hw.numSpeakers, 2);
    EXPECT_EQ(hw.numMaxSpeakers, 4);
    EXPECT_EQ(hw.micsSamplingRate, 48000);
    EXPECT_EQ(hw.asrPathSamplingRate, 16000);
    EXPECT_EQ(hw.speakersSamplingRate, 44100);
    // The next three rates equal speakersSamplingRate, the value they fall back to.
    // micsInputSamplingRate reads 96000 although the microphones run at 48000, so there the
    // fallback is not taken.
    EXPECT_EQ(hw.loopbackRefSamplingRate, 44100);
    EXPECT_EQ(hw.speakerHwSamplingRate, 44100);
    EXPECT_EQ(hw.refsInputSamplingRate, 44100);
    EXPECT_EQ(hw.micsInputSamplingRate, 96000);
}

TEST_F(AfeConfigFileTest, MissingSectionsAndRequiredKeys) {
    // Both sections exist but lack their required keys, which separates a missing key from a
    // missing section.
    write("AFE.cfg", R"({"Global Definition":{"RAD Mic Channel":1},"Hardware Definition":{}})");
    LogCapture log;
    ASSERT_NE(config_.parse(kAfeConfigDirectory, "AFE.cfg"), nullptr);
    GlobalDefinition global;
    // A preset of 5 shows that a required key that is not found is logged but does not overwrite
    // the field; the return value stays 1 because the section itself was found.
    global.numMaxSpeakers = 5;
    EXPECT_EQ(config_.readGlobalDefinition(config_.root, &global), 1);
    EXPECT_EQ(global.numMaxSpeakers, 5);
    EXPECT_EQ(global.radMicChannel, 1);
    for (const char *tag : {"Num Max Speakers", "Enable AEC/ABF according to ref level", "Enable AEC", "Enable ABF"})
        EXPECT_TRUE(log.contains(std::string("Failed finding tag '") + tag + "' in node 'Global Definition'")) << tag;
    HardwareDefinition hw;
    // The fallback copies whatever the field holds after reading. With no keys at all, the preset
    // 16000 survives and becomes the input rate as well.
    hw.micsSamplingRate = 16000;
    EXPECT_EQ(config_.readHardwareDefinition(config_.root, &hw), 1);
    EXPECT_EQ(hw.micsInputSamplingRate, 16000);
    EXPECT_EQ(log.count("in node 'Hardware Definition'"), 7u) << log.dump();
    // The root object has no key of its own, so the log prints its name as '(null)'.
    config_.locateDefinitions();
    EXPECT_TRUE(log.contains("Failed finding tag 'Path Definition' in node '(null)'"));
    EXPECT_TRUE(log.contains("Failed finding tag 'Algorithm Definition' in node '(null)'"));
    // With neither definition section located, a lookup must return null rather than follow a null
    // pointer.
    EXPECT_EQ(config_.findModule("ASR", "FilterBank", 1), nullptr);

    // An absent section returns 0 and changes nothing, in contrast to the empty section above,
    // which returns 1.
    GlobalDefinition untouched;
    untouched.numMaxRefs = 9;
    JsonNode *empty = parseJsonText("{}");
    EXPECT_EQ(config_.readGlobalDefinition(empty, &untouched), 0);
    EXPECT_EQ(untouched.numMaxRefs, 9);
    // The tree from parseJsonText() belongs to the test, not to config_, and has to be freed here.
    freeJsonTree(empty);
}

TEST_F(AfeConfigFileTest, AlgorithmBlocksOfPathsAndRoles) {
    AfeConfigFile &config = parseFixture("afe_comments.cfg");
    // The required flag does not decide alone whether a miss is logged. ASR/Beam and ASR/AGC give
    // null silently even with 1, Voice/RES logs even with 0, and the unknown path Playback logs
    // only with 1. The second row checks that path and role ignore letter case.
    struct Case {
        const char *path;
        const char *role;
        int required;
        const char *expectedBlock;  // null: no block
        const char *expectedLog;    // null: no log line
    } cases[] = {
        {"ASR", "FilterBank", 1, "ASR FB", nullptr},
        {"asr", "filterbank", 1, "ASR FB", nullptr},
        {"ASR", "Beam", 1, nullptr, nullptr},
        {"ASR", "AGC", 1, nullptr, nullptr},
        {"ASR", "RES", 1, nullptr, "Failed finding tag 'Missing RES' in node 'Algorithm Definition'"},
        {"Voice", "RES", 0, nullptr, "Failed finding tag 'Algorithms' in node 'Voice'"},
        {"Playback", "EQ", 1, nullptr, "Failed finding tag 'Playback' in node 'Path Definition'"},
        {"Playback", "EQ", 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // A capture per row keeps the emptiness check below from seeing lines of earlier rows.
        LogCapture log;
        JsonNode *block = config.getAlgorithmBlock(c.path, c.role, c.required);
        if (c.expectedBlock) {
            ASSERT_NE(block, nullptr) << c.path << "/" << c.role;
            // The node's own name is that of the algorithm definition, not the role that led to
            // it.
            EXPECT_STREQ(block->string, c.expectedBlock);
        } else {
            EXPECT_EQ(block, nullptr) << c.path << "/" << c.role;
        }
        if (c.expectedLog) EXPECT_TRUE(log.contains(c.expectedLog)) << log.dump();
        else EXPECT_TRUE(log.lines().empty()) << c.path << "/" << c.role << "\n" << log.dump();
    }
}

TEST_F(AfeConfigFileTest, FilesThatCannotBeReadGiveNoRoot) {
    // A directory bearing a config file's name must be reported as not found, not read as an empty
    // file.
    root_.makeDir(kDir + "folder.cfg");
    write("empty.cfg", "");
    write("truncated.cfg", R"({"Global Definition":{"Num Max Speakers":)");
    write("text.cfg", "speaker tuning, version 2\n");
    // Directory and file name are joined without adding a separator, so the row lacking the
    // trailing slash looks for "audio-algorithmsempty.cfg". For the last two rows the expected
    // line is only the parse trace; their failure shows in the null root.
    struct Case {
        const char *directory;
        const char *file;
        const char *expectedLog;
    } cases[] = {
        {kAfeConfigDirectory, "absent.cfg", "/vendor/etc/audio-algorithms/absent.cfg NOT FOUND"},
        {"/vendor/etc/audio-algorithms", "empty.cfg", "/vendor/etc/audio-algorithmsempty.cfg NOT FOUND"},
        {kAfeConfigDirectory, "folder.cfg", "folder.cfg NOT FOUND"},
        {kAfeConfigDirectory, "empty.cfg", "zero bytes read from config file empty.cfg"},
        {kAfeConfigDirectory, "truncated.cfg", "JSON::parse : /vendor/etc/audio-algorithms/truncated.cfg"},
        {kAfeConfigDirectory, "text.cfg", "JSON::parse : /vendor/etc/audio-algorithms/text.cfg"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        // googletest permits one stdout capture at a time, so each pass must end its capture
        // before the next begins.
        testing::internal::CaptureStdout();
        AfeConfigFile config;
        EXPECT_EQ(config.parse(c.directory, c.file), nullptr) << c.file;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(config.root, nullptr);
        EXPECT_TRUE(log.contains(c.expectedLog)) << log.dump();
        // Locating sections and looking up blocks must tolerate a null root, since a caller may go
        // on after a failed parse.
        config.locateDefinitions();
        EXPECT_EQ(config.getAlgorithmBlock("ASR", "FilterBank", 1), nullptr);
    }
    LogCapture log;
    AfeConfigFile config;
    // A null argument is turned away before anything is logged.
    EXPECT_EQ(config.parse(nullptr, "AFE.cfg"), nullptr);
    EXPECT_EQ(config.parse(kAfeConfigDirectory, nullptr), nullptr);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(AfeConfigFileTest, ParsingAgainReplacesTheDocument) {
    write("a.cfg", R"({"Path Definition":{},"Algorithm Definition":{}})");
    ASSERT_NE(config_.parse(kAfeConfigDirectory, "a.cfg"), nullptr);
    config_.locateDefinitions();
    testing::internal::CaptureStdout();
    // Even a parse that fails drops the former document. The section pointers have to be cleared
    // with it, or they would point into the old tree; locateDefinitions() is deliberately not
    // called again before the checks.
    EXPECT_EQ(config_.parse(kAfeConfigDirectory, "absent.cfg"), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(config_.pathDefinitions, nullptr);
    EXPECT_EQ(config_.algorithmDefinitions, nullptr);
}

// Every value stored from a strict-JSON file equals jq's reading of it, with
// ints truncated toward zero and floats narrowed.
TEST_F(AfeConfigFileTest, StoredValuesEqualJqsReading) {
    std::string host = write("values.json", fixture("strict_values.json"));
    JsonConfigFile file;
    ASSERT_NE(file.parse(kAfeConfigDirectory, "values.json"), nullptr);
    // Each output line is a key, a tab and a number, split at the tab and then at the newline. The
    // -r option makes jq print the strings raw, without quotes and with a real tab. The exit code
    // uses EXPECT because ASSERT cannot be used in a function that returns a value.
    auto jq = [&](const std::string &filter) {
        auto result = port::testing::runProgram("/usr/bin/jq", {"-r", filter, host});
        EXPECT_EQ(result.code, 0) << filter;
        std::map<std::string, double> values;
        std::istringstream lines(result.output);
        std::string key, number;
        while (std::getline(lines, key, '\t') && std::getline(lines, number)) values[key] = std::strtod(number.c_str(), nullptr);
        return values;
    };
    const JsonNode *values = readTagNode(file.root, "Values", 1);
    // The jq delimiter on the raw string is needed because the filter contains a parenthesis
    // followed by a quote, which would end a plain raw string.
    auto scalars = jq(R"jq(.Values | to_entries[] | "\(.key)\t\(.value)")jq");
    // Fixing the count keeps the loop from passing without having compared anything.
    ASSERT_EQ(scalars.size(), 8u);
    for (const auto &[key, number] : scalars) {
        int32_t asInt = 0;
        float asFloat = 0;
        ASSERT_EQ(readTagInt(&asInt, values, key.c_str(), 1), 1);
        ASSERT_EQ(readTagFloat(&asFloat, values, key.c_str(), 1), 1);
        // Beyond the int32_t range, about 2.147e9, the cast on the expected side is undefined, so
        // large values are compared only as floats.
        if (std::fabs(number) < 2e9) {
            EXPECT_EQ(asInt, static_cast<int32_t>(std::trunc(number))) << key;
        }
        EXPECT_EQ(asFloat, static_cast<float>(number)) << key;
    }
    const JsonNode *arrays = readTagNode(file.root, "Arrays", 1);
    AlignedBuffer floats, ints;
    auto floatItems = jq(R"jq(.Arrays.Floats | to_entries[] | "\(.key)\t\(.value)")jq");
    auto intItems = jq(R"jq(.Arrays.Ints | to_entries[] | "\(.key)\t\(.value)")jq");
    // The returned item count must agree with jq before the loops below index the buffers.
    ASSERT_EQ(readFloatArray(&floats, arrays, "Floats", 1, 1), static_cast<int>(floatItems.size()));
    ASSERT_EQ(readIntArray(&ints, arrays, "Ints", 1, 1), static_cast<int>(intItems.size()));
    // For an array, jq gives the position as the key. The map sorts these as text, "10" before
    // "2", which does no harm because each is converted back to a number.
    for (const auto &[index, number] : floatItems) EXPECT_EQ(floats[std::stoi(index)], static_cast<float>(number)) << index;
    for (const auto &[index, number] : intItems)
        EXPECT_EQ(ints.ints()[std::stoi(index)], static_cast<int32_t>(std::trunc(number))) << index;
}

TEST_F(AfeConfigFileTest, CoefficientFilesKeepOnlyLinesWithANumber) {
    // Five lines yield three values: the blank line and "word" are skipped, the comma after 0.25
    // is ignored, and "3 4" gives 3.
    write("coefs.txt", "0.25,\n\nword\n-1.5e-2\n3 4\n");
    LogCapture log;
    AlignedBuffer coefficients;
    loadCoefficientFile(kAfeConfigDirectory, "coefs.txt", &coefficients);
    ASSERT_EQ(coefficients.count, 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(coefficients.data) % 16, 0u);
    EXPECT_EQ(coefficients[0], 0.25f);
    EXPECT_EQ(coefficients[1], -0.015f);
    EXPECT_EQ(coefficients[2], 3.0f) << "only the first number of a line counts";
    EXPECT_TRUE(log.contains("open File : /vendor/etc/audio-algorithms/coefs.txt"));
    EXPECT_TRUE(log.contains("size = 3"));

    // Two elements with a 7 in the second act as a marker: neither a missing file nor a null
    // directory may resize or clear a buffer already filled.
    coefficients.resize(2, 16);
    coefficients[1] = 7.0f;
    loadCoefficientFile(kAfeConfigDirectory, "absent.txt", &coefficients);
    EXPECT_TRUE(log.contains("File Not Found : /vendor/etc/audio-algorithms/absent.txt"));
    EXPECT_EQ(coefficients.count, 2);
    EXPECT_EQ(coefficients[1], 7.0f);
    loadCoefficientFile(nullptr, "coefs.txt", &coefficients);
    EXPECT_EQ(coefficients.count, 2);
}

TEST_F(AfeConfigFileTest, PlainJsonFilesAreParsedWithoutMinifying) {
    std::string good = kDir + "plain.json";
    // A lookup takes two steps: the module name gives a definition name, "AVL" to "AVL Tuning",
    // and that name is then found among the module definitions.
    write("plain.json", R"({"Standalone Modules":{"AVL":"AVL Tuning"},"Module Definitions":{"AVL Tuning":{"Bypass":false}}})");
    // The same kind of comment that the AFE.cfg parser accepts makes this loader fail, as it hands
    // the text on unstripped.
    write("commented.json", "// a comment\n{}");
    write("zero.json", "");
    JsonNode *root = loadJsonFile(good.c_str());
    ASSERT_NE(root, nullptr);
    LogCapture log;
    JsonNode *modules = findStandaloneModules(root);
    JsonNode *definitions = findModuleDefinitions(root);
    JsonNode *avl = findModuleDefinition(modules, definitions, "avl");
    ASSERT_NE(avl, nullptr);
    EXPECT_STREQ(avl->string, "AVL Tuning");
    EXPECT_EQ(findModuleDefinition(modules, definitions, "Limiter"), nullptr);
    EXPECT_TRUE(log.contains("Failed finding tag 'Limiter' in node 'Standalone Modules'"));
    // The nodes found above point into this tree, so it is freed only after their last use.
    freeJsonTree(root);

    testing::internal::CaptureStdout();
    EXPECT_EQ(loadJsonFile((kDir + "commented.json").c_str()), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(loadJsonFile((kDir + "zero.json").c_str()), nullptr);
    EXPECT_EQ(loadJsonFile((kDir + "absent.json").c_str()), nullptr);
    // A path that names a directory is refused just like a missing file.
    EXPECT_EQ(loadJsonFile(kAfeConfigDirectory), nullptr);
    EXPECT_EQ(loadJsonFile(nullptr), nullptr);
}

TEST(VizivOraLog, WritesOneInfoLineUnderItsTagCutAt1023Characters) {
    LogCapture log;
    vizivOraLog("value %d %s\n", 7, "x");
    // The 2000 characters must be cut to 1023 and still make a single line, not be split over
    // several.
    afeLog("%s", std::string(2000, 'a').c_str());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].tag, "VIZIVORA");
    EXPECT_EQ(lines[0].level, ujoLog_levelOfAndroidPriority(ANDROID_LOG_INFO));
    EXPECT_NE(lines[0].text.find("value 7 x"), std::string::npos);
    EXPECT_EQ(lines[1].text.size(), 1023u);
}

}  // namespace

/*
 * Checks the key-value settings store against its JSON file, from both sides: what the static
 * calls return and what bytes end up on disk. The fixture puts a store for a file under the test
 * root into Vp::mkvs, which the static calls use, so a test must call open() before it saves or
 * reads. Each change is written out at once, which lets a test read the file directly or open a
 * second store on it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "oxad/KeyValueSettings.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

// Set-up and tear-down mirror each other: the store is dropped first, then the operating-system
// object is uninstalled, and the base class cleans up last, so nothing the store uses goes before
// it.
class SettingsTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        Vp::mosi = &os_;
        path_ = os_.getWritableSettingsDirectory() + KeyValueSettings::kFileName;
    }
    void TearDown() override {
        Vp::set(Vp::mkvs, std::shared_ptr<KeyValueSettings>());
        Vp::mosi = nullptr;
        PortRootTest::TearDown();
    }
    // Calling it again replaces the store with one loaded afresh from the same file, which is how
    // a restart is played.
    void open() { Vp::set(Vp::mkvs, std::make_shared<KeyValueSettings>(path_)); }
    void writeFile(const std::string &content) { std::ofstream(path_, std::ios::binary) << content; }
    // Reads raw bytes for exact comparison. A missing file gives an empty string, and the
    // corrupt-file test relies on that.
    std::string readFile() {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The file as jq reads it.
    std::string jq(const std::string &filter) {
        // Needs jq at this path. A file that is not valid JSON makes it exit with an error, which
        // fails the calling test along with jq's output.
        auto result = port::testing::runProgram("/usr/bin/jq", {"-c", filter, path_});
        EXPECT_EQ(0, result.code) << result.output;
        std::string out = result.output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    test::TestOSInterface os_;
    std::string path_;
};

// Saving a key again moves it to the end: SoftAPRole was written first but comes last after its
// second save. The filter is keys_unsorted because plain keys would sort the names and hide this.
TEST_F(SettingsTest, ValuesAreTextMembersInOrderOfLastWriting) {
    open();
    KeyValueSettings::saveSetting("SoftAPRole", std::string("host"));
    KeyValueSettings::saveSetting("lastConnectedHomeAP", std::string("Home \"5G\""));
    KeyValueSettings::saveSetting("SoftAPRole", std::string("client"));
    EXPECT_EQ("[\"lastConnectedHomeAP\",\"SoftAPRole\"]", jq("keys_unsorted"));
    EXPECT_EQ("{\"lastConnectedHomeAP\":\"Home \\\"5G\\\"\",\"SoftAPRole\":\"client\"}", readFile());
    std::string role;
    EXPECT_TRUE(KeyValueSettings::getSetting("SoftAPRole", &role));
    EXPECT_EQ("client", role);
}

// Text keeps all 20 digits of the largest unsigned value; a JSON number read as a double is exact
// only up to 2^53.
TEST_F(SettingsTest, IntegersAreStoredAsDecimalText) {
    open();
    KeyValueSettings::saveSetting("MediaStackMode", -5);
    KeyValueSettings::saveSetting("HttpServerFirstRunFailure", std::numeric_limits<unsigned long long>::max());
    EXPECT_EQ("\"-5\"", jq(".MediaStackMode"));
    EXPECT_EQ("\"18446744073709551615\"", jq(".HttpServerFirstRunFailure"));
    unsigned long long value = 0;
    EXPECT_TRUE(KeyValueSettings::getSetting("HttpServerFirstRunFailure", &value));
    EXPECT_EQ(std::numeric_limits<unsigned long long>::max(), value);
}

// "abc" has no digits and "big" exceeds 18446744073709551615. Both reads must fail without
// touching the target, which still holds 7.
TEST_F(SettingsTest, TextThatIsNoNumberIsReportedAndLeavesTheTargetAlone) {
    open();
    KeyValueSettings::saveSetting("a", std::string("abc"));
    KeyValueSettings::saveSetting("big", std::string("99999999999999999999999"));
    unsigned long long value = 7;
    EXPECT_FALSE(KeyValueSettings::getSetting("a", &value));
    EXPECT_FALSE(KeyValueSettings::getSetting("big", &value));
    EXPECT_EQ(7u, value);
    EXPECT_TRUE(os_.logged("KeyValueSettings:getSetting:failed to convert (a, abc) due to invalid_argument", 1));
    EXPECT_TRUE(
        os_.logged("KeyValueSettings:getSetting:failed to convert (big, 99999999999999999999999) due to ...", 1));
}

TEST_F(SettingsTest, AnAbsentKeyReadsFalseAndClearingOneStillWrites) {
    open();
    std::string text = "untouched";
    EXPECT_FALSE(KeyValueSettings::getSetting("missing", &text));
    EXPECT_EQ("untouched", text);
    // Clearing a key that was never there still saves, so the file now exists and holds an empty
    // object.
    KeyValueSettings::clearSetting("missing");
    EXPECT_EQ("{}", readFile());
    KeyValueSettings::saveSetting("k", std::string("v"));
    KeyValueSettings::clearSetting("k");
    EXPECT_EQ("{}", readFile());
}

TEST_F(SettingsTest, SettingsSurviveARestart) {
    open();
    KeyValueSettings::saveSetting("STRUpdatedClusterId", std::string("cluster-1"));
    open();
    EXPECT_TRUE(os_.logged("KeyValueSettings:init:loaded from " + path_, 3));
    std::string id;
    EXPECT_TRUE(KeyValueSettings::getSetting("STRUpdatedClusterId", &id));
    EXPECT_EQ("cluster-1", id);
}

TEST_F(SettingsTest, MissingEmptyOrCorruptFilesGiveAnEmptyStore) {
    // nullptr stands for no file at all. The rest are empty, cut short, not JSON, not an object at
    // the top level, or a good object with text after it, which is refused as a whole.
    const char *contents[] = {nullptr, "", "{\"a\":", "not json", "[\"a\"]", "{} trailing", "\"text\""};
    for (const char *content : contents) {
        SCOPED_TRACE(content ? content : "(missing)");
        // The previous round ended by saving a good file, which the missing-file case must not
        // find.
        std::remove(path_.c_str());
        if (content) writeFile(content);
        os_.clearLogs();
        open();
        EXPECT_TRUE(os_.logged("KeyValueSettings:init:nothing loaded from " + path_, 3)) << os_.dumpLogs();
        std::string value;
        EXPECT_FALSE(KeyValueSettings::getSetting("a", &value));
        // Loading must not repair or overwrite a file it could not use; only the save below
        // replaces it.
        EXPECT_EQ(content ? std::string(content) : std::string(), readFile()) << "untouched until a change";
        KeyValueSettings::saveSetting("a", std::string("fresh"));
        EXPECT_EQ("{\"a\":\"fresh\"}", readFile());
    }
}

// A number is not converted to text: "n" reads as absent, while its text neighbour "s" still
// loads.
TEST_F(SettingsTest, MembersOfOtherTypesAreNotSettings) {
    writeFile("{\"n\":5,\"s\":\"x\"}");
    open();
    std::string value;
    EXPECT_FALSE(KeyValueSettings::getSetting("n", &value));
    EXPECT_TRUE(KeyValueSettings::getSetting("s", &value));
}

// The folder does not exist, so opening the file for writing fails. The value must stay readable
// from memory all the same.
TEST_F(SettingsTest, AFailedWriteKeepsTheChangeForTheNextOne) {
    path_ = root_ + "/no/such/folder/" + KeyValueSettings::kFileName;
    open();
    KeyValueSettings::saveSetting("k", std::string("v"));
    EXPECT_TRUE(os_.logged("KeyValueSettings:saveSettings:failed to open", 1));
    std::string value;
    EXPECT_TRUE(KeyValueSettings::getSetting("k", &value));
    EXPECT_EQ("v", value);
}

// open() is deliberately not called, so the slot is empty: saving must be harmless and reading
// must return false, with a log line as the only sign.
TEST_F(SettingsTest, WithoutAStoreOperationsReportAndFail) {
    KeyValueSettings::saveSetting("k", std::string("v"));
    std::string value;
    EXPECT_FALSE(KeyValueSettings::getSetting("k", &value));
    EXPECT_TRUE(os_.logged("KeyValueSettings:store:no settings store registered", 1));
}

}  // namespace
}  // namespace Oxad

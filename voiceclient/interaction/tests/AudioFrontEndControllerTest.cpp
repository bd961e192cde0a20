/*
 * Checks the configuration that the front end controller publishes, using a source that either
 * knows its reference level or does not. The JSON is judged by the external jq program rather than
 * by comparing strings, so spacing and number formatting do not matter, but jq must be installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantor/interaction/AudioFrontEndController.h"

namespace corvane {
namespace vantorApp {
namespace {

class Source : public AudioFrontEndSourceInterface {
public:
    explicit Source(bool known, double level) : m_known(known), m_level(level) {}
    bool getReferenceAudioLevel(double* levelDb) override {
        // An unknown level leaves the caller's value untouched; only the return value tells.
        if (m_known) *levelDb = m_level;
        return m_known;
    }

private:
    bool m_known;
    double m_level;
};

// jq's verdict (its exit status) on `json` with filter `filter`.
int jq(const port::testing::TempRoot& root, const std::string& json, const std::string& filter) {
    const std::string file = root.writeFile("/config.json", json);
    // With -e, jq exits with 0 only if its last result is neither false nor null. The filter sits
    // in single quotes for the shell, so it may hold double quotes but no single ones.
    const std::string command = "jq -e '" + filter + "' " + file + " >/dev/null";
    return std::system(command.c_str());
}

TEST(AudioFrontEndControllerTest, ReferenceLevelAsAJsonNumberOrAnEmptyObject) {
    port::testing::TempRoot root{"afe"};
    port::testing::LogCapture log;
    EXPECT_FALSE(AudioFrontEndController::create(nullptr));
    EXPECT_TRUE(log.contains("createFailed reason=null audioFrontEndController"));

    auto known = AudioFrontEndController::create(std::make_shared<Source>(true, -12.5));
    auto configuration = known->getConfiguration();
    EXPECT_EQ(configuration.size(), 4u);
    EXPECT_EQ(configuration["type"], "OrlinInterface");
    EXPECT_EQ(configuration["interface"], "Orlin.AudioFrontEndController");
    EXPECT_EQ(configuration["version"], "1.0");
    EXPECT_EQ(jq(root, configuration["configurations"], ". == {\"referenceAudioLevelOutputInDb\": -12.5}"), 0);
    // Makes sure the level is not written as a quoted string.
    EXPECT_EQ(jq(root, configuration["configurations"], ".referenceAudioLevelOutputInDb | type == \"number\""), 0);
    auto published = known->getCapabilityConfigurations();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(jq(root, (*published.begin())->toJson(),
                 ".interface == \"Orlin.AudioFrontEndController\" and .configurations.referenceAudioLevelOutputInDb == -12.5"),
              0);

    auto unknown = AudioFrontEndController::create(std::make_shared<Source>(false, 0));
    EXPECT_EQ(jq(root, unknown->getConfiguration()["configurations"], ". == {}"), 0);
    // The fallback accepts a missing "configurations" as well as an empty object.
    EXPECT_EQ(jq(root, (*unknown->getCapabilityConfigurations().begin())->toJson(), ".configurations // {} | . == {}"), 0);
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane

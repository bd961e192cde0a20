#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "inputreceiver/InputConstants.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "vantor/wakeword/ButtonComboGenerator.h"

namespace {

using corvane::vantorApp::ButtonComboGenerator;
using corvane::vantorApp::inputreceiver::ButtonComboObserverInterface;
using corvane::vantorApp::inputreceiver::InputConstants;

class Heard : public ButtonComboObserverInterface {
public:
    void onDiscoModeCombination() override { calls.push_back("disco"); }
    void onStandbyCombination() override { calls.push_back("standby"); }
    void onFactoryResetCombination() override { calls.push_back("factoryReset"); }
    void onRollbackCombination() override { calls.push_back("rollback"); }
    void onSimulateOfflineCombination() override { calls.push_back("offline"); }
    void onVolumeResetCombination() override { calls.push_back("volumeReset"); }
    std::vector<std::string> calls;
};

using Input = std::pair<const char*, int>;
constexpr const char* kAction = InputConstants::UBER_BUTTON;
constexpr const char* kUp = InputConstants::VOLUME_UP;
constexpr const char* kDown = InputConstants::VOLUME_DOWN;
constexpr const char* kPrivacy = InputConstants::PRIVACY_INPUT;
constexpr int kHeld = InputConstants::BUTTON_DOWN;
constexpr int kClick = InputConstants::CLICK;

struct ComboCase {
    const char* name;
    std::vector<Input> inputs;  // all but the last are not consumed
    bool lastConsumed;
    std::vector<std::string> heard;
};

void PrintTo(const ComboCase& c, std::ostream* out) { *out << c.name; }

class ButtonComboGeneratorTest : public ::testing::TestWithParam<ComboCase> {};

TEST_P(ButtonComboGeneratorTest, TheReleaseTellsTheCombinationMade) {
    const auto& c = GetParam();
    auto generator = ButtonComboGenerator::create();
    auto heard = std::make_shared<Heard>();
    generator->addObserver(heard);
    for (size_t i = 0; i + 1 < c.inputs.size(); ++i)
        EXPECT_FALSE(generator->processInput(c.inputs[i].first, c.inputs[i].second)) << i;
    EXPECT_EQ(generator->processInput(c.inputs.back().first, c.inputs.back().second), c.lastConsumed);
    EXPECT_EQ(heard->calls, c.heard);
    // The sequence is emptied by the release: a plain release after it is
    // never consumed.
    EXPECT_FALSE(generator->processInput(kAction, kClick));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ButtonComboGeneratorTest,
    ::testing::Values(
        ComboCase{"VolumeReset", {{kAction, kHeld}, {kDown, kClick}, {kAction, kClick}}, true, {"volumeReset"}},
        ComboCase{"StandbyByTwoMutes",
                  {{kAction, kHeld}, {kPrivacy, InputConstants::MIC_OFF}, {kPrivacy, InputConstants::MIC_ON},
                   {kAction, InputConstants::HOLD_RELEASE}},
                  true,
                  {"standby"}},
        ComboCase{"Disco",
                  {{kAction, kHeld}, {kDown, kClick}, {kUp, kClick}, {kDown, kClick}, {kUp, kClick}, {kAction, kClick}},
                  true,
                  {"disco"}},
        ComboCase{"UnknownSequence", {{kAction, kHeld}, {kUp, kClick}, {kAction, kClick}}, false, {}},
        ComboCase{"VolumeWithoutTheActionHeld", {{kDown, kClick}, {kAction, kHeld}, {kAction, kClick}}, false, {}},
        // A volume key's repeats are not presses.
        ComboCase{"RepeatsAreNotCollected",
                  {{kAction, kHeld}, {kDown, InputConstants::REPEAT}, {kAction, kClick}},
                  false,
                  {}},
        // The release that follows a long hold is consumed, no one told.
        ComboCase{"LongHoldConsumesTheNextRelease",
                  {{kAction, kHeld}, {kAction, InputConstants::LONG_HOLD}, {kDown, kClick}, {kAction, kClick}},
                  true,
                  {}}),
    [](const ::testing::TestParamInfo<ComboCase>& info) { return std::string(info.param.name); });

TEST(ButtonComboGeneratorEdgeTest, ALiftedActionButtonKeepsTheSequenceForTheNextRelease) {
    auto generator = ButtonComboGenerator::create();
    auto heard = std::make_shared<Heard>();
    generator->addObserver(heard);
    generator->processInput(kAction, kHeld);
    generator->processInput(kDown, kClick);
    EXPECT_FALSE(generator->processInput(kAction, InputConstants::BUTTON_UP));
    // Not held now: this press is not collected.
    generator->processInput(kUp, kClick);
    EXPECT_TRUE(generator->processInput(kAction, kClick));
    EXPECT_EQ(heard->calls, std::vector<std::string>{"volumeReset"});
    // A long hold while collecting is consumed and changes nothing.
    generator->processInput(kAction, kHeld);
    generator->processInput(kDown, kClick);
    EXPECT_TRUE(generator->processInput(kAction, InputConstants::LONG_HOLD_RELEASE));
    EXPECT_TRUE(generator->processInput(kAction, kClick));
    EXPECT_EQ(heard->calls, (std::vector<std::string>{"volumeReset", "volumeReset"}));
    EXPECT_FALSE(generator->processInput("TOUCH", kClick));
}

TEST(ButtonComboGeneratorEdgeTest, AnUnknownCombinationIsCounted) {
    port::testing::TempRoot root{"combo"};
    auto generator = ButtonComboGenerator::create();
    generator->processInput(kAction, kHeld);
    generator->processInput(kUp, kClick);
    EXPECT_FALSE(generator->processInput(kAction, kClick));
    EXPECT_TRUE(port::testing::eventually([] {
        for (const auto& event : port::metrics::readQmetEvents())
            if (event.source == InputConstants::BUTTONS && event.counters.count("ERROR.invalidButtonCombination"))
                return true;
        return false;
    }));
}

}  // namespace

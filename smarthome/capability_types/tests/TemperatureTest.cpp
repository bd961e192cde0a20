// Temperatures and target setpoints as plain values: ranges per scale, the
// six conversions, relative changes across scales, the setpoint modes and
// the text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "traitkit/Temperature.h"

namespace smarthome {
namespace {

constexpr auto C = Temperature::CELSIUS;
constexpr auto F = Temperature::FAHRENHEIT;
constexpr auto K = Temperature::KELVIN;
const auto NO_SCALE = static_cast<Temperature::Scale>(3);
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

std::string text(const Temperature& temperature) {
    std::ostringstream out;
    out << temperature;
    return out.str();
}

TEST(TemperatureTest, RangesAndLargestChangesPerScale) {
    struct Case {
        Temperature temperature;
        bool valid;
        bool validDelta;
    };
    const Case cases[] = {
        {{100, C}, true, true},
        {{100.0001, C}, false, true},
        {{-273.15, C}, true, true},
        {{-273.16, C}, false, true},
        {{373.15, C}, false, true},
        {{-373.15, C}, false, true},
        {{373.2, C}, false, false},
        {{-459.67, F}, true, true},
        {{212, F}, true, true},
        {{212.01, F}, false, true},
        {{-459.68, F}, false, true},
        {{671.67, F}, false, true},
        {{671.6700000000001, F}, false, true},
        {{671.6700000000002, F}, false, false},
        {{0, K}, true, true},
        {{373, K}, true, true},
        {{373.15, K}, false, false},
        {{-0.01, K}, false, true},
        {{-373, K}, false, true},
        {Temperature::INVALID, false, true},
        {{20, NO_SCALE}, false, false},
        {{20, static_cast<Temperature::Scale>(-1)}, false, false},
        {{NOT_A_NUMBER, C}, false, false},
        {{std::numeric_limits<double>::infinity(), K}, false, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(text(item.temperature) + " scale " + std::to_string(item.temperature.scale));
        EXPECT_EQ(item.temperature.validateTemperature(), item.valid);
        EXPECT_EQ(item.temperature.validateTemperatureDelta(), item.validDelta);
    }
    // The Fahrenheit change limit is the double sum, one unit in the last
    // place above 671.67.
    EXPECT_EQ(212 + 459.67, std::nextafter(671.67, 1000.0));
}

TEST(TemperatureTest, ConversionsBetweenScales) {
    struct Case {
        Temperature from;
        Temperature::Scale to;
        double expected;
    };
    const Case cases[] = {
        {{100, C}, K, 100 + 273.15},
        {{20, C}, F, 20.0 * 9 / 5 + 32},
        {{-40, C}, F, -40},
        {{212, F}, K, (212.0 - 32) * 5 / 9 + 273.15},
        {{70, F}, C, (70.0 - 32) * 5 / 9},
        {{0, K}, C, -273.15},
        {{0, K}, F, (0 - 273.15) * 9 / 5 + 32},
        {{21.5, C}, C, 21.5},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(text(item.from) + " to " + std::to_string(item.to));
        Temperature converted = item.from;
        EXPECT_TRUE(converted.convertToScale(item.to));
        EXPECT_EQ(converted.scale, item.to);
        EXPECT_EQ(converted.value, item.expected);  // the same double arithmetic, exactly
    }
    Temperature hundred{100, C};
    ASSERT_TRUE(hundred.convertToScale(K));
    EXPECT_FALSE(hundred.validateTemperature());

    Temperature kept{20, C};
    EXPECT_FALSE(kept.convertToScale(NO_SCALE));
    EXPECT_EQ(kept, (Temperature{20, C}));
    // From no scale only the scale is set.
    Temperature unknown{20, NO_SCALE};
    EXPECT_TRUE(unknown.convertToScale(F));
    EXPECT_EQ(unknown, (Temperature{20, F}));
}

TEST(TemperatureTest, RelativeChanges) {
    struct Case {
        Temperature start;
        Temperature delta;
        bool taken;
        Temperature after;
    };
    const double seventyInCelsius = (70.0 - 32) * 5 / 9;
    const double seventyThereAndBack = ((seventyInCelsius + 2) * 9 / 5 + 32);
    const double ninetyNineThereAndBack = (99 + 273.15) - 273.15;
    const Case cases[] = {
        {{20, C}, {2, K}, true, {20 + 273.15 + 2 - 273.15, C}},
        {{20, C}, {-2, C}, true, {18, C}},
        {{99, C}, {5, C}, false, {99, C}},
        {{99, C}, {5, K}, false, {ninetyNineThereAndBack, C}},
        {{70, F}, {2, C}, true, {seventyThereAndBack, F}},
        {{20, C}, {373.15, C}, false, {20, C}},
        {{-273.15, C}, {373.15, C}, true, {100, C}},
        {{20, C}, {373.2, C}, false, {20, C}},
        {{20, C}, {1, NO_SCALE}, false, {20, C}},
        {{20, C}, {NOT_A_NUMBER, C}, false, {20, C}},
        {{0, K}, {-0.5, K}, false, {0, K}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(text(item.start) + " + " + text(item.delta));
        Temperature temperature = item.start;
        EXPECT_EQ(temperature.addTemperatureDelta(item.delta), item.taken);
        EXPECT_EQ(temperature.scale, item.after.scale);
        EXPECT_DOUBLE_EQ(temperature.value, item.after.value);
    }
    Temperature seventy{70, F};
    ASSERT_TRUE(seventy.addTemperatureDelta({2, C}));
    EXPECT_NEAR(seventy.value, 73.6, 1e-9);
}

TEST(TemperatureTest, TextForms) {
    EXPECT_EQ(text({21.5, C}), "{value=21.5,scale=CELSIUS}");
    EXPECT_EQ(text({1.0 / 3, F}), "{value=0.333333,scale=FAHRENHEIT}");
    EXPECT_EQ(text(Temperature::INVALID), "{value=-1,scale=KELVIN}");
    EXPECT_EQ(std::string(Temperature::kValueName) + Temperature::kScaleName, "valuescale");

    TargetSetpoints setPoints;
    std::ostringstream empty;
    empty << setPoints;
    EXPECT_EQ(empty.str(), "targetSetpoints=[]");
    setPoints.put(TargetSetpoints::UPPER, {26, C});
    setPoints.put(TargetSetpoints::LOWER, {18.25, C});
    std::ostringstream both;
    both << setPoints << "|" << static_cast<TargetSetpoints::SetPoint>(3) << "|" << TargetSetpoints::TARGET;
    EXPECT_EQ(both.str(),
              "targetSetpoints=[lowerSetpoint: {value=18.25,scale=CELSIUS}, upperSetpoint: {value=26,scale=CELSIUS}]"
              "||targetSetpoint");
}

TEST(TargetSetpointsTest, ModesAndChecks) {
    using S = TargetSetpoints;
    struct Case {
        std::vector<std::pair<S::SetPoint, Temperature>> entries;
        int mode;
        bool valid;
    };
    const Case cases[] = {
        {{}, S::kModeNone, true},
        {{{S::TARGET, {21, C}}}, S::kModeSingle, true},
        {{{S::LOWER, {18, C}}, {S::UPPER, {24, C}}}, S::kModeDual, true},
        {{{S::TARGET, {21, C}}, {S::LOWER, {18, C}}, {S::UPPER, {24, C}}}, S::kModeTriple, true},
        {{{S::TARGET, {21, C}}, {S::LOWER, {18, C}}}, S::kModeNone, true},
        {{{S::UPPER, {24, C}}}, S::kModeNone, true},
        // A stored -1 K counts as absent.
        {{{S::TARGET, Temperature::INVALID}, {S::LOWER, {18, C}}, {S::UPPER, {24, C}}}, S::kModeDual, false},
        {{{S::TARGET, {-1, C}}}, S::kModeSingle, true},
        {{{S::TARGET, {150, C}}}, S::kModeSingle, false},
    };
    for (size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(index);
        TargetSetpoints setPoints;
        for (const auto& entry : cases[index].entries) {
            setPoints.put(entry.first, entry.second);
        }
        EXPECT_EQ(setPoints.getSetpointMode(), cases[index].mode);
        EXPECT_EQ(setPoints.validateTemperatures(), cases[index].valid);
    }
    TargetSetpoints setPoints;
    EXPECT_EQ(setPoints.get(S::TARGET), Temperature::INVALID);
    setPoints.put(S::TARGET, {20, C});
    setPoints.put(S::TARGET, {22, F});
    EXPECT_EQ(setPoints.get(S::TARGET), (Temperature{22, F}));
    EXPECT_EQ(setPoints.getAll().size(), 1u);
    EXPECT_EQ(S::kSetPoints, (std::array<S::SetPoint, 3>{S::TARGET, S::LOWER, S::UPPER}));
}

}  // namespace
}  // namespace smarthome

// The capability logger's tags, schema comparison, colour modes and the
// temperature's text forms.
#include <gtest/gtest.h>

#include <sstream>

#include "port/testing/log_capture.h"
#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/ColorControllerManager.h"
#include "traitkit/Schema.h"
#include "traitkit/Temperature.h"

namespace smarthome {
namespace {

using port::testing::LogCapture;

// Pins down small text forms: the log tag built from a class name and an optional masked label,
// schema equality, and the words for colour modes and temperature scales. The tests build their
// values locally and share no state, so they can run in any order. The enum conversions are tried
// in both directions, with unknown words and out-of-range values included, because the two
// families differ there: a colour mode falls back to an unknown value, while a scale read from a
// stream fails and leaves its target alone.
TEST(CapSmartHomeLoggerTest, TagsNameTheClassAndTheMaskedIdentifier) {
    const CapSmartHomeLogger plain("PowerControllerCapability");
    EXPECT_EQ(plain.getTag(), "SmartHome:Cap:PowerControllerCapability");
    const std::string label = "a1b2c3d4-e5f6-7890-abcd-ef0123456789";
    const CapSmartHomeLogger withId("PowerControllerCapability", label);
    // The expected mask comes from the logger's own method, so this fixes where the masked label
    // stands in the tag, not what the mask looks like.
    EXPECT_EQ(withId.getTag(), "SmartHome:Cap:PowerControllerCapability(" + plain.compressAndObfuscateUid(label) + ")");

    LogCapture capture;
    plain.e("%s:event=%s", "op", "x");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].tag, "SmartHome:Cap:PowerControllerCapability");
    EXPECT_EQ(capture.lines()[0].text, "op:event=x");
}

TEST(SchemaTest, SchemasCompareAsWholeTexts) {
    const Schema a("CAP_X{}#r.ReportState{}{}");
    EXPECT_TRUE(a == a);
    EXPECT_TRUE(a == Schema("CAP_X{}#r.ReportState{}{}"));
    // A single extra brace here, or a single space in the next case, makes two schemas differ:
    // texts are compared without any normalising.
    EXPECT_FALSE(a == Schema("CAP_X{}#r.ReportState{}{}}"));
    EXPECT_FALSE(a == Schema("CAP_X{}#r.ReportState{}{ }"));
    EXPECT_TRUE(Schema("") == Schema(""));
    EXPECT_EQ(a.getSOS(), "CAP_X{}#r.ReportState{}{}");
}

TEST(ColorModeTest, TextsReadBackAndEveryOtherValueIsUnknown) {
    using M = ColorControllerManager;
    const std::pair<M::ColorMode, const char*> named[] = {{M::COLOR_MODE_HUE_SATURATION, "ColorModeHueSaturation"},
                                                          {M::COLOR_MODE_XY, "ColorModeXy"},
                                                          {M::COLOR_MODE_COLOR_TEMPERATURE, "ColorModeColorTemperature"}};
    for (const auto& entry : named) {
        EXPECT_EQ(M::toString(entry.first), entry.second);
        EXPECT_EQ(M::toColorMode(entry.second), entry.first);
    }
    EXPECT_EQ(M::toString(M::COLOR_MODE_UNKNOWN), "ColorModeUnknown");
    EXPECT_EQ(M::toString(static_cast<M::ColorMode>(7)), "ColorModeUnknown");
    EXPECT_EQ(M::toString(static_cast<M::ColorMode>(-1)), "ColorModeUnknown");
    EXPECT_EQ(M::toColorMode("ColorModeUnknown"), M::COLOR_MODE_UNKNOWN);
    EXPECT_EQ(M::toColorMode("colormodexy"), M::COLOR_MODE_UNKNOWN);
}

TEST(TemperatureTextTest, WrittenAsValueAndScaleAndScalesReadBackExactly) {
    std::ostringstream out;
    // Numbers take the stream's default six significant digits, so 1.0 / 3 becomes 0.333333. The
    // scale cast from 3 has no word and writes nothing, which is why the expected text ends at the
    // KELVIN brace.
    out << Temperature{21.5, Temperature::CELSIUS} << Temperature{-40, Temperature::FAHRENHEIT}
        << Temperature{1.0 / 3, Temperature::KELVIN} << static_cast<Temperature::Scale>(3);
    EXPECT_EQ(out.str(), "{value=21.5,scale=CELSIUS}{value=-40,scale=FAHRENHEIT}{value=0.333333,scale=KELVIN}");

    const std::pair<const char*, Temperature::Scale> words[] = {
        {"CELSIUS", Temperature::CELSIUS}, {"FAHRENHEIT", Temperature::FAHRENHEIT}, {"KELVIN", Temperature::KELVIN}};
    for (const auto& word : words) {
        std::istringstream in(word.first);
        // Starts outside the three scales, so a read that reported success without storing
        // anything would be noticed.
        Temperature::Scale scale = static_cast<Temperature::Scale>(-1);
        EXPECT_TRUE(in >> scale) << word.first;
        EXPECT_EQ(scale, word.second);
    }
    std::istringstream lower("celsius");
    Temperature::Scale scale = Temperature::KELVIN;
    // Matching is case-sensitive. A failed read must leave the KELVIN set above untouched, and the
    // same holds for empty input below.
    EXPECT_FALSE(lower >> scale);
    EXPECT_EQ(scale, Temperature::KELVIN);
    std::istringstream empty("");
    EXPECT_FALSE(empty >> scale);
    EXPECT_EQ(scale, Temperature::KELVIN);
}

}  // namespace
}  // namespace smarthome

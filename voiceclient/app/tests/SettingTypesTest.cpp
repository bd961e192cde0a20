#include <gtest/gtest.h>

#include <sstream>

#include "vantor/app/SettingTypes.h"

using namespace orlinClientSDK::settings;

namespace {

template <typename T>
struct ParseCase {
    std::string text;
    bool ok;
    T value;
};

template <typename T>
void expectParses(const std::vector<ParseCase<T>>& cases, const T& fallback) {
    for (const auto& c : cases) {
        const auto parsed = parseSettingString(c.text, fallback);
        EXPECT_EQ(parsed.first, c.ok) << c.text;
        EXPECT_TRUE(parsed.second == (c.ok ? c.value : fallback)) << c.text;
    }
}

TEST(SettingTypesTest, EnumerationTextsAreQuotedExactNames) {
    using A = AcousticConfirmationSettingType;
    expectParses<A>({{"\"TONE\"", true, A::TONE},
                     {"TONE", false, A::NONE},
                     {"\"tone\"", false, A::NONE},
                     {"\"TONE more\"", true, A::TONE},
                     {"\"  TONE\"", true, A::TONE},
                     {"\"TONE", false, A::NONE},
                     {"\"", false, A::NONE},
                     {"", false, A::NONE},
                     {"\"\"", false, A::NONE},
                     {"\"BEEP\"", false, A::NONE},
                     {"\"\\u0054ONE\"", false, A::NONE}},
                    A::NONE);
    EXPECT_EQ(toSettingString(A::TONE), std::make_pair(true, std::string("\"TONE\"")));
    EXPECT_FALSE(toSettingString(static_cast<A>(2)).first);

    // Zero is the switched-on value.
    EXPECT_EQ(parseSettingString("\"ENABLED\"", ProactiveDetectionSettingType::DISABLED).second,
              static_cast<ProactiveDetectionSettingType>(0));
    EXPECT_EQ(parseSettingString("\"ENABLED\"", AdaptiveListeningSettingType::DISABLED).second,
              static_cast<AdaptiveListeningSettingType>(0));
    EXPECT_EQ(parseSettingString("\"OFF\"", FollowUpModeSettingType::ON).second, static_cast<FollowUpModeSettingType>(1));
    EXPECT_EQ(parseSettingString("\"ALLOW_CLOUD\"", AudioProcessingModeSettingType::LOCAL_ONLY).second,
              static_cast<AudioProcessingModeSettingType>(1));
    EXPECT_FALSE(parseSettingString("\"ON\"", AdaptiveListeningSettingType::DISABLED).first);
}

TEST(SettingTypesTest, AllVoicesBothWays) {
    const char* const kNames[] = {
        "FEMALE_1", "MALE_1", "ar-SA_FEMALE_1", "ar-SA_MALE_1", "de-DE_FEMALE_1", "de-DE_MALE_1",
        "en-AU_FEMALE_1", "en-AU_MALE_1", "en-CA_FEMALE_1", "en-CA_MALE_1", "en-GB_FEMALE_1", "en-GB_MALE_1",
        "en-IN_FEMALE_1", "en-IN_MALE_1", "en-US_FEMALE_1", "en-US_MALE_1", "es-US_FEMALE_1", "es-US_MALE_1",
        "es-ES_FEMALE_1", "es-ES_MALE_1", "es-MX_FEMALE_1", "es-MX_MALE_1", "fr-CA_FEMALE_1", "fr-CA_MALE_1",
        "fr-FR_FEMALE_1", "fr-FR_MALE_1", "hi-IN_FEMALE_1", "hi-IN_MALE_1", "it-IT_FEMALE_1", "it-IT_MALE_1",
        "ja-JP_FEMALE_1", "ja-JP_MALE_1", "pt-BR_FEMALE_1", "pt-BR_MALE_1", "en-US_PANDA_1", "en-US_TIGER_1",
        "en-US_FIREDRAGON_1", "en-US_OWL_1"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == NUMBER_OF_ASSISTANTS_VOICES, "every voice");
    for (int value = 0; value < NUMBER_OF_ASSISTANTS_VOICES; ++value) {
        const auto voice = static_cast<AssistantsVoiceSettingType>(value);
        const std::string quoted = std::string("\"") + kNames[value] + "\"";
        EXPECT_EQ(toSettingString(voice), std::make_pair(true, quoted));
        EXPECT_EQ(parseSettingString(quoted, AssistantsVoiceSettingType::FEMALE_1),
                  std::make_pair(true, voice));
        std::ostringstream written;
        written << voice;
        EXPECT_EQ(written.str(), kNames[value]);
    }
    EXPECT_EQ(toSettingString(AssistantsVoiceSettingType::EN_US_FIREDRAGON_1).second, "\"en-US_FIREDRAGON_1\"");
    for (int value : {38, 100, -1}) {
        std::ostringstream written;
        written << static_cast<AssistantsVoiceSettingType>(value);
        EXPECT_TRUE(written.fail()) << value;
        EXPECT_EQ(written.str(), "") << value;
        EXPECT_FALSE(toSettingString(static_cast<AssistantsVoiceSettingType>(value)).first) << value;
    }
}

TEST(SettingTypesTest, ReadingOperatorTakesOneWordAndLeavesTargetOnFailure) {
    std::istringstream stream("  LOCAL_ONLY ALLOW_CLOUD bogus");
    auto mode = AudioProcessingModeSettingType::ALLOW_CLOUD;
    stream >> mode;
    EXPECT_EQ(mode, AudioProcessingModeSettingType::LOCAL_ONLY);
    stream >> mode;
    EXPECT_EQ(mode, AudioProcessingModeSettingType::ALLOW_CLOUD);
    stream >> mode;
    EXPECT_TRUE(stream.fail());
    EXPECT_EQ(mode, AudioProcessingModeSettingType::ALLOW_CLOUD);
}

TEST(SettingTypesTest, SetsAreSortedJsonArraysOfNames) {
    const SetupModePrivileges all{SetupModePrivilegeSettingType::ALL_SETTINGS};
    EXPECT_EQ(toSettingString(all), std::make_pair(true, std::string("[\"ALL_SETTINGS\"]")));
    EXPECT_EQ(toSettingString(ErrorSuppressions{}), std::make_pair(true, std::string("[]")));
    EXPECT_EQ(parseSettingString("[\"ALL_SETTINGS\"]", SetupModePrivileges{}), std::make_pair(true, all));
    EXPECT_EQ(parseSettingString("[\"ALL_SETTINGS\",\"ALL_SETTINGS\"]", SetupModePrivileges{}), std::make_pair(true, all));
    EXPECT_EQ(parseSettingString("[]", all), std::make_pair(true, SetupModePrivileges{}));

    const ErrorSuppressions fallback{ErrorSuppressionSettingType::CONNECTIVITY};
    for (const std::string bad : {"[\"CONNECTIVITY\",\"WIFI\"]", "[\"connectivity\"]", "", "[\"CONNECTIVITY\"",
                                  "\"CONNECTIVITY\"", "{\"a\":1}", "[\"CONNECTIVITY\"]x"}) {
        EXPECT_EQ(parseSettingString(bad, ErrorSuppressions{}), std::make_pair(false, ErrorSuppressions{})) << bad;
        EXPECT_EQ(parseSettingString(bad, fallback), std::make_pair(false, fallback)) << bad;
    }
    const SetupModePrivileges unnamed{SetupModePrivilegeSettingType::ALL_SETTINGS,
                                      static_cast<SetupModePrivilegeSettingType>(5)};
    std::ostringstream written;
    written << unnamed;
    EXPECT_TRUE(written.fail());
    EXPECT_EQ(written.str(), "");
    EXPECT_FALSE(toSettingString(unnamed).first);

    EXPECT_EQ(toSettingString(std::set<std::string>{"b", "a"}), "[\"a\",\"b\"]");
    EXPECT_EQ(toSettingString(std::set<std::string>{}), "[]");
}

TEST(SettingTypesTest, StringsAreJsonStrings) {
    EXPECT_EQ(toSettingString(std::string("OFF")), std::make_pair(true, std::string("\"OFF\"")));
    EXPECT_EQ(toSettingString(std::string("i-default")).second, "\"i-default\"");
    expectParses<std::string>({{"\"OFF\"", true, "OFF"},
                               {"\"i-default\"", true, "i-default"},
                               {"\"\"", false, ""},
                               {"\"   \"", false, ""},
                               {"OFF", false, ""},
                               {"\"OFF", false, ""},
                               {"\"", false, ""},
                               {"\"O\"FF\"", false, ""},
                               {"\"a\\\"", false, ""},
                               {"5", false, ""},
                               {"[\"OFF\"]", false, ""}},
                              "fallback");
    // Texts the old form could not keep now survive a store and restore.
    for (const std::string value : {"two words", "quote \" inside", "back\\slash", "tab\there", "line\nbreak", " lead"}) {
        const auto text = toSettingString(value);
        ASSERT_TRUE(text.first);
        EXPECT_EQ(parseSettingString(text.second, std::string("fallback")), std::make_pair(true, value)) << text.second;
    }
}

TEST(SettingTypesTest, IntegersAreBareNumbersInRange) {
    EXPECT_EQ(toSettingString(int8_t{100}), std::make_pair(true, std::string("100")));
    EXPECT_EQ(toSettingString(int8_t{-5}).second, "-5");
    EXPECT_EQ(toSettingString(int8_t{-128}).second, "-128");
    expectParses<int8_t>({{"100", true, 100},
                          {"  -5", true, -5},
                          {"127", true, 127},
                          {"-128", true, -128},
                          {"42abc", true, 42},
                          {"abc", false, 0},
                          {"", false, 0},
                          {"\"100\"", false, 0},
                          {"128", false, 0},
                          {"-129", false, 0},
                          {"300", false, 0},
                          {"70000", false, 0}},
                         int8_t{7});
}

}  // namespace

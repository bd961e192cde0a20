/* The value types of the supplementary device settings and their setting
 * strings: the JSON text under which a value is stored and reported (a
 * quoted name for an enumeration, an array of names for a set, a quoted
 * JSON string for a text, a bare number for the integer).
 *
 * `toSettingString` answers (success, text); `parseSettingString` answers
 * (success, value), the fallback when the text is not a value of the type.
 * The stream operators write a value's bare name and read one word; an
 * unnamed value or an unknown word sets the stream's fail state. Nothing
 * here logs. */
#ifndef VANTOR_APP_SETTING_TYPES_H
#define VANTOR_APP_SETTING_TYPES_H

#include <cstdint>
#include <istream>
#include <ostream>
#include <set>
#include <string>
#include <utility>

namespace orlinClientSDK {
namespace settings {

enum class SetupModePrivilegeSettingType : int { ALL_SETTINGS = 0 };
enum class ErrorSuppressionSettingType : int { CONNECTIVITY = 0 };
enum class AcousticConfirmationSettingType : int { NONE = 0, TONE = 1 };
// Zero is the switched-on value in both enablement types and the follow-up mode.
enum class ProactiveDetectionSettingType : int { ENABLED = 0, DISABLED = 1 };
enum class FollowUpModeSettingType : int { ON = 0, OFF = 1 };
enum class AudioProcessingModeSettingType : int { LOCAL_ONLY = 0, ALLOW_CLOUD = 1 };
enum class AdaptiveListeningSettingType : int { ENABLED = 0, DISABLED = 1 };

// Two generic voices, a female and a male voice per locale, four characters.
enum class AssistantsVoiceSettingType : int {
    FEMALE_1 = 0, MALE_1,
    AR_SA_FEMALE_1, AR_SA_MALE_1, DE_DE_FEMALE_1, DE_DE_MALE_1,
    EN_AU_FEMALE_1, EN_AU_MALE_1, EN_CA_FEMALE_1, EN_CA_MALE_1,
    EN_GB_FEMALE_1, EN_GB_MALE_1, EN_IN_FEMALE_1, EN_IN_MALE_1,
    EN_US_FEMALE_1, EN_US_MALE_1, ES_US_FEMALE_1, ES_US_MALE_1,
    ES_ES_FEMALE_1, ES_ES_MALE_1, ES_MX_FEMALE_1, ES_MX_MALE_1,
    FR_CA_FEMALE_1, FR_CA_MALE_1, FR_FR_FEMALE_1, FR_FR_MALE_1,
    HI_IN_FEMALE_1, HI_IN_MALE_1, IT_IT_FEMALE_1, IT_IT_MALE_1,
    JA_JP_FEMALE_1, JA_JP_MALE_1, PT_BR_FEMALE_1, PT_BR_MALE_1,
    EN_US_PANDA_1, EN_US_TIGER_1, EN_US_FIREDRAGON_1, EN_US_OWL_1,
};
constexpr int NUMBER_OF_ASSISTANTS_VOICES = 38;

using SetupModePrivileges = std::set<SetupModePrivilegeSettingType>;
using ErrorSuppressions = std::set<ErrorSuppressionSettingType>;

#define VANTOR_SETTING_ENUM_OPERATORS(E)                    \
    std::ostream& operator<<(std::ostream& stream, E value); \
    std::istream& operator>>(std::istream& stream, E& value);
VANTOR_SETTING_ENUM_OPERATORS(SetupModePrivilegeSettingType)
VANTOR_SETTING_ENUM_OPERATORS(ErrorSuppressionSettingType)
VANTOR_SETTING_ENUM_OPERATORS(AcousticConfirmationSettingType)
VANTOR_SETTING_ENUM_OPERATORS(ProactiveDetectionSettingType)
VANTOR_SETTING_ENUM_OPERATORS(FollowUpModeSettingType)
VANTOR_SETTING_ENUM_OPERATORS(AudioProcessingModeSettingType)
VANTOR_SETTING_ENUM_OPERATORS(AdaptiveListeningSettingType)
VANTOR_SETTING_ENUM_OPERATORS(AssistantsVoiceSettingType)
#undef VANTOR_SETTING_ENUM_OPERATORS

// The sets: written as a JSON array of the names, sorted, no whitespace;
// read from one word holding such an array.
std::ostream& operator<<(std::ostream& stream, const SetupModePrivileges& values);
std::istream& operator>>(std::istream& stream, SetupModePrivileges& values);
std::ostream& operator<<(std::ostream& stream, const ErrorSuppressions& values);
std::istream& operator>>(std::istream& stream, ErrorSuppressions& values);

#define VANTOR_SETTING_STRING_FORMS(T)                         \
    std::pair<bool, std::string> toSettingString(const T& value); \
    std::pair<bool, T> parseSettingString(const std::string& text, const T& fallback);
VANTOR_SETTING_STRING_FORMS(SetupModePrivileges)
VANTOR_SETTING_STRING_FORMS(ErrorSuppressions)
VANTOR_SETTING_STRING_FORMS(AcousticConfirmationSettingType)
VANTOR_SETTING_STRING_FORMS(ProactiveDetectionSettingType)
VANTOR_SETTING_STRING_FORMS(FollowUpModeSettingType)
VANTOR_SETTING_STRING_FORMS(AudioProcessingModeSettingType)
VANTOR_SETTING_STRING_FORMS(AdaptiveListeningSettingType)
VANTOR_SETTING_STRING_FORMS(AssistantsVoiceSettingType)
// A JSON string: quotes, backslashes and control characters escaped, so
// any text survives a store and restore; plain texts read as before. A
// quoted text that is empty or only whitespace is no value.
VANTOR_SETTING_STRING_FORMS(std::string)
// A bare decimal number; a text outside -128..127 is no value.
VANTOR_SETTING_STRING_FORMS(int8_t)
// A bare decimal number (the never-filled 32-bit slots of the manager).
VANTOR_SETTING_STRING_FORMS(int32_t)
#undef VANTOR_SETTING_STRING_FORMS

// The JSON array of the strings in sorted order.
std::string toSettingString(const std::set<std::string>& values);

}  // namespace settings
}  // namespace orlinClientSDK

#endif

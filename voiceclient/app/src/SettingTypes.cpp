#include "vantor/app/SettingTypes.h"

#include <sstream>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "clientsdk/Json.h"

namespace orlinClientSDK {
namespace settings {

namespace jsonUtils = qvxCommon::utils::json::jsonUtils;

namespace {

// Names by numeric value; a value past the end has no name.
const std::vector<std::string> kSetupModePrivilegeNames{"ALL_SETTINGS"};
const std::vector<std::string> kErrorSuppressionNames{"CONNECTIVITY"};
const std::vector<std::string> kAcousticConfirmationNames{"NONE", "TONE"};
const std::vector<std::string> kEnablementNames{"ENABLED", "DISABLED"};
const std::vector<std::string> kFollowUpModeNames{"ON", "OFF"};
const std::vector<std::string> kAudioProcessingModeNames{"LOCAL_ONLY", "ALLOW_CLOUD"};

std::vector<std::string> voiceNames() {
    static const char* const kLocales[] = {"ar-SA", "de-DE", "en-AU", "en-CA", "en-GB", "en-IN", "en-US", "es-US",
                                           "es-ES", "es-MX", "fr-CA", "fr-FR", "hi-IN", "it-IT", "ja-JP", "pt-BR"};
    std::vector<std::string> names{"FEMALE_1", "MALE_1"};
    for (const char* locale : kLocales) {
        names.push_back(std::string(locale) + "_FEMALE_1");
        names.push_back(std::string(locale) + "_MALE_1");
    }
    for (const char* character : {"PANDA", "TIGER", "FIREDRAGON", "OWL"}) {
        names.push_back(std::string("en-US_") + character + "_1");
    }
    return names;
}
const std::vector<std::string> kVoiceNames = voiceNames();

template <typename E>
std::ostream& writeName(std::ostream& stream, E value, const std::vector<std::string>& names) {
    const auto index = static_cast<long long>(value);
    if (index < 0 || index >= static_cast<long long>(names.size())) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    return stream << names[static_cast<size_t>(index)];
}

// One word; the first name in table order that equals it.
template <typename E>
std::istream& readName(std::istream& stream, E& value, const std::vector<std::string>& names) {
    std::string word;
    if (!(stream >> word)) return stream;
    for (size_t index = 0; index < names.size(); ++index) {
        if (names[index] == word) {
            value = static_cast<E>(index);
            return stream;
        }
    }
    stream.setstate(std::ios_base::failbit);
    return stream;
}

template <typename E>
std::ostream& writeSet(std::ostream& stream, const std::set<E>& values) {
    std::set<std::string> names;
    for (const auto value : values) {
        std::ostringstream name;
        if (!(name << value)) {
            stream.setstate(std::ios_base::failbit);
            return stream;
        }
        names.insert(name.str());
    }
    return stream << jsonUtils::convertToJsonString(names);
}

template <typename E>
std::istream& readSet(std::istream& stream, std::set<E>& values) {
    values.clear();
    std::string word;
    if (!(stream >> word)) return stream;
    rapidjson::Document document;
    if (!jsonUtils::parseJSON(word, &document) || !document.IsArray()) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    const auto strings = jsonUtils::retrieveStringArray(document);
    for (const auto& text : std::set<std::string>(strings.begin(), strings.end())) {
        std::istringstream nameStream(text);
        E value;
        if (!(nameStream >> value)) {
            stream.setstate(std::ios_base::failbit);
            return stream;
        }
        values.insert(value);
    }
    return stream;
}

bool good(const std::ios& stream) { return !stream.fail() && !stream.bad(); }

bool isQuoted(const std::string& text) { return text.size() >= 2 && text.front() == '"' && text.back() == '"'; }

template <typename T>
std::pair<bool, std::string> quotedName(const T& value) {
    std::ostringstream stream;
    stream << '"' << value << '"';
    return {good(stream), stream.str()};
}

// Only the first word between the quotes counts; no escapes are read.
template <typename E>
std::pair<bool, E> parseQuotedName(const std::string& text, const E& fallback) {
    if (!isQuoted(text)) return {false, fallback};
    std::istringstream stream(text.substr(1, text.size() - 2));
    E value = fallback;
    stream >> value;
    if (!good(stream)) return {false, fallback};
    return {true, value};
}

template <typename S>
std::pair<bool, std::string> setText(const S& values) {
    std::ostringstream stream;
    stream << values;
    return {good(stream), stream.str()};
}

template <typename S>
std::pair<bool, S> parseSet(const std::string& text, const S& fallback) {
    std::istringstream stream(text);
    S values = fallback;
    stream >> values;
    if (!good(stream)) return {false, fallback};
    return {true, values};
}

}  // namespace

#define VANTOR_SETTING_ENUM_OPERATORS(E, NAMES)                                                          \
    std::ostream& operator<<(std::ostream& stream, E value) { return writeName(stream, value, NAMES); } \
    std::istream& operator>>(std::istream& stream, E& value) { return readName(stream, value, NAMES); }
VANTOR_SETTING_ENUM_OPERATORS(SetupModePrivilegeSettingType, kSetupModePrivilegeNames)
VANTOR_SETTING_ENUM_OPERATORS(ErrorSuppressionSettingType, kErrorSuppressionNames)
VANTOR_SETTING_ENUM_OPERATORS(AcousticConfirmationSettingType, kAcousticConfirmationNames)
VANTOR_SETTING_ENUM_OPERATORS(ProactiveDetectionSettingType, kEnablementNames)
VANTOR_SETTING_ENUM_OPERATORS(FollowUpModeSettingType, kFollowUpModeNames)
VANTOR_SETTING_ENUM_OPERATORS(AudioProcessingModeSettingType, kAudioProcessingModeNames)
VANTOR_SETTING_ENUM_OPERATORS(AdaptiveListeningSettingType, kEnablementNames)
VANTOR_SETTING_ENUM_OPERATORS(AssistantsVoiceSettingType, kVoiceNames)
#undef VANTOR_SETTING_ENUM_OPERATORS

std::ostream& operator<<(std::ostream& stream, const SetupModePrivileges& values) { return writeSet(stream, values); }
std::istream& operator>>(std::istream& stream, SetupModePrivileges& values) { return readSet(stream, values); }
std::ostream& operator<<(std::ostream& stream, const ErrorSuppressions& values) { return writeSet(stream, values); }
std::istream& operator>>(std::istream& stream, ErrorSuppressions& values) { return readSet(stream, values); }

#define VANTOR_SETTING_NAME_FORMS(E)                                                                   \
    std::pair<bool, std::string> toSettingString(const E& value) { return quotedName(value); }       \
    std::pair<bool, E> parseSettingString(const std::string& text, const E& fallback) {              \
        return parseQuotedName(text, fallback);                                                      \
    }
VANTOR_SETTING_NAME_FORMS(AcousticConfirmationSettingType)
VANTOR_SETTING_NAME_FORMS(ProactiveDetectionSettingType)
VANTOR_SETTING_NAME_FORMS(FollowUpModeSettingType)
VANTOR_SETTING_NAME_FORMS(AudioProcessingModeSettingType)
VANTOR_SETTING_NAME_FORMS(AdaptiveListeningSettingType)
VANTOR_SETTING_NAME_FORMS(AssistantsVoiceSettingType)
#undef VANTOR_SETTING_NAME_FORMS

std::pair<bool, std::string> toSettingString(const SetupModePrivileges& value) { return setText(value); }
std::pair<bool, SetupModePrivileges> parseSettingString(const std::string& text, const SetupModePrivileges& fallback) {
    return parseSet(text, fallback);
}
std::pair<bool, std::string> toSettingString(const ErrorSuppressions& value) { return setText(value); }
std::pair<bool, ErrorSuppressions> parseSettingString(const std::string& text, const ErrorSuppressions& fallback) {
    return parseSet(text, fallback);
}

std::pair<bool, std::string> toSettingString(const std::string& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    return {true, std::string(buffer.GetString(), buffer.GetSize())};
}

std::pair<bool, std::string> parseSettingString(const std::string& text, const std::string& fallback) {
    if (!isQuoted(text)) return {false, fallback};
    rapidjson::Document document;
    if (!jsonUtils::parseJSON(text, &document) || !document.IsString()) return {false, fallback};
    std::string value(document.GetString(), document.GetStringLength());
    if (value.find_first_not_of(" \t\n\v\f\r") == std::string::npos) return {false, fallback};
    return {true, value};
}

std::pair<bool, std::string> toSettingString(const int8_t& value) { return {true, std::to_string(value)}; }

std::pair<bool, int8_t> parseSettingString(const std::string& text, const int8_t& fallback) {
    std::istringstream stream(text);
    int16_t number = 0;
    if (!(stream >> number) || number < INT8_MIN || number > INT8_MAX) return {false, fallback};
    return {true, static_cast<int8_t>(number)};
}

std::pair<bool, std::string> toSettingString(const int32_t& value) { return {true, std::to_string(value)}; }

std::pair<bool, int32_t> parseSettingString(const std::string& text, const int32_t& fallback) {
    std::istringstream stream(text);
    int32_t number = 0;
    if (!(stream >> number)) return {false, fallback};
    return {true, number};
}

std::string toSettingString(const std::set<std::string>& values) { return jsonUtils::convertToJsonString(values); }

}  // namespace settings
}  // namespace orlinClientSDK

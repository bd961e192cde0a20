// Stored setting texts come back from a file: every value type reads any
// text without crashing, and a value read writes back to a text that reads
// to the same value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vantor/app/SettingTypes.h"

using namespace orlinClientSDK::settings;

namespace {

template <typename T>
void roundTrip(const std::string& text, const T& fallback) {
    const auto parsed = parseSettingString(text, fallback);
    if (!parsed.first) {
        if (!(parsed.second == fallback)) __builtin_trap();
        return;
    }
    const auto written = toSettingString(parsed.second);
    if (!written.first) __builtin_trap();
    const auto again = parseSettingString(written.second, fallback);
    if (!again.first || !(again.second == parsed.second)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    roundTrip(text, SetupModePrivileges{SetupModePrivilegeSettingType::ALL_SETTINGS});
    roundTrip(text, ErrorSuppressions{});
    roundTrip(text, AcousticConfirmationSettingType::NONE);
    roundTrip(text, ProactiveDetectionSettingType::ENABLED);
    roundTrip(text, FollowUpModeSettingType::OFF);
    roundTrip(text, AudioProcessingModeSettingType::ALLOW_CLOUD);
    roundTrip(text, AdaptiveListeningSettingType::DISABLED);
    roundTrip(text, AssistantsVoiceSettingType::FEMALE_1);
    roundTrip(text, std::string("OFF"));
    roundTrip(text, int8_t{100});
    return 0;
}

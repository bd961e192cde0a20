// The device's power configuration: which value each policy hands to the
// HAL, callers with a value of their own, and the thermal caps.
#include "ujo_power_config.h"

#define UJO_POWER_CONFIG_EXPORT __attribute__((visibility("default")))

namespace {

const int32_t kLowPower = 100;
const int32_t kMidPower = 400;
const int32_t kFullPower = 1000;
const char kStandbyProfile[] = "standby";
const char kActiveProfile[] = "active";
const int32_t kAudioPower = 800;

const ujoPowerPolicyEntry_t kPolicies[] = {
    {1, "audiod", 4, 0, UJO_POWER_VALUE_NUMBER, &kAudioPower},
    {2, "ota", 1, 0, UJO_POWER_VALUE_TEXT, kStandbyProfile},
    {3, "diagnostics", 0, 0, 2, nullptr},
};

const ujoPowerResPolicyEntry_t kResPolicies[] = {
    {0, 0, 0, UJO_POWER_VALUE_NUMBER, &kLowPower},  {1, 0, 0, UJO_POWER_VALUE_NUMBER, &kLowPower},
    {2, 0, 0, UJO_POWER_VALUE_TEXT, kStandbyProfile}, {3, 0, 0, UJO_POWER_VALUE_NUMBER, &kMidPower},
    {4, 0, 0, UJO_POWER_VALUE_TEXT, kActiveProfile},  {5, 0, 0, UJO_POWER_VALUE_NUMBER, &kFullPower},
};

// Thermal state -> highest policy allowed.
const ujoPowerThermalEntry_t kThermal[] = {{0, 5}, {1, 4}, {2, 2}, {3, 0}};

const ujoPowerEventItem_t kEventItems[] = {
    {UJO_POWER_EVENT_ITEM_THERMAL, 1, 4, kThermal},
};

}  // namespace

// A linkage specification without braces keeps the constants external.
extern "C" UJO_POWER_CONFIG_EXPORT const ujoPowerConfig_t powerConfig = {
    30000, 16, 3, kPolicies, 6, kResPolicies,
};
extern "C" UJO_POWER_CONFIG_EXPORT const ujoPowerEventConfig_t eventConfig = {1, kEventItems};

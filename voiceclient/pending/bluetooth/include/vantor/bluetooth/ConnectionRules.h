/* Placeholders: the Bluetooth device connection rules, each the device
 * categories it covers and the profiles a device of them depends on. */
#ifndef VANTOR_BLUETOOTH_CONNECTION_RULES_H
#define VANTOR_BLUETOOTH_CONNECTION_RULES_H

#include <memory>
#include <set>
#include <string>

#include "vantor/bluetooth/BluetoothComponent.h"

namespace corvane {
namespace bluetooth {

// Device categories by number: 0 REMOTE_CONTROL, 1 GADGET, 2 AUDIO_VIDEO,
// 3 PHONE, 4 OTHER, 5 UNKNOWN.
struct BluetoothDeviceConnectionRule
    : public orlinClientSDK::capabilityAgents::bluetooth::BluetoothConnectionRulesProviderInterface {
    BluetoothDeviceConnectionRule(std::set<int> categories, std::set<std::string> dependentProfiles)
        : categories(std::move(categories)), dependentProfiles(std::move(dependentProfiles)) {}
    std::set<int> categories;
    std::set<std::string> dependentProfiles;
};

constexpr const char* kA2dpSinkUuid = "0000110b-0000-1000-8000-00805f9b34fb";
constexpr const char* kA2dpSourceUuid = "0000110a-0000-1000-8000-00805f9b34fb";
constexpr const char* kAvrcpControllerUuid = "0000110e-0000-1000-8000-00805f9b34fb";
constexpr const char* kAvrcpTargetUuid = "0000110c-0000-1000-8000-00805f9b34fb";
constexpr const char* kHidUuid = "00001124-0000-1000-8000-00805f9b34fb";
constexpr const char* kSppUuid = "00001101-0000-1000-8000-00805f9b34fb";

inline std::shared_ptr<BluetoothDeviceConnectionRule> audioConnectionRule() {
    return std::make_shared<BluetoothDeviceConnectionRule>(
        std::set<int>{2, 3, 4, 5},
        std::set<std::string>{kA2dpSinkUuid, kA2dpSourceUuid, kAvrcpControllerUuid, kAvrcpTargetUuid});
}

// HID and SPP, for one device category (0 remote controls, 1 gadgets).
inline std::shared_ptr<BluetoothDeviceConnectionRule> hidSppConnectionRule(int category) {
    return std::make_shared<BluetoothDeviceConnectionRule>(std::set<int>{category},
                                                           std::set<std::string>{kHidUuid, kSppUuid});
}

}  // namespace bluetooth
}  // namespace corvane

#endif

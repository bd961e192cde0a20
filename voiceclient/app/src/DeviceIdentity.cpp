#include "vantor/app/DeviceIdentity.h"

#include <ujo_log.h>

#include "vantorapp/DeviceProp.h"

namespace corvane {
namespace vantorApp {

namespace {
const char* const TAG = "VantorApplication";
}  // namespace

std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> createDeviceInfo() {
    const auto serial = DeviceProp::getDeviceSerial();
    if (serial.empty()) {
        // The platform log's highest level stands for critical.
        ujo_log(0, UJO_LOG_ERROR, TAG, "Failed to get DSN");
        return nullptr;
    }
    const auto typeId = DeviceProp::getDeviceTypeId();
    if (typeId.empty()) {
        ujo_log(0, UJO_LOG_ERROR, TAG, "Failed to get DeviceType");
        return nullptr;
    }
    const auto productName = DeviceProp::getProductName();
    return std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo>(
        orlinClientSDK::qvxCommon::utils::DeviceInfo::create("clientId", typeId, serial, "Corvane Inc.",
                                                             "Orlin App from Corvane Inc.", productName, typeId,
                                                             serial, "legacyIdentifier", "deviceType"));
}

}  // namespace vantorApp
}  // namespace corvane

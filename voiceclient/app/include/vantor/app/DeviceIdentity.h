/* The device identity record the voice-client SDK uses everywhere, from the
 * maker's device properties: the device type id serves as product id and
 * device type, the serial number as serial and default endpoint id. */
#ifndef VANTOR_APP_DEVICE_IDENTITY_H
#define VANTOR_APP_DEVICE_IDENTITY_H

#include <memory>

#include "clientsdk/Values.h"

namespace corvane {
namespace vantorApp {

// Empty (logged) without a serial number or a device type id, or when the
// SDK refuses the record.
std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> createDeviceInfo();

}  // namespace vantorApp
}  // namespace corvane

#endif

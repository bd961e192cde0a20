#include "vantorutil/DeviceConstants.h"

namespace corvane {
namespace vantorApp {
namespace blocking {

std::string blockConditionToString(BlockCondition condition) {
    switch (condition) {
    case NOT_BLOCKED: return "NOT_BLOCKED";
    case DEVICE_INITIATED_BLOCK: return "DEVICE_INITIATED_BLOCK";
    case OTA_BLOCK: return "OTA_BLOCK";
    case KIVS_BLOCK: return "KIVS_BLOCK";
    case DAY0_OTA_TIMEDOUT_BLOCK: return "DAY0_OTA_TIMEDOUT_BLOCK";
    case DAY0_OTA_PAUSED_BLOCK: return "DAY0_OTA_PAUSED_BLOCK";
    case DAY0_OTA_FAILED_BLOCK: return "DAY0_OTA_FAILED_BLOCK";
    case UIO_BLOCK: return "UIO_BLOCK";
    case QVX_CONNECTING_BLOCK: return "QVX_CONNECTING_BLOCK";
    case DEVICE_STANDBY_BLOCK: return "DEVICE_STANDBY_BLOCK";
    }
    return "Unknown Blocking Condition";
}

}  // namespace blocking

namespace demo {

std::string DemoConstants::demoStatusToString(DemoStatus status) {
    switch (status) {
    case OFF: return "OFF";
    case CONNECTED: return "CONNECTED";
    case ORLIN_TELLS: return "ORLIN_TELLS";
    }
    return "UNKNOWN";
}

DemoConstants::DemoStatus DemoConstants::intToDemoStatus(int value) {
    switch (value) {
    case OFF: return OFF;
    case CONNECTED: return CONNECTED;
    case ORLIN_TELLS: return ORLIN_TELLS;
    default: return static_cast<DemoStatus>(-1);
    }
}

}  // namespace demo
}  // namespace vantorApp

namespace util {
namespace dcs {

const std::string DeviceConfigServiceConstants::GROUP_OOBE = "oobe";
const std::string DeviceConfigServiceConstants::GROUP_CONFIGURATION = "configuration";
const std::string DeviceConfigServiceConstants::GROUP_VANTOR = "vantor-app";
const std::string DeviceConfigServiceConstants::KEY_WAKEWORD = "wakeword";
const std::string DeviceConfigServiceConstants::KEY_TIMEZONE = "time-zone";
const std::string DeviceConfigServiceConstants::KEY_TIMEFORMAT = "hour-clock-system";
const std::string DeviceConfigServiceConstants::KEY_LOCALE = "locale";

// Literals rather than the members above: the order in which the library's
// statics are built is not fixed.
const std::map<std::string, std::string> DeviceConfigServiceConstants::keyToGrpNamesMap = {
    {"persist.vantor.locale", "configuration"},
    {"Locale", "configuration"},
    {"TimeZone", "configuration"},
    {"TimeFormat", "configuration"},
    {"WakeWord", "vantor-app"},
};

const std::map<std::string, std::string> DeviceConfigServiceConstants::processedKeyNamesMap = {
    {"persist.vantor.locale", "locale"},
    {"Locale", "locale"},
    {"TimeZone", "time-zone"},
    {"TimeFormat", "hour-clock-system"},
    {"WakeWord", "wakeword"},
};

}  // namespace dcs
}  // namespace util
}  // namespace corvane

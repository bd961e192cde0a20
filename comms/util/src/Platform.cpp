#include "talkutil/Platform.h"

#include <cutils/properties.h>

#include <cstdio>

#include "port/port_path.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace {

constexpr char kTag[] = "PlatformVantor";
const std::string kRootCaCertDir = "/system/etc/security/cacerts";
constexpr size_t kDeviceInfoSize = 128;
constexpr size_t kPropertyNameSize = 32;

timespec readClock(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) {
        now = timespec{};
    }
    return now;
}

}  // namespace

timespec Platform::getSystemTime() { return readClock(CLOCK_REALTIME); }
timespec Platform::getMonotonicTime() { return readClock(CLOCK_MONOTONIC); }

std::vector<std::string> Platform::getNameServers() {
    Logger::logDebug("getNameServers: fetching Vantor specific name servers", kTag);
    std::vector<std::string> servers;
    for (int n = 1;; ++n) {
        char name[kPropertyNameSize];
        int written = snprintf(name, sizeof(name), "dhcp.wlan0.dns%d", n);
        if (written < 0 || static_cast<size_t>(written) >= sizeof(name)) {
            Logger::logWarn("getNameServers, snprintfFailed. result = " + std::to_string(written), kTag);
            break;
        }
        char value[PROPERTY_VALUE_MAX] = {};
        if (property_get(name, value, nullptr) <= 0) {
            break;
        }
        servers.emplace_back(value);
    }
    return servers;
}

std::string Platform::getRootCaCertFilePath() { return port::path(kRootCaCertDir); }

bool Platform::isCameraPresentOnDevice() {
    Logger::logInfo("isCameraPresentOnDevice : No camera available", kTag);
    return false;
}

bool Platform::getDeviceOrientation(ScreenOrientation &, ScreenRotation &) {
    Logger::logDebug("getDeviceOrientation: N/A", kTag);
    return false;
}

std::string getDeviceInfoFromUjoHal(ujohal_device_info_entry_t entry) {
    Logger::logInfo("getDeviceInfoFromUjoHal", kTag);
    char buffer[kDeviceInfoSize + 1] = {};
    int result = ujoDeviceInfoDsHal_getEntry(entry, buffer, kDeviceInfoSize);
    if (result < 0) {
        Logger::logError("getDeviceInfoFromUjoHal: Failed to read entry " + std::to_string(entry) +
                             " from UJO HAL. Result = " + std::to_string(result),
                         kTag);
        return "";
    }
    return std::string(buffer);
}

void Platform::getDeviceInfo(DeviceInfo &info) {
    Logger::logInfo("getDeviceInfo", kTag);
    info.deviceType = getDeviceInfoFromUjoHal(UJOHAL_DEVICE_INFO_DEVICE_TYPE);
    info.deviceSerial = getDeviceInfoFromUjoHal(UJOHAL_DEVICE_INFO_SERIAL_NUMBER);
    info.deviceName = getDeviceInfoFromUjoHal(UJOHAL_DEVICE_INFO_DEVICE_NAME);
}

void Platform::populateUserAgent(std::string &userAgent, const std::string &version) {
    Logger::logInfo("populateUserAgent", kTag);
    std::string deviceType = getDeviceInfoFromUjoHal(UJOHAL_DEVICE_INFO_DEVICE_TYPE);
    std::string softwareVersion = getDeviceInfoFromUjoHal(UJOHAL_DEVICE_INFO_SOFTWARE_VERSION);
    userAgent += version + " PJMEDIA/" + version + " DeviceType/" + deviceType + " SoftwareVersion/" +
                 softwareVersion;
}

int Platform::createDir(const std::string &, const std::string &) { return -1; }

}  // namespace commsPackage

#include "wlancore/Radio.h"

#include <stdio.h>
#include <string.h>

#include <exception>
#include <vector>

#include "Log.h"
#include "Payload.h"
#include "wlancore/Supplicant.h"
#include "wlancore/TextUtils.h"

namespace wlan {

namespace {

constexpr const char *kModule = "wifi_mgr";
constexpr unsigned kReplySize = 1024;
constexpr int kLowestRssi = -100;
constexpr int kUnreadRssi = -101;
constexpr int kUnreadSwitch = -99;
constexpr int kSwitchConfirmed = 3;

bool startsWith(const std::string &text, const char *prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// A whole reply read as a decimal number, or `fallback` (logged).
int number(const std::string &text, int fallback, const char *function) {
    try {
        return std::stoi(text, nullptr, 10);
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, function, __LINE__, e.what());
        return fallback;
    }
}

}  // namespace

std::string RadioControl::driverReply(const char *command) {
    std::vector<char> reply(kReplySize + 1, '\0');
    unsigned length = kReplySize;
    control_.wpaCommandRsp(command, reply.data(), length);
    return std::string(reply.data());
}

void RadioControl::doSetCountryCode(const std::string &code) {
    try {
        WLAN_LOG(kLogProgress, "%s: Set Country Code = %s", kModule, code.c_str());
        char command[32];
        snprintf(command, sizeof command, "DRIVER COUNTRY %.3s", code.c_str());
        control_.wpaCommand(command);
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, "void WifiManager::doSetCountryCode(const std::string &)",
                 __LINE__, e.what());
    }
}

void RadioControl::doSetPowerSaveMode(const std::string &settings) {
    int mode = -1, behavior = -1, fromThermal = 0;
    size_t start = 0;
    while (start <= settings.size()) {
        size_t end = settings.find(kFieldSeparator, start);
        if (end == std::string::npos) end = settings.size();
        const std::string field = settings.substr(start, end - start);
        start = end + 1;
        if (startsWith(field, "powerSaveMode="))
            mode = std::stoi(field.substr(14), nullptr, 10);
        else if (startsWith(field, "powerSaveBehavior="))
            behavior = std::stoi(field.substr(18), nullptr, 10);
        else if (startsWith(field, "fromThermal="))
            fromThermal = std::stoi(field.substr(12), nullptr, 10);
    }
    if (thermalPowerSave_) {
        if (fromThermal == 0) {
            WLAN_LOG(kLogProgress, "%s: Already in PS mode due to thermal. Ignore PS requeset from upper layer", kModule);
            return;
        }
        if (mode == 0 && fromThermal == 1) thermalPowerSave_ = false;
    } else if (mode == 1 && fromThermal == 1) {
        thermalPowerSave_ = true;
    }
    if (mode == 1) {
        if (behavior == 1) applyPowerSaveMode(3);
        else if (behavior == 0) applyPowerSaveMode(2);
    } else if (mode == 0) {
        applyPowerSaveMode(0);
    } else {
        WLAN_LOG(kLogError, "%s: PowerSaveMode: doSetPowerSaveModeError, invalid power save mode parameter", kModule);
    }
}

void RadioControl::applyPowerSaveMode(int mode) {
    WLAN_LOG(kLogProgress, "%s: applyPowerSaveMode, modeParam = %d", kModule, mode);
    if (mode != 0 && mode != 2 && mode != 3) {
        WLAN_LOG(kLogError, "%s: invalid modeParam in applyPowerSaveMode", kModule);
        return;
    }
    char command[64];
    snprintf(command, sizeof command, "DRIVER ENFORCE_POWER_MODE %d", mode);
    control_.wpaCommand(command);
}

void RadioControl::doSetLPMDutyCycle(const std::string &settings) {
    WLAN_LOG(kLogProgress, "%s: doSetLPMDutyCycle, %s", kModule, settings.c_str());
    char command[64];
    int onTime = -1, offTime = -1;
    get_value(settings, "on_time=", &onTime);
    snprintf(command, sizeof command, "DRIVER SET_CFG WowPspCAMInt %d", onTime);
    control_.wpaCommand(command);
    snprintf(command, sizeof command, "DRIVER SET_CFG AwakePspCAMInt %d", onTime);
    control_.wpaCommand(command);
    get_value(settings, "off_time=", &offTime);
    snprintf(command, sizeof command, "DRIVER SET_CFG WowPspPSInt %d", offTime);
    control_.wpaCommand(command);
    snprintf(command, sizeof command, "DRIVER SET_CFG AwakePspPSInt %d", offTime);
    control_.wpaCommand(command);
}

void RadioControl::doSetTxDutyCycle(const std::string &percent) {
    WLAN_LOG(kLogProgress, "%s: doSetTxDutyCycle: tx_cycle_percent = %s", kModule, percent.c_str());
    const int value = std::stoi(percent, nullptr, 10);
    char command[64];
    if (value < 1)
        snprintf(command, sizeof command, "DRIVER SET_ADM 0");
    else
        snprintf(command, sizeof command, "DRIVER SET_ADM 1 %d", value);
    control_.wpaCommand(command);
}

int RadioControl::getRssi() {
    const std::string value = parse_value(driverReply("SIGNAL_POLL"), "RSSI", "");
    const int rssi = number(value, kUnreadRssi, "int WifiManager::getRssi()");
    WLAN_LOG(kLogProgress, "%s: Rssi = %d", kModule, rssi);
    if (rssi < kLowestRssi || rssi > 0) {
        WLAN_LOG(kLogError, "%s: Invalid rssi = %d", kModule, rssi);
        return 0;
    }
    return rssi;
}

uint32_t RadioControl::getSpeed() {
    const std::string value = parse_value(driverReply("SIGNAL_POLL"), "LINKSPEED", "");
    const int speed = number(value, 0, "uint32_t WifiManager::getSpeed()");
    WLAN_LOG(kLogProgress, "%s: Speed = %d", kModule, speed);
    if (speed < 0) {
        WLAN_LOG(kLogError, "%s: Invalid speed = %d", kModule, speed);
        return 0;
    }
    return uint32_t(speed);
}

int RadioControl::getOtherAntRssi() {
    const int rssi = number(driverReply("DRIVER ANT_DIV_DETC"), kUnreadRssi, "int WifiManager::getOtherAntRssi()");
    WLAN_LOG(kLogProgress, "%s: OtherAntRssi = %d", kModule, rssi);
    if (rssi < kLowestRssi || rssi > 0) {
        WLAN_LOG(kLogError, "%s: Invalid (otherAnt)rssi = %d", kModule, rssi);
        return 0;
    }
    return rssi;
}

int RadioControl::switchAntenna() {
    const int result = number(driverReply("DRIVER ANT_DIV_SWH"), kUnreadSwitch, "int WifiManager::switchAntenna()");
    WLAN_LOG(kLogProgress, "%s: switchAntenna returned = %d", kModule, result);
    if (result == kSwitchConfirmed) return 0;
    WLAN_LOG(kLogError, "%s: Switch antenna failed", kModule);
    return -1;
}

std::string RadioControl::wpaGetOtherAntRssi() { return driverReply("DRIVER ANT_DIV_DETC"); }
std::string RadioControl::wpaSwitchAntenna() { return driverReply("DRIVER ANT_DIV_SWH"); }

std::string RadioControl::getCountryCode() {
    // No source of the current country is read: the code stays empty.
    const std::string code;
    return code == "00" ? "WW" : code;
}

}  // namespace wlan

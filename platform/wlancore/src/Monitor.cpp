#include "wlancore/Monitor.h"

#include <stdarg.h>
#include <string.h>

#include <exception>
#include <stdexcept>

#include "Log.h"
#include "wlancore/Events.h"

namespace wlan {

namespace {

constexpr const char *kMonitorModule = "wifi_mntr";
constexpr const char *kModule = "wifi_mgr";
constexpr int kBufferSize = 1024;
constexpr int kWaitMs = 1000;
constexpr long kPassPauseNs = 10 * 1000 * 1000L;
constexpr unsigned kToleratedErrors = 9;
constexpr size_t kBssidLength = 17;

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// The decimal number of text[from, to), or `fallback` when there is none
// (logged).
int numberBetween(const std::string &text, size_t from, size_t to, int fallback, const char *function) {
    try {
        return std::stoi(text.substr(from, to == std::string::npos ? std::string::npos : to - from), nullptr, 10);
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, function, __LINE__, e.what());
        return fallback;
    }
}

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const ReasonEntry reasonDict[] = {
    {1, "Bad password", "Bad password"},
    {2, "Bad password confirm", "Bad password confirm"},
    {3, "No profiles configured", "No profiles configured"},
    {4, "Network not found", "Failed to connect to WiFi network"},
    {5, "Device powered down", "WiFi Not available"},
    {6, "Not connected to supplicant", "WiFi not ready"},
    {7, "SSID too long", "Network name too long"},
    {8, "WEP: Wrong key length", "Wrong key length"},
    {9, "WPA Enterprise security not supported", "WPA Enterprise security not supported"},
    {10, "WPA key too short", "Key too short"},
    {11, "WPA key too long", "Key too long"},
    {12, "WPA hexkey length must be 64 digits long", "Wrong key length"},
    {13, "Profile security not matching scanlist", "Profile security mismatch"},
    {14, "Adhoc network not supported", "Adhoc network not supported"},
    {15, "Fatal Driver Error", "Internal WiFi Error"},
    {16, "Wifid security settings not allowed", "AP rejected"},
    {17, "WPS connection failed", "WPS connection failed"},
    {18, "WPS button not pressed", "WPS button not pressed"},
    {19, "AP Rejected Association Request", "AP denied"},
    {20, "WPA Enterprise authentication failed", "WPA Enterprise authentication failed"},
    {21, "Authentication Timed out", "Authentication Timed out"},
    {22, "Connection Request Timed out", "Connection Request Timed out"},
    {0, nullptr, nullptr},
};

std::string str(ReasonCode reason) {
    for (const ReasonEntry *e = reasonDict; e->text; ++e)
        if (e->value == int(reason)) return e->text;
    return "<reason unknown>";
}

std::string dispstr(ReasonCode reason) {
    for (const ReasonEntry *e = reasonDict; e->text; ++e)
        if (e->value == int(reason)) return e->display;
    return "<reason unknown>";
}

std::string hexlify(const void *data, unsigned len) {
    static const char kDigits[] = "0123456789abcdef";
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

void unhexlify(const char *hex, unsigned len, char *out) {
    if (!hex || len == 0 || len % 2 != 0) throw std::runtime_error("invalid arg");
    for (unsigned i = 0; i < len; i += 2) {
        const int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0) throw std::runtime_error("unhexlify: invalid data");
        out[i / 2] = char(high << 4 | low);
    }
}

std::string unhexlify(const std::string &hex) {
    const unsigned pairs = unsigned(hex.size() / 2);
    if (pairs == 0) return std::string();
    std::string out(pairs, '\0');
    unhexlify(hex.data(), pairs * 2, &out[0]);
    return out;
}

bool match_any(const std::string &s, int n, ...) {
    if (n < 1) return false;
    va_list texts;
    va_start(texts, n);
    bool found = false;
    for (int i = 0; i < n; ++i) {
        const char *text = va_arg(texts, const char *);
        found = found || (text && s == text);
    }
    va_end(texts);
    return found;
}

void wpaParseDisc(const std::string &text, DiscInfo &out) {
    const size_t event = text.find("CTRL-EVENT-DISCONNECTED");
    if (event == std::string::npos) return;
    const size_t bssid = text.find("bssid=", event);
    if (bssid != std::string::npos) out.bssid = text.substr(bssid + 6, kBssidLength);
    const size_t from = bssid == std::string::npos ? 22 : bssid + 23;
    const size_t reason = from < text.size() ? text.find("reason=", from) : std::string::npos;
    if (reason == std::string::npos) return;
    out.reason = 0;
    out.reason = numberBetween(text, reason + 7, text.find('(', reason), 0,
                               "void WifiManager::wpaParseDisc(const std::string &, DiscInfo &)");
}

void wpaParseCon(const std::string &text, ConInfo &out) {
    if (text.find("CTRL-EVENT-CONNECTED") == std::string::npos) return;
    const size_t to = text.find("Connection to ");
    if (to == std::string::npos) return;
    out.bssid = text.substr(to + 14, kBssidLength);
    const size_t id = text.find("[id=", to);
    if (id == std::string::npos) return;
    out.id = -1;
    out.id = numberBetween(text, id + 4, text.find("id_str=", id), -1,
                           "void WifiManager::wpaParseCon(const std::string &, ConInfo &)");
}

WifiMonitor::~WifiMonitor() {
    cancel();
    stopAndJoin();
}

void WifiMonitor::init() { start(); }

void WifiMonitor::run() {
    WLAN_LOG(kLogVerbose, "%s: WifiMonitor started", kMonitorModule);
    try {
        while (is_running()) {
            Thread::nanosleepCurrent(0, kPassPauseNs);
            char buffer[kBufferSize + 1] = {};
            const int length = manager_.onSupplicantReceive(buffer, kBufferSize, kWaitMs);
            if (length <= 0) continue;
            const std::string text(buffer, strnlen(buffer, size_t(length)));
            if (!has(text, "CTRL-EVENT") && !has(text, "P2P-GROUP") && !has(text, "ZQS candidate found!") &&
                !has(text, "AP-STA"))
                continue;
            if (has(text, "BSS-REMOVED") || has(text, "BSS-ADDED")) continue;
            if (has(text, "CTRL-EVENT-TERMINATING")) {
                if (has(text, "connection closed")) {
                    WLAN_LOG(kLogProgress, "%s: wpasup: connection closed - supplicant disconnected.", kMonitorModule);
                    break;
                }
                if (has(text, "recv error")) {
                    if (receiveErrors_ > kToleratedErrors) {
                        WLAN_LOG(kLogProgress, "%s: wpasup: too many recv errors - closing supplicant connection.",
                                 kMonitorModule);
                        break;
                    }
                    ++receiveErrors_;
                    continue;
                }
                break;
            }
            receiveErrors_ = 0;
            manager_.wifiMonitorEvent(text.c_str(), int(text.size()));
        }
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kMonitorModule, "virtual void WifiMonitor::run()", 95, e.what());
        postEvent(new SystemEvent(SystemEvent::ThreadFatal, std::string("wifi_mntr")));
    }
    WLAN_LOG(kLogProgress, "%s: WifiMonitor exited", kMonitorModule);
    manager_.checkSupplicant();
}

}  // namespace wlan

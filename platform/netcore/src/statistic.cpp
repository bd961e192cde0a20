#include "statistic.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "netsvc_internal.h"
#include "ujo_wifihal.h"

namespace netcore {
namespace {

constexpr const char *kMod = "UjoWifiStatistic";
constexpr size_t kRssiCount = 4;
constexpr size_t kNoiseCount = 11;
constexpr size_t kMaxText = 100;
constexpr const char *kRssiText = "-82 -75 -69 -64";
constexpr const char *kNoiseText = "-92, -90, -87, -84, -81, -77, -72, -67, -62, -57, -55";
constexpr int kSnrThresholds[] = {5, 10, 15, 20, 25, 30};
constexpr size_t kReplySize = 44;
constexpr size_t kOffRssi = 36;
constexpr size_t kOffChannel = 39;
constexpr size_t kOffBar = 42;

std::mutex gMutex;
int8_t gRssi[kRssiCount] = {};
int8_t gNoise[kNoiseCount] = {};

int firstAbove(int value, const int8_t *thresholds, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (thresholds[i] > value) return static_cast<int>(i);
    return static_cast<int>(count);
}

}  // namespace

bool parseThresholds(const char *text, int8_t *out, size_t count) {
    if (!text || !text[0] || std::strlen(text) >= kMaxText) {
        ujoLog_log(0, kLogError, kTag, "%s: Thd string empty or too long", kMod);
        return false;
    }
    std::string copy(text);
    size_t n = 0;
    for (char *token = std::strtok(&copy[0], " \t\r\n"); token; token = std::strtok(nullptr, " \t\r\n")) {
        std::string t(token);
        if (!t.empty() && t.back() == ',') t.pop_back();
        char *end = nullptr;
        errno = 0;
        const long v = std::strtol(t.c_str(), &end, 10);
        if (t.empty() || *end || errno || (v & 0xFF) == 0 || v < -128 || v > 127 || n >= count) {
            if (n >= count) ujoLog_log(0, kLogError, kTag, "%s: mismatch between feature string and thd count", kMod);
            return false;
        }
        out[n++] = static_cast<int8_t>(v);
    }
    if (n != count) {
        ujoLog_log(0, kLogError, kTag, "%s: mismatch between feature string and thd count", kMod);
        return false;
    }
    return true;
}

void wifiStatisticInit() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!parseThresholds(kRssiText, gRssi, kRssiCount)) {
        ujoLog_log(0, kLogError, kTag, "%s: Error in parsing rssi threshold string", kMod);
        std::memset(gRssi, 0, sizeof gRssi);
    }
    if (!parseThresholds(kNoiseText, gNoise, kNoiseCount)) {
        ujoLog_log(0, kLogError, kTag, "%s: Error in parsing noise threshold string", kMod);
        std::memset(gNoise, 0, sizeof gNoise);
    }
}

int calRssiBar(int rssi) {
    if (rssi >= 0) return -1;
    std::lock_guard<std::mutex> lock(gMutex);
    return firstAbove(rssi, gRssi, kRssiCount);
}

int calNoiseBar(int noise) {
    if (noise >= 0) return 0;
    std::lock_guard<std::mutex> lock(gMutex);
    return firstAbove(noise, gNoise, kNoiseCount);
}

int calSnrBar(int snr) {
    for (size_t i = 0; i < sizeof kSnrThresholds / sizeof kSnrThresholds[0]; ++i)
        if (kSnrThresholds[i] > snr) return static_cast<int>(i);
    return 6;
}

int doGetStatisticInfo(uint8_t *reply, uint32_t *length) {
    if (stationNetworkState() != kNetConnected) {
        ujoLog_log(0, kLogError, kTag, "%s: %s: wifi disconnected", kMod, __func__);
        return kFail;
    }
    if (!reply || !length || *length < kReplySize) {
        ujoLog_log(0, kLogError, kTag, "%s: %s: input size small %d", kMod, __func__, length ? int(*length) : 0);
        return kInvalid;
    }
    uint8_t stats[UJO_WIFIHAL_STATS_SIZE] = {};
    const int rc = ujoWifiHal_getCoreWifiStats(stats);
    const bool usable = rc == 0 || (rc == UJO_WIFIHAL_PARTIAL && static_cast<int8_t>(stats[kOffRssi]) < 0 &&
                                    stats[kOffChannel] != 0);
    if (!usable) {
        *length = 0;
        return rc == 0 ? kFail : rc;
    }
    std::memset(reply, 0, kReplySize);
    std::memcpy(reply, stats, kOffBar);
    reply[kOffBar] = static_cast<uint8_t>(static_cast<int8_t>(calRssiBar(static_cast<int8_t>(stats[kOffRssi]))));
    *length = kReplySize;
    return kOk;
}

}  // namespace netcore

/*
 * Turns a comma separated list of key=value items from the OS interface into time sync debug
 * settings and serves them through static getters. init() parses the text, picks the normal or the
 * KPI defaults, and lets explicit keys override them. The getters look up the registered instance
 * on each call and fall back to a fixed value when there is none. changeKpiModeHack() runs init()
 * again on that instance, so a value that other code copied earlier does not follow the change.
 */
#include "oxad/TimeSyncDebugConfig.h"

#include <map>
#include <memory>
#include <string>

#include "oxad/CommonUtil.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {

constexpr int kLogFailure = 1;
constexpr int kLogWarn = 2;
constexpr int kLogSettings = 3;
constexpr int kDefaultBucketSize = 50;

struct Defaults {
    int hull;
    int stats;
    int bucket;
};
constexpr Defaults kNormal{-1, 900, 50};
constexpr Defaults kKpi{30, 20, 10};

using Params = std::map<std::string, std::string>;

Params parseParams(const std::string &text) {
    Params params;
    for (const std::string &item : CommonUtil::toList(text, ',')) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            OXAD_LOG(kLogWarn, "TimeSyncDebugConfig:Constructor:couldn't parse \"%s\", no '='", item.c_str());
            continue;
        }
        // Splitting at the first '=' means a=b=c stores "b=c" under "a". When a key is repeated,
        // the last item wins.
        params[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return params;
}

int getVal(const Params &params, const std::string &key, int defaultVal) {
    auto it = params.find(key);
    if (it == params.end()) return defaultVal;
    try {
        // stoi stops at the first non-digit, so "20s" yields 20; text without a leading number
        // throws and takes the default.
        return std::stoi(it->second, nullptr, 10);
    } catch (const std::exception &) {
        // Values beyond 32 bits are treated like values without a number.
        OXAD_LOG(kLogFailure, "TimeSyncDebugConfig:getVal:stoi(%s) failed for key %s, returning defaultVal %d",
                 it->second.c_str(), key.c_str(), defaultVal);
        return defaultVal;
    }
}

std::shared_ptr<TimeSyncDebugConfig> registered() { return Vp::get(Vp::mtsdc); }

}  // namespace

TimeSyncDebugConfig::TimeSyncDebugConfig() { init(); }

// Skips init(), so the debug text is not read and the other settings keep their initial values.
TimeSyncDebugConfig::TimeSyncDebugConfig(bool roundTripLogging) : mIsRoundTripLoggingEnabled(roundTripLogging) {}

TimeSyncDebugConfig::~TimeSyncDebugConfig() = default;

void TimeSyncDebugConfig::init() {
    OSInterface *osi = Vp::mosi;
    std::string text = osi ? osi->timeSyncDebugParams() : std::string();
    Params params;
    if (!text.empty()) {
        OXAD_LOG(kLogSettings, "TimeSyncDebugConfig:Constructor:%s", text.c_str());
        params = parseParams(text);
    }
    auto kpi = params.find("kpi");
    // A kpi value other than "0" switches the mode on, even an empty one. The forced flag is ORed
    // in, so forcing false cannot turn off a mode that the text itself requests.
    mKpiMode = mForceKpiMode || (kpi != params.end() && kpi->second != "0");
    // Must be chosen before the lookups below, since the mode decides their fallbacks:
    // "kpi=1,stats=60" gives hull 30, stats 60 and bucket 10.
    const Defaults &defaults = mKpiMode ? kKpi : kNormal;
    mConvexHullLogInterval = std::chrono::seconds(getVal(params, "hull", defaults.hull));
    mStatsLogInterval = std::chrono::seconds(getVal(params, "stats", defaults.stats));
    mRoundTripBucketSize = getVal(params, "bucket", defaults.bucket);
    mIsRoundTripLoggingEnabled = getVal(params, "rt", 0) != 0;
    mNoPacketExchangesThreshold = std::chrono::seconds(getVal(params, "noex", 0));
    OXAD_LOG(kLogSettings,
             "TimeSyncDebugConfig:Constructor:mKpiMode=%d, mConvexHullLogInterval=%d, mStatsLogInterval=%d, "
             "mRoundTripBucketSize=%d, mIsRoundTripLoggingEnabled=%d, mNoPacketExchangesThreshold=%d",
             int(mKpiMode), int(mConvexHullLogInterval.count()), int(mStatsLogInterval.count()), mRoundTripBucketSize,
             int(mIsRoundTripLoggingEnabled), int(mNoPacketExchangesThreshold.count()));
}

// Without a registered config the cache stays enabled.
bool TimeSyncDebugConfig::disableCache() {
    auto config = registered();
    return config && config->mKpiMode;
}

bool TimeSyncDebugConfig::disableSplitbench() { return disableCache(); }

std::chrono::seconds TimeSyncDebugConfig::convexHullLogInterval() {
    auto config = registered();
    return config ? config->mConvexHullLogInterval : std::chrono::seconds(0);
}

std::chrono::seconds TimeSyncDebugConfig::statsLogInterval() {
    auto config = registered();
    return config ? config->mStatsLogInterval : std::chrono::seconds(0);
}

int TimeSyncDebugConfig::roundTripBucketSize() {
    auto config = registered();
    // Zero is replaced because UniformBuckets throws on a bucket size of 0.
    if (!config || config->mRoundTripBucketSize == 0) return kDefaultBucketSize;
    return config->mRoundTripBucketSize;
}

bool TimeSyncDebugConfig::isRoundTripLoggingEnabled() {
    auto config = registered();
    return config && config->mIsRoundTripLoggingEnabled;
}

std::chrono::seconds TimeSyncDebugConfig::noPacketExchangesThreshold() {
    auto config = registered();
    return config ? config->mNoPacketExchangesThreshold : std::chrono::seconds(0);
}

void TimeSyncDebugConfig::changeKpiModeHack(bool force) {
    auto config = registered();
    if (!config || config->mForceKpiMode == force) return;
    config->mForceKpiMode = force;
    // The defaults depend on the mode, so the settings are rebuilt from the text instead of just
    // flipping mKpiMode.
    config->init();
}

}  // namespace Oxad

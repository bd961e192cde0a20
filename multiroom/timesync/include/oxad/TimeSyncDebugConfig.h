// Debug and test settings of time sync, read from the "key=value,..." text
// the OS interface supplies; readers use the static accessors, which fall
// back to defaults while no configuration is registered in the locator.
#ifndef OXAD_TIMESYNCDEBUGCONFIG_H
#define OXAD_TIMESYNCDEBUGCONFIG_H

#include <chrono>
#include <cstdint>

#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT TimeSyncDebugConfig {
public:
    // Reads the OS interface's text (one must be registered).
    TimeSyncDebugConfig();
    // Defaults with only the round-trip logging switch given, for callers
    // without an OS interface.
    explicit TimeSyncDebugConfig(bool roundTripLogging);
    virtual ~TimeSyncDebugConfig();

    // (Re)reads the OS interface's debug text.
    void init();

    static bool disableCache();
    static bool disableSplitbench();
    static std::chrono::seconds convexHullLogInterval();
    static std::chrono::seconds statsLogInterval();
    static int roundTripBucketSize();
    static bool isRoundTripLoggingEnabled();
    static std::chrono::seconds noPacketExchangesThreshold();
    // Forces KPI mode on or lets the "kpi" key decide again.
    static void changeKpiModeHack(bool force);

private:
    bool mForceKpiMode = false;
    bool mKpiMode = false;
    std::chrono::seconds mConvexHullLogInterval{-1};
    std::chrono::seconds mStatsLogInterval{900};
    int32_t mRoundTripBucketSize = 50;
    bool mIsRoundTripLoggingEnabled = false;
    std::chrono::seconds mNoPacketExchangesThreshold{0};
};

}  // namespace Oxad

#endif

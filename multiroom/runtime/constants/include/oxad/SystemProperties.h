// The engine's tuning properties: their keys and typed readers with the
// defaults the engine uses when a property is unset, empty or malformed.
// Each reader reads its property afresh, so a change takes effect at the
// next call.
#ifndef OXAD_SYSTEMPROPERTIES_H
#define OXAD_SYSTEMPROPERTIES_H

#include <cstdint>
#include <string>

#include "oxaengine_export.h"

namespace oxa {

OXA_EXPORT extern const char *const IS_FORCED_DROPOUTS;
OXA_EXPORT extern const char *const MAX_PAUSE_SEC_PROPERTY;
OXA_EXPORT extern const char *const SPLITBENCH_REFRESH_PROPERTY;
OXA_EXPORT extern const char *const SPLITBENCH_REFRESH_JITTER_PROPERTY;
OXA_EXPORT extern const char *const SERVER_SWAP_IDLE_PROPERTY;
OXA_EXPORT extern const char *const ROUND_ROBIN_PARAMS_SYSTEM_PROPERTY;
OXA_EXPORT extern const char *const TIME_SYNC_DEBUG_PROPERTY;
OXA_EXPORT extern const char *const DISABLE_ROUND_ROBIN_ANALYSIS_SYSTEM_PROPERTY;
OXA_EXPORT extern const char *const BUILD_NUMBER_SYSTEM_PROPERTY;
OXA_EXPORT extern const char *const TIME_CRYSTAL_UNIQUE_ID_SYSTEM_PROPERTY;
OXA_EXPORT extern const char *const OVERRIDE_OXASP_SYSTEM_PROPERTY;
OXA_EXPORT extern const char *const ENABLE_TCP_OXASP_SYSTEM_PROPERTY;
OXA_EXPORT extern const char *const USE_HYBRID_PIPELINE_MODE;
OXA_EXPORT extern const char *const USE_DEMUXED_DATA_SOURCE;
OXA_EXPORT extern const char *const SPOTIFY_SWAP_IDLE_PROPERTY;
OXA_EXPORT extern const char *const SMOOTH_MOVE_PARTNER;
OXA_EXPORT extern const char *const MEDIA_STACK_MODE_PROP;
OXA_EXPORT extern const char *const SMC_MODE_PROP;
OXA_EXPORT extern const char *const REUSE_FETCHER_FOR_SEEK;

// The crystal-oscillator record: an identifier and three parameters.
struct TimeCrystalParams {
    std::string id;
    double params[3] = {0.0, 0.0, 0.0};
};

// Typed readers of the properties above, for the platform adapters.
struct OXA_EXPORT SystemProperties {
    static bool isDropoutForced();
    static int getMaxPlaybackPausedSecOverride();
    static int getServerSwapIdleThresholdSecOverride();
    static int getSpotifySwapIdleThresholdSecOverride();
    static int64_t splitbenchRefreshOverride();
    static int64_t splitbenchRefreshJitterOverride();
    // One of the four round-robin numbers (index 0-3); -1 when unset or
    // malformed.
    static int getTimeSyncRoundRobinParam(int index);
    static std::string timeSyncDebugParams();
    static bool isRoundRobinAnalysisEnabled();
    // False when the build number cannot be read.
    static bool buildNumber(std::string *value);
    static TimeCrystalParams getTimeCrystalParams();
    static int getOxaspOverride();
    static int getTCPOxaspEnabled();
    static int getHybridPipelineMode();
    static bool shouldUseDemuxedDataSource();
    static std::string smoothMovePartner();
    static int mediaStackModeOverride();
    static bool shouldReuseFetcherForSeek();
    // Writes "1" for mode 2 and "0" otherwise and reads it back; true when
    // the property now holds the written value.
    static bool writeSmcMode(int mediaStackMode);
};

}  // namespace oxa

#endif

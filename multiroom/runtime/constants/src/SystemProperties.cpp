/*
 * Reads the engine's override settings from Android system properties and turns them into numbers,
 * flags, text or small records; writeSmcMode is the one method that writes. Single numbers and
 * switches go through int64Or, which supplies the fallback, while text and multi-field values go
 * through text and, where needed, split and the strict field parsers. Nothing is cached, so each
 * call reads the property again and a changed value takes effect at the next call. An unset or
 * unusable property yields a default instead of an error.
 */
#include "oxad/SystemProperties.h"

#include <cutils/properties.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "oxad/Log.h"

namespace oxa {

// Android keeps properties with the persist. prefix across reboots, and those with ro. can be set
// only once per boot. The texts are the stored keys themselves: changing one makes the engine stop
// seeing values already set on a device.
const char *const IS_FORCED_DROPOUTS = "persist.corvane.oxad.force_drops";
const char *const MAX_PAUSE_SEC_PROPERTY = "persist.corvane.oxad.max_pause";
const char *const SPLITBENCH_REFRESH_PROPERTY = "persist.corvane.oxad.splitbench_ref";
const char *const SPLITBENCH_REFRESH_JITTER_PROPERTY = "persist.corvane.oxad.splitbench_jit";
const char *const SERVER_SWAP_IDLE_PROPERTY = "persist.corvane.oxad.idle_swap";
const char *const ROUND_ROBIN_PARAMS_SYSTEM_PROPERTY = "persist.corvane.oxad.round_robin";
const char *const TIME_SYNC_DEBUG_PROPERTY = "persist.corvane.oxad.ts_debug";
const char *const DISABLE_ROUND_ROBIN_ANALYSIS_SYSTEM_PROPERTY = "persist.corvane.oxad.disable_rra";
const char *const BUILD_NUMBER_SYSTEM_PROPERTY = "ro.build.version.number";
const char *const TIME_CRYSTAL_UNIQUE_ID_SYSTEM_PROPERTY = "ro.cvzn_xo.value";
const char *const OVERRIDE_OXASP_SYSTEM_PROPERTY = "persist.corvane.oxad.oxasp";
const char *const ENABLE_TCP_OXASP_SYSTEM_PROPERTY = "persist.corvane.oxad.tcp_oxasp";
const char *const USE_HYBRID_PIPELINE_MODE = "persist.corvane.oxad.hybrid_ap";
const char *const USE_DEMUXED_DATA_SOURCE = "persist.corvane.oxad.demuxed_src";
const char *const SPOTIFY_SWAP_IDLE_PROPERTY = "persist.corvane.oxad.spotfy_idle";
const char *const SMOOTH_MOVE_PARTNER = "persist.corvane.oxad.sm_partner";
const char *const MEDIA_STACK_MODE_PROP = "persist.corvane.oxa.mp.mode";
const char *const SMC_MODE_PROP = "persist.corvane.oxad.smc";
const char *const REUSE_FETCHER_FOR_SEEK = "persist.corvane.oxad.local_seek";

namespace {
// Bounds the index that callers may ask for as well as the number of fields the property must
// hold.
constexpr int kRoundRobinFields = 4;
constexpr int kCrystalFields = 4;
constexpr int kSmcPortabilityMode = 2;

// GetInt64Property leaves its output alone when the property is unset or is no number, so
// preloading value with the fallback is what makes the fallback work and the return code can be
// ignored.
int64_t int64Or(const char *key, int64_t fallback) {
    int64_t value = fallback;
    GetInt64Property(key, &value);
    return value;
}

// The low 32 bits of the value, as the 32-bit readers answer.
int low32Or(const char *key, int fallback) { return int(uint32_t(uint64_t(int64Or(key, fallback)))); }

// Any number other than 1 counts as off: a property holding 2 gives false, and so does an unset
// one through the fallback 0.
bool exactlyOne(const char *key) { return int64Or(key, 0) == 1; }

// An unset property and one set to nothing both come back as an empty string, so callers cannot
// tell them apart.
std::string text(const char *key) {
    char value[PROPERTY_VALUE_MAX] = {0};
    property_get(key, value, "");
    return value;
}

std::vector<std::string> split(const std::string &s, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline reports no empty field after a final separator, so it is added here. "10:20:30:"
    // thus gives four fields, the last one empty, and parseInt then refuses that field. An empty
    // input gives no fields at all.
    if (!s.empty() && s.back() == separator) parts.push_back("");
    return parts;
}

// A whole field as a number of the given range; false otherwise.
bool parseInt(const std::string &field, int *out) {
    if (field.empty()) return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success; a leftover ERANGE from an
    // earlier call would make a good number look out of range.
    errno = 0;
    const long long value = std::strtoll(field.c_str(), &end, 10);
    // The end check refuses trailing text such as "10x", and the range check refuses numbers like
    // 99999999999 that fit a long long but not an int. *out is not touched on failure.
    if (*end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
    *out = int(value);
    return true;
}

// Takes the forms strtod knows, so "1e-3" gives 0.001, but the whole field must be consumed. *out
// is unchanged when it returns false.
bool parseDouble(const std::string &field, double *out) {
    if (field.empty()) return false;
    char *end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    if (*end != '\0') return false;
    *out = value;
    return true;
}
}  // namespace

bool SystemProperties::isDropoutForced() {
    const bool forced = exactlyOne(IS_FORCED_DROPOUTS);
    if (forced) OXAD_LOG(Oxad::kLogInfo, "VantorOSInterface:isDropoutForced:dropouts forced");
    return forced;
}

// The fallback survives the narrowing in low32Or: -1 as 64 bits is all ones, and its low 32 bits
// are -1 again. A property set to -1 therefore looks the same as an unset one.
int SystemProperties::getMaxPlaybackPausedSecOverride() { return low32Or(MAX_PAUSE_SEC_PROPERTY, -1); }

int SystemProperties::getServerSwapIdleThresholdSecOverride() { return low32Or(SERVER_SWAP_IDLE_PROPERTY, -1); }

int SystemProperties::getSpotifySwapIdleThresholdSecOverride() { return low32Or(SPOTIFY_SWAP_IDLE_PROPERTY, -1); }

int64_t SystemProperties::splitbenchRefreshOverride() { return int64Or(SPLITBENCH_REFRESH_PROPERTY, -1); }

int64_t SystemProperties::splitbenchRefreshJitterOverride() {
    return int64Or(SPLITBENCH_REFRESH_JITTER_PROPERTY, -1);
}

// Returns one of the four colon-separated numbers, or -1. With "10:20:30:40", index 2 gives 30.
int SystemProperties::getTimeSyncRoundRobinParam(int index) {
    const std::string value = text(ROUND_ROBIN_PARAMS_SYSTEM_PROPERTY);
    if (value.empty() || index < 0 || index >= kRoundRobinFields) return -1;
    const std::vector<std::string> fields = split(value, ':');
    if (fields.size() != size_t(kRoundRobinFields)) return -1;
    int numbers[kRoundRobinFields];
    // All four fields are parsed although one is returned, so a single bad field voids the whole
    // property and callers never mix good fields with defaults. A wrong field count returns -1
    // without a log line; a bad number is logged.
    for (int i = 0; i < kRoundRobinFields; ++i) {
        if (!parseInt(fields[i], &numbers[i])) {
            OXAD_LOG(Oxad::kLogError, "VantorOSInterface:getTimeSyncRoundRobinParam:reason=couldntParseParams");
            return -1;
        }
    }
    return numbers[index];
}

std::string SystemProperties::timeSyncDebugParams() { return text(TIME_SYNC_DEBUG_PROPERTY); }

bool SystemProperties::isRoundRobinAnalysisEnabled() {
    // The property is a disable switch, so its sense is turned round: unset, non-numeric or 0
    // means enabled, and any other number, such as 3, means disabled.
    return int64Or(DISABLE_ROUND_ROBIN_ANALYSIS_SYSTEM_PROPERTY, 0) == 0;
}

// Writes *value only when it returns true; a caller's earlier text stays in place if the property
// is unset or empty.
bool SystemProperties::buildNumber(std::string *value) {
    std::string number = text(BUILD_NUMBER_SYSTEM_PROPERTY);
    if (number.empty()) return false;
    *value = std::move(number);
    return true;
}

// Expects "id;number;number;number". Anything else gives the default-constructed record, whose id
// is empty.
TimeCrystalParams SystemProperties::getTimeCrystalParams() {
    TimeCrystalParams result;
    const std::string value = text(TIME_CRYSTAL_UNIQUE_ID_SYSTEM_PROPERTY);
    if (value.empty()) return result;
    const std::vector<std::string> fields = split(value, ';');
    if (fields.size() != size_t(kCrystalFields)) {
        OXAD_LOG(Oxad::kLogError, "VantorOSInterface:getTimeCrystalParams:reason=invalidFormat,value=%s",
                 value.c_str());
        return result;
    }
    // The numbers are collected here first and copied once all three have parsed, so a bad last
    // field cannot leave a half-filled result.
    double params[3];
    for (int i = 0; i < 3; ++i) {
        // Field 0 is the id, hence the offset of one. A bad number returns the default record
        // without a log line, unlike a wrong field count.
        if (!parseDouble(fields[i + 1], &params[i])) return result;
    }
    result.id = fields[0];
    for (int i = 0; i < 3; ++i) result.params[i] = params[i];
    return result;
}

int SystemProperties::getOxaspOverride() {
    const int value = low32Or(OVERRIDE_OXASP_SYSTEM_PROPERTY, 0);
    if (value != 0) OXAD_LOG(Oxad::kLogInfo, "VantorOSInterface:getOxaspOverride:oxasp=%d", value);
    return value;
}

int SystemProperties::getTCPOxaspEnabled() { return exactlyOne(ENABLE_TCP_OXASP_SYSTEM_PROPERTY) ? 1 : 0; }

int SystemProperties::getHybridPipelineMode() {
    const int value = low32Or(USE_HYBRID_PIPELINE_MODE, 0);
    if (value != 0) OXAD_LOG(Oxad::kLogInfo, "VantorOSInterface:getHybridPipelineMode:mode=%d", value);
    return value;
}

// The fallback 1 makes this on by default: only a value that reads as the number 0 turns it off,
// while 7 or non-numeric text leaves it on.
bool SystemProperties::shouldUseDemuxedDataSource() { return int64Or(USE_DEMUXED_DATA_SOURCE, 1) != 0; }

std::string SystemProperties::smoothMovePartner() { return text(SMOOTH_MOVE_PARTNER); }

int SystemProperties::mediaStackModeOverride() { return low32Or(MEDIA_STACK_MODE_PROP, -1); }

bool SystemProperties::shouldReuseFetcherForSeek() { return exactlyOne(REUSE_FETCHER_FOR_SEEK); }

// Stores "1" for mode 2 and "0" for every other mode. True means that the property was read back
// with the intended value, not merely that the set call succeeded.
bool SystemProperties::writeSmcMode(int mediaStackMode) {
    const char *value = mediaStackMode == kSmcPortabilityMode ? "1" : "0";
    if (property_set(SMC_MODE_PROP, value) != 0) {
        OXAD_LOG(Oxad::kLogError, "VantorOSInterface:onMediaStackModeChanged:key=%s,value=%s,error=%d",
                 SMC_MODE_PROP, value, errno);
        return false;
    }
    // Reads the property again because a successful return from property_set is not taken as proof
    // that the value is in place.
    if (text(SMC_MODE_PROP) != value) {
        OXAD_LOG(Oxad::kLogError, "VantorOSInterface:onMediaStackModeChanged:failed to set property");
        return false;
    }
    return true;
}

}  // namespace oxa

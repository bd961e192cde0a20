/*
 * Splits the answer at its first colon and reads each side as a decimal integer, storing the flag
 * before the duration is tried, so a bad duration still leaves the flag updated.
 */
#include "UsageAnswer.h"

#include "Log.h"
#include "audiomgr/AudioTypes.h"

#include <cerrno>
#include <cstdlib>

namespace calvex {
namespace audio {
namespace framework {

namespace {
// A whole decimal integer of `text` within [low, high].
bool readDecimal(const std::string &text, long long low, long long high, long long *value) {
    // strtoll turns an empty string into 0 with the end pointer on the terminator, which would
    // pass the checks below and make "1:" a duration of 0.
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it, so an old error would refuse a good
    // number.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}
}  // namespace

int32_t parseUsageAnswer(const std::string &text, bool *active, uint64_t *durationMs) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return kAudioUnsupported;
    long long flag = 0, duration = 0;
    if (!readDecimal(text.substr(0, colon), INT32_MIN, INT32_MAX, &flag)) {
        AM_LOG(3, "getAudioUsageStatistics", "%s(), invalid string %s", text.c_str());
        return 0;
    }
    *active = flag != 0;
    if (!readDecimal(text.substr(colon + 1), INT64_MIN, INT64_MAX, &duration)) {
        AM_LOG(3, "getAudioUsageStatistics", "%s(), invalid string %s", text.c_str());
        return 0;
    }
    *durationMs = static_cast<uint64_t>(duration);
    return 0;
}

}  // namespace framework
}  // namespace audio
}  // namespace calvex

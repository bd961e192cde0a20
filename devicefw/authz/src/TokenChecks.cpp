/*
 * Decides two things from a token's fields and one policy group: whether the token's group counter
 * is still acceptable, and whether its role may perform an action. Neither check keeps state
 * between calls, so they can run in any order; the counter check also logs and records a metric
 * when a counter is too old.
 */
#include "TokenChecks.h"

#include <cerrno>
#include <cstdlib>

#include "dreml/DremlLogger.h"
#include "dreml/STMetric.h"

namespace devicefw {
namespace dreml {
namespace authorization {

namespace {

using port::dreml::authorization::AuthorizationGroup;

constexpr char kProgram[] = "Authorization";

const DremlLogger& log() {
    static const DremlLogger logger({"AuthZ"});
    return logger;
}

// Digits only: a sign, spaces or other characters are no counter (the
// number parser would take "-1" as the largest one).
bool parseCounter(const std::string& text, uint32_t& counter, int& error) {
    error = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        error = EINVAL;
        return false;
    }
    // strtoull reports overflow through errno but does not reset it on success, hence the
    // clearing. The second test catches values that fit 64 bits but not 32, such as 4294967296.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || value > UINT32_MAX) {
        error = ERANGE;
        return false;
    }
    counter = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

bool checkGroupCounter(uint64_t now, const AuthorizationGroup& group, const std::string& counterText, bool& stale) {
    const char* fn = "checkGroupCounter";
    uint32_t counter = 0;
    int error = 0;
    if (!parseCounter(counterText, counter, error)) {
        log().e("%s:Invalid group counter=%s, errno=%d", fn, counterText.c_str(), error);
        return false;
    }
    // Both terms are widened before the addition. With counterTime 1000, graceTime 60 and the
    // group at 5, counter 4 passes up to now = 1060 and fails from 1061, while counter 6 passes at
    // any time and sets stale.
    const uint64_t graceEnd = static_cast<uint64_t>(group.counterTime) + static_cast<uint64_t>(group.graceTime);
    if (now <= graceEnd || counter >= group.iterationCounter) {
        stale = group.iterationCounter < counter;
        return true;
    }
    DremlMetricsHelper::recordCounter("GroupCounterValidateFailure", kProgram);
    stale = false;
    log().e("%s:invalid group iteration counter, actual=%u, expected=%u, curTime=%llu, graceTime=%llu", fn, counter,
            group.iterationCounter, static_cast<unsigned long long>(now), static_cast<unsigned long long>(graceEnd));
    return false;
}

bool validateAction(const AuthorizationGroup& group, const std::string& action, const std::string& roleId) {
    if (action.empty() || roleId.empty()) return false;
    // The scan goes on past a matching role that lacks the action, so several entries with one
    // role id add up.
    for (const auto& role : group.roles) {
        if (role.roleId != roleId) continue;
        for (const auto& allowed : role.actions) {
            if (allowed == action) return true;
        }
    }
    return false;
}

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw

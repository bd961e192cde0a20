/*
 * Turns animation calls into set and unset requests to the LED service over VIPC. playAnimation
 * and clearGroup share a map from group id to the name last started there, guarded by m_mutex, and
 * both leave the removal itself to clearAnimation.
 */
#include "Glowctl.h"

#include "clientsdk/Logger.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/VipcDefs.h"
#include "vantorutil/VipcPayload.h"

namespace cued {

namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;

constexpr const char* kTag = "Glowctl";
constexpr const char* kSetAnimation = "set_animation";
constexpr const char* kUnsetAnimation = "unset_animation";
constexpr corvane::vipcDefs::VipcServiceUuids kLedService = corvane::vipcDefs::COM_CORVANE_LEDD;

void countCreateFailure(const char* counter) {
    corvane::util::MetricsWrapper metrics("cued", "setup");
    metrics.addCounter(counter, 1);
    metrics.addString("class", "Glowctl");
}

}  // namespace

std::shared_ptr<Glowctl> Glowctl::create(std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper) {
    if (!vipcWrapper) {
        countCreateFailure("ERROR.Create.nullvipcWrapper");
        ocsdkError(LogEntry(kTag, "create").d("createFailed reason", "null vipc Wrapper"));
        return nullptr;
    }
    if (!vipcWrapper->connectToService(kLedService)) {
        countCreateFailure("ERROR.Create.vipcCantConnectToGlowctl");
        ocsdkError(LogEntry(kTag, "create").d("createFailed reason", "VIPC can't Connect to Led Controller"));
        return nullptr;
    }
    return std::shared_ptr<Glowctl>(new Glowctl(std::move(vipcWrapper)));
}

Glowctl::Glowctl(std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper) : m_vipcWrapper(std::move(vipcWrapper)) {
    m_currentAnimationByGroup.max_load_factor(1.0f);
}

bool Glowctl::playAnimation(const corvane::util::Animation& animation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ocsdkInfo(LogEntry(kTag, "playing").d("animation", animation.name).d("group", animation.groupId));
    // The request goes out before the map is touched, so when it fails the group still names its
    // former animation.
    if (!m_vipcWrapper->sendRequestInternal(kLedService, "", kSetAnimation, animation.name,
                                            animation.transparent ? 1 : 0)) {
        ocsdkError(LogEntry(kTag, "playAnimation").m("unable to send request for set_animation"));
        return false;
    }
    std::string& current = m_currentAnimationByGroup[static_cast<uint32_t>(animation.groupId)];
    // Replaying the current animation must stop here, or the removal below would take away what
    // was just requested.
    if (current == animation.name) return true;
    // With "a" current in group 3, playing "b" sends set b, then unset a, and group 3 names "b".
    // In a group with no animation yet, the empty name makes clearAnimation return without
    // sending.
    clearAnimation(current);
    current = animation.name;
    return true;
}

bool Glowctl::clearAnimation(const std::string& animationName) {
    // Takes no lock: playAnimation and clearGroup call this while they hold m_mutex, which is not
    // recursive.
    if (animationName.empty()) return false;
    ocsdkInfo(LogEntry(kTag, "clearing").d("animation", animationName));
    if (!m_vipcWrapper->sendRequestInternal(kLedService, "", kUnsetAnimation, animationName)) {
        ocsdkError(LogEntry(kTag, "clearAnimation").m("unable to send request for unset_animation"));
        return false;
    }
    return true;
}

bool Glowctl::clearGroup(const corvane::util::Animation& animation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string& current = m_currentAnimationByGroup[static_cast<uint32_t>(animation.groupId)];
    if (current.empty()) return false;
    clearAnimation(current);
    // The name is forgotten whatever clearAnimation returned, so a second clearGroup returns false
    // without a request.
    current.clear();
    return true;
}

}  // namespace cued

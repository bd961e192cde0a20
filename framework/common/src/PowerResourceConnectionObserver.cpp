#include "vantorcommon/PowerResourceConnectionObserver.h"

#include <ujo_log.h>

namespace corvane {
namespace vantorApp {
namespace power {

namespace {
constexpr const char* kTag = "PowerResourceConnectionObserver";
// The level the SDK's players and speech hold resources at.
constexpr util::ujoPWR_resourceType_t kResourceType = 1;
}  // namespace

PowerResourceConnectionObserver::PowerResourceConnectionObserver() {}

PowerResourceConnectionObserver::~PowerResourceConnectionObserver() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_holding) m_resource->releasePowerResource();
}

void PowerResourceConnectionObserver::onConnectionStatusChanged(Status status, ChangedReason reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool hold = status == Status::PENDING;
    if (hold == m_holding) return;
    if (!m_resource) {
        // Made on first need: the power service may come up after the client.
        m_resource = util::PowerResourceWrapper::create(kResourceName, kResourceType);
        if (!m_resource) {
            ujo_log(0, UJO_LOG_ERROR, kTag, "onConnectionStatusChanged:reason=createPowerResourceFailed");
            return;
        }
    }
    if (hold) {
        m_resource->acquirePowerResource();
    } else {
        m_resource->releasePowerResource();
    }
    m_holding = hold;
    ujo_log(0, UJO_LOG_DEBUG, kTag, "onConnectionStatusChanged:status=%d,reason=%d,holding=%d",
            static_cast<int>(status), static_cast<int>(reason), hold ? 1 : 0);
}

bool PowerResourceConnectionObserver::isHolding() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_holding;
}

}  // namespace power
}  // namespace vantorApp
}  // namespace corvane

/* The update daemon's status events ("otaUpdateStatusChanged" of
 * "com.zephan.OTAUpdate") handed to every registered observer that still
 * lives, as the integer status. */
#ifndef VANTOR_CONNECTIVITY_OTA_OBSERVER_REGISTRY_H
#define VANTOR_CONNECTIVITY_OTA_OBSERVER_REGISTRY_H

#include <memory>

#include "vantorutil/ObserverNotifier.h"

namespace corvane {
namespace util {
class VipcWrapper;
class VipcPayload;
}  // namespace util

namespace vantorApp {

class OtaStatusObserverInterface {
public:
    virtual ~OtaStatusObserverInterface() = default;
    virtual void onOtaStatusChanged(int status) = 0;
};

class OtaObserverRegistry : public util::ObserverNotifier<OtaStatusObserverInterface> {
public:
    static constexpr const char* OTA_STATUS_CHANGED_EVENT = "otaUpdateStatusChanged";

    // Empty without a wrapper; a refused subscription is logged and the
    // registry is made all the same.
    static std::shared_ptr<OtaObserverRegistry> create(std::shared_ptr<util::VipcWrapper> vipcWrapper);
    ~OtaObserverRegistry() override;

    // One event's payload: its integer status, else logged and dropped.
    void otaStatusChangedCallback(util::VipcPayload& payload);

private:
    explicit OtaObserverRegistry(std::shared_ptr<util::VipcWrapper> vipcWrapper);
    const std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
    bool m_subscribed = false;
};

}  // namespace vantorApp
}  // namespace corvane

#endif

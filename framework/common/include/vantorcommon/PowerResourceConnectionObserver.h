/* Follows the cloud connection for power management: while a connection
 * attempt is pending the device is kept awake, so the attempt is not cut
 * short by a suspend; connected or disconnected, the resource is let go. */
#ifndef VANTORCOMMON_POWER_RESOURCE_CONNECTION_OBSERVER_H
#define VANTORCOMMON_POWER_RESOURCE_CONNECTION_OBSERVER_H

#include "vantorcommon_export.h"

#include <memory>
#include <mutex>

#include <clientsdk/ConnectionStatusObserverInterface.h>
#include <vantorutil/PowerResource.h>

namespace corvane {
namespace vantorApp {
namespace power {

class VANTORCOMMON_EXPORT PowerResourceConnectionObserver
        : public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface {
public:
    // The platform resource this observer holds.
    static constexpr const char* kResourceName = "PowerResourceConnectionObserver";

    PowerResourceConnectionObserver();
    ~PowerResourceConnectionObserver() override;

    void onConnectionStatusChanged(Status status, ChangedReason reason) override;
    bool isHolding();

private:
    std::mutex m_mutex;
    std::shared_ptr<util::PowerResourceWrapper> m_resource;
    bool m_holding = false;
};

}  // namespace power
}  // namespace vantorApp
}  // namespace corvane

#endif

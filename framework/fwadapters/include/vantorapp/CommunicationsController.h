/* The communications controller: the calling side's view of the device's
 * cloud registration. It keeps the SIP user agent the call manager drives
 * and records each registration status it hears; the calling service that
 * would act on them is not part of this device's build. */
#ifndef VANTORAPP_COMMUNICATIONS_CONTROLLER_H
#define VANTORAPP_COMMUNICATIONS_CONTROLLER_H

#include <memory>
#include <mutex>
#include <vector>

#include "clientsdk/agents/Calling.h"
#include "fwadapters_export.h"
#include "vantorapp/RegistrationStatus.h"

namespace corvane {
namespace vantorApp {
namespace callManager {

class FWADAPTERS_EXPORT CommunicationsController : public RegistrationStatusObserverInterface {
public:
    // Empty (logged) without the SIP user agent.
    static std::shared_ptr<CommunicationsController> create(
        std::shared_ptr<orlinSipUserAgent::SipUserAgent> sipUserAgent);
    void onRegistrationStatusChanged(RegistrationStatus status) override;
    // Every status heard, in order.
    std::vector<RegistrationStatus> getStatuses() const;
    std::shared_ptr<orlinSipUserAgent::SipUserAgent> getSipUserAgent() const { return m_sipUserAgent; }

private:
    explicit CommunicationsController(std::shared_ptr<orlinSipUserAgent::SipUserAgent> agent)
            : m_sipUserAgent(std::move(agent)) {}
    const std::shared_ptr<orlinSipUserAgent::SipUserAgent> m_sipUserAgent;
    mutable std::mutex m_mutex;
    std::vector<RegistrationStatus> m_statuses;
};

}  // namespace callManager
}  // namespace vantorApp
}  // namespace corvane

#endif

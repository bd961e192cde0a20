/* When the cloud transfers this device to another account, the device
 * messaging service sends a credential message through the VLink
 * controller: the handler takes the transferred credentials over (three
 * attempts, 10, 20 and 30 s apart on its clock), then empties the voice
 * client's resource database, restores the default volumes and reboots. */
#ifndef VANTOR_CONNECTIVITY_REMOTE_TRANSFER_HANDLER_H
#define VANTOR_CONNECTIVITY_REMOTE_TRANSFER_HANDLER_H

#include <chrono>
#include <memory>
#include <string>

#include "vantor/connectivity/VLinkController.h"
#include "vantorutil/TaskClock.h"

namespace corvane {
namespace vantorApp {

// What a completed transfer asks of the interaction manager.
class DeviceRestartControl {
public:
    virtual ~DeviceRestartControl() = default;
    virtual void restoreVolumeSettingsToDefault(bool alertsOnly, bool wait) = 0;
    virtual bool rebootDevice() = 0;
};

class RemoteTransferHandler : public RuvoAccountObserverInterface {
public:
    static constexpr const char* RESOURCE_DATABASE = "/data/qvx/resources";
    static constexpr int ATTEMPTS = 3;
    // The sleep after the n-th failure is n times this.
    static constexpr std::chrono::seconds RETRY_STEP{10};
    // Where the account event record holds the message type (a text) and
    // the transfer flag (a byte).
    static constexpr std::size_t TYPE_OFFSET = 5;
    static constexpr std::size_t TRANSFER_FLAG_OFFSET = 226;

    // Empty (logged) without the interaction manager. `clock` counts the
    // sleeps between attempts (the steady clock when empty).
    static std::shared_ptr<RemoteTransferHandler> create(std::shared_ptr<DeviceRestartControl> interactionManager,
                                                         std::shared_ptr<util::TaskClock> clock = nullptr);

    // `payload` is the messaging service's record, at least up to the
    // transfer flag.
    void onRuvoAccountEventReceived(const void* payload) override;
    bool transferWorkflow();
    void deregistrationWorkflow();

private:
    RemoteTransferHandler(std::shared_ptr<DeviceRestartControl> interactionManager,
                          std::shared_ptr<util::TaskClock> clock);
    void sleepUntil(util::TaskClock::TimePoint until);

    const std::shared_ptr<DeviceRestartControl> m_interactionManager;
    const std::shared_ptr<util::TaskClock> m_clock;
};

}  // namespace vantorApp
}  // namespace corvane

#endif

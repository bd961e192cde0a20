/* The voice client's side of software updates: the update daemon
 * ("com.zephan.OTAUpdate") owns the update and shows it as properties; the
 * controller asks it to check and to start, keeps the "ota-check"
 * indication up for at least 3 s, tells whether the device runs a given
 * version, and turns the daemon's status events into UX events and block
 * conditions. */
#ifndef VANTOR_CONNECTIVITY_SOFTWARE_UPDATE_CONTROLLER_H
#define VANTOR_CONNECTIVITY_SOFTWARE_UPDATE_CONTROLLER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "vantor/connectivity/OtaObserverRegistry.h"
#include "vantor/connectivity/UXEventFaces.h"
#include "vantorutil/ScheduledExecutor.h"

namespace corvane {
namespace util {
class VipcWrapper;
}  // namespace util

namespace vantorApp {

class SoftwareUpdateController : public OtaStatusObserverInterface {
public:
    enum class UpdateMode : int { USER_INITIATED = 0, DAY_ZERO = 1, NONE = 2 };
    static constexpr std::chrono::milliseconds USER_UPDATE_BLOCK_DELAY{9000};
    static constexpr std::chrono::milliseconds CHECK_INDICATION{3000};
    static constexpr int DAY_ZERO_POLLS = 110;

    // Where the controller's waits pass: the steady clock unless a test
    // gives its own.
    class Clock {
    public:
        virtual ~Clock() = default;
        virtual std::chrono::steady_clock::time_point now() = 0;
        virtual void sleepFor(std::chrono::milliseconds duration) = 0;
    };

    static std::shared_ptr<SoftwareUpdateController> create(
        std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<util::ScheduledExecutor> executor,
        std::shared_ptr<BlockModeSetterInterface> blockingModeController,
        std::shared_ptr<UXEventRaiserInterface> uxEventArbitrator, int checkRetryCount,
        std::chrono::milliseconds retryInterval, std::shared_ptr<Clock> clock = nullptr);

    std::string getUpdateInProgress();
    bool getUpdateStatus(const std::string& updateVersion);
    int checkForUpdate();
    int checkForUpdates(int mode);
    bool willBlock() const { return true; }
    std::string applyUpdate() { return applyUpdate(UpdateMode::USER_INITIATED); }
    std::string applyUpdate(UpdateMode mode);
    bool isSecondQuery() const { return false; }
    void onOtaStatusChanged(int status) override;
    UpdateMode updateMode() const { return m_mode; }

private:
    SoftwareUpdateController(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                             std::shared_ptr<util::ScheduledExecutor> executor,
                             std::shared_ptr<BlockModeSetterInterface> blockingModeController,
                             std::shared_ptr<UXEventRaiserInterface> uxEventArbitrator, int checkRetryCount,
                             std::chrono::milliseconds retryInterval, std::shared_ptr<Clock> clock);
    std::string readUpdateVersion(const char* operation);
    void parkBlockTask();

    const std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
    const std::shared_ptr<util::ScheduledExecutor> m_executor;
    const std::shared_ptr<BlockModeSetterInterface> m_blockingModeController;
    const std::shared_ptr<UXEventRaiserInterface> m_uxEventArbitrator;
    const int m_checkRetryCount;
    const std::chrono::milliseconds m_retryInterval;
    const std::shared_ptr<Clock> m_clock;
    std::shared_ptr<util::ScheduledExecutor::Task> m_blockTask;
    std::atomic<UpdateMode> m_mode{UpdateMode::NONE};
};

}  // namespace vantorApp
}  // namespace corvane

#endif

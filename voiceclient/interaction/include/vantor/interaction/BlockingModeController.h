/* The one device-wide block condition: why voice interaction is blocked
 * now. Published to other processes as the socket-IPC integer property
 * "blockMode" (peers may write 0-9), derived from the setup flow's states,
 * and told to block-mode observers at every change, in call order, from
 * the controller's own thread. */
#ifndef VANTOR_INTERACTION_BLOCKING_MODE_CONTROLLER_H
#define VANTOR_INTERACTION_BLOCKING_MODE_CONTROLLER_H

#include <atomic>
#include <memory>

#include "clientsdk/Threading.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/connectivity/UXEventFaces.h"
#include "vantorutil/ObserverNotifier.h"

namespace corvane {
namespace util {
class VipcWrapper;
}  // namespace util

namespace vantorApp {

class BlockingModeController : public SetupStateObserverInterface,
                               public BlockModeSetterInterface,
                               public util::ObserverNotifier<BlockModeObserver>,
                               public std::enable_shared_from_this<BlockingModeController> {
public:
    static constexpr const char* BLOCK_MODE_PROPERTY = "blockMode";

    // Never empty; without a wrapper (or when the property cannot be
    // registered) it works in this process alone.
    static std::shared_ptr<BlockingModeController> create(const std::shared_ptr<util::VipcWrapper>& vipcWrapper);
    ~BlockingModeController() override;

    // Returns at once; the condition is stored and told on the controller's
    // thread.
    void setBlockMode(blocking::BlockCondition condition) override;
    blocking::BlockCondition getBlockCondition() const;
    bool isBlocked() const;
    bool isOtaOrUioBlock() const;
    bool isConnectingBlock() const;

    void onSetupStateChange(int setupState) override;
    void onNewAccountRegistered() override {}

    // A peer's write of "blockMode": 0-9 are taken.
    static bool blockModeChangeVipcCallback(int value, void* userData);

private:
    BlockingModeController() = default;
    bool registerBlockMode(const std::shared_ptr<util::VipcWrapper>& vipcWrapper);

    std::weak_ptr<util::VipcWrapper> m_vipcWrapper;
    std::atomic<int> m_condition{blocking::NOT_BLOCKED};
    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace vantorApp
}  // namespace corvane

#endif

// The UX event daemon's application: builds every component in one fixed
// order, counting how far start-up came, and keeps them alive while the
// main thread waits.
#ifndef CUED_CUED_H
#define CUED_CUED_H

#include "UXEventQueueIPCHandler.h"

#include "clientsdk/Shutdown.h"
#include "clientsdk/assets/Client.h"

namespace cued {

class Cued : public orlinClientSDK::qvxCommon::utils::RequiresShutdown {
public:
    // Empty at the first step that fails (logged, counted where it says).
    static std::shared_ptr<Cued> create();
    ~Cued() override;
    // Blocks until doShutdown.
    void run();

protected:
    void doShutdown() override;

private:
    Cued(std::shared_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface> artifacts,
         std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper, std::shared_ptr<UxEventQueue> normalQueue,
         std::shared_ptr<UxEventQueue> preemptiveQueue, std::shared_ptr<UXEventQueueIPCHandler> ipcHandler);

    std::shared_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface> m_artifacts;
    std::shared_ptr<corvane::util::VipcWrapper> m_vipcWrapper;
    std::shared_ptr<UxEventQueue> m_normalQueue;
    std::shared_ptr<UxEventQueue> m_preemptiveQueue;
    std::shared_ptr<UXEventQueueIPCHandler> m_ipcHandler;
    bool m_running = false;
    std::mutex m_mutex;
    corvane::util::ScheduledConditionVariable m_condition;
};

}  // namespace cued

#endif

/* Pretends, for testing on a device, that the cloud connection is lost or
 * back: each toggle asks the socket-IPC peers, by the event
 * "simulateOfflineMode", to switch to the other mode. The mode changes only
 * when the event was sent, so a failed toggle sends the same request again
 * next time. */
#ifndef VANTOR_INTERACTION_OFFLINE_MODE_SIMULATOR_H
#define VANTOR_INTERACTION_OFFLINE_MODE_SIMULATOR_H

#include <memory>
#include <mutex>

namespace corvane {
namespace util {
class VipcWrapper;
}  // namespace util

namespace vantorApp {

class OfflineModeSimulator {
public:
    // Empty without the wrapper.
    static std::shared_ptr<OfflineModeSimulator> create(std::shared_ptr<util::VipcWrapper> vipcWrapper);

    // Sends the request for the other mode; true when it was sent.
    bool toggleConnectivityStatus();
    bool isOfflineSimulated() const;

private:
    explicit OfflineModeSimulator(std::shared_ptr<util::VipcWrapper> vipcWrapper);

    const std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
    mutable std::mutex m_mutex;  // one toggle at a time, so no value is sent twice
    bool m_offlineSimulated = false;
};

}  // namespace vantorApp
}  // namespace corvane

#endif

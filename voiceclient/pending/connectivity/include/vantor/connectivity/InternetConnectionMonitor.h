/* Placeholder: the monitor of the platform network state. It reports the
 * network as connected, at once to every observer added. */
#ifndef VANTOR_CONNECTIVITY_INTERNET_CONNECTION_MONITOR_H
#define VANTOR_CONNECTIVITY_INTERNET_CONNECTION_MONITOR_H

#include <memory>
#include <mutex>
#include <vector>

#include "clientsdk/core/Connection.h"
#include "vantor/pending/Placeholder.h"

namespace vantor {
namespace connectivity {

class InternetConnectionMonitor : public orlinClientSDK::qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface {
public:
    using Observer = orlinClientSDK::qvxCommon::sdkInterfaces::InternetConnectionObserverInterface;
    static pending::PlaceholderControl& placeholder();
    // Empty (logged "Failed to init InternetConnectionMonitor.") when the
    // placeholder is switched to fail.
    static std::shared_ptr<InternetConnectionMonitor> create();

    void addInternetConnectionObserver(std::shared_ptr<Observer> observer) override;
    void removeInternetConnectionObserver(std::shared_ptr<Observer> observer) override;
    void addObserver(std::shared_ptr<Observer> observer) { addInternetConnectionObserver(std::move(observer)); }
    size_t observers();
    // Where the monitor reads its settings; false (without the client, or
    // when a test switches it to fail).
    bool setSettingsManager(std::shared_ptr<void> defaultClient);
    static void setSettingsManagerFails(bool fails);

private:
    InternetConnectionMonitor() = default;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Observer>> m_observers;
};

}  // namespace connectivity
}  // namespace vantor

#endif

/* Placeholders: the observer of the platform's time service and the alerts
 * rescheduler that follows it. */
#ifndef VANTOR_STATEPUBLISHING_TIME_OBSERVERS_H
#define VANTOR_STATEPUBLISHING_TIME_OBSERVERS_H

#include <memory>

#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace util {
class MipcWrapper;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

// Told when the device's clock has been set.
class TimeObserverInterface {
public:
    virtual ~TimeObserverInterface() = default;
    virtual void onTimeSynchronized() = 0;
};

class AlertsRescheduler : public TimeObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper.
    static std::shared_ptr<AlertsRescheduler> create(std::shared_ptr<util::VipcWrapper> vipcWrapper);
    void onTimeSynchronized() override { placeholder().record("onTimeSynchronized"); }
    // Records "setDefaultClient".
    void setDefaultClient(std::shared_ptr<void> defaultClient) {
        placeholder().record("setDefaultClient");
        m_defaultClient = std::move(defaultClient);
    }

private:
    std::shared_ptr<void> m_defaultClient;
};

class SntpdObserver {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper.
    static std::shared_ptr<SntpdObserver> create(std::shared_ptr<util::MipcWrapper> mipcWrapper);
    void addObserver(std::shared_ptr<TimeObserverInterface> observer) {
        placeholder().record("addObserver");
        m_observers.add(observer);
    }
    void removeObserver(std::shared_ptr<TimeObserverInterface> observer) {
        placeholder().record("removeObserver");
        m_observers.remove(observer);
    }
    std::vector<std::shared_ptr<TimeObserverInterface>> getObservers() const { return m_observers.get(); }

private:
    ::vantor::pending::ObserverList<TimeObserverInterface> m_observers;
};

}  // namespace vantorApp
}  // namespace corvane

#endif

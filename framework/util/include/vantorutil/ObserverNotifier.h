/* Base of classes that tell observers of interface T about something.
 *
 * Observers are held by weak reference in the order they were added; an
 * observer that no longer exists is dropped at the next notification.
 * Observer calls run without any lock held, so an observer may add or remove
 * observers (itself included) from inside a notification. */
#ifndef VANTORUTIL_OBSERVER_NOTIFIER_H
#define VANTORUTIL_OBSERVER_NOTIFIER_H

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane {
namespace util {

template <typename T>
class ObserverNotifier {
public:
    virtual ~ObserverNotifier() = default;

    // Adds an observer once; adding one that is already present does nothing.
    void addObserver(const std::shared_ptr<T>& observer) {
        if (!observer) return;
        std::lock_guard<std::mutex> lock(m_observersMutex);
        for (const auto& entry : m_observers) {
            if (entry.lock() == observer) return;
        }
        m_observers.push_back(observer);
    }

    void removeObserver(const std::shared_ptr<T>& observer) {
        std::lock_guard<std::mutex> lock(m_observersMutex);
        m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                         [&observer](const std::weak_ptr<T>& entry) {
                                             auto strong = entry.lock();
                                             return !strong || strong == observer;
                                         }),
                          m_observers.end());
    }

protected:
    // Calls `method` with `args` on every live observer, in the order added.
    template <typename Method, typename... Args>
    void notifyObservers(Method method, Args&&... args) {
        std::vector<std::shared_ptr<T>> live;
        {
            std::lock_guard<std::mutex> lock(m_observersMutex);
            live.reserve(m_observers.size());
            auto it = m_observers.begin();
            while (it != m_observers.end()) {
                if (auto strong = it->lock()) {
                    live.push_back(std::move(strong));
                    ++it;
                } else {
                    it = m_observers.erase(it);
                }
            }
        }
        for (const auto& observer : live) {
            ((*observer).*method)(args...);
        }
    }

private:
    std::mutex m_observersMutex;
    std::vector<std::weak_ptr<T>> m_observers;
};

}  // namespace util
}  // namespace corvane

#endif

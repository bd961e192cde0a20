/* A subject's observers, held weakly: the list never keeps an observer
 * alive. An entry whose observer is gone stays until the next notification
 * removes it. The lock is held only while the entries are read or changed,
 * never while an observer is called, so observers may add observers from
 * inside a notification. */
#ifndef VANTOR_APP_OBSERVER_LIST_H
#define VANTOR_APP_OBSERVER_LIST_H

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvane {
namespace vantorApp {

template <typename ObserverT>
class ObserverList {
public:
    virtual ~ObserverList() = default;

    // Ignores an empty or expired reference and one already held.
    void addObserver(const std::weak_ptr<ObserverT>& observer) {
        const auto strong = observer.lock();
        if (!strong) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_observers) {
            if (entry.lock() == strong) return;
        }
        m_observers.push_back(observer);
    }

    // Calls `function(argument)` on every live observer in the order they
    // were added, from a snapshot taken under the lock.
    template <typename FunctionT, typename ArgumentT>
    void notifyObservers(FunctionT function, const ArgumentT& argument) {
        for (const auto& observer : liveObservers()) ((*observer).*function)(argument);
    }

protected:
    // The live observers in order; expired entries are removed.
    std::vector<std::shared_ptr<ObserverT>> liveObservers() {
        std::vector<std::shared_ptr<ObserverT>> snapshot;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto entry = m_observers.begin(); entry != m_observers.end();) {
            auto strong = entry->lock();
            if (!strong) {
                entry = m_observers.erase(entry);
                continue;
            }
            snapshot.push_back(std::move(strong));
            ++entry;
        }
        return snapshot;
    }

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<ObserverT>> m_observers;
};

}  // namespace vantorApp
}  // namespace corvane

#endif

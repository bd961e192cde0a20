/* Placeholders of voice-client parts whose subsystems are not built yet:
 * each has the names and signatures its neighbours call, answers the
 * neutral value, keeps and drops observers, and records every call. Its
 * creation succeeds (or answers what its callers are told to expect for
 * the refusals they name) unless the test switches it to fail. The real
 * part replaces the placeholder under the same include path. */
#ifndef VANTOR_PENDING_PLACEHOLDER_H
#define VANTOR_PENDING_PLACEHOLDER_H

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantor {
namespace pending {

// The calls a placeholder saw, and whether its creation is to fail.
class PlaceholderControl {
public:
    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    size_t count(const std::string& call) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count(m_calls.begin(), m_calls.end(), call));
    }
    void setCreateFails(bool fails) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_createFails = fails;
    }
    bool createFails() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_createFails;
    }
    // Forgets the calls and lets creation succeed again.
    void reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
        m_createFails = false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    bool m_createFails = false;
};

// The control of one placeholder class.
template <typename Placeholder>
PlaceholderControl& control() {
    static PlaceholderControl placeholder;
    return placeholder;
}

// An observer list that keeps and drops.
template <typename Observer>
class ObserverList {
public:
    void add(const std::shared_ptr<Observer>& observer) {
        if (!observer) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
            m_observers.push_back(observer);
        }
    }
    void remove(const std::shared_ptr<Observer>& observer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
    }
    std::vector<std::shared_ptr<Observer>> get() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_observers;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Observer>> m_observers;
};

// Observers of a part whose observer interface belongs to a subsystem not
// built yet: any object, held weakly (observers often hold the part they
// observe), counted while alive.
class WeakObserverList {
public:
    template <typename Observer>
    void add(const std::shared_ptr<Observer>& observer) {
        if (!observer) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_observers.push_back(std::shared_ptr<const void>(observer));
    }
    // The same object, whichever of its interfaces it is given through.
    template <typename Observer>
    void remove(const std::shared_ptr<Observer>& observer) {
        const std::shared_ptr<const void> target(observer);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                         [&](const std::weak_ptr<const void>& o) {
                                             return !o.owner_before(target) && !target.owner_before(o);
                                         }),
                          m_observers.end());
    }
    size_t alive() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_observers.begin(), m_observers.end(),
                                                 [](const std::weak_ptr<const void>& o) { return !o.expired(); }));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::weak_ptr<const void>> m_observers;
};

// What a placeholder with observers of any kind shares: they are held
// weakly, and each addition and removal is recorded on the placeholder's
// control as "addObserver" and "removeObserver".
template <typename Placeholder>
class KeepsObservers {
public:
    template <typename Observer>
    void addObserver(const std::shared_ptr<Observer>& observer) {
        control<Placeholder>().record("addObserver");
        m_observers.add(observer);
    }
    template <typename Observer>
    void removeObserver(const std::shared_ptr<Observer>& observer) {
        control<Placeholder>().record("removeObserver");
        m_observers.remove(observer);
    }
    size_t observerCount() const { return m_observers.alive(); }

private:
    WeakObserverList m_observers;
};

}  // namespace pending
}  // namespace vantor

#endif

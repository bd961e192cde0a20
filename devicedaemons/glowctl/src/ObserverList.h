// Listeners held weakly: a listener that is gone is passed over and swept,
// and listeners are called outside the list's lock, so one may add itself
// or others while it is being called.
#ifndef GLOWCTL_OBSERVER_LIST_H
#define GLOWCTL_OBSERVER_LIST_H

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvane {

template <class Listener>
class ObserverList {
public:
    void add(const std::shared_ptr<Listener>& listener) {
        if (!listener) return;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : listeners_) {
            if (auto live = entry.lock(); live == listener) return;
        }
        listeners_.push_back(listener);
    }

    template <class... Params, class... Args>
    void notify(void (Listener::*operation)(Params...), Args&&... args) {
        std::vector<std::shared_ptr<Listener>> live;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& entry : listeners_) {
                if (auto listener = entry.lock()) live.push_back(std::move(listener));
            }
            listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                            [](const std::weak_ptr<Listener>& entry) { return entry.expired(); }),
                             listeners_.end());
        }
        for (const auto& listener : live) ((*listener).*operation)(args...);
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Listener>> listeners_;
};

}  // namespace corvane

#endif

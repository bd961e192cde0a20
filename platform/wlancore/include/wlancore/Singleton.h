// A process-wide object of the daemon: created on first use, never created
// again once destroyed in the same process.
#ifndef WLANCORE_SINGLETON_H
#define WLANCORE_SINGLETON_H

#include <atomic>
#include <utility>

#include "wlancore/Exception.h"
#include "wlancore/Thread.h"

namespace wlan {

template <typename T>
class Singleton {
public:
    // The object, created from `args` when it does not exist yet. Raises
    // InternalException "Singleton accessed after destruction" once destroyed.
    template <typename... Args>
    static T &instance(Args &&...args) {
        T *object = object_.load();
        if (object) return *object;
        MutexLock hold(mutex());
        object = object_.load();
        if (object) return *object;
        if (destroyed_) throw InternalException("Singleton accessed after destruction");
        object = new T(std::forward<Args>(args)...);
        object_.store(object);
        return *object;
    }

    // Deletes the object; false when there was none. The object is deleted
    // outside the lock, so its destructor meets the "after destruction"
    // error rather than a deadlock if it asks for itself.
    static bool destroy() {
        T *object;
        {
            MutexLock hold(mutex());
            object = object_.exchange(nullptr);
            if (!object) return false;
            destroyed_ = true;
        }
        delete object;
        return true;
    }

    static bool exists() { return object_.load() != nullptr; }

private:
    static Mutex &mutex() {
        static Mutex lock;
        return lock;
    }
    static inline std::atomic<T *> object_{nullptr};
    static inline bool destroyed_ = false;
};

}  // namespace wlan

#endif

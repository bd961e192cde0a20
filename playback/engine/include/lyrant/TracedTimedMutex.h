// The engine's lock: a timed mutex that remembers who took it last. It is
// taken in one-second tries; each failed try logs a warning naming the
// mutex, its holder's component and function and the holder's thread id.
#ifndef LYRANT_TRACED_TIMED_MUTEX_H
#define LYRANT_TRACED_TIMED_MUTEX_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT TracedTimedMutex {
public:
    TracedTimedMutex() = default;
    TracedTimedMutex(const TracedTimedMutex &) = delete;
    TracedTimedMutex &operator=(const TracedTimedMutex &) = delete;

    // The last acquirer (kept after release). Names are constant texts.
    int32_t holderThreadId() const { return mHolderThreadId.load(); }
    const char *holderComponent() const { return mHolderComponent.load(); }
    const char *holderFunction() const { return mHolderFunction.load(); }

    std::timed_mutex &native() { return mMutex; }
    void recordHolder(const char *component, const char *function);

private:
    std::timed_mutex mMutex;
    std::atomic<int32_t> mHolderThreadId{0};
    std::atomic<const char *> mHolderComponent{""};
    std::atomic<const char *> mHolderFunction{""};
};

// A traced mutex held for one scope; it can also serve a
// condition_variable_any, which releases and retakes it the traced way.
class LYRANT_EXPORT TracedLock {
public:
    TracedLock(TracedTimedMutex &mutex, const char *mutexName, const char *component, const char *function);
    ~TracedLock();
    TracedLock(TracedLock &&other) noexcept;
    TracedLock(const TracedLock &) = delete;
    TracedLock &operator=(const TracedLock &) = delete;
    TracedLock &operator=(TracedLock &&) = delete;

    void lock();
    void unlock();
    bool ownsLock() const { return mOwned; }

private:
    TracedTimedMutex *mMutex;
    const char *mMutexName;
    const char *mComponent;
    const char *mFunction;
    bool mOwned = false;
};

// Takes `mutex` in one-second tries of the engine clock, logging at WARNING
// "blockedBy=<mutexName>,heldBy=<component>,fn=<function>,tid=<id>" of the
// holder after each failed try, with no limit on the tries. `mutexName`,
// `component` and `function` must be constant texts: the holder record
// keeps them by address.
LYRANT_EXPORT TracedLock lockTraced(TracedTimedMutex &mutex, const char *mutexName, const char *component,
                                    const char *function);

// The kernel's id of the calling thread.
LYRANT_EXPORT int32_t currentThreadId();

}  // namespace lyrant

#endif

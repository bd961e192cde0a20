// Tells whether it is called on the thread that called it first.
#ifndef LYRANT_THREAD_CHECKER_H
#define LYRANT_THREAD_CHECKER_H

#include <pthread.h>

#include <memory>

#include "lyrant/TracedTimedMutex.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT ThreadChecker {
public:
    ThreadChecker() = default;
    ~ThreadChecker() = default;
    ThreadChecker(const ThreadChecker &) = delete;
    ThreadChecker &operator=(const ThreadChecker &) = delete;

    // The first caller binds its thread and gets true; later callers get
    // whether they are that thread.
    bool calledOnValidThread() const;

private:
    mutable TracedTimedMutex mMutex;
    mutable std::unique_ptr<pthread_t> mBoundThread;
};

}  // namespace lyrant

#endif

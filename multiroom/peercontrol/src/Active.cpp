#include "oxad/Active.h"

#include <pthread.h>

#include <cstdlib>

#include "oxad/Log.h"

namespace qzf {
namespace {
constexpr size_t kMaxThreadNameLength = 15;
}

Active::Active(const std::string &name) : mName(name) { mThread = std::thread(&Active::run, this); }

Active::~Active() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mCondition.notify_all();
    join();
}

void Active::join() {
    std::lock_guard<std::mutex> joining(mJoinMutex);
    if (!mThread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQueues[0].push_back([this] {
            std::lock_guard<std::mutex> stopping(mMutex);
            mStopping = true;
        });
        mEnabled[0] = true;
        // A pacing wait in progress ends now.
        mInterrupted = true;
    }
    mCondition.notify_all();
    mThread.join();
}

void Active::enable(bool queue0, bool queue1, bool queue2) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEnabled = {{queue0, queue1, queue2}};
    }
    mCondition.notify_all();
}

void Active::push(int queue, std::function<void()> fn) {
    if (queue < 0 || queue >= kQueues || !fn) return;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQueues[queue].push_back(std::move(fn));
    }
    mCondition.notify_all();
}

void Active::setSleepProvider(SleepProvider provider) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSleepProvider = std::move(provider);
}

void Active::interrupt() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mInterrupted = true;
    }
    mCondition.notify_all();
}

int Active::nextQueue() const {
    for (int i = 0; i < kQueues; ++i) {
        if (mEnabled[i] && !mQueues[i].empty()) return i;
    }
    return -1;
}

void Active::run() {
    pthread_setname_np(pthread_self(), mName.substr(0, kMaxThreadNameLength).c_str());
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mCondition.wait(lock, [this] { return mStopping || nextQueue() >= 0; });
        if (mStopping) return;
        const int queue = nextQueue();
        if (queue > 0 && mSleepProvider) {
            SleepProvider provider = mSleepProvider;
            // An interrupt from here on, also while the provider is asked
            // without the lock, cuts the wait it gives short.
            mInterrupted = false;
            lock.unlock();
            const int64_t us = provider();
            lock.lock();
            if (us > 0) {
                // Wait, then ask again instead of running.
                mCondition.wait_for(lock, std::chrono::microseconds(us), [this] { return mStopping || mInterrupted; });
                mInterrupted = false;
                continue;
            }
        }
        std::function<void()> fn = mQueues[queue].front();
        // Functions of queue 2 stay and run again; the others run once.
        if (queue != 2) mQueues[queue].pop_front();
        lock.unlock();
        fn();
        fn = nullptr;
        lock.lock();
        if (mStopping) return;
    }
}

}  // namespace qzf

namespace base {
namespace {
constexpr int kFatalLevel = 0;
constexpr int kLevelOutOfRange = 2;
// OS-interface levels of the stream levels 0 to 5.
constexpr int kOsLevels[] = {0, 1, 2, 3, 5, 6};

std::mutex sLoggerMutex;
Logger sLogger = engineLogger();
}  // namespace

Logger engineLogger() {
    return [](int level, const std::string &tag, const std::string &text) {
        const int osLevel = level >= 0 && level < int(sizeof kOsLevels / sizeof kOsLevels[0]) ? kOsLevels[level]
                                                                                              : kLevelOutOfRange;
        OXAD_LOG(osLevel, "%s:%s", tag.c_str(), text.c_str());
    };
}

void setLogger(Logger logger) {
    std::lock_guard<std::mutex> lock(sLoggerMutex);
    sLogger = std::move(logger);
}

LogMessage::~LogMessage() {
    Logger logger;
    {
        std::lock_guard<std::mutex> lock(sLoggerMutex);
        logger = sLogger;
    }
    if (logger) logger(mLevel, mTag, mStream.str());
    if (mLevel == kFatalLevel) std::abort();
}

}  // namespace base

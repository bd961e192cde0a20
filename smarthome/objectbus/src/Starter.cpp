/*
 * A barrier that fires once per round: names are registered with waitFor, struck off with ready,
 * and the last one struck off wakes the threads in awaitReady and calls the listeners. mMutex
 * guards the names and listeners, mFiredMutex the fired flag and the generation. Where both are
 * needed, mMutex is taken first. awaitReady takes only mFiredMutex, so a sleeping thread never
 * holds up the calls that lead to firing. reset opens a new round.
 */
#include "palloxbus/Starter.h"

#include "hearthbase/SmartHomeLogger.h"

namespace pallox {
namespace outreach {

namespace {

const smarthome::SmartHomeLogger& logger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "Starter"});
    return *instance;
}

}  // namespace

Starter& Starter::getInstance() {
    static Starter instance;
    return instance;
}

bool Starter::waitFor(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    {
        std::lock_guard<std::mutex> firedLock(mFiredMutex);
        if (mFired) {
            logger().e("%s:event=tWaitForService,reason=StarterAlreadyFired,serviceName=%s", "waitFor", name.c_str());
            return false;
        }
    }
    if (!mAwaited.insert(name).second) {
        logger().e("%s:event=CannotWaitForService,reason=ServiceAlreadyBeingWaitedFor,serviceName=%s", "waitFor",
                   name.c_str());
        return false;
    }
    logger().v("%s:event=WaitForSuccess,action=ServiceAddedToWaitForList,serviceName=%s", "waitFor", name.c_str());
    return true;
}

bool Starter::ready(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (mAwaited.erase(name) == 0) {
        logger().v("%s:event=ReadyFailed,reason=ReadyCalledWithNoMatchingWaitFor,serviceName=%s", "ready", name.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> firedLock(mFiredMutex);
        if (mFired) {
            logger().v("%s:event=ReadyFailed,reason=StarterAlreadyFiredForService,serviceName=%s", "ready",
                       name.c_str());
            return false;
        }
    }
    logger().v("%s:event=ReadySuccessful,serviceName=%s", "ready", name.c_str());
    // True means the name was struck off, not that the barrier fired: after waitFor("a") and
    // waitFor("b"), ready("a") returns true here and ready("b") goes on to fire.
    if (!mAwaited.empty()) return true;
    logger().v("%s:event=AllReadyNotifyingWaitingForSeriveAndCallingReadyListener", "ready");
    {
        std::lock_guard<std::mutex> firedLock(mFiredMutex);
        mFired = true;
    }
    mFiredCondition.notify_all();
    // The list is moved out first, so a listener that calls back into this object cannot change
    // the vector being walked. Such calls get through because mMutex is recursive.
    auto listeners = std::move(mReadyListeners);
    mReadyListeners.clear();
    for (const auto& entry : listeners) {
        if (auto listener = entry.lock()) listener->onStarterReady();
    }
    return true;
}

bool Starter::addReadyListener(std::weak_ptr<IStarterReady> listener) {
    auto locked = listener.lock();
    if (!locked) {
        logger().e("%s:event=AddReadyListenerFailed,reason=PassedInIStarterReadyListenerIsNull", "addReadyListener");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    bool fired = false;
    {
        std::lock_guard<std::mutex> firedLock(mFiredMutex);
        fired = mFired;
    }
    if (fired) {
        locked->onStarterReady();
        return true;
    }
    for (const auto& entry : mReadyListeners) {
        // An expired entry locks to null and so never equals the live listener.
        if (entry.lock() == locked) {
            logger().e("%s:event=AddReadyListenerFailed,reason=ListenerAlreadyExists", "addReadyListener");
            return false;
        }
    }
    mReadyListeners.push_back(listener);
    return true;
}

void Starter::awaitReady() {
    std::unique_lock<std::mutex> lock(mFiredMutex);
    const uint64_t generation = mGeneration;
    // A reset can clear mFired before a woken thread looks at it; the changed generation still
    // lets that thread go. The caller is not told which of the two ended the wait.
    mFiredCondition.wait(lock, [&]() { return mFired || mGeneration != generation; });
}

void Starter::reset() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mAwaited.clear();
    mReadyListeners.clear();
    {
        std::lock_guard<std::mutex> firedLock(mFiredMutex);
        mFired = false;
        ++mGeneration;
    }
    mFiredCondition.notify_all();
}

}  // namespace outreach
}  // namespace pallox

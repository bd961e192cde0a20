/* What carries one request to a capability through the adapter and the
 * device and back: the action context with its token, the process-wide
 * token source, and the record that folds repeated idempotent requests
 * onto one pending action. */
#ifndef TRAITKIT_ACTION_CONTEXT_H
#define TRAITKIT_ACTION_CONTEXT_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "palloxbus/api/Listeners.h"
#include "traitkit/Capability.h"
#include "traitkit_export.h"

namespace smarthome {

class CapActionContext;

// What receives the acknowledgements of actions (the capability instance).
class TRAITKIT_EXPORT ICapabilityCallback {
public:
    virtual void ack(std::shared_ptr<CapActionContext> context, bool success, const Capability::AckSource& source) = 0;
    virtual ~ICapabilityCallback();
};

// The way from action contexts (and adapters) back to their capability
// instance. The instance closes it before it goes: closing waits for a call
// in progress, and every later call is dropped, so an adapter thread that
// acknowledges late never reaches a destroyed instance.
class TRAITKIT_EXPORT CapCallbackGate {
public:
    explicit CapCallbackGate(ICapabilityCallback& callback) : mCallback(&callback) {}
    CapCallbackGate(const CapCallbackGate&) = delete;
    CapCallbackGate& operator=(const CapCallbackGate&) = delete;

    // Runs `call` with the callback while the gate is open; false once closed.
    template <typename Call>
    bool enter(Call&& call) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mCallback == nullptr) {
            return false;
        }
        call(*mCallback);
        return true;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = nullptr;
    }

private:
    std::mutex mMutex;
    ICapabilityCallback* mCallback;
};

class TRAITKIT_EXPORT ActionContext {
public:
    ActionContext(int token, const std::string& action);
    virtual ~ActionContext();
    // "(token:7,action:TurnOn,ack:false)"
    virtual std::string toString() const;

    int getToken() const { return mToken; }
    std::string getAction() const { return mAction; }
    bool getAck() const { return mAck.load(); }
    void setAck(bool ack) { mAck.store(ack); }

private:
    const int mToken;
    const std::string mAction;
    // Set on the adapter's thread by an acknowledgement.
    std::atomic<bool> mAck{false};
};

// The capability side of one request: what the adapter is handed.
class TRAITKIT_EXPORT CapActionContext : public ActionContext, public std::enable_shared_from_this<CapActionContext> {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The callback must outlive the context.
    CapActionContext(int token, const std::string& sender, const std::string& action, ICapabilityCallback& callback);
    // Acknowledgements go through the gate, and are dropped once it is closed.
    CapActionContext(int token, const std::string& sender, const std::string& action,
                     std::shared_ptr<CapCallbackGate> gate);
    ~CapActionContext() override;

    // Tells the callback, then marks the context acknowledged (whatever
    // the outcome). Only for a context owned by a shared pointer.
    virtual void ack(bool success, Capability::AckSource source);

    std::string getSender() const { return mSender; }
    TimePoint getSubmitTime() const { return mSubmitTime; }

private:
    const std::string mSender;
    const std::shared_ptr<CapCallbackGate> mGate;
    const TimePoint mSubmitTime;
};

// The process-wide numbering of requests: 1, 2, ... 2147483647, then 1 again.
class TRAITKIT_EXPORT Token {
public:
    static int getNext();
    // Tests: the value the next call returns.
    static void setNextForTesting(int value);
};

// A request whose action is pending, with the routers of every request
// folded onto it.
class TRAITKIT_EXPORT IdempotentPendingRequest {
public:
    using Router = std::shared_ptr<pallox::outreach::IResponseRouter>;

    IdempotentPendingRequest(std::string action, Router router);

    void addResponseRouter(Router router) { mResponseRouters.insert(std::move(router)); }
    void setToken(int token) { mToken = token; }
    int getToken() const { return mToken; }
    std::string getAction() const { return mAction; }
    std::set<Router> getResponseSet() const { return mResponseRouters; }

private:
    std::string mAction;
    int mToken = 0;
    std::set<Router> mResponseRouters;
};

}  // namespace smarthome

#endif

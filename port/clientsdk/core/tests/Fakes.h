// Fakes of the connection side for the core library's tests: a message
// sender that records every request, a connection manager that can be
// connected and disconnected and answers requests with a chosen status, and
// a context manager that answers every request at once.
#ifndef CLIENTSDK_CORE_TESTS_FAKES_H
#define CLIENTSDK_CORE_TESTS_FAKES_H

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Context.h"

namespace clientsdk_core_tests {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
using orlinClientSDK::qvxCommon::qvx::CapabilityState;
using orlinClientSDK::qvxCommon::qvx::CapabilityTag;
using orlinClientSDK::qvxCommon::qvx::MessageRequest;
using orlinClientSDK::qvxCommon::qvx::QVXContext;

// Records requests; answers each at once with `status` when `autoAnswer`.
class RecordingSender : public sdk::MessageSenderInterface {
public:
    // The request is recorded before it is answered, so a completion callback already finds it in
    // requests().
    void sendMessage(std::shared_ptr<MessageRequest> request) override {
        {
            // The lock ends before sendCompleted is called. A callback that sends another message
            // or reads the list would otherwise block on this non-recursive mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        if (autoAnswer) request->sendCompleted(status);
    }
    // Returns a copy, so callers can walk through the list without the lock while further requests
    // come in.
    std::vector<std::shared_ptr<MessageRequest>> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::vector<std::string> contents() const {
        std::vector<std::string> out;
        // Works on the copy from requests(). Taking the mutex in this method as well would
        // deadlock, since requests() locks it itself.
        for (const auto& request : requests()) out.push_back(request->getJsonContent());
        return out;
    }
    size_t count() const { return requests().size(); }

    // Read without the lock, as is status below, so set both before another thread starts sending.
    bool autoAnswer = true;
    MessageRequest::Status status = MessageRequest::Status::SUCCESS;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<MessageRequest>> requests_;
};

// Starts disconnected. Requests sent in that state complete with NOT_CONNECTED and are not
// recorded in sender; once connected they go on to it.
class FakeConnectionManager : public sdk::QVXConnectionManagerInterface {
public:
    using Observer = sdk::ConnectionStatusObserverInterface;

    void sendMessage(std::shared_ptr<MessageRequest> request) override {
        // isConnected() has released the mutex by the time it returns, so both the failure answer
        // and the forwarding run unlocked.
        if (!isConnected()) {
            request->sendCompleted(MessageRequest::Status::NOT_CONNECTED);
            return;
        }
        sender.sendMessage(std::move(request));
    }
    void setQVXGateway(const std::string&) override {}
    void enable() override {}
    // enable() and disable() leave the connection state alone; it changes through setConnected().
    void disable() override {}
    bool isEnabled() override { return true; }
    bool isConnected() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return connected_;
    }
    void addConnectionStatusObserver(std::shared_ptr<Observer> observer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // A new observer is not told the current state, only later changes. Adding one twice makes
        // it hear each change twice, and a single removal drops both entries.
        observers_.push_back(observer);
    }
    void removeConnectionStatusObserver(std::shared_ptr<Observer> observer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
    }
    // Tells the observers on the caller's thread, before returning. Setting the same value again
    // notifies them again.
    void setConnected(bool connected) {
        std::vector<std::shared_ptr<Observer>> observers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connected_ = connected;
            // The list is copied under the lock and walked without it, so an observer may call
            // isConnected() or remove itself from its callback. One removed meanwhile can still
            // get this change.
            observers = observers_;
        }
        for (const auto& observer : observers) {
            observer->onConnectionStatusChanged(connected ? Observer::Status::CONNECTED : Observer::Status::DISCONNECTED,
                                                Observer::ChangedReason::SUCCESS);
        }
    }
    size_t observerCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return observers_.size();
    }

    // Public so that tests can read what got through and choose the answer status.
    RecordingSender sender;

private:
    mutable std::mutex mutex_;
    bool connected_ = false;
    std::vector<std::shared_ptr<Observer>> observers_;
};

/* Answers every context request at once, from inside getContext, with a
 * power state of the asked endpoint, or with `failure` when set. */
class AnsweringContextManager : public sdk::ContextManagerInterface {
public:
    void setStateProvider(const CapabilityTag&, std::shared_ptr<sdk::StateProviderInterface>) override {}
    void addStateProvider(const CapabilityTag&, std::shared_ptr<sdk::StateProviderInterface>) override {}
    void removeStateProvider(const CapabilityTag&) override {}
    // Nothing is stored: the states given here do not show up in the context that getContext hands
    // out.
    sdk::SetStateResult setState(const CapabilityTag&, const std::string&, sdk::StateRefreshPolicy,
                                 sdk::ContextRequestToken) override {
        return sdk::SetStateResult::SUCCESS;
    }
    void reportStateChange(const CapabilityTag&, const CapabilityState&, sdk::OrlinStateChangeCauseType) override {}
    std::future<void> updateCapabilityStateAsync(const CapabilityTag&, const CapabilityState&) override {
        std::promise<void> stored;
        // The value is set before the promise goes away, so the caller gets a future that is
        // already ready.
        stored.set_value();
        return stored.get_future();
    }
    void provideStateResponse(const CapabilityTag&, const CapabilityState&, sdk::ContextRequestToken) override {}
    void provideStateUnavailableResponse(const CapabilityTag&, sdk::ContextRequestToken, bool) override {}
    // The requester is called back before the token is returned, so it sees the token earlier than
    // the caller of getContext does, and the caller must not hold a lock its callback needs.
    // Tokens count up from 1, and the timeout is ignored.
    sdk::ContextRequestToken getContext(std::shared_ptr<sdk::ContextRequesterInterface> requester,
                                        const std::string& endpointId, std::chrono::milliseconds) override {
        const auto token = ++lastToken;
        if (failure.hasValue()) {
            requester->onContextFailure(failure.value(), token);
            return token;
        }
        QVXContext context;
        // The escaped quotes are part of the value, which makes it a valid JSON string: "ON" with
        // its quotes, not the bare word.
        context.addState(CapabilityTag("PowerController", "powerState", endpointId), CapabilityState("\"ON\""));
        requester->onContextAvailable(endpointId, context, token);
        return token;
    }
    sdk::ContextRequestToken getContextWithoutReportableStateProperties(
        std::shared_ptr<sdk::ContextRequesterInterface> requester, const std::string& endpointId,
        std::chrono::milliseconds timeout) override {
        // Gives the same context as getContext; the power state is not filtered out.
        return getContext(requester, endpointId, timeout);
    }
    void addContextManagerObserver(std::shared_ptr<sdk::ContextManagerObserverInterface>) override {}
    void removeContextManagerObserver(const std::shared_ptr<sdk::ContextManagerObserverInterface>&) override {}

    // Stays in force for each later request until it is cleared.
    orlinClientSDK::qvxCommon::utils::Optional<sdk::ContextRequestError> failure;
    sdk::ContextRequestToken lastToken = 0;
};

}  // namespace clientsdk_core_tests

#endif

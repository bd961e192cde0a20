#include "traitkit/ActionContext.h"

#include <climits>

#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& TOKEN_LOGGER = *new CapSmartHomeLogger("Token");
const CapSmartHomeLogger& CONTEXT_LOGGER = *new CapSmartHomeLogger("CapActionContext");

constexpr int FIRST_TOKEN = 1;

struct TokenCounter {
    std::mutex mutex;
    int next = FIRST_TOKEN;
};

TokenCounter& tokenCounter() {
    static TokenCounter* counter = new TokenCounter();  // outlives every static user
    return *counter;
}

}  // namespace

ICapabilityCallback::~ICapabilityCallback() = default;

ActionContext::ActionContext(int token, const std::string& action) : mToken(token), mAction(action) {}

ActionContext::~ActionContext() = default;

std::string ActionContext::toString() const {
    return "(token:" + std::to_string(mToken) + ",action:" + mAction + ",ack:" + (getAck() ? "true" : "false") + ")";
}

CapActionContext::CapActionContext(int token, const std::string& sender, const std::string& action,
                                   ICapabilityCallback& callback)
        : CapActionContext(token, sender, action, std::make_shared<CapCallbackGate>(callback)) {}

CapActionContext::CapActionContext(int token, const std::string& sender, const std::string& action,
                                   std::shared_ptr<CapCallbackGate> gate)
        : ActionContext(token, action),
          mSender(sender),
          mGate(std::move(gate)),
          mSubmitTime(std::chrono::steady_clock::now()) {}

CapActionContext::~CapActionContext() = default;

void CapActionContext::ack(bool success, Capability::AckSource source) {
    auto self = shared_from_this();
    const bool delivered =
        mGate && mGate->enter([&](ICapabilityCallback& callback) { callback.ack(self, success, source); });
    if (!delivered) {
        CONTEXT_LOGGER.w("%s:event=CallbackGone,action=DropAck,token=%d,request=%s", "ack", getToken(),
                         getAction().c_str());
    }
    setAck(true);
}

int Token::getNext() {
    auto& counter = tokenCounter();
    std::lock_guard<std::mutex> lock(counter.mutex);
    const int token = counter.next;
    if (token == INT_MAX) {
        TOKEN_LOGGER.w("event=OverflowDetected,action=ResetToken");
        counter.next = FIRST_TOKEN;
    } else {
        counter.next = token + 1;
    }
    return token;
}

void Token::setNextForTesting(int value) {
    auto& counter = tokenCounter();
    std::lock_guard<std::mutex> lock(counter.mutex);
    counter.next = value;
}

IdempotentPendingRequest::IdempotentPendingRequest(std::string action, Router router) : mAction(std::move(action)) {
    mResponseRouters.insert(std::move(router));
}

}  // namespace smarthome

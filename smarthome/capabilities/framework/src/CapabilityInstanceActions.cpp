// The capability instance: requests, acknowledgements, time-outs, folded
// idempotent requests, predicted responses and answers.
#include <stdexcept>

#include "CapabilityInstanceSupport.h"
#include "traitkit/CapMetricsHelper.h"
#include "traitkit/CapabilityInstance.h"

namespace smarthome {

namespace {

using pallox::outreach::OutreachError;

// Stands in for the function name in log lines that report under the handler's name, as in
// handleTimeout().
constexpr char HANDLE_MESSAGE[] = "handleMessage";
constexpr char NO_CONTEXT_METRIC[] = "MetricNoContextForPendingAction";
// Both limits must be met before a prediction is asked for, and the share must be strictly above
// 0.9. So 6 successes out of 6 pass and 10 out of 11 (about 0.909) pass, but 9 out of 10 do not.
constexpr int PREDICTION_MIN_SUCCESSES = 6;
constexpr double PREDICTION_MIN_SHARE = 0.9;

}  // namespace

namespace traitkit {

// Replaces the member rather than adding a second one with the same name, since AddMember() does
// not look for duplicates. A replaced member moves to the end of the object.
void setMember(JsonValue& object, const char* key, JsonValue& value, JsonAllocator& allocator) {
    const auto found = object.FindMember(key);
    if (found != object.MemberEnd()) {
        object.EraseMember(found);  // the other members keep their order
    }
    // The key is referenced, not copied, so its text must outlive the object; string literals do.
    // AddMember() moves the value in and leaves the caller's variable null.
    object.AddMember(rapidjson::StringRef(key), value, allocator);
}

// Turns a missing text into the one for INTERNAL_ERROR, so callers building a rejection need not
// handle the exception. That fallback must itself have a text: a throw from inside the catch block
// is not caught here.
std::string errorTypeText(Capability::ErrorResponse::Value value) {
    try {
        return Capability::ErrorResponse::getErrorTypeString(value);
    } catch (const std::out_of_range&) {
        return Capability::ErrorResponse::getErrorTypeString(Capability::ErrorResponse::INTERNAL_ERROR);
    }
}

// Answers any request by rejecting it and counts the refusal under the request's name, with or
// without a router. The instance pointer is used unchecked in both cases, so it must be set.
void RefusingRequestHandler::onRequest(const std::string& name, const pallox::outreach::ObjectDictionary& /*arguments*/,
                                       pallox::outreach::TimePoint /*time*/, const JsonValue& /*cause*/,
                                       std::shared_ptr<pallox::outreach::IResponseRouter> router) {
    if (router) {
        router->reject(OutreachError(errorTypeText(Capability::ErrorResponse::INVALID_DIRECTIVE),
                                     "InvalidRequest,reason=ActionNotSupported,request=" + name +
                                         ",reason=RequestNotSupported"));
    } else {
        // Nobody to tell; the refusal is still counted.
        mInstance->getLogger().w("%s:event=NullResponse,request=%s", "onRequest", name.c_str());
    }
    mInstance->recordError("MetricInvalidAction_" + name);
}

}  // namespace traitkit

// Time since the context was submitted, on the steady clock, so a change of the wall clock cannot
// distort it. Fractions are cut off: 1.9 ms is reported as 1.
long long CapabilityInstance::latencyOf(const CapActionContext& context) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 context.getSubmitTime())
        .count();
}

// Each context takes a fresh token, and that token is what ties together the pending entry, the
// folded request and the prediction of one request.
std::shared_ptr<CapActionContext> CapabilityInstance::createActionContext(const std::string& action) {
    return std::make_shared<CapActionContext>(Token::getNext(), mClassName, action, mCallbackGate);
}

// Starts the response time-out and then enters the request in the pending table. Message and table
// share one entry object, which is how removeFromPending() can later find the message by address.
void CapabilityInstance::addToPending(std::shared_ptr<CapActionContext> context,
                                      std::shared_ptr<PalloxActionContext> palloxContext) {
    if (!context) {
        logIllegalArgument("addToPending:reason=NullCapActionContext", "");
        return;
    }
    auto entry = std::make_shared<TimeoutMessageCtx>(TimeoutMessageCtx{context, std::move(palloxContext)});
    // A time-out that cannot be scheduled is only reported. The request is still entered below, so
    // acknowledgements and answers keep working, but nothing here will then end it if the device
    // stays silent.
    if (!sendMessage(mHandler.obtainMessage(kMsgTimeout, entry), getResponseTimeout(context))) {
        mLogger.e("%s:reason=UnableToScheduleResponseTimeoutMessage", __func__);
        recordError("MetricErrorScheduleResponseTimeout");
    }
    std::lock_guard<std::mutex> lock(mPendingActionsMutex);
    mPendingActions.emplace(context->getToken(), std::move(entry));
}

// Ends the pending state of a request and cancels its time-out. Call it after the request has been
// answered or rejected, as it tells no router anything. A null context or an unknown token is
// logged and otherwise ignored.
void CapabilityInstance::removeFromPending(std::shared_ptr<CapActionContext> context,
                                           std::shared_ptr<PalloxActionContext> /*palloxContext*/) {
    // Holds the entry beyond the erase, so that its address is still valid when the time-out
    // message is looked up. The handler is called after the lock is released.
    std::shared_ptr<TimeoutMessageCtx> entry;
    {
        std::lock_guard<std::mutex> lock(mPendingActionsMutex);
        const auto found = context ? mPendingActions.find(context->getToken()) : mPendingActions.end();
        if (found != mPendingActions.end()) {
            entry = found->second;
            mPendingActions.erase(found);
        }
    }
    if (!entry) {
        mLogger.e("%s:reason=FailedToFindActionInPendingMap", __func__);
        return;
    }
    // Its time-out was sent once, last of all but those of later requests.
    mHandler.removeLatestMessage(kMsgTimeout, entry.get());
}

// Looks the request up by token and returns null if it is not pending. An entry whose time-out has
// fired can still be returned, so callers must check hasTimedOut() themselves.
std::shared_ptr<PalloxActionContext> CapabilityInstance::getPalloxActionContext(
    const std::shared_ptr<CapActionContext>& context) const {
    if (!context) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mPendingActionsMutex);
    const auto found = mPendingActions.find(context->getToken());
    return found == mPendingActions.end() ? nullptr : found->second->palloxContext;
}

// True while the request can still be answered: it is in the table, has a bus-side context and has
// not timed out. The result may be stale as soon as the lock is released, which is why the
// handlers look the context up and check it again.
bool CapabilityInstance::isValid(std::shared_ptr<CapActionContext> context) const {
    if (!context) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mPendingActionsMutex);
    const auto found = mPendingActions.find(context->getToken());
    return found != mPendingActions.end() && found->second->palloxContext &&
           !found->second->palloxContext->hasTimedOut();
}

// One setting for the whole instance; the context plays no part. The same period also limits how
// long a resolved prediction waits for the device's own answer.
std::chrono::milliseconds CapabilityInstance::getResponseTimeout(std::shared_ptr<CapActionContext> /*context*/) const {
    return std::chrono::milliseconds(mExtendedTimeout ? EXTENDED_RESPONSE_TIMEOUT_MSECS
                                                      : DEFAULT_RESPONSE_TIMEOUT_MSECS);
}

// Checks the request and queues the acknowledgement; the work is done in handleAck() when the
// message is handled. By then the request may have been answered or have timed out, so the checks
// are repeated there.
void CapabilityInstance::ack(std::shared_ptr<CapActionContext> context, bool success,
                             const Capability::AckSource& source) {
    if (!isValid(context)) {
        logIllegalArgument("ackError:reason=ActionContextNotFoundInPendingActions", "");
        return;
    }
    // Copied now because the context is moved into the payload on the next line and the error log
    // still needs the name.
    const std::string action = context->getAction();
    auto payload = std::make_shared<AckMessageCtx>(AckMessageCtx{success, source, std::move(context)});
    if (!mHandler.sendMessage(mHandler.obtainMessage(kMsgAck, payload))) {
        mLogger.e("%s:action=%s,ackStatus=%d,ackSource=%s", __func__, action.c_str(), success ? 1 : 0,
                  Capability::toString(source).c_str());
        recordError("MetricErrorSendMessageToHandler_" + std::to_string(kMsgAck));
    }
}

// Collects latencies and posts a single job for the batch. If three acknowledgements arrive before
// the job runs, the first finds the list empty and posts, while the other two just append.
void CapabilityInstance::recordAckLatency(const std::string& action, long long latency) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mAckLatenciesMutex);
        // Must be read before the push, since it decides who posts the job. The lock is released
        // before posting because the fallback below takes the same mutex and would otherwise
        // deadlock.
        first = mAckLatencies.empty();
        mAckLatencies.push_back(AckLatency{"MetricLatencyAck_" + action, static_cast<long>(latency)});
    }
    // Recorded behind the answer: a request answered on its acknowledgement
    // (or by the success queued right after it) does not wait for the
    // metric's file append. One recording takes all that wait; what a
    // quitting handler drops, shutdown() records.
    if (first && !mHandler.post([this] { recordAckLatencies(); })) {
        // The handler refused the job, so the batch is recorded at once on this thread rather than
        // left in the list, where later calls would find it non-empty and post nothing.
        recordAckLatencies();
    }
}

void CapabilityInstance::recordAckLatencies() {
    std::vector<AckLatency> latencies;
    {
        std::lock_guard<std::mutex> lock(mAckLatenciesMutex);
        // The swap empties the shared list under the lock, so the next latency posts a new job.
        // The recording itself then runs without holding up threads that add to the list.
        latencies.swap(mAckLatencies);
    }
    for (const auto& latency : latencies) {
        CapMetricsHelper::recordTimer(latency.name, latency.milliseconds, mClassName);
    }
}

// A positive acknowledgement marks the request and leaves it pending for the device's answer or
// the time-out. A negative one rejects it and ends it. Acknowledgements for unknown, timed-out or
// already acknowledged requests change no acknowledgement state.
void CapabilityInstance::handleAck(std::shared_ptr<CapActionContext> context, bool status,
                                   Capability::AckSource source) {
    if (!context) {
        return;
    }
    const long long latency = latencyOf(*context);
    const int token = context->getToken();
    const std::string action = context->getAction();
    const std::string sourceText = Capability::toString(source);
    mLogger.i("%s:event=%s:token=%d,ACK_FOR=%s,ACK_SRC=%s,ACK_STATUS=%d,Latency=%llums", __func__,
              status ? "ACK_RCVD" : "ACK_ERROR", token, action.c_str(), sourceText.c_str(), status ? 1 : 0, latency);
    const auto palloxContext = getPalloxActionContext(context);
    if (!palloxContext) {
        mLogger.w("%s:token=%d,ACK_FOR=%s,ACK_SRC=%s,ACK_STATUS=%d,warning=NoContextFoundInPendingActionMap",
                  __func__, token, action.c_str(), sourceText.c_str(), status ? 1 : 0);
        recordError(NO_CONTEXT_METRIC);
        // A folded entry left behind would keep its action occupied, and later requests for that
        // action would be attached to a request that is already over. The prediction table is also
        // keyed by action, so it is cleared for the same reason.
        removeIdempotentRequestForToken(token);
        removeResolvePendingRequestForToken(token);
        return;
    }
    if (palloxContext->hasTimedOut()) {
        mLogger.w("%s:event=RcvdAckForTimedOutAction,action=Ignore", __func__);
        removeIdempotentRequestForToken(token);
        removeResolvePendingRequestForToken(token);
        return;
    }
    // A second acknowledgement would record the latency twice, and a negative one could reject a
    // request that the first had accepted. The folded request and the prediction stay, because the
    // request is still running.
    if (palloxContext->getAck()) {
        mLogger.w("%s:event=RcvdAckForAlreadyAckedAction,action=Ignore", __func__);
        return;
    }
    recordAckLatency(action, latency);
    if (status) {
        palloxContext->setAck(true);
        // The early answer needs both a prediction stored for this very token and an
        // acknowledgement from the device itself. With another source the request simply goes on
        // waiting.
        const auto predicted = getResolvePendingRequestForToken(token);
        if (predicted && source == Capability::ACK_SRC_DEVICE) {
            mLogger.i("%s:handleAck: event=Calling Respond based on Ack", __func__);
            respondForAction(context, predicted->getResponse());
        }
        return;
    }
    // Rejects through the folded request if there is one, otherwise through the request's own
    // router. The pending entry goes afterwards, which also cancels the time-out so that it cannot
    // reject a second time.
    checkIdempotentRequestAndReject(
        context, palloxContext->getResponse(),
        OutreachError(traitkit::errorTypeText(Capability::ErrorResponse::ENDPOINT_UNREACHABLE),
                      "AckFailedOnAction,action=" + action + ",ackSource=" + sourceText));
    removeFromPending(context, palloxContext);
    removeResolvePendingRequestForToken(token);
}

// Ends a request that got no answer in time. The entry is flagged rather than erased here, so a
// late acknowledgement finds it and is ignored as timed out, and a late answer fails isValid().
void CapabilityInstance::handleTimeout(const std::shared_ptr<TimeoutMessageCtx>& timeout) {
    if (!timeout || !timeout->context || !timeout->palloxContext) {
        return;
    }
    const auto& context = timeout->context;
    const std::string action = context->getAction();
    mLogger.e("%s:action=%s,result=InvalidateAction", HANDLE_MESSAGE, action.c_str());
    recordCounter("MetricResponseTimeout_" + action);
    {
        // Adapter threads read the flag through isValid().
        std::lock_guard<std::mutex> lock(mPendingActionsMutex);
        timeout->palloxContext->respTimedOut();
    }
    // Runs after the flag is set and the lock released, so code called from here can use isValid()
    // without blocking and already sees the request as invalid.
    if (mCapAction) {
        mCapAction->invalidateAction(context, Capability::INVALIDATE_REASON_RESP_TIMEOUT);
    }
    // The acknowledgement tells the two cases apart: a device that accepted the request but sent
    // no answer is reported as HARDWARE_MALFUNCTION, one that did not even acknowledge it as
    // ENDPOINT_UNREACHABLE.
    const auto error = timeout->palloxContext->getAck() ? Capability::ErrorResponse::HARDWARE_MALFUNCTION
                                                        : Capability::ErrorResponse::ENDPOINT_UNREACHABLE;
    checkIdempotentRequestAndReject(context, timeout->palloxContext->getResponse(),
                                    OutreachError(traitkit::errorTypeText(error), "TimedOutOnRequest,action=" + action));
    // The request is over: its prediction would otherwise hold the action's
    // place in the table for good.
    removeResolvePendingRequestForToken(context->getToken());
}

// Asks resolveOnAck() for a prediction only if past answers were reliable enough. The count is
// tested first, so the division is not reached while both counters are zero.
std::shared_ptr<ResolveOnAckRequest> CapabilityInstance::shouldResolveOnAck(
    std::shared_ptr<ActionInternalMessageCtx> request) {
    mLogger.i("%s:success = %u total = %u", __func__, mResolveSuccessCount, mResolveTotalCount);
    if (mResolveSuccessCount >= PREDICTION_MIN_SUCCESSES &&
        static_cast<double>(mResolveSuccessCount) / static_cast<double>(mResolveTotalCount) > PREDICTION_MIN_SHARE) {
        return resolveOnAck(std::move(request));
    }
    return nullptr;
}

// Takes a request from the bus to the point where kMsgAction is queued: it creates the context,
// folds the request if possible, stores a prediction, starts the time-out and only then sends. The
// created context is stored in the request for the handler of kMsgAction.
void CapabilityInstance::handleActionInternal(const std::shared_ptr<ActionInternalMessageCtx>& request) {
    if (!request) {
        return;
    }
    const std::string& action = request->action;
    request->context = createActionContext(action);
    const int token = request->context->getToken();
    auto palloxContext = std::make_shared<PalloxActionContext>(token, action, request->router);
    auto predicted = shouldResolveOnAck(request);
    auto idempotent = std::make_shared<IdempotentPendingRequest>(action, request->router);
    idempotent->setToken(token);
    if (isIncomingRequestIdempotent(action)) {
        mLogger.i("kMsgActionInternal: event=IncomingRequestIsIdempotent, action=%s, token=%d", action.c_str(), token);
        const auto pending = mIdempotentRequests.find(action);
        if (pending != mIdempotentRequests.end()) {
            // Answered together with the request already pending; its
            // prediction, if any, is that request's.
            pending->second->addResponseRouter(request->router);
            mLogger.i("kMsgActionInternal: event=FoundPendingIdempotentRequest,action=FoldingIncomingIdempotentRequest, "
                      "name=%s",
                      action.c_str());
            return;
        }
        mIdempotentRequests.emplace(action, idempotent);
        mLogger.i("kMsgActionInternal: event=AddingIncomingIdempotentRequestToMap, action=%s", action.c_str());
    }
    if (predicted) {
        predicted->setToken(token);
        bool added = false;
        {
            std::lock_guard<std::mutex> lock(mPredictedResponseMapMutex);
            // The table holds one prediction per action and emplace() keeps an existing one. If
            // token 7 is still stored when token 8 asks for the same action, 8 is not found by its
            // token and waits for the device's answer.
            added = mPredictedResponseMap.emplace(action, predicted).second;
        }
        if (added) {
            mLogger.i("%s:kMsgActionInternal: event=Adding to mPredictedResponseMap action = %s token = %d",
                      HANDLE_MESSAGE, action.c_str(), token);
        }
    }
    // Must come before the send: an acknowledgement or answer for a request that is not yet in the
    // pending table would be refused by isValid().
    addToPending(request->context, palloxContext);
    // The router was deferred when the request was posted; deferring it
    // again would be refused by the bus.
    if (!sendMessage(mHandler.obtainMessage(kMsgAction, request))) {
        // Nothing will service the request now, so it is rejected at once and all that was set up
        // for it is undone: the folded entry, the pending entry with its time-out, and the
        // prediction.
        checkIdempotentRequestAndReject(
            request->context, request->router,
            OutreachError(traitkit::errorTypeText(Capability::ErrorResponse::INTERNAL_ERROR), "Internal Error"));
        removeFromPending(request->context, palloxContext);
        removeResolvePendingRequestForToken(token);
    }
}

// Decides whether an answer may still be delivered and keeps the statistics for
// shouldResolveOnAck(). On false the folded request for the token has been dropped and the caller
// must not answer.
bool CapabilityInstance::onActionResponseHelper(std::shared_ptr<CapActionContext> context, bool success) {
    // Counted before the checks, so failures and answers that come too late lower the share. Nine
    // timely successes and one late one give 9 out of 10, which is not enough for a prediction.
    ++mResolveTotalCount;
    if (!isValid(context)) {
        logIllegalArgument("respondError:reason=ActionContextNotFoundInPendingActions", "");
        if (context) {
            removeIdempotentRequestForToken(context->getToken());
        }
        return false;
    }
    // isValid() has released its lock, so the entry may have been removed or flagged by another
    // thread since; hence the second lookup and the checks below.
    const auto palloxContext = getPalloxActionContext(context);
    if (!palloxContext) {
        mLogger.w("%s:token=%d,action=%s,status=%d,warning=NoContextFoundInPendingActionMap", __func__,
                  context->getToken(), context->getAction().c_str(), success ? 1 : 0);
        recordError(NO_CONTEXT_METRIC);
        removeIdempotentRequestForToken(context->getToken());
        return false;
    }
    if (palloxContext->hasTimedOut()) {
        mLogger.w("%s:event=kMsgResponseActionTimedOut,action=%s", __func__, context->getAction().c_str());
        removeIdempotentRequestForToken(context->getToken());
        return false;
    }
    if (success) {
        ++mResolveSuccessCount;
    }
    return true;
}

// Handles a success in one of three ways. The first for a pending request answers the routers, one
// that follows a resolved prediction only publishes state and latency, and one that is too late
// only publishes state.
bool CapabilityInstance::onActionSuccessHelper(std::shared_ptr<CapActionContext> context, const BaseState& state) {
    // The cache is updated before anything else because the routers are resolved with getState().
    // A state without a value skips the update and counts as unchanged.
    const bool changed = state.mHasValue && updateState(state);
    if (context) {
        const auto predicted = getResolvePendingRequestForToken(context->getToken());
        // The first success for a predicted request marks the prediction resolved and then goes on
        // to the normal answer below. The prediction stays in the table, so the next success with
        // this token takes the other branch.
        if (predicted && !predicted->isResolved()) {
            mLogger.d("%s:onActionSuccessHelper: resolving token=%d", __func__, context->getToken());
            predicted->setResolved();
            auto token = std::make_shared<int>(context->getToken());
            // Sends the token back to the handler after one response period, since the pending
            // time-out is cancelled further down and no longer covers the wait for the device's
            // own answer.
            if (!sendMessage(mHandler.obtainMessage(kMsgAckOnResponseTimeout, token), getResponseTimeout(context))) {
                mLogger.e("%s:onActionSuccessHelper:reason=UnableToScheduleAckOnResponseTimeoutMessage", __func__);
            }
        } else if (predicted) {
            // The device's own answer after the early one: nobody is
            // answered again, but the state it reports is published.
            if (changed) {
                handleStateChangeDefaultInternal(nullptr);
            }
            const long long latency = latencyOf(*context);
            // Measured from the original submit time, so this is how long the device really took,
            // apart from the earlier answer. The success statistics are not touched on this path.
            CapMetricsHelper::recordTimer("MetricOriginalLatencySuccess_Orlin." + context->getAction(),
                                          static_cast<long>(latency), mClassName);
            mLogger.i("%s:action=%s,status=success,latency=%llums", __func__, context->getAction().c_str(), latency);
            mLogger.d("%s:onActionSuccessHelper:already resolved token=%d", __func__, context->getToken());
            return true;
        }
    }
    if (!onActionResponseHelper(context, true)) {
        // Too late to answer, but the device's state is real: the bus must
        // not keep the old one while the cache holds the new.
        if (changed) {
            handleStateChangeDefaultInternal(nullptr);
        }
        return false;
    }
    mLogger.i("%s:action=%s,status=success,latency=%llums", __func__, context->getAction().c_str(),
              latencyOf(*context));
    const auto palloxContext = getPalloxActionContext(context);
    // The requesters are answered before the state change is published. If the request was folded,
    // all routers collected for it are resolved here.
    checkIdempotentRequestAndResolve(context, palloxContext ? palloxContext->getResponse() : nullptr);
    if (changed) {
        handleStateChangeDefaultInternal(nullptr);
    }
    checkForPotentialCacheInconsistency(context->getAction(), changed);
    // Cancels the time-out. The prediction is deliberately not removed here, unlike on the failure
    // path: it is what lets the device's later answer be recognised as already resolved.
    removeFromPending(context, palloxContext);
    return true;
}

bool CapabilityInstance::onActionFailureHelper(std::shared_ptr<CapActionContext> context, const ErrorValue& error) {
    return onActionFailureHelper(std::move(context), traitkit::errorTypeText(error));
}

// Rejects a pending request and clears its entries. A failure that follows a success already
// handled finds the request no longer pending, so it returns false and rejects nobody, but it
// still raises the total and so lowers the share for predictions.
bool CapabilityInstance::onActionFailureHelper(std::shared_ptr<CapActionContext> context,
                                               const std::string& errorType) {
    if (!onActionResponseHelper(context, false)) {
        return false;
    }
    const std::string action = context->getAction();
    mLogger.w("%s:action=%s,status=failure,reason=%s,latency=%llums", __func__, action.c_str(), errorType.c_str(),
              latencyOf(*context));
    const auto palloxContext = getPalloxActionContext(context);
    checkIdempotentRequestAndReject(context, palloxContext ? palloxContext->getResponse() : nullptr,
                                    OutreachError(errorType, "responseFailed,action=" + action + ",reason=" + errorType));
    removeFromPending(context, palloxContext);
    removeResolvePendingRequestForToken(context->getToken());
    return true;
}

void CapabilityInstance::handleActionStatusDefault(std::shared_ptr<CapActionContext> context,
                                                   std::shared_ptr<PalloxActionContext> palloxContext, bool sent) {
    // Taken before the context is moved in the call below. A null context gives an empty name, and
    // the other overload then returns without doing anything.
    const std::string action = context ? context->getAction() : std::string();
    handleActionStatusDefault(std::move(context), std::move(palloxContext), sent,
                              "UnableToServiceRequest,action=" + action, Capability::ErrorResponse::INTERNAL_ERROR);
}

// Acts only when the action could not be sent. A sent one stays pending until an acknowledgement,
// an answer or the time-out decides it; an unsent one is rejected and cleared at once instead of
// waiting for the time-out.
void CapabilityInstance::handleActionStatusDefault(std::shared_ptr<CapActionContext> context,
                                                   std::shared_ptr<PalloxActionContext> palloxContext, bool sent,
                                                   const std::string& message, const ErrorValue& error) {
    if (sent || !context) {
        return;
    }
    checkIdempotentRequestAndReject(context, palloxContext ? palloxContext->getResponse() : nullptr,
                                    OutreachError(traitkit::errorTypeText(error), message));
    removeFromPending(context, palloxContext);
    mLogger.e("%s:event=ActionFailed,action=%s,error=UnableToSendAction,device=%s,protocol=%s", __func__,
              context->getAction().c_str(), mLogger.compressAndObfuscateUid(mDeviceLabel).c_str(),
              Capability::toString(mProtocol).c_str());
    removeResolvePendingRequestForToken(context->getToken());
}

// Gives one error to all who wait for this token. The router argument is used only if the request
// is not in the folding table; otherwise the collected set is used instead. Null routers are
// skipped.
void CapabilityInstance::checkIdempotentRequestAndReject(const std::shared_ptr<CapActionContext>& context,
                                                         const Router& router, const OutreachError& error) {
    const auto folded = context ? getIdempotentPendingRequestForToken(context->getToken()) : nullptr;
    if (!folded) {
        if (router) {
            router->reject(error);
        }
        return;
    }
    for (const auto& each : folded->getResponseSet()) {
        if (each) {
            each->reject(error);
        }
    }
    // Frees the action, so the next request for it starts anew. The local pointer keeps the object
    // alive past the erase, which the log line below relies on.
    mIdempotentRequests.erase(folded->getAction());
    mLogger.i("checkIdempotentRequestAndReject: event=RemovingIdempotentRequestFromMap, action=%s",
              folded->getAction().c_str());
}

// The success counterpart of checkIdempotentRequestAndReject(), with the same choice between the
// folded set and the single router. It sends the cached state, so updateState() must already have
// run.
void CapabilityInstance::checkIdempotentRequestAndResolve(const std::shared_ptr<CapActionContext>& context,
                                                          const Router& router) {
    const auto folded = context ? getIdempotentPendingRequestForToken(context->getToken()) : nullptr;
    if (!folded) {
        if (router) {
            router->resolve(*getState());
        }
        return;
    }
    for (const auto& each : folded->getResponseSet()) {
        if (each) {
            each->resolve(*getState());
        }
    }
    mIdempotentRequests.erase(folded->getAction());
    mLogger.i("checkIdempotentRequestAndResolve: event=RemovingIdempotentRequestFromMap, action=%s",
              folded->getAction().c_str());
}

// The table is keyed by action, so finding a token means walking it. No lock is taken here, unlike
// for the pending and prediction tables, so no other thread may change the table meanwhile.
std::shared_ptr<IdempotentPendingRequest> CapabilityInstance::getIdempotentPendingRequestForToken(int token) const {
    for (const auto& entry : mIdempotentRequests) {
        if (entry.second->getToken() == token) {
            mLogger.i("%s:msg=getIdempotentPendingRequestForToken: event=requestFoundForToken, token=%d", __func__,
                      token);
            return entry.second;
        }
    }
    mLogger.i("%s:msg=getIdempotentPendingRequestForToken: event=requestNotFoundForToken, token=%d", __func__, token);
    return nullptr;
}

// Only drops the entry; its routers are not called. To answer them, use the resolve or reject
// helper, which also erases the entry.
void CapabilityInstance::removeIdempotentRequestForToken(int token) {
    const auto found = getIdempotentPendingRequestForToken(token);
    if (!found) {
        mLogger.w("request not found in map token=%d", token);
        return;
    }
    mIdempotentRequests.erase(found->getAction());
}

// Returns shared ownership, so the prediction stays usable after the lock is released, even if the
// entry is removed from the table in the meantime.
std::shared_ptr<ResolveOnAckRequest> CapabilityInstance::getResolvePendingRequestForToken(int token) const {
    mLogger.d("%s:resolve pending request for token: %d", __func__, token);
    std::lock_guard<std::mutex> lock(mPredictedResponseMapMutex);
    for (const auto& entry : mPredictedResponseMap) {
        if (entry.second->getToken() == token) {
            return entry.second;
        }
    }
    return nullptr;
}

// Callers use this without first checking for a prediction, so the "invalid token" log line is
// normal for requests that had none.
void CapabilityInstance::removeResolvePendingRequestForToken(int token) {
    mLogger.d("%s:remove pending request called for token: %d", __func__, token);
    std::lock_guard<std::mutex> lock(mPredictedResponseMapMutex);
    for (auto entry = mPredictedResponseMap.begin(); entry != mPredictedResponseMap.end(); ++entry) {
        if (entry->second->getToken() == token) {
            // The erase invalidates the iterator, so the loop must be left at once. One match is
            // enough, as each request has its own token.
            mPredictedResponseMap.erase(entry);
            return;
        }
    }
    mLogger.i("%s:remove pending request called for invalid token %d", __func__, token);
}

// While this returns false, handleActionInternal() folds nothing and each request is answered
// through its own router.
bool CapabilityInstance::isIncomingRequestIdempotent(const std::string& /*action*/) {
    return false;
}

// Returning null means no prediction is stored, even when the success share is high enough, so
// requests wait for the device's answer.
std::shared_ptr<ResolveOnAckRequest> CapabilityInstance::resolveOnAck(
    std::shared_ptr<ActionInternalMessageCtx> /*request*/) {
    return nullptr;
}

// Does nothing by default: an acknowledged request with a prediction then stays pending until the
// device answers or the time-out fires.
void CapabilityInstance::respondForAction(std::shared_ptr<CapActionContext> /*context*/,
                                          const ResponseType& /*response*/) {}

}  // namespace smarthome

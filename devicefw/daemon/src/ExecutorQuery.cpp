// The cloud discovery executor's queries (one answer per query, or a
// time-out) and subscriptions (kept here, fed by change notifications).
#include "CloudDiscoveryExecutor.h"
#include "DremlDGlobals.h"
#include "dreml/JSONUtil.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr uint32_t kMaxResults = 10;
constexpr int64_t kQueryTimeoutMs = 8000;

const DremlLogger& log() { return gCloudDiscExecutorLogger; }

std::shared_ptr<DiscoveryRequest> queryOf(const ExecutorRequest& request) {
    return std::static_pointer_cast<DiscoveryRequest>(request.getContext());
}

}  // namespace

DremlStatus CloudDiscoveryExecutor::processDiscoveryRequest(std::shared_ptr<DiscoveryRequest> request) {
    const DremlStatus status = canSendEvent();
    if (status != 0) {
        request->fail(status);
        return status;
    }
    sendRequest(kDiscoveryQuery, std::make_shared<ExecutorRequest>(kDiscoveryQuery, request));
    return port::dreml::DREML_STATUS_OK;
}

DremlStatus CloudDiscoveryExecutor::handleDiscoveryRequest(std::shared_ptr<ExecutorRequest> request) {
    const char* fn = "handleDiscoveryRequest";
    auto query = queryOf(*request);
    log().d("%s:msg=discoveryRequest, service=%s", fn, query->serviceName.c_str());
    std::string token;
    rapidjson::Document payload;
    DremlStatus status = mHelper->createQueryPayload(kMaxResults, token, payload);
    if (status != 0) {
        log().e("%s:msg=failedTocreateQueryPayload, error=%d", fn, status);
        query->fail(status);
        return status;
    }
    const std::string text = JSONUtil::getStringForJSON(payload);
    if (text.empty()) {
        log().e("%s:msg=failedTocreateQueryPayloadStr", fn);
        query->fail(port::dreml::DREML_STATUS_EFATAL);
        return port::dreml::DREML_STATUS_EFATAL;
    }
    std::string endpointId;
    if (mHelper->getEndpointId(endpointId) != 0) {
        log().e("%s:msg=failedToGetEndpointId", fn);
        query->fail(port::dreml::DREML_STATUS_EFATAL);
        return port::dreml::DREML_STATUS_EFATAL;
    }
    const auto event =
        makeEvent("Orlin.DREML.Discovery", "Request", text, "3", endpointId, token, query->clientName);
    auto onResult = postResult([this, request, token](orlincomm::OrlinEventResult result) {
        auto failedQuery = queryOf(*request);
        const DremlStatus lastErr = OrlinCommUtils::toDremlStatus(result);
        if (lastErr != 0) {
            log().e("%s:msg=failedToPublishDiscoveryRequest, error=%d", "operator()", lastErr);
            count("MetricQueryRequestFailed", {{"ServiceName", failedQuery->serviceName},
                                               {"ClientName", failedQuery->clientName},
                                               {"FailureCause", OrlinCommUtils::resultCodeName(result.resultCode)}});
            failedQuery->fail(lastErr);
            return;
        }
        log().i("%s:msg=publishDiscoveryRequestSuccess", "operator()");
        mPendingDiscoveryRequests[token] = request;
        log().d("%s:msg=insertDiscoveryRequest correlationToken=%s", "operator()", token.c_str());
        request->updateSentTimeStamp(std::chrono::steady_clock::now());
        mHandler->postDelayed(
            [this, token] {
                auto pending = mPendingDiscoveryRequests.find(token);
                if (pending == mPendingDiscoveryRequests.end()) {
                    return;
                }
                log().w("%s:msg=discoveryRequestTimeOut, action=removeFromPendingDiscReqMap, correlationToken=%s",
                        "operator()", token.c_str());
                DremlMetricsHelper::recordCounter("MetricQueryRequestTimeOut", "Discovery", "Cloud");
                auto timedOut = queryOf(*pending->second);
                mPendingDiscoveryRequests.erase(pending);
                timedOut->fail(port::dreml::DREML_STATUS_TRY_AGAIN);
            },
            kQueryTimeoutMs);
    });
    if (!mOrlinComm.sendEvent(event, onResult)) {
        log().e("%s:msg=failedToSubmitQueryEvent", fn);
        count("MetricQueryRequestFailed", {{"ServiceName", query->serviceName},
                                           {"ClientName", query->clientName},
                                           {"FailureCause", "FailedToSubmitEvent"}});
        query->fail(port::dreml::DREML_STATUS_EFATAL);
    }
    return port::dreml::DREML_STATUS_OK;
}

void CloudDiscoveryExecutor::onDirective(const orlincomm::OrlinDirective& directive) {
    // The payload is left out: it names other devices' addresses.
    log().d("%s:recvdDirective: ns=%s, name=%s, keys=%s, payloadVersion=%s, eventCorrelationToken=%s", "operator()",
            directive.nameSpace.c_str(), directive.name.c_str(), directive.keys.c_str(),
            directive.payloadVersion.c_str(), directive.eventCorrelationToken.c_str());
    if (!directive.eventCorrelationToken.empty()) {
        handleQueryResponse(directive);
    } else {
        handlePubSubNotification(directive);
    }
}

void CloudDiscoveryExecutor::handleQueryResponse(const orlincomm::OrlinDirective& directive) {
    const char* fn = "handleQueryResponse";
    auto pending = mPendingDiscoveryRequests.find(directive.eventCorrelationToken);
    if (pending == mPendingDiscoveryRequests.end()) {
        DremlMetricsHelper::recordCounter("MetricDiscardLocalServiceReport", "Discovery", "Cloud");
        log().e("%s:msg=unknownEventCorrelationToken, action=discard, token=%s", fn,
                directive.eventCorrelationToken.c_str());
        return;
    }
    auto request = pending->second;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               request->getTimeStamp());
    log().d("%s:msg=timeToReceiveDirective, t=%ld ms", fn, static_cast<long>(elapsed.count()));
    mPendingDiscoveryRequests.erase(pending);
    auto query = queryOf(*request);
    rapidjson::Document doc;
    DremlStatus status = mHelper->parseLocalServiceDirective(directive, doc);
    if (status != 0) {
        log().e("%s:msg=failedToParseLocalServiceDirective, error=%d", fn, status);
        query->fail(port::dreml::DREML_STATUS_EFATAL);
        DremlMetricsHelper::recordCounter("MetricParseLocalServiceDirectiveFailed", "Discovery", "Cloud");
        return;
    }
    DiscoveryResultList results;
    status = mHelper->extractDiscoveryresults(doc, results);
    if (status != 0) {
        log().e("%s:msg=failedToExtractDiscoveryresults, error=%d", fn, status);
        query->fail(port::dreml::DREML_STATUS_EFATAL);
        DremlMetricsHelper::recordCounter("MetricExtractDiscResultFailed", "Discovery", "Cloud");
        return;
    }
    if (query->callback) {
        auto batch = std::make_shared<ptypes::discovery::BatchResultContext>(1, 1);
        auto context = std::make_shared<ptypes::discovery::DiscoveryResultContext>(query->builder->getModes(), batch);
        query->callback(port::dreml::DREML_STATUS_OK, context,
                        std::make_shared<ptypes::discovery::DiscoveryResults>(results));
    }
}

void CloudDiscoveryExecutor::handlePubSubNotification(const orlincomm::OrlinDirective& directive) {
    const char* fn = "handlePubSubNotification";
    rapidjson::Document doc;
    DremlStatus status = mHelper->parseLocalServiceDirective(directive, doc);
    if (status != 0) {
        log().e("%s:msg=failedToParseLocalServiceDirective, error=%d", fn, status);
        DremlMetricsHelper::recordCounter("MetricParseLocalServiceDirectiveFailed", "Discovery", "Cloud");
        return;
    }
    log().d("%s:msg=receivedPropUpdateDirective", fn);
    if (mSubscribers.empty()) {
        log().d("%s:msg=noSubscriber, action=ignoreDirective", fn);
        return;
    }
    std::map<std::string, DiscoveryResultList> byService;
    status = mHelper->extractDiscoveryResultsByService(doc, byService);
    if (status != 0) {
        log().e("%s:msg=failedToExtractPubSubResult, error=%d", fn, status);
        DremlMetricsHelper::recordCounter("MetricExtractPubSubResultFailed", "Discovery", "Cloud");
        return;
    }
    // A copy: a callback may subscribe or unsubscribe through the manager,
    // which lands in a later batch, but never touches this map meanwhile.
    const auto subscribers = mSubscribers;
    for (const auto& service : subscribers) {
        auto results = byService.find(service.first);
        if (results == byService.end()) {
            continue;
        }
        auto context = std::make_shared<ptypes::discovery::SubscriptionResultContext>(0);
        for (const auto& client : service.second) {
            if (client.second->callback) {
                client.second->callback(port::dreml::DREML_STATUS_OK, context,
                                        std::make_shared<ptypes::discovery::DiscoveryResults>(results->second));
            }
            log().i("%s:msg=notifySubscribersOfServiceUpdate, clientName=%s, serviceName=%s", fn,
                    client.first.c_str(), service.first.c_str());
            count("MetricReceivedPubSubNotification", {{"ServiceName", service.first}, {"ClientName", client.first}});
        }
    }
}

DremlStatus CloudDiscoveryExecutor::processSubscribeRequest(std::shared_ptr<SubscriptionRequest> request) {
    log().d("%s:msg=addOrUpdateSubscriber, serviceName=%s, clientName=%s", "processSubscribeRequest",
            request->serviceName.c_str(), request->clientName.c_str());
    mSubscribers[request->serviceName][request->clientName] = request;
    return port::dreml::DREML_STATUS_OK;
}

DremlStatus CloudDiscoveryExecutor::processUnsubscribeRequest(std::shared_ptr<SubscriptionRequest> request) {
    const char* fn = "processUnsubscribeRequest";
    auto service = mSubscribers.find(request->serviceName);
    if (service == mSubscribers.end()) {
        log().d("%s:msg=serviceHasNoSubscribers, serviceName=%s, clientName=%s", fn, request->serviceName.c_str(),
                request->clientName.c_str());
        return port::dreml::DREML_STATUS_OK;
    }
    if (service->second.erase(request->clientName) == 0) {
        log().d("%s:msg=clientNotSubscribed, serviceName=%s, clientName=%s", fn, request->serviceName.c_str(),
                request->clientName.c_str());
        return port::dreml::DREML_STATUS_OK;
    }
    if (service->second.empty()) {
        mSubscribers.erase(service);
    }
    log().d("%s:msg=removedSubscriber, serviceName=%s, clientName=%s", fn, request->serviceName.c_str(),
            request->clientName.c_str());
    return port::dreml::DREML_STATUS_OK;
}

}  // namespace dreml
}  // namespace devicefw

#include "traitkit/EndpointDetectorCapabilityInstance.h"

#include "DeviceCapabilitySupport.h"
#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/CapClock.h"
#include "traitkit/CapMetricsHelper.h"
#include "traitkit/OrlinPropertySchema.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using Names = EndpointDetectorCapability;

constexpr char CLASS_NAME[] = "EndpointDetectorCapabilityInstance";
constexpr char HANDLE_MESSAGE[] = "handleMessage";
constexpr char ZERO_ENDPOINTS_METRIC[] = "EndpointDetector_MetricZeroEndpointsDetected";
constexpr char METRIC_PROGRAM[] = "SmartHome";

// {"label": endpoint id, "protocol": its text}, built as JSON rather than
// pasted into a text, so that no endpoint id can change its shape.
std::unique_ptr<JsonValue> detectorProperties(const std::string& endpointId, Capability::Protocol protocol) {
    auto document = std::make_unique<JsonDocument>();
    document->SetObject();
    auto& allocator = document->GetAllocator();
    document->AddMember("label", jsonString(endpointId, allocator), allocator);
    document->AddMember("protocol", jsonString(Capability::toString(protocol), allocator), allocator);
    return traitkit::asValue(std::move(document));
}

}  // namespace

IEndpointDetectorCapabilityCallback::~IEndpointDetectorCapabilityCallback() = default;

class EndpointDetectorCapabilityInstance::RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(EndpointDetectorCapabilityInstance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary&, pallox::outreach::TimePoint,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        const auto& logger = mInstance->getLogger();
        logger.d("%s:requestName=%s,cause=%s", "onRequest", name.c_str(), JSONUtil::getStringForJSON(cause).c_str());
        if (name == Names::kStartDetection) {
            auto request = std::make_shared<DetectorActionMessageCtx>(DetectorActionMessageCtx{name, router});
            mInstance->sendMessage(mInstance->getHandler().obtainMessage(kMsgAction, request), router);
            return;
        }
        logger.w("%s:event=ActionNotSupported,requestName=%s", "onRequest", name.c_str());
        if (!router) {
            logger.w("%s:event=NoResponseSent,reason=NullResponseRouter", "onRequest");
            return;
        }
        router->reject(pallox::outreach::OutreachError(
            Capability::ErrorResponse::getErrorTypeString(Capability::ErrorResponse::INVALID_DIRECTIVE),
            "reason=ActionNotSupported,request=" + name));
    }

private:
    EndpointDetectorCapabilityInstance* mInstance;
};

EndpointDetectorCapabilityInstance::EndpointDetectorCapabilityInstance(Leaf leaf, Capability::Protocol protocol,
                                                                       const std::string& endpointId, Core core,
                                                                       std::shared_ptr<Looper> looper)
    : CapabilityInstance(CLASS_NAME, endpointId, std::move(leaf), Capability::Name::EndpointDetectorCapability,
                         EndpointDetectorCapability::getEndpointDetectorSchema(), Capability::PROT_UNKNOWN,
                         Capability::SOURCE_INTERNAL, core, detectorProperties(endpointId, protocol), nullptr,
                         std::move(looper)) {
    setProtocol(protocol);
    mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
    setObjectInstance(traitkit::publishObject(*this, mRequestHandler, CLASS_NAME));
    initialize();
}

EndpointDetectorCapabilityInstance::~EndpointDetectorCapabilityInstance() { shutdown(); }

std::unique_ptr<ObjectDictionary> EndpointDetectorCapabilityInstance::getState() const {
    return std::make_unique<ObjectDictionary>();
}

void EndpointDetectorCapabilityInstance::notifyEndpointsDetected(bool detectDirective,
                                                                 std::shared_ptr<DetectedEndpointSet> endpoints,
                                                                 uint16_t batchSize) {
    auto detection =
        std::make_shared<DetectionMessageCtx>(DetectionMessageCtx{detectDirective, std::move(endpoints), batchSize});
    sendMessage(getHandler().obtainMessage(kMsgEndpointsDetected, detection));
}

void EndpointDetectorCapabilityInstance::handleAction(const std::shared_ptr<DetectorActionMessageCtx>& request) {
    if (!request) {
        return;
    }
    mLogger.i("%s:handlingAction %s", HANDLE_MESSAGE, request->action.c_str());
    // The core has no start call: the deferred request is answered at once,
    // with nothing.
    if (request->router) {
        request->router->resolve(ObjectDictionary());
    }
}

void EndpointDetectorCapabilityInstance::createReportBatches(bool detectDirective,
                                                             const std::shared_ptr<DetectedEndpointSet>& endpoints,
                                                             uint16_t batchSize) {
    mBatches.clear();
    uint32_t number = 0;
    auto batch = std::make_shared<ReportBatchInfo>();
    if (!endpoints) {
        mLogger.e("%s:event=UnableToCreateReports,reason=endpointDataNull", __func__);
        return;
    }
    const auto queue = [&] {
        batch->batchNumber = number++;
        batch->detectDirective = detectDirective;
        mBatches.push_back(batch);
        batch = std::make_shared<ReportBatchInfo>();
    };
    for (const auto& endpoint : *endpoints) {
        batch->endpoints.push_back(endpoint);
        if (batch->endpoints.size() == batchSize) {
            queue();
        }
    }
    if (!batch->endpoints.empty()) {
        queue();
    }
    mLogger.i("%s:event=batchesCreated,count=%zu", __func__, mBatches.size());
}

void EndpointDetectorCapabilityInstance::processBatches() {
    if (mBatches.empty()) {
        mLogger.i("%s:reason=noBatches", __func__);
        CapMetricsHelper::recordCounter(ZERO_ENDPOINTS_METRIC, 1, METRIC_PROGRAM, CLASS_NAME);
        return;
    }
    const auto cause = OrlinPropertySchema::getCause(OrlinPropertySchema::PERIODIC_POLL);
    while (!mBatches.empty()) {
        const auto batch = mBatches.front();
        mBatches.pop_front();
        if (!batch) {
            mLogger.i("%s:reason=nullBatchInfo", __func__);
            continue;
        }
        mLogger.i("%s:processingBatchId=%u", __func__, batch->batchNumber);
        auto payload = std::make_shared<ObjectDictionary>();
        auto& allocator = payload->getAllocator();
        JsonValue list(rapidjson::kArrayType);
        for (const auto& endpoint : batch->endpoints) {
            list.PushBack(JsonValue(*endpoint->toJSONObject(), allocator), allocator);
        }
        payload->getJSONValue().AddMember(rapidjson::StringRef(Names::kEndpointDetectionDataList), list, allocator);
        if (batch->detectDirective) {
            mLogger.i("%s:event=detectDirectiveNotSupported", __func__);
        } else {
            emit(Names::kEndpointsDetected, payload, cause->getJSONValue());
        }
        // Paces the events; blocks this looper as the detection's consumers
        // expect (the clock seam lets tests pass the time).
        CapClock::sleepFor(kBatchPause);
    }
}

void EndpointDetectorCapabilityInstance::notifyEndpointsReported(
    int32_t reportTime, const std::shared_ptr<DetectedEndpointSet>& endpoints) {
    auto report = std::make_shared<ReportSentMessageCtx>(
        ReportSentMessageCtx{endpoints, reportTime, std::dynamic_pointer_cast<IZIVECoreAction>(getCapAction())});
    sendMessage(getHandler().obtainMessage(kMsgEndpointsReported, report));
}

void EndpointDetectorCapabilityInstance::handleEndpointsDetected(bool detectDirective,
                                                                 const std::shared_ptr<DetectedEndpointSet>& endpoints,
                                                                 uint16_t batchSize) {
    createReportBatches(detectDirective, endpoints, batchSize);
    processBatches();
    // Taken after the last batch went out.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(CapClock::now().time_since_epoch()).count();
    if (!endpoints || endpoints->empty()) {
        mLogger.i("%s:event=skipReportingAsThereIsNothingToReport", __func__);
        return;
    }
    notifyEndpointsReported(static_cast<int32_t>(seconds), endpoints);
}

void EndpointDetectorCapabilityInstance::handleEndpointsReported(const std::shared_ptr<ReportSentMessageCtx>& report) {
    mLogger.i("%s:event=handleEndpointsReporeted", HANDLE_MESSAGE);
    if (!report || !report->endpoints) {
        mLogger.e("%s:event=EndpointToReturnIsNull", HANDLE_MESSAGE);
    } else if (report->reportTime == 0) {
        mLogger.e("%s:event=invalidTimestamp", HANDLE_MESSAGE);
    } else if (!report->core) {
        mLogger.e("%s:NullZIVECore", HANDLE_MESSAGE);
    } else {
        for (const auto& endpoint : *report->endpoints) {
            report->core->onEndpointReported(report->reportTime, endpoint->getDeviceId());
        }
    }
}

void EndpointDetectorCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<DetectorActionMessageCtx>(message->payload));
            return;
        case kMsgInitialize: {
            const auto core = std::dynamic_pointer_cast<IZIVECoreAction>(
                std::static_pointer_cast<ICapabilityAction>(message->payload));
            if (!core) {
                mLogger.e("%s:NullZIVECore", HANDLE_MESSAGE);
                return;
            }
            CapabilityInstance::handleMessage(std::move(message));
            core->registerEndpointDetectorCapabilityCallback(this);
            return;
        }
        case kMsgEndpointsDetected: {
            const auto detection = std::static_pointer_cast<DetectionMessageCtx>(message->payload);
            if (detection) {
                handleEndpointsDetected(detection->detectDirective, detection->endpoints, detection->batchSize);
            }
            return;
        }
        case kMsgEndpointsReported:
            handleEndpointsReported(std::static_pointer_cast<ReportSentMessageCtx>(message->payload));
            return;
        default:
            CapabilityInstance::handleMessage(std::move(message));
            return;
    }
}

}  // namespace smarthome

/* An adapter's endpoint detection on the bus: the detection core hands it
 * the endpoints it found; the instance emits them in numbered batches as
 * "endpointsDetected" events, paced 100 ms apart, and then tells the core
 * which endpoints were reported and when. It holds no state. */
#ifndef TRAITKIT_ENDPOINT_DETECTOR_CAPABILITY_INSTANCE_H
#define TRAITKIT_ENDPOINT_DETECTOR_CAPABILITY_INSTANCE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/EndpointDetectorCapability.h"
#include "traitkit_export.h"

namespace smarthome {

// What the detection core calls (any thread).
class TRAITKIT_EXPORT IEndpointDetectorCapabilityCallback {
public:
    virtual ~IEndpointDetectorCapabilityCallback();
    // `detectDirective` set: nothing is emitted, the endpoints are still
    // reported back. A batch size of 0 puts every endpoint in one batch.
    virtual void notifyEndpointsDetected(bool detectDirective, std::shared_ptr<DetectedEndpointSet> endpoints,
                                         uint16_t batchSize) = 0;
};

// An adapter's endpoint detection core.
class TRAITKIT_EXPORT IZIVECoreAction : public virtual ICapabilityAction {
public:
    // `reportTime`: seconds since 1970-01-01 UTC.
    virtual void onEndpointReported(int32_t reportTime, const std::string& deviceId) = 0;
    virtual void registerEndpointDetectorCapabilityCallback(IEndpointDetectorCapabilityCallback* callback) = 0;
};

struct DetectionMessageCtx {
    bool detectDirective = false;
    std::shared_ptr<DetectedEndpointSet> endpoints;
    uint16_t batchSize = 0;
};

struct ReportSentMessageCtx {
    std::shared_ptr<DetectedEndpointSet> endpoints;
    int32_t reportTime = 0;
    std::shared_ptr<IZIVECoreAction> core;
};

struct DetectorActionMessageCtx {
    std::string action;
    std::shared_ptr<pallox::outreach::IResponseRouter> router;
};

class TRAITKIT_EXPORT EndpointDetectorCapabilityInstance : public CapabilityInstance,
                                                           public IEndpointDetectorCapabilityCallback {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Core = std::shared_ptr<IZIVECoreAction>;

    static constexpr int kMsgEndpointsDetected = 18;
    static constexpr int kMsgEndpointsReported = 20;
    static constexpr std::chrono::milliseconds kBatchPause{100};

    struct ReportBatchInfo {
        uint32_t batchNumber = 0;
        std::deque<std::shared_ptr<DetectedEndpointMetadata>> endpoints;
        bool detectDirective = false;
    };

    EndpointDetectorCapabilityInstance(Leaf leaf, Capability::Protocol protocol, const std::string& endpointId,
                                       Core core, std::shared_ptr<Looper> looper);
    ~EndpointDetectorCapabilityInstance() override;

    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    void handleMessage(std::unique_ptr<Message> message) override;

    void notifyEndpointsDetected(bool detectDirective, std::shared_ptr<DetectedEndpointSet> endpoints,
                                 uint16_t batchSize) override;

private:
    class RequestHandlerImpl;

    void handleAction(const std::shared_ptr<DetectorActionMessageCtx>& request);
    void handleEndpointsDetected(bool detectDirective, const std::shared_ptr<DetectedEndpointSet>& endpoints,
                                 uint16_t batchSize);
    void createReportBatches(bool detectDirective, const std::shared_ptr<DetectedEndpointSet>& endpoints,
                             uint16_t batchSize);
    void processBatches();
    void notifyEndpointsReported(int32_t reportTime, const std::shared_ptr<DetectedEndpointSet>& endpoints);
    void handleEndpointsReported(const std::shared_ptr<ReportSentMessageCtx>& report);

    EndpointDetectorCapability mCapability;
    std::shared_ptr<RequestHandlerImpl> mRequestHandler;
    std::deque<std::shared_ptr<ReportBatchInfo>> mBatches;  // looper thread only
};

}  // namespace smarthome

#endif

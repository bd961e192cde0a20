/* The speaker's acoustic event sensor: publishes the overall mode, the
 * detection modes and each supported event's last detection; takes
 * "SetMode" and "ReportState" to the self-device adapter; applies the
 * detector's reports; follows the event store's supported events
 * (republishing its object when they change); counts detections daily;
 * keeps its state in the capability database. */
#ifndef TRAITKIT_AES_CAPABILITY_INSTANCE_H
#define TRAITKIT_AES_CAPABILITY_INSTANCE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/AESCapBkupRestore.h"
#include "traitkit/AESCapability.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

// What the self-device adapter calls (any thread).
class TRAITKIT_EXPORT IAESCapabilityCb : public virtual ICapabilityCallback {
public:
    ~IAESCapabilityCb() override;
    virtual void onStateChange(const JsonValue& report) = 0;
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
    virtual bool isOverallModeEnabled() const = 0;
    virtual bool getDetectionMode(const AESEvent& event, const AESUtility::ModeType& modeType) const = 0;
};

// What the self-device adapter implements.
class TRAITKIT_EXPORT IAESCapabilityAction : public virtual ICapabilityAction {
public:
    // The document holds the requested "overallMode" and/or "detectionModes".
    virtual bool setMode(std::shared_ptr<CapActionContext> context, std::shared_ptr<JsonDocument> payload) = 0;
    virtual void registerAcousticEventSensorCapabilityCallback(const IAESCapabilityCb& callback) = 0;
};

struct TRAITKIT_EXPORT AESCapCtx {
    AESCapCtx(std::shared_ptr<JsonDocument> requestPayload, std::string name,
              std::shared_ptr<pallox::outreach::IResponseRouter> router)
            : payload(std::move(requestPayload)), actionName(std::move(name)), responseRouter(std::move(router)) {}
    std::shared_ptr<JsonDocument> payload;
    std::string actionName;
    std::shared_ptr<pallox::outreach::IResponseRouter> responseRouter;
};

class TRAITKIT_EXPORT AESCapabilityInstance : public CapabilityInstance,
                                              public IAESCapabilityCb,
                                              public IAESEventStoreCallback,
                                              public std::enable_shared_from_this<AESCapabilityInstance> {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IAESCapabilityAction>;
    using Attributes = std::vector<AESCapability::State::Attribute>;

    static constexpr int kMsgLogMetrics = 15;
    static constexpr int kMsgRegisterEventStoreCallback = 20;
    static constexpr int kMsgSupportedEventsChanged = 21;
    static constexpr int64_t kLogMetricsIntervalMsecs = 86400000;

    AESCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                          const AESConfig& configuration, bool proactivelyReported, bool retrievable,
                          std::unique_ptr<AESCapBkupRestore> backup, bool restore, std::shared_ptr<Looper> looper);
    AESCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                          const AESConfig& configuration, bool proactivelyReported, bool retrievable,
                          std::shared_ptr<Looper> looper);
    AESCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                          const AESConfig& configuration, std::shared_ptr<Looper> looper);
    ~AESCapabilityInstance() override;

    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    std::shared_ptr<pallox::outreach::ObjectDictionary> getDetectionStateObjectDictionary(const AESEvent& event) const;
    // Only what the report changed; empty when nothing did.
    std::shared_ptr<pallox::outreach::ObjectDictionary> updateAndGetState(const JsonValue& report);
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;

    void onStateChange(const JsonValue& report) override;
    void onActionSuccess(std::shared_ptr<CapActionContext> context) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;
    // Safe on any thread: read from copies the looper keeps.
    bool isOverallModeEnabled() const override;
    bool getDetectionMode(const AESEvent& event, const AESUtility::ModeType& modeType) const override;
    void onAESEventsUpdate(const AESEventSet& supportedEvents) override;

    std::shared_ptr<AESCapability> getCapability() const { return mCapability; }

    // A "SetMode" request's payload ("detectionModes" as given, a text
    // "overallMode"); empty when "detectionModes" is null.
    static std::shared_ptr<AESCapCtx> parseSetMode(const std::string& name, const JsonValue& data, Router router);

protected:
    std::shared_ptr<const void> keepAlive() const override { return weak_from_this().lock(); }

private:
    struct ModeCopy {
        bool overall;
        bool cloudVerification;
    };

    void handleAction(const std::shared_ptr<AESCapCtx>& request);
    void handleStateUpdate(const JsonValue& report);
    void handleSupportedEventsChanged();
    void initializeMetrics(const Attributes& attributes);
    void updateMetricsCount(const AESEvent& event, const std::string& detection);
    void logAcousticEventSensorMetrics();
    void scheduleLogMetricsMessage();
    void reconcileRestoredAttributes(const Attributes& attributes);
    std::shared_ptr<pallox::outreach::ObjectInstance> createObject();
    // Renews the copies the adapter's queries read (looper thread).
    void publishModes();

    std::shared_ptr<AESCapability> mCapability;
    std::shared_ptr<pallox::outreach::IRequestHandler> mRequestHandler;
    std::unordered_map<AESEvent, int32_t, AESEventHash> mEventDetectedCounts;
    int32_t mDetectedCount = 0;
    int32_t mNotDetectedCount = 0;
    mutable std::mutex mModesMutex;
    bool mOverallEnabled = false;
    std::unordered_map<AESEvent, ModeCopy, AESEventHash> mModes;
};

}  // namespace smarthome

#endif

/* The capability instance of a whole device adapter (one per protocol):
 * publishes the adapter object, keeps the tables of discovered and paired
 * devices, restores the stored devices at start-up in batches, handles an
 * account switch, and serialises on its looper both what the adapter
 * reports and what other processes ask of the adapter object. */
#ifndef TRAITKIT_ADAPTER_CAPABILITY_INSTANCE_H
#define TRAITKIT_ADAPTER_CAPABILITY_INSTANCE_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hearthbase/JsonValue.h"
#include "palloxbus/api/ILeaf.h"
#include "traitkit/AdapterCapActionContext.h"
#include "traitkit/AdapterCapability.h"
#include "traitkit/CapDbRecord.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/ICapabilityAction.h"
#include "traitkit_export.h"

namespace accountutils {
class AccountSwitchManager;
}  // namespace accountutils

namespace smarthome {

class PairableDevice;
using CapabilityList = std::vector<std::shared_ptr<CapabilityInstance>>;
// A stored capability of a device: its type and instance id.
using StoredCapability = std::pair<Capability::Name, std::string>;

// What the adapter reports (any of its threads).
class TRAITKIT_EXPORT IAdapterCapabilityCallback : public virtual ICapabilityCallback {
public:
    ~IAdapterCapabilityCallback() override;
    virtual void notifyDiscovered(std::shared_ptr<PairableDevice> device, bool autoPair) = 0;
    virtual void notifyDiscovered(std::shared_ptr<PairableDevice> device, bool autoPair,
                                  bool skipDiscoveryMetrics) = 0;
    virtual void notifyRestored(std::shared_ptr<PairableDevice> device) = 0;
    virtual void notifyCapabilitiesCreated(std::shared_ptr<PairableDevice> device,
                                           const CapabilityList& capabilities) = 0;
    virtual void notifyCapabilitiesUpdated(std::shared_ptr<PairableDevice> device,
                                           const CapabilityList& capabilities) = 0;
    virtual void notifyPairingFailure(std::shared_ptr<CapActionContext> context, std::shared_ptr<PairableDevice> device,
                                      AdapterCapability::PairFailureReason reason) = 0;
    virtual bool notifyUnpaired(std::shared_ptr<CapActionContext> context, std::shared_ptr<PairableDevice> device) = 0;
    virtual void onStateChanged(const AdapterCapability::State& state) = 0;
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context, const AdapterCapability::State& state) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context, const std::string& message) = 0;
    virtual void fetchZqsCredentials() = 0;
};

// What every adapter implements. The bool operations answer whether the
// adapter took the request; its outcome comes back through the callback.
class TRAITKIT_EXPORT IAdapterCapabilityAction : public virtual ICapabilityAction {
public:
    using Context = std::shared_ptr<AdapterCapActionContext>;
    using Device = std::shared_ptr<PairableDevice>;

    ~IAdapterCapabilityAction() override;
    virtual bool startDiscovery(Context context, int duration) = 0;
    virtual bool startDiscovery(Context context) = 0;
    virtual bool stopDiscovery(Context context) = 0;
    virtual bool reportEndpoints(Context context, std::shared_ptr<pallox::outreach::ObjectDictionary> endpoints);
    virtual bool createNetwork(Context context) = 0;
    virtual bool destroyNetwork(Context context) = 0;
    virtual bool pair(Context context, Device device) = 0;
    virtual bool createCapabilities(Device device, const std::vector<StoredCapability>& stored) = 0;
    virtual bool unpair(Context context, Device device) = 0;
    virtual void registerAdapterCapabilityCallback(IAdapterCapabilityCallback* callback) = 0;
    virtual void restore(const std::vector<std::string>& labels) = 0;
    virtual bool factoryReset(Context context, bool isBootUp) = 0;
    virtual bool getTopology(std::shared_ptr<CapActionContext> context) = 0;
    virtual bool resetPhilipsHue(Context context, const std::vector<std::string>& serialNumbers) = 0;
    virtual bool setZqsCredentials(Context context, std::shared_ptr<JsonDocument> credentials) = 0;
    virtual void onDevicePairedReady(Device device);
};

// Message payloads of the reports.
struct TRAITKIT_EXPORT DeviceDiscoveredMessageCtx {
    std::shared_ptr<PairableDevice> device;
    bool autoPair = false;
    bool skipDiscoveryMetrics = false;
};
struct TRAITKIT_EXPORT DevicePairMessageCtx {
    std::shared_ptr<PairableDevice> device;
    int32_t token = 0;  // 0: no action context
    AdapterCapability::PairFailureReason reason = AdapterCapability::PAIR_FAILURE_REASON_UNKNOWN;
};
struct TRAITKIT_EXPORT CapabilityMessageCtx {
    std::shared_ptr<PairableDevice> device;
    CapabilityList capabilities;
};
struct TRAITKIT_EXPORT ActionSuccessParams {
    std::shared_ptr<CapActionContext> context;
    AdapterCapability::State state;
};
struct TRAITKIT_EXPORT ActionFailureParams {
    std::shared_ptr<CapActionContext> context;
    std::string message;
};
struct TRAITKIT_EXPORT PairMessageCtx {
    std::string label;
};

// The requests of other processes, as the request handler posts them.
struct TRAITKIT_EXPORT AdapterActionMessageCtx {
    AdapterActionMessageCtx(std::string name, std::shared_ptr<pallox::outreach::IResponseRouter> responseRouter)
            : action(std::move(name)), router(std::move(responseRouter)) {}
    virtual ~AdapterActionMessageCtx();
    std::string action;
    std::shared_ptr<pallox::outreach::IResponseRouter> router;
};
struct TRAITKIT_EXPORT AdapterActionMessageForDiscoveryCtx : AdapterActionMessageCtx {
    using AdapterActionMessageCtx::AdapterActionMessageCtx;
    int32_t duration = 0;
};
struct TRAITKIT_EXPORT AdapterActionMessageForReportEndpointsCtx : AdapterActionMessageCtx {
    using AdapterActionMessageCtx::AdapterActionMessageCtx;
    std::shared_ptr<pallox::outreach::ObjectDictionary> endpoints;
};
struct TRAITKIT_EXPORT AdapterActionMessageForPairingCtx : AdapterActionMessageCtx {
    using AdapterActionMessageCtx::AdapterActionMessageCtx;
    std::string applianceId;
};
struct TRAITKIT_EXPORT AdapterActionMessageForPhilipsResetCtx : AdapterActionMessageCtx {
    using AdapterActionMessageCtx::AdapterActionMessageCtx;
    std::vector<std::string> serialNumbers;
};
struct TRAITKIT_EXPORT AdapterActionMessageForSetZqsCredentialsCtx : AdapterActionMessageCtx {
    using AdapterActionMessageCtx::AdapterActionMessageCtx;
    std::string credentials;
};

class TRAITKIT_EXPORT AdapterCapabilityInstance : public CapabilityInstance,
                                                   public IAdapterCapabilityCallback,
                                                   public std::enable_shared_from_this<AdapterCapabilityInstance> {
public:
    using Device = std::shared_ptr<PairableDevice>;
    using DeviceMap = AdapterCapability::DeviceMap;
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using SteadyTime = std::chrono::steady_clock::time_point;

    // This class's message kinds (other classes post them by number).
    static constexpr int kMsgPair = 18;
    static constexpr int kMsgUnpair = 19;
    static constexpr int kMsgDeviceDiscovered = 20;
    static constexpr int kMsgDeviceRestored = 21;
    static constexpr int kMsgDevicePaired = 22;
    static constexpr int kMsgDevicePairedReady = 23;
    static constexpr int kMsgDeviceUnpaired = 24;
    static constexpr int kMsgDevicePairFailure = 25;
    static constexpr int kMsgLogDailyPairingMetrics = 26;
    static constexpr int kMsgCreateCapabilities = 27;
    static constexpr int kMsgCapabilitiesCreated = 28;
    static constexpr int kMsgCapabilitiesUpdated = 29;
    static constexpr int kMsgRestoreBatchTimeout = 30;
    static constexpr int kMsgSetupAccountRegCallback = 31;
    static constexpr int kMsgAccountChangeDetected = 32;

    static constexpr int64_t DAILY_METRICS_PERIOD_MS = 86400000;
    static constexpr int64_t INITIALIZED_EVENT_DELAY_MS = 60000;
    static constexpr int64_t REPAIR_DELAY_MS = 3000;
    static constexpr int64_t DISCOVERY_START_WINDOW_S = 86400;
    static constexpr int64_t PAIRED_READY_DELAY_MS = 2000;
    static constexpr int64_t RESTORE_BATCH_TIMEOUT_MS = 10000;
    static constexpr int64_t RESTORE_COMPLETE_DELAY_MS = 60000;
    static constexpr int64_t REG_CALLBACK_RETRY_MS = 5000;
    static constexpr size_t RESTORE_BATCH_SIZE = 20;

    struct RestoreBatchInfo {
        int32_t batchNumber = 0;
        std::vector<std::string> labels;
    };

    // Always owned through a shared pointer (std::make_shared).
    AdapterCapabilityInstance(Leaf leaf, const Capability::Protocol& protocol, const std::string& adapterName,
                              std::shared_ptr<IAdapterCapabilityAction> action, std::shared_ptr<Looper> looper);
    ~AdapterCapabilityInstance() override;

    void ack(std::shared_ptr<CapActionContext> context, bool success, const Capability::AckSource& source) override;
    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;
    std::chrono::milliseconds getResponseTimeout(std::shared_ptr<CapActionContext> context) const override;

    // The reports (any thread).
    void notifyDiscovered(Device device, bool autoPair) override;
    void notifyDiscovered(Device device, bool autoPair, bool skipDiscoveryMetrics) override;
    void notifyRestored(Device device) override;
    void notifyCapabilitiesCreated(Device device, const CapabilityList& capabilities) override;
    void notifyCapabilitiesUpdated(Device device, const CapabilityList& capabilities) override;
    virtual bool notifyPaired(std::shared_ptr<CapActionContext> context, Device device);
    void notifyPairingFailure(std::shared_ptr<CapActionContext> context, Device device,
                              AdapterCapability::PairFailureReason reason) override;
    bool notifyUnpaired(std::shared_ptr<CapActionContext> context, Device device) override;
    void onStateChanged(const AdapterCapability::State& state) override;
    void onActionSuccess(std::shared_ptr<CapActionContext> context, const AdapterCapability::State& state) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context, const std::string& message) override;
    void fetchZqsCredentials() override;
    // The device's container was published (or refused): it is ready, 2000
    // ms later when `delayed`.
    virtual void notifyPairedDeviceReady(const std::string& label, bool delayed);
    // The backup object of the adapter table: the whole table for an empty
    // id, else the row of that device label.
    virtual std::shared_ptr<CapBkupRestore> createCapBkupRestore(const CapDbRecord& record, const std::string& id);

    // Removes every paired device (rows, containers) and the adapter table.
    void handleCleanup();

    // Resets the adapter after an account switch and tells the manager the
    // switch is handled; true when the manager took that.
    bool triggerAccountSwitchFactoryReset(bool isBootUp);

    const AdapterCapability& getAdapterCapability() const { return mAdapterCapability; }
    // The discovery metrics of a stop request, then the timing state reset
    // (on the looper, before the adapter is asked to stop).
    void logDiscoveryStopMetrics();
    void logPairingMetrics(const std::string& protocolMetric, const std::string& typeMetric,
                           const std::string& manufacturerMetric, const std::string& modelMetric,
                           DeviceMap devices) const;
    // Added, updated and removed capability types against the stored list.
    std::vector<Capability::Name> checkIfCapabilitiesUpdated(const Device& device, const CapabilityList& capabilities);

    // A request of another process as the message loop takes it; empty when
    // it is refused (the router, when there is one, then answered).
    static std::shared_ptr<AdapterActionMessageCtx> parseRequest(
        const CapSmartHomeLogger& logger, const std::string& name, const pallox::outreach::ObjectDictionary& arguments,
        const std::shared_ptr<pallox::outreach::IResponseRouter>& router);

    // The time the discovery metrics are taken on (tests: their clock).
    void setClockForTesting(std::shared_ptr<LooperClock> clock);

    class RequestHandlerImpl;

protected:
    std::shared_ptr<const void> keepAlive() const override { return weak_from_this().lock(); }

private:
    friend class AdapterCapActionContext;
    friend class PairableDevice;

    std::shared_ptr<AdapterCapActionContext> createAdapterActionContext(const std::string& action);
    SteadyTime now() const;
    std::string protocolText() const;
    void publishState();
    void emitLabelEvent(const std::string& name, const std::string& label);
    void emitProtocolEvent(const std::string& name);
    std::shared_ptr<TimeoutMessageCtx> pendingFor(int32_t token) const;

    // The loop's own handling.
    void handleAction(const std::shared_ptr<AdapterActionMessageCtx>& request);
    void handlePair(const std::string& label);
    void handleDailyMetrics();
    void handleInit(std::shared_ptr<IAdapterCapabilityAction> action);
    bool handleStateUpdate(const AdapterCapability::State& state);
    void handleActionSuccess(const ActionSuccessParams& params);
    void handleCreateCapabilities(const Device& device);

    // Devices.
    void handleDeviceDiscovered(Device device, bool autoPair, bool skipDiscoveryMetrics);
    void handleDevicePaired(std::shared_ptr<CapActionContext> context, std::shared_ptr<PalloxActionContext> palloxContext,
                            Device device);
    void handleDeviceCapabilitiesCreated(Device device, const CapabilityList& instances, bool isUpdate);
    void handleDevicePairedReady(const std::string& label);
    void handleDeviceUnpaired(std::shared_ptr<CapActionContext> context,
                              std::shared_ptr<PalloxActionContext> palloxContext, Device device,
                              bool removeFromDiscovered);
    void handleDevicePairFailure(std::shared_ptr<CapActionContext> context,
                                 std::shared_ptr<PalloxActionContext> palloxContext, Device device,
                                 const AdapterCapability::PairFailureReason& reason);

    // Account switch, restore, cleanup.
    bool initializeAndHandleAccountSwitchCleanup();
    void setupAccountRegCallback();
    void handleAccountChangeDetectedEvent();
    void sendAccountChangeEvent();
    void createRestoreBatches(const std::vector<std::string>& labels);
    void processNextBatchIfAvailable();
    void handleBatchTimeout();
    void sendRestoreComplete();

    AdapterCapability mAdapterCapability;
    std::shared_ptr<IAdapterCapabilityAction> mAction;
    DeviceMap& mPairedDevices;
    DeviceMap& mDiscoveredMap;
    std::shared_ptr<RequestHandlerImpl> mRequestHandler;
    std::shared_ptr<accountutils::AccountSwitchManager> mAccountSwitchManager;
    int32_t mRegistrationRetryCount = 0;
    bool isInAccountChangeCleanup = false;
    std::vector<Device> mRestoredDevices;
    std::vector<Device> mUpdatedDevices;
    std::unordered_map<std::string, std::vector<StoredCapability>> mRestoredCapabilities;
    std::set<std::string> mReportedLabels;
    // The discovery-timing state (the stop metrics run on the looper too).
    bool mNoDeviceFound = true;
    SteadyTime mDiscoveryStartTime{};
    SteadyTime mLastStopTime{};
    SteadyTime mLastDeviceFoundTime{};
    std::vector<SteadyTime> mDiscoveryStartList;
    std::deque<std::shared_ptr<RestoreBatchInfo>> mRestoreBatches;
    std::shared_ptr<RestoreBatchInfo> mCurrentRestoreBatch;
    int32_t mNextBatchNumber = 1;
    std::shared_ptr<LooperClock> mClock;
};

}  // namespace smarthome

#endif

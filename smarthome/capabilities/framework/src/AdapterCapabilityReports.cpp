// The adapter capability instance's reports from the adapter, account
// switch, restore batches, close and cleanup, and the adapter's action
// context.
#include <algorithm>

#include "AdapterRequestHandler.h"
#include "port/smarthome/AccountSwitchManager.h"
#include "traitkit/AdapterCapabilityInstance.h"
#include "traitkit/CapabilityInstanceDbHelper.h"
#include "traitkit/OrlinPropertySchema.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using Ms = std::chrono::milliseconds;

constexpr int32_t ACCOUNT_SWITCHED = 1;
constexpr int32_t MAX_REGISTRATION_RETRIES = 2;  // retried while the count before was at most this

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& CONTEXT_LOGGER = *new CapSmartHomeLogger("AdapterCapActionContext");

template <typename T, typename... Fields>
std::shared_ptr<void> payload(Fields&&... fields) {
    return std::make_shared<T>(T{std::forward<Fields>(fields)...});
}

}  // namespace

// --- Reports (the adapter's threads) ---

void AdapterCapabilityInstance::notifyDiscovered(Device device, bool autoPair) {
    notifyDiscovered(std::move(device), autoPair, false);
}

void AdapterCapabilityInstance::notifyDiscovered(Device device, bool autoPair, bool skipDiscoveryMetrics) {
    if (!device) {
        logIllegalArgument("notifyDiscoveredError:reason=NullDevice", "");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgDeviceDiscovered, payload<DeviceDiscoveredMessageCtx>(std::move(device), autoPair, skipDiscoveryMetrics)));
}

void AdapterCapabilityInstance::notifyRestored(Device device) {
    sendMessage(getHandler().obtainMessage(kMsgDeviceRestored, payload<DevicePairMessageCtx>(std::move(device), 0)));
}

void AdapterCapabilityInstance::notifyCapabilitiesCreated(Device device, const CapabilityList& capabilities) {
    sendMessage(getHandler().obtainMessage(kMsgCapabilitiesCreated,
                                           payload<CapabilityMessageCtx>(std::move(device), capabilities)));
}

void AdapterCapabilityInstance::notifyCapabilitiesUpdated(Device device, const CapabilityList& capabilities) {
    sendMessage(getHandler().obtainMessage(kMsgCapabilitiesUpdated,
                                           payload<CapabilityMessageCtx>(std::move(device), capabilities)));
}

bool AdapterCapabilityInstance::notifyPaired(std::shared_ptr<CapActionContext> context, Device device) {
    if (!context) {
        logIllegalArgument("notifyPairedError:ctx=Null", "");
        return false;
    }
    if (!device) {
        logIllegalArgument("deviceConnectedError:device=Null", "");
        return false;
    }
    if (!getPalloxActionContext(context)) {
        logIllegalArgument("notifyPairedError:reason=InvalidContext", "");
        return false;
    }
    return sendMessage(
        getHandler().obtainMessage(kMsgDevicePaired, payload<DevicePairMessageCtx>(std::move(device), context->getToken())));
}

void AdapterCapabilityInstance::notifyPairedDeviceReady(const std::string& label, bool delayed) {
    sendMessage(getHandler().obtainMessage(kMsgDevicePairedReady, std::make_shared<std::string>(label)),
                Ms(delayed ? PAIRED_READY_DELAY_MS : 0));
}

void AdapterCapabilityInstance::notifyPairingFailure(std::shared_ptr<CapActionContext> context, Device device,
                                                     AdapterCapability::PairFailureReason reason) {
    if (!device) {
        mLogger.w("%s:reason=NullDevice", "notifyPairingFailure");
        logIllegalArgument("reason=NullDevice", "");
        return;
    }
    if (!isValid(context)) {
        mLogger.w("%s:reason=InvalidContext", "notifyPairingFailure");
        logIllegalArgument("reason=InvalidContext", "");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgDevicePairFailure, payload<DevicePairMessageCtx>(std::move(device), context->getToken(), reason)));
}

bool AdapterCapabilityInstance::notifyUnpaired(std::shared_ptr<CapActionContext> context, Device device) {
    if (!device) {
        mLogger.w("%s:reason=NullDevice", "notifyUnpaired");
        logIllegalArgument("reason=NullDevice", "");
        return false;
    }
    if (context && !getPalloxActionContext(context)) {
        mLogger.w("%s:reason=InvalidContext", "notifyUnpaired");
        logIllegalArgument("reason=InvalidContext", "");
        return false;
    }
    return sendMessage(getHandler().obtainMessage(
        kMsgDeviceUnpaired, payload<DevicePairMessageCtx>(std::move(device), context ? context->getToken() : 0)));
}

void AdapterCapabilityInstance::onStateChanged(const AdapterCapability::State& state) {
    getHandler().sendMessage(
        getHandler().obtainMessage(kMsgStateUpdate, std::make_shared<AdapterCapability::State>(state.isDiscovering)));
}

void AdapterCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext> context,
                                                const AdapterCapability::State& state) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    getHandler().sendMessage(
        getHandler().obtainMessage(kMsgActionSuccess, payload<ActionSuccessParams>(std::move(context), state)));
}

void AdapterCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context, const std::string& message) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    getHandler().sendMessage(
        getHandler().obtainMessage(kMsgActionFailure, payload<ActionFailureParams>(std::move(context), message)));
}

void AdapterCapabilityInstance::fetchZqsCredentials() {
    getHandler().post([this] { emitProtocolEvent("fetchZqsCredentials"); });
}

// --- Account switch ---

bool AdapterCapabilityInstance::initializeAndHandleAccountSwitchCleanup() {
    const char* const operation = "initializeAndHandleAccountSwitchCleanup";
    const auto database = CapabilityInstanceDbHelper::getInstance(getProtocol(), false);
    if (!database || (!database->isDatabaseReady() && !database->open() && !database->initialize())) {
        mLogger.e("%s:openDatabaseFailed", operation);
        return false;
    }
    mAccountSwitchManager = AccountSwitchManager::create(protocolText(), database);
    if (!mAccountSwitchManager) {
        database->close();
        return false;
    }
    setupAccountRegCallback();
    const int32_t state = mAccountSwitchManager->getAccountRegistrationState();
    mLogger.e("%s:currentState=%d", operation, state);
    if (state == ACCOUNT_SWITCHED) {
        mLogger.i("%s:event=AccountChangeIdentified", operation);
        if (!database->clearAllTablesFromDb()) {
            mLogger.e("%s:error=clearAllTablesFromDbFailed", operation);
            database->close();
            return false;
        }
        const bool status = triggerAccountSwitchFactoryReset(true);
        mLogger.i("%s:AccountSwitchFactoryResetStatus=%d", operation, status ? 1 : 0);
    }
    database->close();
    return true;
}

void AdapterCapabilityInstance::setupAccountRegCallback() {
    const char* const operation = "setupAccountRegCallback";
    if (!mAccountSwitchManager) {
        return;
    }
    // Runs on the manager's thread: only queues; the gate drops it once
    // this instance is going.
    const auto gate = getCallbackGate();
    auto* self = this;
    const bool registered = mAccountSwitchManager->registerForRegStateChange([gate, self] {
        gate->enter([self](ICapabilityCallback&) {
            self->getHandler().sendMessage(self->getHandler().obtainMessage(kMsgAccountChangeDetected));
        });
    });
    if (registered) {
        mLogger.i("%s:event=DeviceRegistrationEventSetupSuccessful", operation);
        return;
    }
    mLogger.e("%s:error=registerForRegStateChangeFailed", operation);
    if (mRegistrationRetryCount++ <= MAX_REGISTRATION_RETRIES) {
        sendMessage(getHandler().obtainMessage(kMsgSetupAccountRegCallback), Ms(REG_CALLBACK_RETRY_MS));
    }
}

void AdapterCapabilityInstance::handleAccountChangeDetectedEvent() {
    if (!mPairedDevices.empty()) {
        isInAccountChangeCleanup = true;
        sendAccountChangeEvent();
    }
    const bool status = triggerAccountSwitchFactoryReset(false);
    mLogger.i("%s:AccountSwitchFactoryResetStatus=%d", "handleAccountChangeDetectedEvent", status ? 1 : 0);
}

void AdapterCapabilityInstance::sendAccountChangeEvent() {
    auto payload = std::make_shared<pallox::outreach::ObjectDictionary>();
    payload->setObject();
    payload->getJSONValue().AddMember("isInAccountChangeCleanup", isInAccountChangeCleanup, payload->getAllocator());
    emit("accountChangeCleanup", payload,
         OrlinPropertySchema::getCause(OrlinPropertySchema::PHYSICAL_INTERACTION)->getJSONValue());
}

bool AdapterCapabilityInstance::triggerAccountSwitchFactoryReset(bool isBootUp) {
    const auto context = createAdapterActionContext("factoryReset");
    addToPending(context, std::make_shared<PalloxActionContext>(context->getToken(), "factoryReset", nullptr));
    const bool status = mAction && mAction->factoryReset(context, isBootUp);
    mLogger.i("%s:FactoryResetCleanupStatus=%d", "triggerAccountSwitchFactoryReset", status ? 1 : 0);
    if (!mAccountSwitchManager || !mAccountSwitchManager->onAccountSwitchActionComplete()) {
        mLogger.e("%s:error=updateAccountSwitchActionCompleteFailed", "triggerAccountSwitchFactoryReset");
        return false;
    }
    return true;
}

// --- Restore batches ---

void AdapterCapabilityInstance::createRestoreBatches(const std::vector<std::string>& labels) {
    auto batch = std::make_shared<RestoreBatchInfo>();
    const auto queue = [&] {
        batch->batchNumber = mNextBatchNumber++;
        mRestoreBatches.push_back(batch);
        batch = std::make_shared<RestoreBatchInfo>();
    };
    for (const auto& label : labels) {
        if (label.empty()) {
            mLogger.d("%s:reason=NullOrEmptyLabel", "createRestoreBatches");
            continue;
        }
        batch->labels.push_back(label);
        if (batch->labels.size() == RESTORE_BATCH_SIZE) {
            queue();
        }
    }
    if (!batch->labels.empty()) {
        queue();
    }
    mLogger.i("%s:event=batchesCreated, batchesCount=%d", "createRestoreBatches",
              static_cast<int>(mRestoreBatches.size()));
}

void AdapterCapabilityInstance::processNextBatchIfAvailable() {
    if (mCurrentRestoreBatch) {
        mLogger.w("%s:reason=currentRestoreBatchInProgress", "processNextBatchIfAvailable");
        return;
    }
    mLogger.i("batchesCount=%d", static_cast<int>(mRestoreBatches.size()));
    getHandler().removeMessages(kMsgRestoreBatchTimeout);
    if (mRestoreBatches.empty()) {
        mLogger.i("reason=noMoreBatchesToRestore");
        sendRestoreComplete();
        return;
    }
    mCurrentRestoreBatch = mRestoreBatches.front();
    mRestoreBatches.pop_front();
    if (mCurrentRestoreBatch->labels.empty()) {
        mLogger.i("reason=invalidBatchToRestore");
        return;
    }
    mLogger.i("processingBatchId=%d", mCurrentRestoreBatch->batchNumber);
    sendMessage(getHandler().obtainMessage(kMsgRestoreBatchTimeout), Ms(RESTORE_BATCH_TIMEOUT_MS));
    mAction->restore(mCurrentRestoreBatch->labels);
}

void AdapterCapabilityInstance::handleBatchTimeout() {
    if (!mCurrentRestoreBatch) {
        return;
    }
    mLogger.w("%s:action=restoreNextBatch, currentExpiredBatch=%d", "handleBatchTimeout",
              mCurrentRestoreBatch->batchNumber);
    mCurrentRestoreBatch.reset();
    processNextBatchIfAvailable();
}

void AdapterCapabilityInstance::sendRestoreComplete() {
    getHandler().postDelayed([this] { emitProtocolEvent("adapterRestoreComplete"); }, Ms(RESTORE_COMPLETE_DELAY_MS));
}

// --- Close and cleanup ---

void AdapterCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    mAdapterCapability.getState().isDiscovering = false;
    mDiscoveredMap.clear();
    for (const auto& entry : mPairedDevices) {
        if (entry.second) {
            entry.second->close(reason);
        }
    }
    mPairedDevices.clear();
    if (const auto database = CapabilityInstanceDbHelper::getInstance(getProtocol(), true)) {
        database->close();
    }
    CapabilityInstance::handleClose(reason);
}

void AdapterCapabilityInstance::handleCleanup() {
    const DeviceMap devices = mPairedDevices;
    mLogger.i("%s:devicesToCleanup=%d", "handleCleanup", static_cast<int>(devices.size()));
    for (const auto& entry : devices) {
        if (entry.second) {
            handleDeviceUnpaired(nullptr, nullptr, entry.second, true);
        }
    }
    const auto table = createCapBkupRestore(traitkit::adapterRowColumns(), "");
    if (!table || !table->removeTableFromDb()) {
        mLogger.e("%s:event=FailedToDeleteAciTable,reason=removeTableFromDbFailed", "handleCleanup");
    }
}

std::vector<Capability::Name> AdapterCapabilityInstance::checkIfCapabilitiesUpdated(const Device& device,
                                                                                    const CapabilityList& capabilities) {
    const char* const operation = "checkIfCapabilitiesUpdated";
    std::vector<Capability::Name> changed;
    const auto stored = device ? mRestoredCapabilities.find(device->getLabel()) : mRestoredCapabilities.end();
    if (stored == mRestoredCapabilities.end()) {
        return changed;
    }
    for (const auto& capability : capabilities) {
        if (!capability) {
            continue;
        }
        const auto name = capability->getName();
        const std::string id = capability->getInstanceId();
        const bool known = std::any_of(stored->second.begin(), stored->second.end(), [&](const StoredCapability& entry) {
            return entry.first == name && entry.second == id;
        });
        if (!known) {
            changed.push_back(name);
            mLogger.i("%s:addedCap=%s", operation, Capability::toClassName(name).c_str());
        }
        if (capability->haveCapPropsChanged()) {
            changed.push_back(name);
            mLogger.i("%s:updatedCap=%s", operation, Capability::toClassName(name).c_str());
        }
    }
    for (const auto& entry : stored->second) {
        const bool kept = std::any_of(capabilities.begin(), capabilities.end(), [&](const auto& capability) {
            return capability && capability->getName() == entry.first;
        });
        if (!kept) {
            mLogger.i("%s:removedCap=%s", operation, Capability::toClassName(entry.first).c_str());
            changed.push_back(entry.first);
        }
    }
    return changed;
}

// --- The adapter's action context ---

AdapterCapActionContext::AdapterCapActionContext(int token, const std::string& sender, const std::string& action,
                                                 AdapterCapabilityInstance* instance)
        : CapActionContext(token, sender, action,
                           instance != nullptr ? instance->getCallbackGate() : std::shared_ptr<CapCallbackGate>()),
          mInstance(instance),
          mInstanceGate(instance != nullptr ? instance->getCallbackGate() : nullptr) {}

AdapterCapActionContext::~AdapterCapActionContext() = default;

template <typename Call>
bool AdapterCapActionContext::forward(const char* operation, const std::shared_ptr<PairableDevice>& device,
                                      Call&& call) {
    if (!device) {
        CONTEXT_LOGGER.e("%s:reason=NullDevice", operation);
        return false;
    }
    if (mInstance == nullptr || !mInstanceGate) {
        CONTEXT_LOGGER.e("%s:reason=NullAdapterCapInstance", operation);
        return false;
    }
    bool result = false;
    const auto self = std::static_pointer_cast<CapActionContext>(shared_from_this());
    // Closed once the instance is going: the report is dropped.
    mInstanceGate->enter([&](ICapabilityCallback&) { result = call(*mInstance, self); });
    return result;
}

bool AdapterCapActionContext::notifyPaired(std::shared_ptr<PairableDevice> device) {
    return forward("notifyPaired", device, [&](AdapterCapabilityInstance& instance, const auto& self) {
        return instance.notifyPaired(self, device);
    });
}

void AdapterCapActionContext::notifyPairingFailure(std::shared_ptr<PairableDevice> device,
                                                   AdapterCapability::PairFailureReason reason) {
    forward("notifyPairingFailure", device, [&](AdapterCapabilityInstance& instance, const auto& self) {
        instance.notifyPairingFailure(self, device, reason);
        return true;
    });
}

bool AdapterCapActionContext::notifyUnpaired(std::shared_ptr<PairableDevice> device) {
    return forward("notifyUnpaired", device, [&](AdapterCapabilityInstance& instance, const auto& self) {
        return instance.notifyUnpaired(self, device);
    });
}

}  // namespace smarthome

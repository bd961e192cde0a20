// The adapter capability instance's device handlers: discovery, pairing,
// capability creation, readiness, unpairing and pairing failure.
#include <algorithm>

#include "AdapterRequestHandler.h"
#include "traitkit/AdapterCapabilityInstance.h"
#include "traitkit/CapMetricsHelper.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::OutreachError;
using Ms = std::chrono::milliseconds;

constexpr char DISCOVERED[] = "handleDeviceDiscovered";
constexpr char CREATED[] = "handleDeviceCapabilitiesCreated";
constexpr char READY[] = "handleDevicePairedReady";
constexpr char UNPAIRED[] = "handleDeviceUnpaired";
constexpr char FAILURE[] = "handleDevicePairFailure";

long millisBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<Ms>(to - from).count());
}

// The entry of `list` that is `device` itself.
std::vector<std::shared_ptr<PairableDevice>>::iterator findDevice(std::vector<std::shared_ptr<PairableDevice>>& list,
                                                                  const std::shared_ptr<PairableDevice>& device) {
    return std::find(list.begin(), list.end(), device);
}

void removeDevice(std::vector<std::shared_ptr<PairableDevice>>& list, const std::shared_ptr<PairableDevice>& device) {
    list.erase(std::remove(list.begin(), list.end(), device), list.end());
}

std::shared_ptr<PairableDevice> findLabel(const std::vector<std::shared_ptr<PairableDevice>>& list,
                                          const std::string& label) {
    for (const auto& device : list) {
        if (device && device->getLabel() == label) {
            return device;
        }
    }
    return nullptr;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : ",") + parts[i];
    }
    return text;
}

}  // namespace

void AdapterCapabilityInstance::handleDeviceDiscovered(Device device, bool autoPair, bool skipDiscoveryMetrics) {
    device->setProtocol(getProtocol());
    const std::string& source = getClassName();
    if (!skipDiscoveryMetrics) {
        const auto found = now();
        if (!mDiscoveredMap.empty()) {
            const long interval = millisBetween(mLastDeviceFoundTime, found);
            CapMetricsHelper::recordTimer("MetricDeviceDiscoveryInterval", interval, source);
            CapMetricsHelper::recordTimer("MetricDeviceDiscoveryInterval_" + protocolText(), interval, source);
        }
        mLastDeviceFoundTime = found;
        if (mNoDeviceFound) {
            CapMetricsHelper::recordTimer("MetricDelayDiscoveryFirstDevice",
                                          millisBetween(mDiscoveryStartTime, mLastDeviceFoundTime), source);
            CapMetricsHelper::recordCounter("MetricNumPreviousAttemptsBeforeDiscovering_24h_" + protocolText(),
                                            static_cast<int>(mDiscoveryStartList.size()));
            mDiscoveryStartList.clear();
            mNoDeviceFound = false;
        }
    }
    const std::string label = device->getLabel();
    if (mDiscoveredMap.count(label) != 0) {
        mLogger.w("%s:reason=Device %s already in mDiscoveredMap", DISCOVERED, mLogger.obfuscateUid(label).c_str());
    }
    mDiscoveredMap[label] = device;
    publishState();
    emitLabelEvent("deviceDiscovered", label);
    if (!autoPair) {
        return;
    }
    mLogger.i("%s:event=SendingAutoPairRequest, endpointID=%s", DISCOVERED, label.c_str());
    auto pair = std::make_shared<PairMessageCtx>(PairMessageCtx{label});
    if (!sendMessage(getHandler().obtainMessage(kMsgPair, std::shared_ptr<void>(pair)))) {
        mLogger.e("%s:action=%s,param=AutoPair,error=UnableToSendAction", DISCOVERED, "pair");
    }
}

void AdapterCapabilityInstance::handleDevicePaired(std::shared_ptr<CapActionContext> context,
                                                   std::shared_ptr<PalloxActionContext> palloxContext, Device device) {
    device->setProtocol(getProtocol());
    if (context && palloxContext) {
        const auto router = palloxContext->getResponse();
        removeFromPending(context, palloxContext);
        if (router && !palloxContext->hasTimedOut()) {
            router->resolve(*getState());
        }
    }
    auto create = std::make_shared<CapabilityMessageCtx>();
    create->device = device;
    if (!sendMessage(getHandler().obtainMessage(kMsgCreateCapabilities, std::shared_ptr<void>(create)))) {
        mLogger.e("%s:event=unableToSendCreateCapabilitiesMsg", "handleDevicePaired");
    }
}

void AdapterCapabilityInstance::handleDeviceCapabilitiesCreated(Device device, const CapabilityList& instances,
                                                                bool isUpdate) {
    const std::string label = device->getLabel();
    const std::string masked = mLogger.compressAndObfuscateUid(label);
    if (isUpdate ? !device->updateCapabilities(instances) : !device->setCapabilities(instances)) {
        mLogger.e(isUpdate ? "%s:reason=unableToUpdateCapabilitiesFor%s" : "%s:reason=unableToSetCapabilitiesFor%s",
                  CREATED, masked.c_str());
        return;
    }
    mLogger.i("%s:creatingCapabilities, container=%s", CREATED, masked.c_str());
    const auto stored = mRestoredCapabilities.find(label);
    const bool storedHealth =
        stored != mRestoredCapabilities.end() &&
        std::any_of(stored->second.begin(), stored->second.end(),
                    [](const StoredCapability& entry) { return entry.first == Capability::Name::EndpointHealth; });
    if (storedHealth && isUpdate) {
        mLogger.w("%s:event=EPHSupportedAndCapsUpdated,action=Ignore", CREATED);
    } else if (storedHealth) {
        device->restoreEndpointHealth();
    } else {
        device->createEndpointHealthIfSupported();
    }
    const CapabilityList capabilities = device->getCapabilities();
    const bool sleeping = device->isSleepDevice();
    if (sleeping) {
        mLogger.i("%s:event=device=%s needsExtendedTimeout", CREATED, label.c_str());
    }
    std::vector<std::string> names;
    std::vector<std::string> ids;
    for (const auto& capability : capabilities) {
        if (!capability) {
            continue;
        }
        if (sleeping) {
            capability->setExtendedTimeout();
        }
        const std::string className = Capability::toClassName(capability->getName());
        if (capability->getProtocol() != getProtocol()) {
            mLogger.e("%s:%s,Cap=%s,ACiProtocol=%s,capProtocol=%s", CREATED, "event=CapabilityCreatedWithIncorrectProtocol",
                      className.c_str(), protocolText().c_str(), Capability::toString(capability->getProtocol()).c_str());
            continue;
        }
        names.push_back(className);
        ids.push_back(capability->getInstanceId());
    }
    CapDbRecord row = traitkit::adapterRowColumns();
    row.setFieldStr(traitkit::INSTANCES_COLUMN, joined(names));
    row.setFieldStr(traitkit::IDS_COLUMN, joined(ids));
    const auto backup = createCapBkupRestore(row, label);
    if (!backup || !backup->updateOrInsertToDb(row)) {
        mLogger.e("%s:event=CannotBackupCapForDevice,reason=UpdateOrInsertToDbfailed,device=%s", CREATED,
                  masked.c_str());
    }
    if (isUpdate) {
        device->publishCapabilitiesForExistingContainer(*this);
    } else {
        device->createContainerAndPublishCapabilities(getLeaf(), *this);
    }
    const auto changed = checkIfCapabilitiesUpdated(device, capabilities);
    if (!changed.empty()) {
        mLogger.i("%s:capabilitiesUpdated", CREATED);
        const std::string basicSpace = Capability::toNameSpace(Capability::Name::BasicCapability);
        for (const auto name : changed) {
            const std::string nameSpace = Capability::toNameSpace(name);
            if (nameSpace == basicSpace || nameSpace.rfind("Orlin", 0) == 0) {
                mLogger.i("%s:OrlinOrBasicCapabilitiesUpdated", CREATED);
                mUpdatedDevices.push_back(device);
                break;
            }
        }
    }
    mLogger.i("%s:updateDeviceToCIMap, container=%s", CREATED, masked.c_str());
    auto& entry = mRestoredCapabilities[label];
    entry.clear();
    for (const auto& capability : capabilities) {
        if (capability) {
            entry.emplace_back(capability->getName(), capability->getInstanceId());
        }
    }
}

void AdapterCapabilityInstance::handleDevicePairedReady(const std::string& label) {
    Device device;
    const auto discovered = mDiscoveredMap.find(label);
    if (discovered != mDiscoveredMap.end()) {
        device = discovered->second;
    } else if (!(device = findLabel(mRestoredDevices, label))) {
        device = findLabel(mUpdatedDevices, label);
    }
    if (!device) {
        mLogger.w("%s:event=IgnorehandleDevicePairedReady,reason=CalledWhenNonOrlinNonBasicCapsHaveChanged", READY);
        return;
    }
    mLogger.i("%s:container=%s", READY, mLogger.compressAndObfuscateUid(label).c_str());
    const std::string deviceLabel = device->getLabel();
    if (mPairedDevices.count(deviceLabel) == 0) {
        mPairedDevices[deviceLabel] = device;
    }
    publishState();
    const bool restored = findDevice(mRestoredDevices, device) != mRestoredDevices.end();
    const bool updated = findDevice(mUpdatedDevices, device) != mUpdatedDevices.end();
    if (restored) {
        mLogger.d("%s:event=EmitDeviceRestored,device=%s", READY, deviceLabel.c_str());
        emitLabelEvent("deviceRestored", deviceLabel);
        removeDevice(mRestoredDevices, device);
    }
    if (updated) {
        mLogger.d("%s:event=EmitDeviceUpdated,device=%s", READY, deviceLabel.c_str());
        emitLabelEvent("deviceUpdated", deviceLabel);
        removeDevice(mUpdatedDevices, device);
    }
    if (!restored && !updated) {
        mLogger.d("%s:event=EmitDevicePaired,device=%s", READY, deviceLabel.c_str());
        emitLabelEvent("devicePaired", deviceLabel);
        mAction->onDevicePairedReady(device);
        std::string hash;
        if (device->calculateLabelHash(hash) != 0) {
            mLogger.e("event=failedToCalculateDeviceLabelHash");
        } else {
            CapMetricsHelper::recordCounter("DeviceProvisioned", 1, protocolText(),
                                            CapMetricsHelper::Dimensions{{"origin", "SmartHome"}, {"id", hash}});
        }
    }
    device->refreshCapabilities();
    if (!mCurrentRestoreBatch) {
        return;
    }
    mLogger.i("%s:mCurrentRestoreBatchId=%d", READY, mCurrentRestoreBatch->batchNumber);
    auto& labels = mCurrentRestoreBatch->labels;
    labels.erase(std::remove(labels.begin(), labels.end(), deviceLabel), labels.end());
    if (labels.empty()) {
        mLogger.i("mCurrentRestoreBatch=restored");
        mCurrentRestoreBatch.reset();
        processNextBatchIfAvailable();
    }
}

void AdapterCapabilityInstance::handleDeviceUnpaired(std::shared_ptr<CapActionContext> context,
                                                     std::shared_ptr<PalloxActionContext> palloxContext, Device device,
                                                     bool removeFromDiscovered) {
    const std::string label = device->getLabel();
    if (mPairedDevices.count(label) == 0) {
        mLogger.w("%s:event=InconsistentState,reason=UnpairedDeviceNotFoundInPairedMap", UNPAIRED);
        return;
    }
    std::shared_ptr<pallox::outreach::IResponseRouter> router;
    if (context && palloxContext) {
        router = palloxContext->getResponse();
        removeFromPending(context, palloxContext);
    }
    device->destroy();
    const auto backup = createCapBkupRestore(traitkit::adapterRowColumns(), label);
    if (!backup || !backup->removeRecordFromDb()) {
        mLogger.e("%s:event=failedToRemoveRecordFromDb,deviceLabel=%s", UNPAIRED,
                  mLogger.compressAndObfuscateUid(label).c_str());
    }
    device->deleteContainer();
    mPairedDevices.erase(label);
    if (removeFromDiscovered) {
        mDiscoveredMap.erase(label);
    }
    if (router && palloxContext && !palloxContext->hasTimedOut()) {
        router->resolve(*getState());
    }
    publishState();
    mLogger.d("%s:event=EmitDeviceDeleted, device=%s", UNPAIRED, label.c_str());
    emitLabelEvent("deviceDeleted", label);
    removeDevice(mRestoredDevices, device);
    if (isInAccountChangeCleanup && mRestoredDevices.empty() && mPairedDevices.empty()) {
        isInAccountChangeCleanup = false;
        sendAccountChangeEvent();
    }
}

void AdapterCapabilityInstance::handleDevicePairFailure(std::shared_ptr<CapActionContext> context,
                                                        std::shared_ptr<PalloxActionContext> palloxContext,
                                                        Device device,
                                                        const AdapterCapability::PairFailureReason& reason) {
    std::shared_ptr<pallox::outreach::IResponseRouter> router;
    if (context && palloxContext) {
        router = palloxContext->getResponse();
        removeFromPending(context, palloxContext);
    }
    const std::string reasonText = AdapterCapability::toString(reason);
    mLogger.i("%s:reason=%s", FAILURE, reasonText.c_str());
    CapMetricsHelper::recordCounter("MetricPairFailure", protocolText());
    CapMetricsHelper::recordCounter("MetricPairFailureReason_" + reasonText, protocolText());
    if (router) {
        router->reject(OutreachError(
            Capability::ErrorResponse::getErrorTypeString(Capability::ErrorResponse::INTERNAL_ERROR),
            "unableToPair,reason=" + reasonText));
    }
    const std::string label = device->getLabel();
    if (mPairedDevices.count(label) == 0) {
        return;
    }
    mLogger.w("%s:event=InconsistentState,reason=UnexpectedPairedDeviceFound,action=remove", FAILURE);
    mPairedDevices.erase(label);
    publishState();
    mLogger.d("%s:event=EmitDeviceDeleted, device=%s", FAILURE, label.c_str());
    emitLabelEvent("deviceDeleted", label);
    removeDevice(mRestoredDevices, device);
}

}  // namespace smarthome

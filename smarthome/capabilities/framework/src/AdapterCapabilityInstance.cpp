// The adapter capability instance: construction, the message loop and its
// dispatch, start-up restore reading, state and response time-outs.
#include "traitkit/AdapterCapabilityInstance.h"

#include <algorithm>

#include "AdapterRequestHandler.h"
#include "CapabilityInstanceSupport.h"
#include "hearthbase/JSONUtil.h"
#include "hearthbase/JsonParse.h"
#include "port/smarthome/AccountSwitchManager.h"
#include "traitkit/CapMetricsHelper.h"
#include "traitkit/CapabilityInstanceDbHelper.h"
#include "traitkit/OrlinPropertySchema.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using pallox::outreach::OutreachError;
using Ms = std::chrono::milliseconds;

constexpr char TAG[] = "AdapterCapabilityInstance";
constexpr char HANDLE_MESSAGE[] = "handleMessage";
constexpr char HANDLE_INIT[] = "handleInit";
using traitkit::IDS_COLUMN;
using traitkit::INSTANCES_COLUMN;
using traitkit::LABEL_COLUMN;

std::unique_ptr<JsonValue> adapterProperties(const std::string& adapterName, const Capability::Protocol& protocol) {
    auto document = std::make_unique<JsonDocument>();
    document->SetObject();
    auto& allocator = document->GetAllocator();
    document->AddMember("label", jsonString(adapterName, allocator), allocator);
    document->AddMember("protocol", jsonString(Capability::toString(protocol), allocator), allocator);
    auto value = std::make_unique<JsonValue>();
    value->Swap(*document);
    return value;
}

void addLabels(ObjectDictionary& state, const char* key, const AdapterCapability::DeviceMap& devices) {
    auto& allocator = state.getAllocator();
    JsonValue labels(rapidjson::kArrayType);
    for (const auto& entry : devices) {
        labels.PushBack(jsonString(entry.second ? entry.second->getLabel() : entry.first, allocator), allocator);
    }
    state.getJSONValue().AddMember(rapidjson::StringRef(key), labels, allocator);
}

// The entries of a row's list, empty ones kept: single-instance
// capabilities store empty ids, so "" is one empty id and ",," three.
// Only a row whose both lists are empty stands for no capability.
std::vector<std::string> splitRowList(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', start)) {
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

OutreachError internalError(const std::string& message) {
    return OutreachError(Capability::ErrorResponse::getErrorTypeString(Capability::ErrorResponse::INTERNAL_ERROR),
                         message);
}

}  // namespace

IAdapterCapabilityCallback::~IAdapterCapabilityCallback() = default;

IAdapterCapabilityAction::~IAdapterCapabilityAction() = default;

bool IAdapterCapabilityAction::reportEndpoints(Context /*context*/,
                                               std::shared_ptr<ObjectDictionary> /*endpoints*/) {
    return false;
}

void IAdapterCapabilityAction::onDevicePairedReady(Device /*device*/) {}

AdapterActionMessageCtx::~AdapterActionMessageCtx() = default;

AdapterCapabilityInstance::AdapterCapabilityInstance(Leaf leaf, const Capability::Protocol& protocol,
                                                     const std::string& adapterName,
                                                     std::shared_ptr<IAdapterCapabilityAction> action,
                                                     std::shared_ptr<Looper> looper)
        : CapabilityInstance(TAG, adapterName, std::move(leaf), Capability::Name::AdapterCapability,
                             Schema(AdapterCapability::getAdapterSchema()), action,
                             adapterProperties(adapterName, protocol), std::make_unique<CapBkupRestore>(adapterName),
                             std::move(looper), nullptr),
          mAction(std::move(action)),
          mPairedDevices(mAdapterCapability.getState().pairedDevices),
          mDiscoveredMap(mAdapterCapability.getState().discoveredDevices) {
    CapabilityInstance::setProtocol(protocol);
    if (const auto busLeaf = getLeaf()) {
        mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
        setObjectInstance(busLeaf->createObjectInstance(mSchema.getSOS(), getProperties(), *getState(),
                                                        std::chrono::steady_clock::now(),
                                                        pallox::outreach::Cause::NO_CAUSE, mRequestHandler));
    } else {
        mLogger.w("%s:event=NullLeaf", TAG);
    }
    initialize();
    if (protocol != Capability::PROT_MOCK) {
        sendMessage(getHandler().obtainMessage(kMsgLogDailyPairingMetrics), Ms(DAILY_METRICS_PERIOD_MS));
    }
    getHandler().postDelayed([this] { emitProtocolEvent("adapterInitialized"); }, Ms(INITIALIZED_EVENT_DELAY_MS));
}

AdapterCapabilityInstance::~AdapterCapabilityInstance() {
    // Before the tables go: no request or message reaches this object any more.
    shutdown();
    if (const auto database = CapabilityInstanceDbHelper::getInstance(getProtocol(), true)) {
        database->close();
    }
}

void AdapterCapabilityInstance::ack(std::shared_ptr<CapActionContext> context, bool success,
                                    const Capability::AckSource& source) {
    CapabilityInstance::ack(std::move(context), success, source);
}

void AdapterCapabilityInstance::setClockForTesting(std::shared_ptr<LooperClock> clock) {
    mClock = std::move(clock);
}

AdapterCapabilityInstance::SteadyTime AdapterCapabilityInstance::now() const {
    return mClock ? mClock->now() : std::chrono::steady_clock::now();
}

std::string AdapterCapabilityInstance::protocolText() const {
    return Capability::toString(getProtocol());
}

std::unique_ptr<ObjectDictionary> AdapterCapabilityInstance::getState() const {
    auto state = std::make_unique<ObjectDictionary>();
    state->setObject();
    state->getJSONValue().AddMember("isDiscovering", mAdapterCapability.getState().isDiscovering,
                                    state->getAllocator());
    addLabels(*state, "discovered", mDiscoveredMap);
    addLabels(*state, "paired", mPairedDevices);
    return state;
}

void AdapterCapabilityInstance::publishState() {
    update(getState(), OrlinPropertySchema::getCause(OrlinPropertySchema::ORLIN_INTERACTION)->getJSONValue());
}

void AdapterCapabilityInstance::emitLabelEvent(const std::string& name, const std::string& label) {
    JsonDocument payload;
    payload.SetObject();
    payload.AddMember("label", jsonString(label, payload.GetAllocator()), payload.GetAllocator());
    emit(name, ObjectDictionary::fromSource(JSONUtil::getStringForJSON(payload), nullptr),
         OrlinPropertySchema::getCause(OrlinPropertySchema::ORLIN_INTERACTION)->getJSONValue());
}

void AdapterCapabilityInstance::emitProtocolEvent(const std::string& name) {
    emitLabelEvent(name, protocolText());
}

std::shared_ptr<AdapterCapActionContext> AdapterCapabilityInstance::createAdapterActionContext(
    const std::string& action) {
    return std::make_shared<AdapterCapActionContext>(Token::getNext(), Capability::toClassName(getName()), action,
                                                     this);
}

std::shared_ptr<CapabilityInstance::TimeoutMessageCtx> AdapterCapabilityInstance::pendingFor(int32_t token) const {
    // Only this thread changes the pending table (the reports read it under
    // its lock), so reading it here needs none.
    const auto& pending = getPendingActions();
    const auto found = pending.find(token);
    return found == pending.end() ? nullptr : found->second;
}

std::chrono::milliseconds AdapterCapabilityInstance::getResponseTimeout(
    std::shared_ptr<CapActionContext> context) const {
    const std::string action = context ? context->getAction() : std::string();
    int64_t timeout = DEFAULT_RESPONSE_TIMEOUT_MSECS;
    if (action == "pair") {
        timeout = 120000;
    } else if (action == "getTopology") {
        timeout = 60000;
    } else if (action == "createNetwork" || action == "resetPhilipsHue") {
        timeout = 15000;
    } else if (action == "unPair") {
        timeout = 35000;
    }
    if (timeout != DEFAULT_RESPONSE_TIMEOUT_MSECS) {
        mLogger.i("%s:event=overridingResponseTimeout,action=%s,timeout=%d", "getResponseTimeout", action.c_str(),
                  static_cast<int>(timeout));
    }
    return Ms(timeout);
}

void AdapterCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    const auto& payload = message->payload;
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<AdapterActionMessageCtx>(payload));
            return;
        case kMsgStateUpdate: {
            const auto state = std::static_pointer_cast<AdapterCapability::State>(payload);
            handleStateUpdate(state ? *state : AdapterCapability::State());
            return;
        }
        case kMsgClose: {
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(payload);
            if (!reason) {
                mLogger.e("%s:error=NoCloseReasonSpecified", HANDLE_MESSAGE);
                return;
            }
            handleClose(*reason);
            return;
        }
        case kMsgInitialize: {
            const auto action =
                std::dynamic_pointer_cast<IAdapterCapabilityAction>(std::static_pointer_cast<ICapabilityAction>(payload));
            if (!action) {
                mLogger.e("%s:NullAdapterCapabilityAction", HANDLE_MESSAGE);
                return;
            }
            CapabilityInstance::handleMessage(std::move(message));
            action->registerAdapterCapabilityCallback(this);
            handleInit(action);
            return;
        }
        case kMsgActionSuccess: {
            const auto params = std::static_pointer_cast<ActionSuccessParams>(payload);
            if (params) {
                handleActionSuccess(*params);
            }
            return;
        }
        case kMsgActionFailure: {
            const auto params = std::static_pointer_cast<ActionFailureParams>(payload);
            if (params) {
                onActionFailureHelper(params->context, params->message);
            }
            return;
        }
        case kMsgPair: {
            const auto pair = std::static_pointer_cast<PairMessageCtx>(payload);
            handlePair(pair ? pair->label : std::string());
            return;
        }
        case kMsgUnpair:
            mLogger.e("%s:event=RcvdRequesToUnpairDevice,action=Ignore", HANDLE_MESSAGE);
            return;
        case kMsgDeviceDiscovered: {
            const auto discovered = std::static_pointer_cast<DeviceDiscoveredMessageCtx>(payload);
            if (discovered) {
                handleDeviceDiscovered(discovered->device, discovered->autoPair, discovered->skipDiscoveryMetrics);
            }
            return;
        }
        case kMsgDeviceRestored: {
            const auto restored = std::static_pointer_cast<DevicePairMessageCtx>(payload);
            if (!restored || !restored->device) {
                return;
            }
            mRestoredDevices.push_back(restored->device);
            mReportedLabels.clear();
            for (const auto& entry : mPairedDevices) {
                mReportedLabels.insert(entry.first);
            }
            handleDevicePaired(nullptr, nullptr, restored->device);
            return;
        }
        case kMsgDevicePaired: {
            const auto paired = std::static_pointer_cast<DevicePairMessageCtx>(payload);
            if (!paired || !paired->device) {
                return;
            }
            const auto pending = pendingFor(paired->token);
            mRestoredCapabilities.erase(paired->device->getLabel());
            handleDevicePaired(pending ? pending->context : nullptr, pending ? pending->palloxContext : nullptr,
                               paired->device);
            return;
        }
        case kMsgDevicePairedReady: {
            const auto label = std::static_pointer_cast<std::string>(payload);
            if (label) {
                handleDevicePairedReady(*label);
            }
            return;
        }
        case kMsgDeviceUnpaired: {
            const auto unpaired = std::static_pointer_cast<DevicePairMessageCtx>(payload);
            if (!unpaired || !unpaired->device) {
                return;
            }
            const auto pending = pendingFor(unpaired->token);
            if (pending) {
                handleDeviceUnpaired(pending->context, pending->palloxContext, unpaired->device, true);
            } else {
                handleDeviceUnpaired(nullptr, nullptr, unpaired->device, message->firstArg != 0);
            }
            return;
        }
        case kMsgDevicePairFailure: {
            const auto failure = std::static_pointer_cast<DevicePairMessageCtx>(payload);
            if (!failure || !failure->device) {
                return;
            }
            const auto pending = pendingFor(failure->token);
            handleDevicePairFailure(pending ? pending->context : nullptr, pending ? pending->palloxContext : nullptr,
                                    failure->device, failure->reason);
            return;
        }
        case kMsgLogDailyPairingMetrics:
            handleDailyMetrics();
            return;
        case kMsgCreateCapabilities: {
            const auto created = std::static_pointer_cast<CapabilityMessageCtx>(payload);
            if (created && created->device) {
                handleCreateCapabilities(created->device);
            }
            return;
        }
        case kMsgCapabilitiesCreated:
        case kMsgCapabilitiesUpdated: {
            const auto created = std::static_pointer_cast<CapabilityMessageCtx>(payload);
            if (created && created->device) {
                handleDeviceCapabilitiesCreated(created->device, created->capabilities,
                                                message->what == kMsgCapabilitiesUpdated);
            }
            return;
        }
        case kMsgRestoreBatchTimeout:
            handleBatchTimeout();
            return;
        case kMsgSetupAccountRegCallback:
            setupAccountRegCallback();
            return;
        case kMsgAccountChangeDetected:
            handleAccountChangeDetectedEvent();
            return;
        default:
            CapabilityInstance::handleMessage(std::move(message));
            return;
    }
}

void AdapterCapabilityInstance::handleCreateCapabilities(const Device& device) {
    const auto stored = mRestoredCapabilities.find(device->getLabel());
    const std::vector<StoredCapability> list =
        stored == mRestoredCapabilities.end() ? std::vector<StoredCapability>() : stored->second;
    mAction->createCapabilities(device, list);
}

void AdapterCapabilityInstance::handleActionSuccess(const ActionSuccessParams& params) {
    auto& state = mAdapterCapability.getState();
    if (params.state.isDiscovering != state.isDiscovering) {
        state.isDiscovering = params.state.isDiscovering;
        publishState();
    }
    onActionSuccessHelper(params.context, BaseState(false));
}

void AdapterCapabilityInstance::handleAction(const std::shared_ptr<AdapterActionMessageCtx>& request) {
    if (!request) {
        return;
    }
    const std::string& name = request->action;
    const auto context = createAdapterActionContext(name);
    const auto palloxContext = std::make_shared<PalloxActionContext>(context->getToken(), name, request->router);
    addToPending(context, palloxContext);
    bool accepted = false;
    if (name == "startDiscovery") {
        const auto discovery = std::dynamic_pointer_cast<AdapterActionMessageForDiscoveryCtx>(request);
        mLogger.d("%s:duration=%d", HANDLE_MESSAGE, discovery ? discovery->duration : 0);
        mDiscoveredMap.clear();
        publishState();
        accepted = mAction->startDiscovery(context);
        if (accepted) {
            const auto started = now();
            if (mDiscoveryStartTime == SteadyTime{}) {
                mDiscoveryStartTime = started;
            }
            if (mLastStopTime != SteadyTime{}) {
                CapMetricsHelper::recordTimer(
                    "MetricTimeBetweenDiscoveries",
                    static_cast<long>(std::chrono::duration_cast<Ms>(mDiscoveryStartTime - mLastStopTime).count()),
                    getClassName());
            }
            mDiscoveryStartList.push_back(started);
            const auto window = std::chrono::seconds(DISCOVERY_START_WINDOW_S);
            mDiscoveryStartList.erase(std::remove_if(mDiscoveryStartList.begin(), mDiscoveryStartList.end(),
                                                     [&](const SteadyTime& time) { return started - time > window; }),
                                      mDiscoveryStartList.end());
        } else {
            recordCounter("MetricDiscoveryFailed" + protocolText());
        }
    } else if (name == "stopDiscovery") {
        logDiscoveryStopMetrics();
        accepted = mAction->stopDiscovery(context);
    } else if (name == "reportEndpoints") {
        const auto report = std::dynamic_pointer_cast<AdapterActionMessageForReportEndpointsCtx>(request);
        accepted = mAction->reportEndpoints(context, report ? report->endpoints : nullptr);
    } else if (name == "createNetwork") {
        accepted = mAction->createNetwork(context);
    } else if (name == "destroyNetwork") {
        accepted = mAction->destroyNetwork(context);
    } else if (name == "factoryReset") {
        accepted = mAction->factoryReset(context, false);
    } else if (name == "unPair") {
        mLogger.i("%s:event=HandleUnpairRequest", HANDLE_MESSAGE);
        const auto pairing = std::dynamic_pointer_cast<AdapterActionMessageForPairingCtx>(request);
        const auto found = pairing ? mPairedDevices.find(pairing->applianceId) : mPairedDevices.end();
        if (found != mPairedDevices.end()) {
            mLogger.i("%s:event=SendingUnpair", HANDLE_MESSAGE);
            accepted = mAction->unpair(context, found->second);
        } else {
            mLogger.w("%s:event=PairableDeviceNull,type=kMsgAction,action=%s", HANDLE_MESSAGE, name.c_str());
        }
    } else if (name == "getTopology") {
        accepted = mAction->getTopology(context);
    } else if (name == "resetPhilipsHue") {
        const auto reset = std::dynamic_pointer_cast<AdapterActionMessageForPhilipsResetCtx>(request);
        accepted = mAction->resetPhilipsHue(context, reset ? reset->serialNumbers : std::vector<std::string>());
    } else if (name == "setZqsCredentials") {
        mLogger.d("%s:event=HandleSetZqsCredentials", HANDLE_MESSAGE);
        const auto credentials = std::dynamic_pointer_cast<AdapterActionMessageForSetZqsCredentialsCtx>(request);
        auto document = std::make_shared<JsonDocument>();
        std::string error;
        if (credentials && parseJson(*document, credentials->credentials, &error)) {
            accepted = mAction->setZqsCredentials(context, document);
        } else {
            // The text carries secrets: never logged.
            mLogger.e("%s:event=parserError,reason=failedToParse,action=invalid,parseError=%s,source=%s",
                      HANDLE_MESSAGE, error.empty() ? "Unknown error." : error.c_str(), "<masked>");
        }
    } else {
        mLogger.w("%s:event=InconsistentState,type=kMsgAction,action=%s", HANDLE_MESSAGE, name.c_str());
    }
    if (accepted) {
        return;
    }
    mLogger.e("%s:action=%s,error=UnableToSendAction", HANDLE_MESSAGE, name.c_str());
    removeFromPending(context, palloxContext);
    if (request->router) {
        request->router->reject(internalError("UnableToServiceRequest,action=" + name));
    }
}

void AdapterCapabilityInstance::handlePair(const std::string& label) {
    const auto context = createAdapterActionContext("pair");
    const auto palloxContext = std::make_shared<PalloxActionContext>(context->getToken(), "pair", nullptr);
    const auto discovered = mDiscoveredMap.find(label);
    if (discovered == mDiscoveredMap.end()) {
        mLogger.e("%s:reason=UnableToFindDeviceInDiscoveredList", HANDLE_MESSAGE);
        return;
    }
    const auto device = discovered->second;
    const auto paired = mPairedDevices.find(label);
    if (paired != mPairedDevices.end()) {
        mLogger.i("%s:event=RcvdRequestForAlreadyPairedDevice,action=unpairAndCleanupExistingDevice", HANDLE_MESSAGE);
        auto unpair = std::make_shared<DevicePairMessageCtx>();
        unpair->device = paired->second;
        sendMessage(getHandler().obtainMessage(kMsgDeviceUnpaired, 0, 0, std::shared_ptr<void>(unpair)));
        auto again = std::make_shared<PairMessageCtx>(PairMessageCtx{device->getLabel()});
        sendMessage(getHandler().obtainMessage(kMsgPair, std::shared_ptr<void>(again)), Ms(REPAIR_DELAY_MS));
        return;
    }
    addToPending(context, palloxContext);
    if (!mAction->pair(context, device)) {
        mLogger.e("%s:action=%s,error=UnableToSendAction,protocol=%s", HANDLE_MESSAGE, "pair", protocolText().c_str());
        removeFromPending(context, palloxContext);
    }
}

void AdapterCapabilityInstance::handleDailyMetrics() {
    DeviceMap fresh;
    for (const auto& entry : mPairedDevices) {
        if (mReportedLabels.count(entry.first) == 0) {
            fresh.insert(entry);
        }
    }
    mReportedLabels.clear();
    for (const auto& entry : mPairedDevices) {
        mReportedLabels.insert(entry.first);
    }
    logPairingMetrics("MetricNumPairedDevices_Protocol", "MetricNumPairedDevices_Type",
                      "MetricNumPairedDevices_Manufacturer", "MetricNumPairedDevices_Model", mPairedDevices);
    logPairingMetrics("MetricNumNewPairedDevicesPerDay_Protocol", "MetricNumNewPairedDevices_Type",
                      "MetricNumNewPairedDevices_Manufacturer", "MetricNumNewPairedDevices_Model", fresh);
    sendMessage(getHandler().obtainMessage(kMsgLogDailyPairingMetrics), Ms(DAILY_METRICS_PERIOD_MS));
}

void AdapterCapabilityInstance::handleInit(std::shared_ptr<IAdapterCapabilityAction> action) {
    if (!action) {
        mLogger.e("%s:capability=null", HANDLE_INIT);
        return;
    }
    if (!initializeAndHandleAccountSwitchCleanup()) {
        mLogger.e("%s:error=initializeAndHandleAccountSwitchCleanup", HANDLE_INIT);
        return;
    }
    const auto table = createCapBkupRestore(traitkit::adapterRowColumns(), "");
    const auto rows = table ? table->retrieveRecordsFromDb(traitkit::adapterRowColumns(true))
                            : std::vector<CapDbRecord>();
    if (rows.empty()) {
        action->restore({});
        sendRestoreComplete();
        return;
    }
    std::vector<std::string> labels;
    for (const auto& row : rows) {
        const std::string label = row.getFieldStr(LABEL_COLUMN);
        const std::string instances = row.getFieldStr(INSTANCES_COLUMN);
        const std::string ids = row.getFieldStr(IDS_COLUMN);
        const auto names = splitRowList(instances);
        const auto idList = splitRowList(ids);
        if (instances.empty() && ids.empty()) {
            mRestoredCapabilities[label];
            labels.push_back(label);
            continue;
        }
        if (names.size() != idList.size()) {
            mLogger.e(
                "%s:error=UnableToRestoreDevice,reason=Instances/InstanceIdsMismatch,deviceLabel=%s,numInstances=%zu,"
                "numInstanceIds=%zu",
                HANDLE_INIT, mLogger.compressAndObfuscateUid(label).c_str(), names.size(), idList.size());
            continue;
        }
        auto& stored = mRestoredCapabilities[label];
        for (size_t i = 0; i < names.size(); ++i) {
            stored.emplace_back(Capability::toName(names[i]), idList[i]);
        }
        labels.push_back(label);
    }
    createRestoreBatches(labels);
    processNextBatchIfAvailable();
}

bool AdapterCapabilityInstance::handleStateUpdate(const AdapterCapability::State& state) {
    auto& current = mAdapterCapability.getState();
    if (state.isDiscovering == current.isDiscovering) {
        mLogger.i("%s:reason=NoStateUpdated,action=DropUpdateEvent", "handleStateUpdate");
        return false;
    }
    current.isDiscovering = state.isDiscovering;
    mLogger.i("%s:event=STATE_UPDATE,state=%s", "handleStateUpdate", current.toString().c_str());
    publishState();
    onPostStateUpdate();
    return true;
}

std::shared_ptr<CapBkupRestore> AdapterCapabilityInstance::createCapBkupRestore(const CapDbRecord& record,
                                                                                const std::string& id) {
    const std::string table = Capability::toTableName(Capability::Name::AdapterCapability);
    if (id.empty()) {
        return std::make_shared<CapBkupRestore>(getProtocol(), table, record);
    }
    return std::make_shared<CapBkupRestore>(getProtocol(), id, table, record);
}

}  // namespace smarthome

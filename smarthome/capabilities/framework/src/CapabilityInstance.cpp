// The capability instance: construction, lifecycle and the message loop.
#include "traitkit/CapabilityInstance.h"

#include <utility>

#include "CapabilityInstanceSupport.h"
#include "traitkit/CapMetricsHelper.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectInstance;
using traitkit::setMember;

constexpr char CONSTRUCTOR[] = "CapabilityInstance";
constexpr char HANDLE_MESSAGE[] = "handleMessage";
constexpr char NAMESPACE_KEY[] = "namespace";
constexpr char IS_A_KEY[] = "isA";
constexpr char REASON_KEY[] = "reason";
constexpr char SEND_FAILURE_METRIC[] = "MetricErrorSendMessageToHandler_";

std::shared_ptr<Looper> usableLooper(std::shared_ptr<Looper> looper, const CapSmartHomeLogger& logger) {
    if (looper) {
        return looper;
    }
    logger.e("%s:event=NullLooper,action=UseOwnLooper", CONSTRUCTOR);
    return std::make_shared<Looper>();
}

}  // namespace

CapabilityInstance::BaseState::~BaseState() = default;

CapabilityInstance::CapabilityInstance(const std::string& tag, const std::string& label,
                                       std::shared_ptr<pallox::outreach::api::ILeaf> leaf, Capability::Name name,
                                       const Schema& schema, Capability::Protocol protocol, Capability::Source source,
                                       std::shared_ptr<ICapabilityAction> action, std::unique_ptr<JsonValue> properties,
                                       std::unique_ptr<CapBkupRestore> backup, std::shared_ptr<Looper> looper,
                                       std::shared_ptr<PairableDevice> device)
        : mLogger(tag, label),
          mSchema(schema),
          mDeviceLabel(label),
          mName(name),
          mProtocol(protocol),
          mLeaf(std::move(leaf)),
          mClassName(Capability::toClassName(name)),
          mSource(source),
          mCapAction(std::move(action)),
          mLooper(usableLooper(std::move(looper), mLogger)),
          mCallbackGate(std::make_shared<CapCallbackGate>(*this)),
          mHandler(mLooper, [this](std::unique_ptr<Message> message) { dispatch(std::move(message)); }),
          mBkupRestore(std::move(backup)),
          mDevice(device) {
    auto& allocator = mProperties.GetAllocator();
    mProperties.SetObject();
    if (properties && properties->IsObject()) {
        mProperties.CopyFrom(*properties, allocator);
    } else if (properties) {
        mLogger.e("%s:event=parserError,reason=valueNotAnObject,action=invalid,key=%s", CONSTRUCTOR, "properties");
    }
    const std::string nameSpace = Capability::toNameSpace(mName);
    setMember(mProperties, NAMESPACE_KEY, jsonString(nameSpace, allocator), allocator);
    JsonValue isA(rapidjson::kArrayType);
    isA.PushBack(jsonString(nameSpace, allocator), allocator);
    isA.PushBack(jsonString(Capability::toString(mSource), allocator), allocator);
    setMember(mProperties, IS_A_KEY, isA, allocator);
    if (!mBkupRestore) {
        mLogger.w("%s:event=NullBackupRestore", CONSTRUCTOR);
    }
    if (!mLeaf) {
        mLogger.w("%s:event=NullLeaf", CONSTRUCTOR);
    }
}

CapabilityInstance::CapabilityInstance(const std::string& tag, const std::string& label,
                                       std::shared_ptr<pallox::outreach::api::ILeaf> leaf, Capability::Name name,
                                       const Schema& schema, std::shared_ptr<ICapabilityAction> action,
                                       std::unique_ptr<JsonValue> properties, std::unique_ptr<CapBkupRestore> backup,
                                       std::shared_ptr<Looper> looper, std::shared_ptr<PairableDevice> device)
        : CapabilityInstance(tag, label, std::move(leaf), name, schema, Capability::PROT_UNKNOWN,
                             Capability::SOURCE_INTERNAL, std::move(action), std::move(properties), std::move(backup),
                             std::move(looper), std::move(device)) {}

CapabilityInstance::CapabilityInstance(const std::string& tag, const std::string& label,
                                       std::shared_ptr<pallox::outreach::api::ILeaf> leaf, Capability::Name name,
                                       const Schema& schema, Capability::Protocol protocol,
                                       std::shared_ptr<ICapabilityAction> action, std::unique_ptr<JsonValue> properties,
                                       std::unique_ptr<CapBkupRestore> backup, std::shared_ptr<Looper> looper,
                                       std::shared_ptr<PairableDevice> device)
        : CapabilityInstance(tag, label, std::move(leaf), name, schema, protocol, Capability::SOURCE_INTERNAL,
                             std::move(action), std::move(properties), std::move(backup), std::move(looper),
                             std::move(device)) {}

CapabilityInstance::CapabilityInstance(const std::string& tag, const std::string& label,
                                       std::shared_ptr<pallox::outreach::api::ILeaf> leaf, Capability::Name name,
                                       const Schema& schema, Capability::Protocol protocol, Capability::Source source,
                                       std::shared_ptr<ICapabilityAction> action, std::unique_ptr<JsonValue> properties,
                                       std::unique_ptr<CapBkupRestore> backup, std::shared_ptr<Looper> looper)
        : CapabilityInstance(tag, label, std::move(leaf), name, schema, protocol, source, std::move(action),
                             std::move(properties), std::move(backup), std::move(looper), nullptr) {}

CapabilityInstance::~CapabilityInstance() {
    shutdown();
}

void CapabilityInstance::shutdown() {
    if (mShutDown) {
        return;
    }
    mShutDown = true;
    mCallbackGate->close();
    CapabilityInstance::handleClose(Capability::CLOSE_REASON_CAPABILITY_DELETED);
    mHandler.quitSafely();
    // The handler runs nothing more: latencies whose recording it dropped
    // are recorded here.
    recordAckLatencies();
}

std::shared_ptr<const void> CapabilityInstance::keepAlive() const {
    return nullptr;
}

void CapabilityInstance::dispatch(std::unique_ptr<Message> message) {
    // Released last: a handling that drops the owner's reference destroys
    // the instance only after it has returned.
    const auto anchor = keepAlive();
    handleMessage(std::move(message));
}

void CapabilityInstance::initialize() {
    if (!sendMessage(mHandler.obtainMessage(kMsgInitialize, std::shared_ptr<void>(mCapAction)))) {
        mLogger.e("%s:event=unableToInitialize", __func__);
    }
    sendMessage(mHandler.obtainMessage(kMsgCleanup));
}

std::string CapabilityInstance::getInstanceId() const {
    return "";
}

void CapabilityInstance::close(const Capability::CloseReason& reason) {
    auto message = mHandler.obtainMessage(kMsgClose, std::make_shared<Capability::CloseReason>(reason));
    if (!mHandler.sendMessage(std::move(message))) {
        mLogger.e("%s:reason=UnableToSendCloseMsg", __func__);
        recordError(SEND_FAILURE_METRIC + std::to_string(kMsgClose));
    }
}

std::shared_ptr<ObjectInstance> CapabilityInstance::getObjectInstance() const {
    std::lock_guard<std::recursive_mutex> lock(mInstanceMutex);
    return mObjectInstance;
}

void CapabilityInstance::setObjectInstance(std::shared_ptr<ObjectInstance> instance) {
    std::lock_guard<std::recursive_mutex> lock(mInstanceMutex);
    mObjectInstance = std::move(instance);
}

void CapabilityInstance::destroy() {
    if (!mBkupRestore) {
        mLogger.w("%s:event=NullBackupRestoreObject", __func__);
        return;
    }
    mBkupRestore->removeRecordFromDb();
}

void CapabilityInstance::setProtocol(const Capability::Protocol& protocol) {
    mProtocol = protocol;
}

void CapabilityInstance::refresh() {
    if (!mHandler.sendEmptyMessage(kMsgRefresh)) {
        mLogger.e("%s:reason=UnableToSendRefreshMsg", __func__);
    }
}

void CapabilityInstance::handleRefresh() {
    if (mCapAction) {
        mCapAction->refresh();
    }
}

bool CapabilityInstance::haveCapPropsChanged() {
    std::lock_guard<std::mutex> lock(mCapPropsChangedMutex);
    return mCapPropsChanged;
}

void CapabilityInstance::setCapPropsChanged(bool changed) {
    std::lock_guard<std::mutex> lock(mCapPropsChangedMutex);
    mCapPropsChanged = changed;
}

bool CapabilityInstance::updateState(const BaseState& /*state*/) {
    return false;
}

int CapabilityInstance::restore() {
    if (!mBkupRestore) {
        mLogger.w("%s:event=NullBackupRestoreObject, action=SkipRestore", __func__);
        return CapBkupRestore::kRestoredNothing;
    }
    return mBkupRestore->restore();
}

void CapabilityInstance::onPostStateUpdate() {
    if (mBackupInProgress == 0) {
        sendMessage(mHandler.obtainMessage(kMsgBackup));
    }
    mBackupInProgress = 0;
}

std::string CapabilityInstance::msgToDebugString(int kind) {
    switch (kind) {
        case kMsgAck:
            return "kMsgAck";
        case kMsgClose:
            return "kMsgClose";
        case kMsgTimeout:
            return "kMsgTimeout";
        case kMsgRefresh:
            return "kMsgRefresh";
        case kMsgBackup:
            return "kMsgBackup";
        case kMsgCleanup:
            return "kMsgCleanup";
        case kMsgInitialize:
            return "kMsgInitialize";
        case kMsgActionInternal:
            return "kMsgActionInternal";
        case kMsgAckOnResponseTimeout:
            return "kMsgAckOnResponseTimeout";
        default:
            return std::to_string(kind);
    }
}

void CapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    const auto& payload = message->payload;
    switch (message->what) {
        case kMsgAck: {
            const auto ack = std::static_pointer_cast<AckMessageCtx>(payload);
            if (ack) {
                handleAck(ack->context, ack->status, ack->source);
            }
            return;
        }
        case kMsgClose: {
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(payload);
            handleClose(reason ? *reason : Capability::CLOSE_REASON_UNSPECIFIED);
            return;
        }
        case kMsgTimeout:
            handleTimeout(std::static_pointer_cast<TimeoutMessageCtx>(payload));
            return;
        case kMsgRefresh:
            handleRefresh();
            return;
        case kMsgBackup:
            handleBackup();
            return;
        case kMsgCleanup:
            handleCleanup();
            return;
        case kMsgInitialize:
            if (!mBkupRestore) {
                mLogger.w("%s:event=NullBackupRestoreObject,action=SkipBackup", HANDLE_MESSAGE);
                return;
            }
            mBkupRestore->backup();
            return;
        case kMsgActionInternal:
            handleActionInternal(std::static_pointer_cast<ActionInternalMessageCtx>(payload));
            return;
        case kMsgAckOnResponseTimeout: {
            const auto token = std::static_pointer_cast<int>(payload);
            if (token) {
                mLogger.d("%s:kMsgAckOnResponseTimeout token %d", HANDLE_MESSAGE, *token);
                removeResolvePendingRequestForToken(*token);
            }
            return;
        }
        default:
            mLogger.e("%s:reason=UnknownMsgType", HANDLE_MESSAGE);
            recordError("MetricErrorUnknownMsg_" + std::to_string(message->what));
            return;
    }
}

void CapabilityInstance::handleBackup() {
    if (!mBkupRestore) {
        mLogger.w("%s:event=NullBackupRestoreObject,action=SkipBackup", HANDLE_MESSAGE);
        return;
    }
    if (mBackupInProgress++ == 0) {
        mBkupRestore->backupState();
    }
    mBackupInProgress = 0;
}

void CapabilityInstance::handleCleanup() {
    {
        std::lock_guard<std::mutex> lock(mPendingActionsMutex);
        for (auto entry = mPendingActions.begin(); entry != mPendingActions.end();) {
            const auto& palloxContext = entry->second->palloxContext;
            entry = palloxContext && palloxContext->hasTimedOut() ? mPendingActions.erase(entry) : std::next(entry);
        }
    }
    if (!sendMessage(mHandler.obtainMessage(kMsgCleanup), std::chrono::milliseconds(CLEANUP_TIMEOUT_MSECS))) {
        mLogger.e("%s:error=UnableToScheduleCleanupTimeoutMessage", HANDLE_MESSAGE);
        recordError("MetricErrorScheduleCleanupTimeout");
    }
}

void CapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    std::lock_guard<std::recursive_mutex> lock(mInstanceMutex);
    if (mObjectInstance) {
        const std::string reasonText = Capability::toString(reason);
        mLogger.i("%s:event=ClosingInstance,reason=%s", __func__, reasonText.c_str());
        JsonDocument cause;
        cause.SetObject();
        cause.AddMember(REASON_KEY, jsonString(reasonText, cause.GetAllocator()), cause.GetAllocator());
        mObjectInstance->close(std::chrono::steady_clock::now(), cause);
        mObjectInstance.reset();
    }
    mHandler.removeMessages(kMsgTimeout);
    std::lock_guard<std::mutex> pendingLock(mPendingActionsMutex);
    mPendingActions.clear();
}

bool CapabilityInstance::sendMessage(std::unique_ptr<Message> message) {
    return sendMessage(std::move(message), nullptr, std::chrono::milliseconds(0));
}

bool CapabilityInstance::sendMessage(std::unique_ptr<Message> message, const std::chrono::milliseconds& delay) {
    return sendMessage(std::move(message), nullptr, delay);
}

bool CapabilityInstance::sendMessage(std::unique_ptr<Message> message, const Router& router) {
    return sendMessage(std::move(message), router, std::chrono::milliseconds(0));
}

bool CapabilityInstance::sendMessage(std::unique_ptr<Message> message, const Router& router,
                                     const std::chrono::milliseconds& delay) {
    const int kind = message ? message->what : -1;
    const auto delayMs = static_cast<int>(delay.count());
    if (delay.count() < 0) {
        mLogger.e("%s:event=UnableToSendMessage,type=%d,delay=%dms, reason=NegativeDelay", __func__, kind, delayMs);
    } else {
        // Deferred before it is queued: the looper may answer the request
        // before this thread would get to defer it.
        if (router) {
            router->defer();
        }
        if (message && mHandler.sendMessageDelayed(std::move(message), delay)) {
            return true;
        }
        mLogger.e("%s:event=UnableToSendMessage,type=%d,delay=%dms", __func__, kind, delayMs);
    }
    recordError(SEND_FAILURE_METRIC + std::to_string(kind));
    if (router) {
        router->reject(pallox::outreach::OutreachError(
            Capability::ErrorResponse::getErrorTypeString(Capability::ErrorResponse::INTERNAL_ERROR), "Internal Error"));
    }
    return false;
}

void CapabilityInstance::recordError(const std::string& name) const {
    CapMetricsHelper::recordCounter(name, mClassName);
}

void CapabilityInstance::recordCounter(const std::string& name) const {
    CapMetricsHelper::recordCounter(name, mClassName);
}

void CapabilityInstance::logIllegalArgument(const std::string& text, const std::string& suffix) const {
    mLogger.e("%s:%s", __func__, text.c_str());
    recordError("MetricErrorIllegalArgument_" + suffix);
}

}  // namespace smarthome

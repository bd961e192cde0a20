#include "traitkit/PrinterControllerCapabilityInstance.h"

#include <utility>

#include "CapabilityInstanceSupport.h"
#include "DeviceCapabilitySupport.h"
#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using traitkit::labelOf;
using traitkit::protocolOf;
using Instance = PrinterControllerCapabilityInstance;
using Printer = PrinterControllerCapability;
using ActionCtx = Instance::PrinterControllerActionMessageCtx;

constexpr char CLASS_NAME[] = "PrinterControllerCapability";
constexpr char INSTANCE_NAME[] = "PrinterControllerCapabilityInstance";
constexpr char EMPTY_OBJECT_TEXT[] = "{}";

// Takes "Print" (once complete) and "ReportState" to the instance's
// looper; refuses everything else.
class RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(Instance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary& data, pallox::outreach::TimePoint time,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        const auto& logger = mInstance->getLogger();
        logger.i("%s:RequestName=%s", __func__, name.c_str());
        logger.i("%s:RequestData=%s", __func__, JSONUtil::getStringForJSON(data.getJSONValue()).c_str());
        logger.i("%s:Time=%llu", __func__, static_cast<unsigned long long>(time.time_since_epoch().count()));
        logger.i("%s:Cause=%s", __func__, JSONUtil::getStringForJSON(cause).c_str());
        const auto request = Instance::parseRequest(name, data, router, logger);
        if (request) {
            mInstance->sendMessage(mInstance->getHandler().obtainMessage(CapabilityInstance::kMsgAction, request),
                                   router);
            return;
        }
        if (name != Printer::Action::kPrint) {
            traitkit::rejectInvalidDirective(*mInstance, name, "reason=ActionNotSupported,request=" + name, router,
                                             __func__);
            return;
        }
        if (router) {
            router->reject(pallox::outreach::OutreachError(
                Capability::ErrorResponse::getErrorTypeString(Capability::ErrorResponse::INVALID_VALUE),
                "reason=ParameterMissing,request=" + name));
        }
    }

private:
    Instance* mInstance;
};

// The text member `key` of `holder`; "" (logged) when the holder is no
// object or the member is missing or no text.
std::string textMember(const JsonValue* holder, const char* key, const CapSmartHomeLogger& logger) {
    if (holder == nullptr || !holder->IsObject()) {
        logger.d("%s:Empty or bad object JSON value given for key: %s", "getJsonStringValue", key);
        return "";
    }
    const auto found = holder->FindMember(key);
    if (found == holder->MemberEnd() || !found->value.IsString()) {
        logger.d("%s:Null or non-string value for key: %s", "getJsonStringValue", key);
        return "";
    }
    return std::string(found->value.GetString(), found->value.GetStringLength());
}

// The object member `key` of the request data, or nullptr (logged as
// `event`).
const JsonValue* objectMember(const JsonValue& data, const char* key, const std::string& name, const char* event,
                              const CapSmartHomeLogger& logger) {
    const auto found = data.IsObject() ? data.FindMember(key) : data.MemberEnd();
    if (!data.IsObject() || found == data.MemberEnd() || !found->value.IsObject()) {
        logger.d("%s:ACTION=%s,event=%s", "onRequest", name.c_str(), event);
        return nullptr;
    }
    return &found->value;
}

}  // namespace

std::shared_ptr<ActionCtx> PrinterControllerCapabilityInstance::parseRequest(const std::string& name,
                                                                             const ObjectDictionary& data,
                                                                             Router router,
                                                                             const CapSmartHomeLogger& logger) {
    auto request = std::make_shared<ActionCtx>();
    request->actionName = name;
    request->responseRouter = std::move(router);
    if (name == Printer::Action::kReportState) {
        return request;
    }
    if (name != Printer::Action::kPrint) {
        return nullptr;
    }
    const JsonValue& arguments = data.getJSONValue();
    if (const JsonValue* file = objectMember(arguments, "file", name, "NoFileObject", logger)) {
        request->file = std::make_shared<Printer::File>(
            textMember(file, "url", logger), textMember(file, "format", logger),
            Printer::File::toCompressionMode(textMember(file, "compressionMode", logger)));
    }
    if (const JsonValue* media = objectMember(arguments, "media", name, "NoMediaObject", logger)) {
        request->media =
            std::make_shared<Printer::Media>(textMember(media, "size", logger), textMember(media, "type", logger));
    }
    if (const JsonValue* options = objectMember(arguments, "printOptions", name, "NoPrintOptions", logger)) {
        request->printOptions = std::make_shared<Printer::PrintOptions>(
            Printer::PrintOptions::toColorMode(textMember(options, "colorMode", logger)),
            Printer::PrintOptions::toLayout(textMember(options, "layout", logger)),
            Printer::PrintOptions::toDuplexMode(textMember(options, "duplexMode", logger)));
    }
    // Media and layout are passed on as they came.
    const auto& file = request->file;
    const auto& options = request->printOptions;
    if (!file || file->getUrl().empty() || file->getFormat().empty() ||
        file->getCompressionMode() == Printer::File::UNKNOWN || !options ||
        options->getColorMode() == Printer::PrintOptions::UNKNOWN_COLOR_MODE ||
        options->getDuplexMode() == Printer::PrintOptions::UNKNOWN_DUPLEX_MODE) {
        return nullptr;
    }
    return request;
}

PrinterControllerCapabilityInstance::PrinterControllerCapabilityInstance(
    Leaf leaf, Device device, Action action, std::unique_ptr<PrinterCapBkupRestore> backup, bool restore,
    std::shared_ptr<Looper> looper, std::unique_ptr<JsonValue> configuration)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf),
                             Capability::Name::PrinterControllerCapability, Printer::getSchema(), protocolOf(device),
                             action, nullptr, std::move(backup), std::move(looper), device),
          mCapability(std::make_shared<PrinterControllerCapability>(
              configuration ? std::make_shared<JsonValue>(std::move(*configuration)) : std::make_shared<JsonValue>())) {
    if (auto* printerBackup = static_cast<PrinterCapBkupRestore*>(getBackupRestore())) {
        printerBackup->setCapability(mCapability);
    }
    if (restore) {
        setRestoreStatus(CapabilityInstance::restore());
    }
    setProperty(traitkit::asValue(mCapability->property.getJsonObject()));
    if (getLeaf()) {
        mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
    }
    setObjectInstance(traitkit::publishObject(*this, mRequestHandler, INSTANCE_NAME));
    initialize();
}

PrinterControllerCapabilityInstance::PrinterControllerCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                         std::shared_ptr<Looper> looper,
                                                                         std::unique_ptr<JsonValue> configuration)
        : PrinterControllerCapabilityInstance(std::move(leaf), device, std::move(action),
                                              std::make_unique<PrinterCapBkupRestore>(protocolOf(device),
                                                                                      labelOf(device)),
                                              false, std::move(looper), std::move(configuration)) {}

PrinterControllerCapabilityInstance::PrinterControllerCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                         std::shared_ptr<Looper> looper)
        : PrinterControllerCapabilityInstance(std::move(leaf), device, std::move(action),
                                              std::make_unique<PrinterCapBkupRestore>(protocolOf(device),
                                                                                      labelOf(device)),
                                              true, std::move(looper), std::make_unique<JsonValue>()) {}

PrinterControllerCapabilityInstance::~PrinterControllerCapabilityInstance() {
    // Before the capability data goes: the object is closed (no request is
    // handled any more) and the looper has let go of this instance.
    shutdown();
}

std::unique_ptr<ObjectDictionary> PrinterControllerCapabilityInstance::getState() const {
    return std::make_unique<ObjectDictionary>();
}

void PrinterControllerCapabilityInstance::handleAction(const std::shared_ptr<ActionCtx>& request) {
    if (!request) {
        return;
    }
    const auto context = createActionContext(request->actionName);
    const auto palloxContext =
        std::make_shared<PalloxActionContext>(context->getToken(), request->actionName, request->responseRouter);
    addToPending(context, palloxContext);
    const auto action = std::dynamic_pointer_cast<IPrinterControllerCapabilityAction>(getCapAction());
    bool accepted = false;
    if (request->actionName == Printer::Action::kPrint) {
        accepted = action && action->print(context, request->file, request->media, request->printOptions);
    } else if (request->actionName == Printer::Action::kReportState) {
        accepted = action && action->reportState(context);
    } else {
        mLogger.w("%s:event=InconsistentState,type=kMsgAction,action=%s", "handleMessage", request->actionName.c_str());
    }
    handleActionStatusDefault(context, palloxContext, accepted);
}

void PrinterControllerCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<ActionCtx>(message->payload));
            return;
        case kMsgClose: {
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
            handleClose(reason ? *reason : Capability::CLOSE_REASON_UNSPECIFIED);
            return;
        }
        case kMsgInitialize: {
            const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
            CapabilityInstance::handleMessage(std::move(message));
            if (const auto printer = std::dynamic_pointer_cast<IPrinterControllerCapabilityAction>(action)) {
                printer->registerPrinterControllerCapabilityCb(this);
            }
            return;
        }
        case kMsgActionSuccess: {
            const auto success = std::static_pointer_cast<PrinterControllerActionSuccessParams>(message->payload);
            // A state without a value: nothing is applied, the request is
            // answered as done.
            if (success) {
                onActionSuccessHelper(success->context, BaseState(false));
            }
            return;
        }
        case kMsgActionFailure: {
            const auto failure = std::static_pointer_cast<PrinterControllerActionFailureParams>(message->payload);
            if (failure) {
                onActionFailureHelper(failure->context, failure->errorType);
            }
            return;
        }
        case kMsgBackupProperty: {
            // Not while a new configuration is being set.
            std::lock_guard<std::mutex> lock(mConfigurationMutex);
            auto* backup = getBackupRestore();
            if (backup == nullptr || !backup->backupProperty()) {
                mLogger.e("%s:reason=UnableToBackupProperty", __func__);
            }
            return;
        }
        default:
            CapabilityInstance::handleMessage(std::move(message));
            return;
    }
}

void PrinterControllerCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext> context, int result) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(kMsgActionSuccess,
                                           std::make_shared<PrinterControllerActionSuccessParams>(
                                               PrinterControllerActionSuccessParams{std::move(context), result})));
}

void PrinterControllerCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context,
                                                          const Capability::ErrorResponse::Value& error) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgActionFailure, std::make_shared<PrinterControllerActionFailureParams>(PrinterControllerActionFailureParams{
                               std::move(context), Capability::ErrorResponse::getErrorTypeString(error)})));
}

void PrinterControllerCapabilityInstance::checkAndUpdateConfiguration(std::unique_ptr<JsonValue> configuration) {
    std::lock_guard<std::mutex> lock(mConfigurationMutex);
    setCapPropsChanged(false);
    if (!configuration) {
        mLogger.e("%s:reason=NullPrinterConfig, action=return", __func__);
        return;
    }
    if (!getLeaf() || !getObjectInstance()) {
        mLogger.e("%s:reason=NullLeaf, action=return", __func__);
        return;
    }
    const std::string text = configuration->IsNull() ? "" : JSONUtil::getStringForJSON(*configuration);
    mLogger.d("%s:printerConfigStr=%s", __func__, text.c_str());
    const bool nothingNew = text.empty() || text == EMPTY_OBJECT_TEXT;
    const auto held = mCapability->property.getCommonProperties()->getConfiguration();
    if (!held || held->IsNull()) {
        if (nothingNew) {
            return;
        }
        mLogger.i("%s:reason=NullCapConfig, action=updateConfiguration", __func__);
    } else {
        const std::string heldText = JSONUtil::getStringForJSON(*held);
        mLogger.d("%s:existingCapConfigStr=%s", __func__, heldText.c_str());
        if (nothingNew || text == heldText) {
            return;
        }
        mLogger.i("%s:event=UpdateConfiguration", __func__);
    }
    setCapPropsChanged(true);
    updateConfiguration(std::move(configuration));
}

void PrinterControllerCapabilityInstance::updateConfiguration(std::unique_ptr<JsonValue> configuration) {
    if (!configuration) {
        return;
    }
    mCapability->property.getCommonProperties()->setConfiguration(std::make_shared<JsonValue>(std::move(*configuration)));
    setProperty(traitkit::asValue(mCapability->property.getJsonObject()));
    const auto leaf = getLeaf();
    auto object = leaf ? leaf->createObjectInstance(getSchema().getSOS(), getProperties(), *getState(),
                                                    std::chrono::steady_clock::now(),
                                                    pallox::outreach::Cause::NO_CAUSE, mRequestHandler)
                       : nullptr;
    if (!object) {
        mLogger.e("%s:reason=ErrorCreatingObjectInstance, action=fail", __func__);
        return;
    }
    swapObjectInstance(std::move(object));
    if (!getHandler().sendEmptyMessage(kMsgBackupProperty)) {
        mLogger.e("%s:reason=UnableToSendMessage", __func__);
    }
}

}  // namespace smarthome

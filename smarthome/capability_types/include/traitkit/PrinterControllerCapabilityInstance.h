/* The live printer capability of a network printer: publishes the
 * printer's configuration in its object's properties (republished when
 * the adapter reads a new one), validates "Print" requests and hands them
 * to the adapter with "ReportState", answers the requester when the
 * adapter reports back. It has no state: its state is an empty
 * dictionary. */
#ifndef TRAITKIT_PRINTER_CONTROLLER_CAPABILITY_INSTANCE_H
#define TRAITKIT_PRINTER_CONTROLLER_CAPABILITY_INSTANCE_H

#include <memory>
#include <mutex>
#include <string>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/PrinterCapBkupRestore.h"
#include "traitkit/PrinterControllerCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

class TRAITKIT_EXPORT PrinterControllerCapabilityInstance : public CapabilityInstance,
                                                            public IPrinterControllerCapabilityCb {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IPrinterControllerCapabilityAction>;
    using Printer = PrinterControllerCapability;

    // Backs up the property block (after a new configuration).
    static constexpr int kMsgBackupProperty = 18;

    struct PrinterControllerActionMessageCtx {
        std::shared_ptr<Printer::File> file;
        std::shared_ptr<Printer::Media> media;
        std::shared_ptr<Printer::PrintOptions> printOptions;
        std::string actionName;
        Router responseRouter;
    };
    struct PrinterControllerActionSuccessParams {
        std::shared_ptr<CapActionContext> context;
        int result;
    };
    struct PrinterControllerActionFailureParams {
        std::shared_ptr<CapActionContext> context;
        std::string errorType;
    };

    PrinterControllerCapabilityInstance(Leaf leaf, Device device, Action action,
                                        std::unique_ptr<PrinterCapBkupRestore> backup, bool restore,
                                        std::shared_ptr<Looper> looper, std::unique_ptr<JsonValue> configuration);
    // Not restored: the configuration given.
    PrinterControllerCapabilityInstance(Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper,
                                        std::unique_ptr<JsonValue> configuration);
    // Restored: the configuration from the database.
    PrinterControllerCapabilityInstance(Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper);
    ~PrinterControllerCapabilityInstance() override;

    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    void handleMessage(std::unique_ptr<Message> message) override;

    // Each hands its report to the looper (any thread).
    void onActionSuccess(std::shared_ptr<CapActionContext> context, int result) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;

    // The printer's attributes as the adapter read them (any thread): a
    // configuration other than the held one (and neither empty nor {}) is
    // republished and marks the properties changed.
    void checkAndUpdateConfiguration(std::unique_ptr<JsonValue> configuration);
    // Republishes the object with this configuration and backs it up.
    void updateConfiguration(std::unique_ptr<JsonValue> configuration);

    std::shared_ptr<PrinterControllerCapability> getCapability() const { return mCapability; }

    // A request from the bus as the action it asks for; empty (with its
    // lines logged) when it is to be refused: a Print missing a parameter,
    // or a name this capability does not take.
    static std::shared_ptr<PrinterControllerActionMessageCtx> parseRequest(
        const std::string& name, const pallox::outreach::ObjectDictionary& data, Router router,
        const CapSmartHomeLogger& logger);

private:
    void handleAction(const std::shared_ptr<PrinterControllerActionMessageCtx>& request);

    std::shared_ptr<pallox::outreach::IRequestHandler> mRequestHandler;
    std::shared_ptr<PrinterControllerCapability> mCapability;
    // Configuration checks come from the adapter's threads, one at a time.
    std::mutex mConfigurationMutex;
};

}  // namespace smarthome

#endif

/* Table-driven request handling of capability objects. On the bus thread
 * the handler checks a request's name and parses its parameters, answering
 * bad requests at once; the parsed parameters travel as kMsgAction to the
 * capability instance's looper, which makes the action context and runs
 * the action handler, which calls the adapter. */
#ifndef TRAITKIT_TEMPLATE_REQUEST_HANDLER_H
#define TRAITKIT_TEMPLATE_REQUEST_HANDLER_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "palloxbus/ObjectDictionary.h"
#include "palloxbus/api/Listeners.h"
#include "traitkit/ActionContext.h"
#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/Capability.h"
#include "traitkit_export.h"

namespace smarthome {

class CapabilityInstance;

// Parses one request's parameters and runs its action.
class TRAITKIT_EXPORT IActionHandler {
public:
    // The parsed parameters, or empty with `error` set.
    virtual std::shared_ptr<void> parse(const pallox::outreach::ObjectDictionary& arguments,
                                        Capability::ErrorResponse::Value& error) = 0;
    // Whether the action was started.
    virtual bool execute(const std::shared_ptr<CapActionContext>& context,
                         const std::shared_ptr<void>& parameters) = 0;
    virtual ~IActionHandler();
};

class TRAITKIT_EXPORT TemplateRequestHandler : public pallox::outreach::IRequestHandler {
public:
    // The payload of the kMsgAction that carries an accepted request.
    struct MessageContext {
        MessageContext(std::string name, std::shared_ptr<pallox::outreach::IResponseRouter> responseRouter,
                       std::shared_ptr<void> parsed)
                : action(std::move(name)), router(std::move(responseRouter)), parameters(std::move(parsed)) {}
        std::string action;
        std::shared_ptr<pallox::outreach::IResponseRouter> router;
        std::shared_ptr<void> parameters;
    };

    // The instance owns the handler; the logger is the instance's.
    TemplateRequestHandler(CapabilityInstance* instance, const CapSmartHomeLogger& logger);
    ~TemplateRequestHandler() override;

    // A second handler under one name is ignored: the first stays.
    void addActionHandler(std::string action, std::shared_ptr<IActionHandler> handler);
    // Runs every request whose name has no handler of its own.
    void setDefaultActionHandler(std::shared_ptr<IActionHandler> handler);

    // Bus thread.
    void onRequest(const std::string& name, const pallox::outreach::ObjectDictionary& arguments,
                   pallox::outreach::TimePoint time, const JsonValue& cause,
                   std::shared_ptr<pallox::outreach::IResponseRouter> router) override;
    // Looper thread: the handler of the context's action, run.
    bool executeAction(const std::shared_ptr<CapActionContext>& context, const std::shared_ptr<void>& parameters);

    // Adds {key: text} to the dictionary (key a literal).
    static void addStringToDictionary(pallox::outreach::ObjectDictionary& dictionary, const char* key,
                                      const std::string& text);

private:
    std::shared_ptr<IActionHandler> find(const std::string& name) const;

    CapabilityInstance* mInstance;
    const CapSmartHomeLogger& mLogger;
    std::unordered_map<std::string, std::shared_ptr<IActionHandler>> mActionHandlers;
    std::shared_ptr<IActionHandler> mDefaultActionHandler;
    // The concrete instance registers its handlers once its object is
    // already published.
    mutable std::mutex mMutex;
};

// The outcome of an action, as capability instances post it to themselves.
template <typename T>
struct TemplateActionSuccessParams {
    std::shared_ptr<CapActionContext> context;
    std::shared_ptr<T> state;
};

struct TemplateActionFailureParams {
    std::shared_ptr<CapActionContext> context;
    Capability::ErrorResponse::Value error;
};

}  // namespace smarthome

#endif

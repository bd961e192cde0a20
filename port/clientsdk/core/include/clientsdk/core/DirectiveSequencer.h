/* Directive delivery. The sequencer hands each directive to the handler
 * registered for its (endpoint, namespace, name), on the sequencer's own
 * thread:
 * - a directive whose policy uses no medium and does not block goes to
 *   `handleDirectiveImmediately` at once;
 * - any other is pre-handled on arrival and handled in arrival order; a
 *   blocking directive holds its mediums (audio, visual) until its result
 *   reports completed or failed (or the result is dropped), and later
 *   directives using one of those mediums wait for it, while directives on
 *   other mediums go on;
 * - a directive nobody handles is answered with an "UNSUPPORTED_OPERATION"
 *   exception carrying the unparsed directive;
 * - a new dialog request id cancels the waiting and running directives of
 *   other dialogs, and directives of an older dialog are dropped;
 * - `disable` cancels everything pending and refuses directives until
 *   `enable`. */
#ifndef CLIENTSDK_CORE_DIRECTIVE_SEQUENCER_H
#define CLIENTSDK_CORE_DIRECTIVE_SEQUENCER_H

#include <memory>
#include <string>

#include "clientsdk/Shutdown.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Directive.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class DirectiveSequencerInterface : public utils::RequiresShutdown {
public:
    explicit DirectiveSequencerInterface(const std::string& name) : RequiresShutdown(name) {}
    // False when a rule of the handler's configuration is taken already,
    // or the handler or its configuration is empty.
    virtual bool addDirectiveHandler(std::shared_ptr<DirectiveHandlerInterface> handler) = 0;
    // Calls the handler's `onDeregistered`; false when it was not registered.
    virtual bool removeDirectiveHandler(std::shared_ptr<DirectiveHandlerInterface> handler) = 0;
    virtual void setDialogRequestId(const std::string& dialogRequestId) = 0;
    virtual std::string getDialogRequestId() = 0;
    // False when refused (empty, disabled or shut down).
    virtual bool onDirective(std::shared_ptr<qvx::QVXDirective> directive) = 0;
    virtual void disable() = 0;
    virtual void enable() = 0;
};

}  // namespace sdkInterfaces

namespace qvx {

class CLIENTSDK_CORE_EXPORT DirectiveSequencer : public sdkInterfaces::DirectiveSequencerInterface {
public:
    // None without an exception sender.
    static std::unique_ptr<sdkInterfaces::DirectiveSequencerInterface> create(
        std::shared_ptr<sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender);
    ~DirectiveSequencer() override;

    bool addDirectiveHandler(std::shared_ptr<sdkInterfaces::DirectiveHandlerInterface> handler) override;
    bool removeDirectiveHandler(std::shared_ptr<sdkInterfaces::DirectiveHandlerInterface> handler) override;
    void setDialogRequestId(const std::string& dialogRequestId) override;
    std::string getDialogRequestId() override;
    bool onDirective(std::shared_ptr<QVXDirective> directive) override;
    void disable() override;
    void enable() override;

    class Core;

private:
    explicit DirectiveSequencer(std::shared_ptr<Core> core);
    void doShutdown() override;
    std::shared_ptr<Core> m_core;
};

/* Receives directive texts from the connection, parses them and passes them
 * to the sequencer; text that is no directive is answered with an
 * "UNEXPECTED_INFORMATION_RECEIVED" exception carrying it. */
class CLIENTSDK_CORE_EXPORT MessageInterpreter : public sdkInterfaces::MessageObserverInterface {
public:
    MessageInterpreter(std::shared_ptr<sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
                       std::shared_ptr<sdkInterfaces::DirectiveSequencerInterface> directiveSequencer,
                       std::shared_ptr<attachment::AttachmentManagerInterface> attachmentManager);
    void receive(const std::string& contextId, const std::string& message) override;

private:
    std::shared_ptr<sdkInterfaces::ExceptionEncounteredSenderInterface> m_exceptionSender;
    std::shared_ptr<sdkInterfaces::DirectiveSequencerInterface> m_directiveSequencer;
    std::shared_ptr<attachment::AttachmentManagerInterface> m_attachmentManager;
};

}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif

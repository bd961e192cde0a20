/* Directive handlers for a process that hosts the voice-client SDK itself:
 * DirectiveHandler claims namespaces and hands every directive to one
 * callback as an OrlinDirective (the whole directive as its payload);
 * EmptyDirectiveHandler claims nothing and accepts everything. The
 * callback runs under the handler's lock on the SDK's directive thread and
 * must not call back into the same handler. */
#ifndef ORLINCOMM_DIRECTIVE_HANDLER_H
#define ORLINCOMM_DIRECTIVE_HANDLER_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "clientsdk/core/Directive.h"
#include "dremlorlinlink_export.h"
#include "orlincomm/OrlinCommTypes.h"

namespace orlincomm {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
namespace qvx = orlinClientSDK::qvxCommon::qvx;

class DREMLORLINLINK_EXPORT DirectiveHandler : public sdk::DirectiveHandlerInterface {
public:
    using Callback = std::function<void(const OrlinDirective&)>;

    struct DirectiveContext {
        std::shared_ptr<qvx::QVXDirective> directive;
        std::unique_ptr<sdk::DirectiveHandlerResultInterface> result;
    };

    // Each configuration claims its endpoint's whole namespace.
    DirectiveHandler(const std::vector<DirectiveConfig>& directiveConfigs, Callback callback);

    void handleDirectiveImmediately(std::shared_ptr<qvx::QVXDirective> directive) override;
    void preHandleDirective(std::shared_ptr<qvx::QVXDirective> directive,
                            std::unique_ptr<sdk::DirectiveHandlerResultInterface> result) override;
    // True for every message id, known or not.
    bool handleDirective(const std::string& messageId) override;
    void cancelDirective(const std::string& messageId) override;
    void onDeregistered() override;
    qvx::DirectiveHandlerConfiguration getConfiguration() const override;

private:
    // With the lock held.
    bool forward(const std::shared_ptr<qvx::QVXDirective>& directive);

    mutable std::mutex mMutex;
    qvx::DirectiveHandlerConfiguration mConfiguration;
    std::unordered_map<std::string, std::shared_ptr<DirectiveContext>> mPending;
    Callback mCallback;
};

class DREMLORLINLINK_EXPORT EmptyDirectiveHandler : public sdk::DirectiveHandlerInterface {
public:
    void handleDirectiveImmediately(std::shared_ptr<qvx::QVXDirective>) override {}
    void preHandleDirective(std::shared_ptr<qvx::QVXDirective>,
                            std::unique_ptr<sdk::DirectiveHandlerResultInterface>) override {}
    bool handleDirective(const std::string&) override { return true; }
    void cancelDirective(const std::string&) override {}
    void onDeregistered() override {}
    qvx::DirectiveHandlerConfiguration getConfiguration() const override { return mConfiguration; }

private:
    qvx::DirectiveHandlerConfiguration mConfiguration;
};

}  // namespace orlincomm

#endif

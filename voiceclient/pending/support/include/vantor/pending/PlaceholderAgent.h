/* What the placeholder agents share: an agent of one interface that takes
 * no directive of its own (any directive routed to it is answered as
 * unsupported) and has nothing to stop at its shutdown, and the check of a
 * factory's inputs that logs the first missing one's reason. */
#ifndef VANTOR_PENDING_PLACEHOLDER_AGENT_H
#define VANTOR_PENDING_PLACEHOLDER_AGENT_H

#include <initializer_list>
#include <memory>
#include <string>

#include "clientsdk/Logger.h"
#include "clientsdk/agents/OtherAgents.h"
#include "vantor/pending/Placeholder.h"

namespace vantor {
namespace pending {

class PlaceholderAgent : public orlinClientSDK::capabilityAgents::MinimalCapabilityAgent {
public:
    PlaceholderAgent(
        const std::string& nameSpace,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> sender)
            : MinimalCapabilityAgent(nameSpace, "1.0", {}, std::move(sender)) {}
};

struct Requirement {
    bool present;
    const char* reason;
};

// True when an input is missing: the first missing one's reason is logged
// as error `event` of `tag`.
inline bool refuses(const char* tag, const char* event, std::initializer_list<Requirement> requirements) {
    using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
    for (const auto& requirement : requirements) {
        if (requirement.present) continue;
        orlinClientSDK::qvxCommon::utils::logger::ocsdkError(LogEntry(tag, event).d("reason", requirement.reason));
        return true;
    }
    return false;
}

// The shared creation of a placeholder: refused when an input is missing
// or the test switched the class to fail; the call is recorded either way.
template <typename T, typename... Args>
std::shared_ptr<T> createPlaceholder(const char* tag, const char* event, std::initializer_list<Requirement> requirements,
                                     Args&&... args) {
    auto& placeholder = control<T>();
    placeholder.record("create");
    if (refuses(tag, event, requirements) || placeholder.createFails()) return nullptr;
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace pending
}  // namespace vantor

#endif

// Request arguments come from other leaves of the bus: any bytes that the
// bus takes as a dictionary are parsed by the template actions of every
// parameter type, named or whole, into a value or a refusal.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "palloxbus/ObjectDictionary.h"
#include "traitkit/TemplateAction.h"

namespace {

using smarthome::CapActionContext;

class Action : public smarthome::ICapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const smarthome::Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return true; }
    bool text(std::shared_ptr<CapActionContext>, std::string) { return true; }
    bool number(std::shared_ptr<CapActionContext>, int) { return true; }
    bool large(std::shared_ptr<CapActionContext>, long long) { return true; }
    bool flag(std::shared_ptr<CapActionContext>, bool) { return true; }
};

template <typename P>
void parse(const pallox::outreach::ObjectDictionary& arguments, bool (Action::*operation)(std::shared_ptr<CapActionContext>, P)) {
    static const smarthome::CapSmartHomeLogger logger("RequestFuzz");
    smarthome::TemplateAction<bool(std::shared_ptr<CapActionContext>, P), Action, P> action(logger, "Fuzz", nullptr,
                                                                                           operation);
    for (const char* name : {"value", ""}) {
        action.setParamName(name);
        auto error = smarthome::Capability::ErrorResponse::NO_ERROR;
        action.parse(arguments, error);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto arguments = pallox::outreach::ObjectDictionary::fromSource(text, nullptr);
    if (!arguments) {
        return 0;
    }
    parse(*arguments, &Action::text);
    parse(*arguments, &Action::number);
    parse(*arguments, &Action::large);
    parse(*arguments, &Action::flag);
    return 0;
}

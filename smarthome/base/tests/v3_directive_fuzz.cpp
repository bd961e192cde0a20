// Directive texts come from the cloud: any bytes must give a whole
// directive or none, and a parsed one must render its answers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hearthbase/V3Directive.h"
#include "hearthbase/V3Event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto directive = smarthome::V3API::Directive::create(text);
    if (directive) {
        auto context = directive->getContext();
        context->toJson();
        auto response = smarthome::V3API::ResponseEvent::create(directive->getPayload(), context);
        if (response) {
            response->toJson();
        }
    }
    // The same bytes as an event payload.
    auto source = std::make_shared<smarthome::V3API::AsyncEventSource>("Orlin", "e", "", "");
    auto event = smarthome::V3API::AsyncEvent::create(text, "ChangeReport", source);
    if (event) {
        event->toJson();
    }
    return 0;
}

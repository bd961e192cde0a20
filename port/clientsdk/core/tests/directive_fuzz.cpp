// Directive texts from the cloud: parsing must refuse anything malformed
// without crashing, and a parsed directive must hold a full header and an
// object payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "clientsdk/core/Directive.h"

using orlinClientSDK::qvxCommon::qvx::QVXDirective;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = QVXDirective::create(text, nullptr, "context");
    if (!parsed.first) {
        if (parsed.second == QVXDirective::ParseStatus::SUCCESS) abort();
        return 0;
    }
    const auto& directive = *parsed.first;
    if (directive.getNamespace().empty() || directive.getName().empty() || directive.getMessageId().empty()) abort();
    if (directive.getUnparsedDirective() != text) abort();
    rapidjson::Document payload;
    payload.Parse(directive.getPayload().c_str());
    if (payload.HasParseError() || !payload.IsObject()) abort();
    return 0;
}

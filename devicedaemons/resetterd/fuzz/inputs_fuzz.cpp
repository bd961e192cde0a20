// Outside input of the daemon that is parsed: to-do item payloads of the
// messaging event manager and locales (a property or the device
// information store).
#include <cstddef>
#include <cstdint>
#include <string>

#include "resetterd/handler.h"
#include "resetterd/ux_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string type;
    if (resetterd::todoItemType(data, static_cast<uint32_t>(size), &type) && type.size() + 6 > size) __builtin_trap();
    const std::string locale(reinterpret_cast<const char *>(data), size);
    for (const std::string &each : resetterd::FactoryResetUxHandler::localesToPlay(locale)) {
        if (each.empty() && !locale.empty()) __builtin_trap();
    }
    return 0;
}

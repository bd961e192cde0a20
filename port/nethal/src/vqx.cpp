// The country service stand-in: each request is answered on a worker
// thread from the device's country setting.
#include "ujo_vqx.h"

#include "cutils/properties.h"

#include <cctype>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr int kOk = 0;
constexpr int kFail = -1;
constexpr int kNotFound = -8;
constexpr int kNull = -9;
constexpr const char *kCountryKey = "persist.nethal.country";

bool validCode(const char *code) {
    return std::strlen(code) == 2 && std::isalpha(static_cast<unsigned char>(code[0])) &&
           std::isalpha(static_cast<unsigned char>(code[1]));
}

}  // namespace

extern "C" int ujoVqxAsync_init(ujoVqxAsync_context_t *context) {
    return context && context->callback ? kOk : kNull;
}

extern "C" int ujoVqxAsync_requestCountry(ujoVqxAsync_context_t *context) {
    if (!context || !context->callback) return kNull;
    char value[PROPERTY_VALUE_MAX];
    property_get(kCountryKey, value, "");
    const std::string code = validCode(value) ? value : "";
    try {
        std::thread([context, code] {
            context->callback(context, code.c_str(), code.empty() ? kNotFound : kOk);
        }).detach();
    } catch (...) {
        return kFail;
    }
    return kOk;
}

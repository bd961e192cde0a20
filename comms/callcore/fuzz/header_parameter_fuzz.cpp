// A received header value read for one of its parameters, as a hang-up's
// Reason header is read for its cause: the first line of the input is the
// parameter's name, the rest the header value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "PjsipCall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t newline = input.find('\n');
    std::string attribute = newline == std::string::npos ? "cause" : input.substr(0, newline);
    std::string value = newline == std::string::npos ? input : input.substr(newline + 1);
    using commsPackage::callCore::PjsipCall;
    std::string found = PjsipCall::parseHeaderValueAttribute(value, attribute);
    PjsipCall::parseHeaderValueAttribute(PjsipCall::getHeaderValue({{"Reason", value}}, "Reason"), "cause");
    // What is found is a piece of the value.
    if (!found.empty() && value.find(found) == std::string::npos) {
        __builtin_trap();
    }
    return 0;
}

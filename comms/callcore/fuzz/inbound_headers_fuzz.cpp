// The headers of a received INVITE collected by name, with the
// voice-processing switches among them: one "name: value" header a line.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../tests/BuiltMessage.h"
#include "PjsipAccount.h"

// Splits the input into name and value pairs, builds a SIP message from them and traps if parsing
// yields more collected headers or switches than there were pairs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::pair<std::string, std::string>> headers;
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        std::string line = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t colon = line.find(':');
        // A line without a colon, or with nothing before it, adds no header.
        if (colon != std::string::npos && colon > 0) {
            // Spaces after the colon are skipped: "A:  b" gives "A" and "b", while "A:" gives an
            // empty value.
            size_t value = line.find_first_not_of(' ', colon + 1);
            headers.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
        }
        // Stepping past the newline guarantees progress; without one, this was the last line.
        start = end == std::string::npos ? input.size() : end + 1;
    }
    callcore_test::BuiltMessage message(headers);
    std::map<std::string, std::string> collected;
    std::vector<commsPackage::callCore::DynamicAcousticParam> params;
    commsPackage::callCore::PjsipAccount::parseInboundCallSIPHeaders(message.msg(), params, collected);
    if (collected.size() > headers.size() || params.size() > headers.size()) {
        __builtin_trap();
    }
    return 0;
}

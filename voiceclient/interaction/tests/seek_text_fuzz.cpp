// A seek position sent as text, checked against the C library's reading of
// the same leading number (which also holds an overflow at the limit).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vantor/interaction/LocalControlManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int64_t position = corvane::vantorApp::LocalControlManager::positionFromText(text.c_str());
    // strtoll skips leading white space, which the position does not.
    if (!text.empty() && std::isspace(static_cast<unsigned char>(text[0]))) return 0;
    if (position != static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10))) __builtin_trap();
    return 0;
}

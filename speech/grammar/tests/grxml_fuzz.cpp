// Grammar documents from outside: whatever the bytes, the parser either
// builds a transducer or throws.
#include <cstdint>
#include <sstream>
#include <string>

#include "srgs/parser_variants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    srgs::RuleMarkerGrxmlParser parser(true, false, srgs::NormalizationType::Standard);
    std::istringstream in(text);
    try {
        parser.setLineNumbers(in);
        parser.grxmlFileToFst(in);
    } catch (const std::exception &) {
    }
    return 0;
}

// Grammar documents from outside: whatever the bytes, the parser either
// builds a transducer or throws. References that need the disk are refused,
// so a fuzzed "file:" reference cannot read devices or wait on pipes.
#include <cstdint>
#include <sstream>
#include <string>

#include "srgs/parser_variants.h"

namespace {

class DiskFreeParser : public srgs::GrxmlParser {
public:
    DiskFreeParser() : GrxmlParser(false, srgs::NormalizationType::Standard, {}, srgs::kParserEpsilon) {}
    std::string tokenTemplate(const std::string &token) const override { return token; }
    std::string tagTemplate(const std::string &tag) const override { return "$tag:" + tag; }
    std::string ruleStartTemplate(const std::string &rule) const override { return "$rule-start:" + rule; }
    std::string ruleEndTemplate(const std::string &rule) const override { return "$rule-end:" + rule; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    DiskFreeParser parser;
    std::istringstream in(text);
    try {
        parser.setLineNumbers(in);
        parser.grxmlFileToFst(in);
    } catch (const std::exception &) {
    }
    return 0;
}

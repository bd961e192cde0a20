// The two concrete grammar parsers: plain word output, and output that
// brackets every semantic rule with markers and prefixes tag texts, so that
// a later stage can rebuild rule structure and tags from a result.
#ifndef SRGS_PARSER_VARIANTS_H
#define SRGS_PARSER_VARIANTS_H

#include <string>

#include "grammarparse_export.h"
#include "srgs/grxml_parser.h"

namespace srgs {

constexpr const char *kParserEpsilon = "<eps>";

class GRAMMARPARSE_EXPORT SimpleGrxmlParser : public GrxmlParser {
public:
    SimpleGrxmlParser(bool tagsEnabled, bool disableExtensions, NormalizationType normalizationType);

    std::string tokenTemplate(const std::string &token) const override { return token; }
    std::string tagTemplate(const std::string &tag) const override { return tagsEnabled_ ? tag : ""; }
    std::string ruleStartTemplate(const std::string &) const override { return ""; }
    std::string ruleEndTemplate(const std::string &) const override { return ""; }
    bool extensionsDisabled() const override { return disableExtensions_; }

private:
    bool tagsEnabled_;
    bool disableExtensions_;
};

class GRAMMARPARSE_EXPORT RuleMarkerGrxmlParser : public GrxmlParser {
public:
    RuleMarkerGrxmlParser(bool tagsEnabled, bool disableExtensions, NormalizationType normalizationType);

    std::string tokenTemplate(const std::string &token) const override { return token; }
    std::string tagTemplate(const std::string &tag) const override { return tagsEnabled_ ? "$tag:" + tag : ""; }
    std::string ruleStartTemplate(const std::string &rule) const override { return "$rule-start:" + rule; }
    std::string ruleEndTemplate(const std::string &rule) const override { return "$rule-end:" + rule; }
    bool extensionsDisabled() const override { return disableExtensions_; }

private:
    bool tagsEnabled_;
    bool disableExtensions_;
};

}  // namespace srgs

#endif

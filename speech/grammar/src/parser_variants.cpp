/*
 * Constructs two GrxmlParser variants that give the base the same fixed arguments and the caller's
 * normalization type, then keep two flags of their own.
 */
#include "srgs/parser_variants.h"

namespace srgs {

// The base is built before the flags are set, so its constructor cannot depend on them.
SimpleGrxmlParser::SimpleGrxmlParser(bool tagsEnabled, bool disableExtensions, NormalizationType normalizationType)
    : GrxmlParser(true, normalizationType, {}, kParserEpsilon),
      tagsEnabled_(tagsEnabled),
      disableExtensions_(disableExtensions) {}

RuleMarkerGrxmlParser::RuleMarkerGrxmlParser(bool tagsEnabled, bool disableExtensions,
                                             NormalizationType normalizationType)
    : GrxmlParser(true, normalizationType, {}, kParserEpsilon),
      tagsEnabled_(tagsEnabled),
      disableExtensions_(disableExtensions) {}

}  // namespace srgs

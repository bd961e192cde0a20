/*
 * Defines the pair of group and schema identifiers a metric carries, and the check of their form:
 * lower-case letters and digits for the group, and for the schema a four-character prefix, a
 * decimal number and an eight-digit lower-case hex part, joined by slashes.
 */
#include "oxad/metrics/TaviraIDs.h"

namespace Oxad {
namespace metrics {
namespace {
// Four prefix characters, a slash, one digit, a slash and eight hash characters make 15, so the
// fixed positions read in isValid exist once the length has passed.
constexpr size_t kMinSchemaLength = 15;
constexpr size_t kSchemaPrefixLength = 4;
constexpr size_t kSchemaHashLength = 8;

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool islxdigit(char c) { return isDecimal(c) || (c >= 'a' && c <= 'f'); }

bool islalnum(char c) { return isDecimal(c) || (c >= 'a' && c <= 'z'); }

TaviraIDs::TaviraIDs(const std::string &group, const std::string &schema)
    : groupId(group), schemaId(schema), includeName(true) {}

bool TaviraIDs::isValid() const {
    for (char c : groupId) {
        if (!islalnum(c)) return false;
    }
    if (schemaId.size() < kMinSchemaLength) return false;
    for (size_t i = 0; i < kSchemaPrefixLength; ++i) {
        if (!islalnum(schemaId[i])) return false;
    }
    if (schemaId[kSchemaPrefixLength] != '/') return false;
    size_t k = kSchemaPrefixLength + 1;
    if (!isDecimal(schemaId[k])) return false;
    while (k < schemaId.size() && isDecimal(schemaId[k])) ++k;
    // k is the first position after the number: with "ab12/34/0123abcd" it is 7, and 7 + 1 + 8 is
    // the length, 16.
    if (schemaId.size() != k + 1 + kSchemaHashLength || schemaId[k] != '/') return false;
    for (size_t i = k + 1; i < schemaId.size(); ++i) {
        if (!islxdigit(schemaId[i])) return false;
    }
    return true;
}

const TaviraIDs kEmptyTaviraMetricId("", "");

}  // namespace metrics

metrics::TaviraIDs TaviraMetricId::make(const std::string &group, const std::string &schema) {
    return metrics::TaviraIDs(group, schema);
}

}  // namespace Oxad

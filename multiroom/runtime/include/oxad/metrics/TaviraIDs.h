// The identifier that names a metric's group and schema in the schema-based
// metrics pipeline.
#ifndef OXAD_METRICS_TAVIRAIDS_H
#define OXAD_METRICS_TAVIRAIDS_H

#include <string>

#include "oxaengine_export.h"

namespace Oxad {
namespace metrics {

// '0'-'9' and 'a'-'f' only: upper-case letters do not count.
OXA_EXPORT bool islxdigit(char c);
// '0'-'9' and 'a'-'z' only.
OXA_EXPORT bool islalnum(char c);

struct OXA_EXPORT TaviraIDs {
    TaviraIDs(const std::string &group, const std::string &schema);

    // A lower-case group and a schema "xxxx/<digits>/<8 lower-case hex>".
    bool isValid() const;

    std::string groupId;
    std::string schemaId;
    bool includeName;
};

// Passed with every metric that has no pipeline identity; never valid.
OXA_EXPORT extern const TaviraIDs kEmptyTaviraMetricId;

}  // namespace metrics

// Builds the identifiers that the engine's metric constants keep.
struct OXA_EXPORT TaviraMetricId {
    static metrics::TaviraIDs make(const std::string &group, const std::string &schema);
};

}  // namespace Oxad

#endif

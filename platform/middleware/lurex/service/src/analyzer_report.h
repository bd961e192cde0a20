// What every analyzer does with its verdict: one record, then the
// analysis's completion and the analyzer's time.
#ifndef LUREX_ANALYZER_REPORT_H
#define LUREX_ANALYZER_REPORT_H

#include <cstring>

#include "lurex_inference.h"

namespace lurex {

inline lurexInference_t inferenceRecord(uint32_t code, uint32_t resource, uint32_t severity) {
    lurexInference_t r;
    std::memset(&r, 0, sizeof(r));
    r.code = code;
    r.resource = resource;
    r.severity = severity;
    return r;
}

inline void reportAndFinish(const char *name, const lurexAnalysisContext_t *context, lurexInference_t *r,
                            uint64_t start) {
    lurexReportInference(name, context, r);
    lurexReportCompletion(name, context);
    reportAnalyzerTime(start, name);
}

}  // namespace lurex

#endif

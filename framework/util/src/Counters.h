// Counting of the library's own failures in a metrics record (program
// "VantorUtil", the module as source).
#ifndef VANTORUTIL_COUNTERS_H
#define VANTORUTIL_COUNTERS_H

namespace corvane {
namespace util {

void countLibraryMetric(const char* source, const char* counter);

}  // namespace util
}  // namespace corvane

#endif

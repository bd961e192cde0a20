/*
 * Publishes counters and timers, building one short-lived SHMetric per call. The shorter counter
 * overloads fill in a count of 1, kProgram or kDefaultSource and end in the overload that takes
 * name, count, program and source. The one with dimensions and the timer build their metric
 * themselves under kProgram.
 */
#include "traitkit/CapMetricsHelper.h"

#include "hearthbase/SHMetric.h"

namespace smarthome {

void CapMetricsHelper::recordCounter(const std::string& name) {
    recordCounter(name, 1, kProgram, kDefaultSource);
}

void CapMetricsHelper::recordCounter(const std::string& name, int count) {
    recordCounter(name, count, kProgram, kDefaultSource);
}

void CapMetricsHelper::recordCounter(const std::string& name, const std::string& source) {
    recordCounter(name, 1, kProgram, source);
}

void CapMetricsHelper::recordCounter(const std::string& name, int count, const std::string& source) {
    recordCounter(name, count, kProgram, source);
}

void CapMetricsHelper::recordCounter(const std::string& name, int count, const std::string& program,
                                     const std::string& source) {
    // The count goes before the name here, while the timer passes its name before the
    // milliseconds; that order tells the two kinds apart.
    const SHMetric record(program, source, count, name);  // published as it goes
}

void CapMetricsHelper::recordCounter(const std::string& name, int count, const std::string& source,
                                     const Dimensions& dimensions) {
    const SHMetric record(kProgram, source, count, name, dimensions);  // published as it goes
}

void CapMetricsHelper::recordTimer(const std::string& name, long milliseconds, const std::string& source) {
    const SHMetric record(kProgram, source, name, milliseconds);  // published as it goes
}

}  // namespace smarthome

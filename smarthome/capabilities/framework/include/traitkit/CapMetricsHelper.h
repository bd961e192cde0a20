/* The capability framework's front for counters and timers: one metric
 * record per call, published at once. */
#ifndef TRAITKIT_CAP_METRICS_HELPER_H
#define TRAITKIT_CAP_METRICS_HELPER_H

#include <string>
#include <unordered_map>

#include "traitkit_export.h"

namespace smarthome {

// Holds no mutable data and has only static functions, so callers need no instance.
class TRAITKIT_EXPORT CapMetricsHelper {
public:
    static constexpr const char* kProgram = "SmartHome";
    static constexpr const char* kDefaultSource = "CapabilityInstance";

    using Dimensions = std::unordered_map<std::string, std::string>;

    static void recordCounter(const std::string& name);
    static void recordCounter(const std::string& name, int count);
    static void recordCounter(const std::string& name, const std::string& source);
    static void recordCounter(const std::string& name, int count, const std::string& source);
    // The third argument is the program here but the source in the three-argument form, so
    // appending a fourth string changes what the third one means.
    static void recordCounter(const std::string& name, int count, const std::string& program,
                              const std::string& source);
    // Only the last argument's type separates this from the overload above; a bare {} fits both
    // and is ambiguous, so write Dimensions{}.
    static void recordCounter(const std::string& name, int count, const std::string& source,
                              const Dimensions& dimensions);
    // Where long has 32 bits, the longest duration is 2147483647 ms, about 24.8 days.
    static void recordTimer(const std::string& name, long milliseconds, const std::string& source);
};

}  // namespace smarthome

#endif

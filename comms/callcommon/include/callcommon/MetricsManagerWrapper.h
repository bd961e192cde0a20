// Call events turned into metrics under the fixed names the device
// publishes.
#ifndef CALLCOMMON_METRICS_MANAGER_WRAPPER_H
#define CALLCOMMON_METRICS_MANAGER_WRAPPER_H

#include <string>
#include <vector>

#include "callcommon/CallQualityMetrics.h"
#include "callcommon_export.h"
#include "statpush/Metric.h"

namespace commsPackage {
namespace callCore {

// Every function is static and the class has no fields, so callers pass the call's identity and
// figures each time. A metric can be made with createMetricForCall, extended by the populate
// functions and handed to recordMetric.
class CALLCOMMON_EXPORT MetricsManagerWrapper {
public:
    using Priority = qzmp::MetricInterface::Priority;

    // Returned by value, so a caller may change its list without affecting others.
    static std::vector<qzmp::MetricInterface::Destination> getDefaultDestinations();
    // Three strings stand side by side, so the compiler will not notice a source and a call id
    // that are swapped.
    static qzmp::MetricPtr createMetricForCall(const std::string &source, const std::string &callId,
                                               const std::string &callProvider, Priority priority);
    static void recordCounter(const std::string &source, const std::string &name, int value, Priority priority);
    // Starts with the call id and provider, where recordCounter starts with a source; the name
    // comes third here, not second.
    static void recordCounterForCall(const std::string &callId, const std::string &callProvider,
                                     const std::string &name, int value, Priority priority);
    static void recordTimer(const std::string &source, const std::string &name, double value, Priority priority);
    // Takes the pointer by value, unlike the populate functions, which work on the caller's metric
    // through a reference.
    static void recordMetric(qzmp::MetricPtr metric);
    // errorCode and detailCode are both plain ints with strings between them; check their
    // positions at each call.
    static void recordCallSummary(const std::string &callId, int errorCode, const std::string &description,
                                  const std::string &callProvider, int detailCode, bool trickleIceEnabled);
    // Takes no call id, since a registration does not belong to a single call.
    static void recordSipRegSummary(int statusCode, const std::string &errorReason, bool newRegisterRequest,
                                    bool ipv6Failover);
    // The up and down counts are totals that the caller has to keep during the call.
    static void recordEndOfCallNetworkMetric(const std::string &callId, const std::string &callProvider,
                                             bool callWasActive, int interfaceUpEvents, int interfaceDownEvents);
    // The first two flags tell a lost connection from one never made: true and false mean ICE
    // connected but was down at the end, false and false that it did not connect.
    static void recordEndOfActiveCallIceMetric(const std::string &callId, const std::string &callProvider,
                                               bool iceEverConnected, bool iceConnectedAtEnd,
                                               bool networkInterfaceEventSeen);
    // Adds "IceConnectionRtp."/"IceConnectionRtcp." counters for the
    // candidate types present in the record.
    static void populateIceConnectionType(qzmp::MetricPtr &metric, const SharedPtr<BaseQualityMetrics> &stats);
    static void recordPeriodicCallStats(const std::string &callId, const CallQualityMetrics &stats);
    static void populateAverageVideoStats(qzmp::MetricPtr &metric, const SharedPtr<VideoQualityMetrics> &stats);
    // Takes the same arguments as recordPeriodicCallStats, so calling the wrong one of the two
    // still compiles.
    static void recordEndOfCallStats(const std::string &callId, const CallQualityMetrics &stats);
};

}  // namespace callCore
}  // namespace commsPackage

#endif

#include "callcommon/MetricsManagerWrapper.h"

#include "statpush/MetricsManager.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace callCore {
namespace {

using qzmp::MetricInterface;

constexpr char kTag[] = "CCS-MetricsManagerWrapper";
const std::string kProgram = "COMMS-CCS";
const std::string kCallSummary = "CallSummary";
const std::string kCallSource = "Call";
const std::string kRegSummary = "SipRegSummary";
const std::string kCallFailure = "CallFailure";
const std::string kCallErrorPrefix = "CallError_";
const std::string kRegFailure = "SipRegistrationFailure";
const std::string kRegFailurePrefix = "SipRegistrationFailure_";
constexpr int kServiceUnavailable = 503;
constexpr int kGone = 410;

// The manager, or null after logging `operation`'s error line.
qzmp::MetricsManagerInterface *manager(const char *operation) {
    qzmp::MetricsManagerInterface *instance = qzmp::MetricsManagerInterface::getInstance();
    if (instance == nullptr) {
        Logger::logError(std::string(operation) + ": MetricsManager does not exist", kTag);
    }
    return instance;
}

qzmp::MetricPtr plainMetric(const std::string &source, MetricInterface::Priority priority) {
    return MetricInterface::createMetric(kProgram, source, MetricsManagerWrapper::getDefaultDestinations(), priority,
                                         "");
}

bool isOneOf(int value, std::initializer_list<int> values) {
    for (int candidate : values) {
        if (value == candidate) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<MetricInterface::Destination> MetricsManagerWrapper::getDefaultDestinations() {
    return {MetricInterface::PLATFORM, MetricInterface::VEINAL};
}

qzmp::MetricPtr MetricsManagerWrapper::createMetricForCall(const std::string &source, const std::string &callId,
                                                           const std::string &callProvider, Priority priority) {
    qzmp::MetricPtr metric = plainMetric(source, priority);
    metric->addMetadata("callId", callId);
    if (!callProvider.empty()) {
        metric->addMetadata("CallProvider", callProvider);
    }
    return metric;
}

void MetricsManagerWrapper::recordCounter(const std::string &source, const std::string &name, int value,
                                          Priority priority) {
    auto *instance = manager("recordCounter");
    if (instance == nullptr) {
        return;
    }
    qzmp::MetricPtr metric = plainMetric(source, priority);
    metric->addCounter(name, value);
    instance->recordMetric(metric);
}

void MetricsManagerWrapper::recordCounterForCall(const std::string &callId, const std::string &callProvider,
                                                 const std::string &name, int value, Priority priority) {
    auto *instance = manager("recordCounterForCall");
    if (instance == nullptr) {
        return;
    }
    qzmp::MetricPtr metric = createMetricForCall(kCallSource, callId, callProvider, priority);
    metric->addCounter(name, value);
    instance->recordMetric(metric);
}

void MetricsManagerWrapper::recordTimer(const std::string &source, const std::string &name, double value,
                                        Priority priority) {
    auto *instance = manager("recordTimer");
    if (instance == nullptr) {
        return;
    }
    qzmp::MetricPtr metric = plainMetric(source, priority);
    metric->addTimer(name, value);
    instance->recordMetric(metric);
}

void MetricsManagerWrapper::recordMetric(qzmp::MetricPtr metric) {
    auto *instance = manager("recordMetric");
    if (instance == nullptr) {
        return;
    }
    instance->recordMetric(metric);
}

void MetricsManagerWrapper::recordCallSummary(const std::string &callId, int errorCode, const std::string &,
                                              const std::string &callProvider, int detailCode,
                                              bool trickleIceEnabled) {
    auto *instance = manager("recordCallSummary");
    if (instance == nullptr) {
        return;
    }
    qzmp::MetricPtr metric = createMetricForCall(kCallSummary, callId, callProvider, MetricInterface::HIGH);
    metric->addMetadata("TrickleIceEnabled", trickleIceEnabled ? "True" : "False");
    std::string error = kCallErrorPrefix + std::to_string(errorCode);
    if (isOneOf(errorCode, {902, 908, 911, 912})) {
        metric->addCounter(kCallFailure, 0);
        metric->addCounter(error, 1);
    } else if (errorCode != 0) {
        metric->addCounter(kCallFailure, isOneOf(detailCode, {402, 446, 461, 462, 463}) ? 0 : 1);
        if (errorCode == 400 || errorCode == 500) {
            metric->addCounter(error + "_cumulative", 1);
            metric->addCounter(kCallErrorPrefix + std::to_string(detailCode), 1);
        } else {
            metric->addCounter(error, 1);
        }
    } else {
        metric->addCounter(kCallFailure, 0);
    }
    instance->recordMetric(metric);
}

void MetricsManagerWrapper::recordSipRegSummary(int statusCode, const std::string &errorReason,
                                                bool newRegisterRequest, bool ipv6Failover) {
    auto *instance = manager("recordSipRegSummary");
    if (instance == nullptr) {
        return;
    }
    qzmp::MetricPtr metric = plainMetric(kRegSummary, MetricInterface::HIGH);
    std::string name = kRegFailurePrefix + std::to_string(statusCode);
    const std::string notNew = "SipRegistrationFailure metric not reported as this is not a new SIP register request";
    if (statusCode == 0) {
        metric->addCounter(kRegFailure, 0);
        if (ipv6Failover) {
            metric->addCounter(kRegFailurePrefix + "ipv6_failover_success", 1);
        }
    } else if (statusCode != kServiceUnavailable) {
        if (!newRegisterRequest) {
            Logger::logInfo(notNew, kTag);
            metric->addCounter(name + "_repetitive", 1);
        } else {
            if (statusCode != kGone) {
                metric->addCounter(kRegFailure, 1);
            }
            metric->addCounter(name, 1);
        }
    } else {
        if (!newRegisterRequest) {
            Logger::logInfo(notNew, kTag);
            metric->addCounter(name + "_cumulative_repetitive", 1);
            if (ipv6Failover) {
                metric->addCounter(name + "_ipv6_cumulative_repetitive", 1);
            }
        } else {
            metric->addCounter(kRegFailure, 1);
            metric->addCounter(name + "_cumulative", 1);
            if (ipv6Failover) {
                metric->addCounter(name + "_ipv6_cumulative", 1);
            }
        }
        if (!errorReason.empty()) {
            name += "_" + errorReason;
        }
        metric->addCounter(name, 1);
        if (ipv6Failover) {
            metric->addCounter(name + "_ipv6", 1);
        }
    }
    instance->recordMetric(metric);
}

void MetricsManagerWrapper::recordEndOfCallNetworkMetric(const std::string &callId, const std::string &callProvider,
                                                         bool callWasActive, int interfaceUpEvents,
                                                         int interfaceDownEvents) {
    auto *instance = manager("recordEndOfCallNetworkMetric");
    if (instance == nullptr) {
        return;
    }
    qzmp::MetricPtr metric = createMetricForCall(kCallSummary, callId, callProvider, MetricInterface::HIGH);
    std::string prefix = callWasActive ? "ActiveCall" : "InactiveCall";
    metric->addCounter(prefix + "NetIfaceUpEvents", interfaceUpEvents);
    metric->addCounter(prefix + "NetIfaceDownEvents", interfaceDownEvents);
    instance->recordMetric(metric);
}

void MetricsManagerWrapper::recordEndOfActiveCallIceMetric(const std::string &callId, const std::string &callProvider,
                                                           bool iceEverConnected, bool iceConnectedAtEnd,
                                                           bool networkInterfaceEventSeen) {
    auto *instance = manager("recordEndOfActiveCallIceMetric");
    if (instance == nullptr) {
        return;
    }
    qzmp::MetricPtr metric = createMetricForCall(kCallSummary, callId, callProvider, MetricInterface::HIGH);
    metric->addCounter("ActiveCallEndWithAtLeastANetInterfaceEvent", networkInterfaceEventSeen ? 1 : 0);
    metric->addCounter("ActiveCallEndWithIceDisconnected", iceConnectedAtEnd ? 0 : 1);
    metric->addCounter("ActiveCallEndWithANetIfaceEventAndIceDisconnected",
                       iceEverConnected && networkInterfaceEventSeen && !iceConnectedAtEnd ? 1 : 0);
    metric->addCounter("HangupWithANetIfaceEventAndNoIceConnectionEver",
                       networkInterfaceEventSeen && !iceEverConnected ? 1 : 0);
    instance->recordMetric(metric);
}

}  // namespace callCore
}  // namespace commsPackage

#include "callcommon/MetricsManagerWrapper.h"
#include "statpush/MetricsManager.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace callCore {
namespace {

using qzmp::MetricInterface;

constexpr char kTag[] = "CCS-MetricsManagerWrapper";
const std::string kSource = "CallQualityStats";

template <typename Record>
struct Field {
    const char *name;
    int32_t Record::*member;
};

using AudioField = Field<BaseQualityMetrics>;
using VideoField = Field<VideoQualityMetrics>;

// The audio counters of the final report, in order; the periodic report
// adds kPeriodicOnly.
const AudioField kAudioCounters[] = {
    {"CallRxTotalPackets", &BaseQualityMetrics::rxTotalPackets},
    {"CallRxTotalBytes", &BaseQualityMetrics::rxTotalBytes},
    {"CallRxPacketLoss", &BaseQualityMetrics::rxPacketLoss},
    {"CallRxAvgJitterUsec", &BaseQualityMetrics::rxAvgJitterUsec},
    {"CallRxAvgLossPeriod", &BaseQualityMetrics::rxAvgLossPeriod},
    {"CallRxJitterBufferMs", &BaseQualityMetrics::rxJitterBufferMs},
    {"CallRxEncodedAudioToFrameDelayMs", &BaseQualityMetrics::rxEncodedAudioToFrameDelayMs},
    {"CallTxTotalPackets", &BaseQualityMetrics::txTotalPackets},
    {"CallTxTotalBytes", &BaseQualityMetrics::txTotalBytes},
    {"CallTxPacketLoss", &BaseQualityMetrics::txPacketLoss},
    {"CallTxAvgJitterUsec", &BaseQualityMetrics::txAvgJitterUsec},
    {"CallTxAvgLossPeriod", &BaseQualityMetrics::txAvgLossPeriod},
    {"CallTxAudioFrameToPacketDelayMs", &BaseQualityMetrics::txAudioFrameToPacketDelayMs},
    {"CallRoundTripDelayUsec", &BaseQualityMetrics::roundTripDelayUsec},
    {"CallAvgJitterBufferDepth", &BaseQualityMetrics::avgJitterBufferDepth},
};
const AudioField kPeriodicOnly[] = {
    {"CallTxAvgEncodeDelayUsec", &BaseQualityMetrics::txAvgEncodeDelayUsec},
    {"CallTxAvgPacketizationDelayUsec", &BaseQualityMetrics::txAvgPacketizationDelayUsec},
    {"CallRxAvgJitterBufferDelayMs", &BaseQualityMetrics::rxJitterBufferMs},
    {"CallRxAvgDepacketizationDelayUsec", &BaseQualityMetrics::rxAvgDepacketizationDelayUsec},
    {"CallRxAvgDecodeDelayUsec", &BaseQualityMetrics::rxAvgDecodeDelayUsec},
};
const VideoField kVideoAverages[] = {
    {"VideoCallRxAvgJitterUsec", &VideoQualityMetrics::rxAvgJitterUsec},
    {"VideoCallRxAvgLossPeriod", &VideoQualityMetrics::rxAvgLossPeriod},
    {"VideoCallRxJitterBufferMs", &VideoQualityMetrics::rxJitterBufferMs},
    {"VideoCallTxAvgJitterUsec", &VideoQualityMetrics::txAvgJitterUsec},
    {"VideoCallTxAvgLossPeriod", &VideoQualityMetrics::txAvgLossPeriod},
    {"VideoCallRoundTripDelayUsec", &VideoQualityMetrics::roundTripDelayUsec},
    {"VideoCallAvgJitterBufferDepth", &VideoQualityMetrics::avgJitterBufferDepth},
    {"VideoCallRxFrameWidth", &VideoQualityMetrics::rxFrameWidth},
    {"VideoCallRxFrameHeight", &VideoQualityMetrics::rxFrameHeight},
    {"VideoCallRxFrameRate", &VideoQualityMetrics::rxFrameRate},
    {"VideoCallRxEncodedVideoToFrameDelayMs", &VideoQualityMetrics::rxEncodedVideoToFrameDelayMs},
    {"VideoCallRxEndToEndVideoLatencyMs", &VideoQualityMetrics::rxEndToEndVideoLatencyMs},
    {"VideoCallRxAvSyncAvgDelayMs", &VideoQualityMetrics::rxAudioVideoSyncAvgDelayMs},
    {"VideoCallRxAvSyncAvgRelativeDelayMs", &VideoQualityMetrics::rxAudioVideoSyncAvgRelativeDelayMs},
    {"VideoCallRxDecodeVideoMs", &VideoQualityMetrics::rxDecodeVideoMs},
    {"VideoCallTxFrameWidth", &VideoQualityMetrics::txFrameWidth},
    {"VideoCallTxFrameHeight", &VideoQualityMetrics::txFrameHeight},
    {"VideoCallTxFrameRate", &VideoQualityMetrics::txFrameRate},
    {"VideoCallTxFrameRateInput", &VideoQualityMetrics::txFrameRateInput},
    {"VideoCallTxVideoFrameToPacketDelayMs", &VideoQualityMetrics::txVideoFrameToPacketDelayMs},
    {"VideoCallTargetEncBitrate", &VideoQualityMetrics::targetEncBitrate},
    {"VideoCallActualEncBitrate", &VideoQualityMetrics::actualEncBitrate},
    {"VideoCallTransmitBitrate", &VideoQualityMetrics::transmitBitrate},
    {"VideoCallRetransmitBitrate", &VideoQualityMetrics::retransmitBitrate},
    {"VideoCallBucketDelay", &VideoQualityMetrics::bucketDelay},
    {"VideoCallAvailableReceiveBandwidth", &VideoQualityMetrics::availableReceiveBandwidth},
    {"VideoCallAvailableSendBandwidth", &VideoQualityMetrics::availableSendBandwidth},
    {"VideoCallRxNacks", &VideoQualityMetrics::rxNackCount},
    {"VideoCallRxFirs", &VideoQualityMetrics::rxFirCount},
    {"VideoCallRxPlis", &VideoQualityMetrics::rxPliCount},
    {"VideoCallTxNacks", &VideoQualityMetrics::txNackCount},
    {"VideoCallTxFirs", &VideoQualityMetrics::txFirCount},
    {"VideoCallTxPlis", &VideoQualityMetrics::txPliCount},
    {"VideoCallAdaptationChanges", &VideoQualityMetrics::adaptationChanges},
};
const VideoField kVideoTotals[] = {
    {"VideoCallRxTotalPackets", &VideoQualityMetrics::rxTotalPackets},
    {"VideoCallRxTotalBytes", &VideoQualityMetrics::rxTotalBytes},
    {"VideoCallRxPacketLoss", &VideoQualityMetrics::rxPacketLoss},
    {"VideoCallTxTotalPackets", &VideoQualityMetrics::txTotalPackets},
    {"VideoCallTxTotalBytes", &VideoQualityMetrics::txTotalBytes},
    {"VideoCallTxPacketLoss", &VideoQualityMetrics::txPacketLoss},
};

template <typename Record, size_t N>
void addCounters(qzmp::MetricPtr &metric, const Record &record, const Field<Record> (&fields)[N]) {
    for (const Field<Record> &field : fields) {
        metric->addCounter(field.name, record.*(field.member));
    }
}

qzmp::MetricPtr statsMetric(const std::string &callId) {
    qzmp::MetricPtr metric = MetricInterface::createMetric(
        "COMMS-CCS", kSource, MetricsManagerWrapper::getDefaultDestinations(), MetricInterface::NORMAL, "");
    metric->addMetadata("callId", callId);
    return metric;
}

// The manager, or null after the operation's error line; also refuses a
// record without audio statistics.
qzmp::MetricsManagerInterface *managerFor(const char *operation, const CallQualityMetrics &stats) {
    qzmp::MetricsManagerInterface *instance = qzmp::MetricsManagerInterface::getInstance();
    if (instance == nullptr) {
        commsPackage::Logger::logError(std::string(operation) + ": MetricsManager does not exist", kTag);
        return nullptr;
    }
    if (!stats.audioMetrics) {
        commsPackage::Logger::logError(std::string(operation) + ": no audio statistics", kTag);
        return nullptr;
    }
    return instance;
}

qzmp::MetricPtr videoMetric(const std::string &callId, const SharedPtr<VideoQualityMetrics> &video) {
    qzmp::MetricPtr metric = statsMetric(callId);
    MetricsManagerWrapper::populateAverageVideoStats(metric, video);
    addCounters(metric, *video, kVideoTotals);
    return metric;
}

}  // namespace

BaseQualityMetrics::~BaseQualityMetrics() = default;

void MetricsManagerWrapper::populateIceConnectionType(qzmp::MetricPtr &metric,
                                                      const SharedPtr<BaseQualityMetrics> &stats) {
    if (!stats->rtpLocalCandidateType.empty() && !stats->rtpRemoteCandidateType.empty()) {
        metric->addCounter("IceConnectionRtp." + stats->rtpLocalCandidateType + "-to-" + stats->rtpRemoteCandidateType,
                           1);
    }
    if (!stats->rtcpLocalCandidateType.empty() && !stats->rtcpRemoteCandidateType.empty()) {
        metric->addCounter(
            "IceConnectionRtcp." + stats->rtcpLocalCandidateType + "-to-" + stats->rtcpRemoteCandidateType, 1);
    }
}

void MetricsManagerWrapper::populateAverageVideoStats(qzmp::MetricPtr &metric,
                                                      const SharedPtr<VideoQualityMetrics> &stats) {
    addCounters(metric, *stats, kVideoAverages);
    metric->addCounter("VideoCallTxCpuLimited", stats->txCpuLimited ? 1 : 0);
    metric->addCounter("VideoCallTxBandwidthLimited", stats->txBandwidthLimited ? 1 : 0);
}

void MetricsManagerWrapper::recordPeriodicCallStats(const std::string &callId, const CallQualityMetrics &stats) {
    auto *instance = managerFor("recordPeriodicCallStats", stats);
    if (instance == nullptr) {
        return;
    }
    qzmp::MetricPtr audio = statsMetric(callId);
    addCounters(audio, *stats.audioMetrics, kAudioCounters);
    addCounters(audio, *stats.audioMetrics, kPeriodicOnly);
    instance->recordMetric(audio);
    if (stats.videoMetrics) {
        instance->recordMetric(videoMetric(callId, stats.videoMetrics));
    }
}

void MetricsManagerWrapper::recordEndOfCallStats(const std::string &callId, const CallQualityMetrics &stats) {
    auto *instance = managerFor("recordEndOfCallStats", stats);
    if (instance == nullptr) {
        return;
    }
    qzmp::MetricPtr audio = statsMetric(callId);
    addCounters(audio, *stats.audioMetrics, kAudioCounters);
    populateIceConnectionType(audio, stats.audioMetrics);
    instance->recordMetric(audio);
    if (stats.videoMetrics) {
        qzmp::MetricPtr video = videoMetric(callId, stats.videoMetrics);
        SharedPtr<BaseQualityMetrics> base(stats.videoMetrics.get());
        populateIceConnectionType(video, base);
        instance->recordMetric(video);
    }
}

}  // namespace callCore
}  // namespace commsPackage

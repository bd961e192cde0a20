// Measurements of a call's audio (and video) streams, as the media layer
// reports them.
#ifndef CALLCOMMON_CALL_QUALITY_METRICS_H
#define CALLCOMMON_CALL_QUALITY_METRICS_H

#include <cstdint>
#include <string>

#include "callcommon_export.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace callCore {

// A plain record that the media layer fills and others read through shared pointers. Counts start
// at 0, so a value that was not reported looks the same as a measured zero.
class CALLCOMMON_EXPORT BaseQualityMetrics : public RefCountedThreadSafe<BaseQualityMetrics> {
public:
    ~BaseQualityMetrics() override;

    int32_t rxTotalPackets = 0;
    int32_t rxTotalBytes = 0;
    int32_t rxPacketLoss = 0;
    // Units differ between fields and are given by the suffix: 1500 here is 1.5 ms, while the Ms
    // fields hold whole milliseconds. Convert before comparing or adding them.
    int32_t rxAvgJitterUsec = 0;
    int32_t rxAvgLossPeriod = 0;
    int32_t rxJitterBufferMs = 0;
    int32_t rxEncodedAudioToFrameDelayMs = 0;
    int32_t txTotalPackets = 0;
    int32_t txTotalBytes = 0;
    int32_t txPacketLoss = 0;
    int32_t txAvgJitterUsec = 0;
    int32_t txAvgLossPeriod = 0;
    int32_t txAudioFrameToPacketDelayMs = 0;
    int32_t roundTripDelayUsec = 0;
    int32_t avgJitterBufferDepth = 0;
    int32_t txAvgEncodeDelayUsec = 0;
    int32_t txAvgPacketizationDelayUsec = 0;
    int32_t rxAvgDepacketizationDelayUsec = 0;
    int32_t rxAvgDecodeDelayUsec = 0;
    // The candidate types are kept separately for RTP and RTCP and for each end. They are empty
    // until set.
    std::string rtpLocalCandidateType;
    std::string rtpRemoteCandidateType;
    std::string rtcpLocalCandidateType;
    std::string rtcpRemoteCandidateType;
};

// Adds the video figures to the shared packet, jitter and delay fields, so one video record
// carries both. The virtual destructor of the base makes release through a base pointer correct.
class CALLCOMMON_EXPORT VideoQualityMetrics : public BaseQualityMetrics {
public:
    int32_t rxFrameWidth = 0;
    int32_t rxFrameHeight = 0;
    int32_t rxFrameRate = 0;
    int32_t rxEncodedVideoToFrameDelayMs = 0;
    int32_t rxEndToEndVideoLatencyMs = 0;
    int32_t rxAudioVideoSyncAvgDelayMs = 0;
    int32_t rxAudioVideoSyncAvgRelativeDelayMs = 0;
    int32_t rxDecodeVideoMs = 0;
    int32_t txFrameWidth = 0;
    int32_t txFrameHeight = 0;
    int32_t txFrameRate = 0;
    int32_t txFrameRateInput = 0;
    int32_t txVideoFrameToPacketDelayMs = 0;
    int32_t targetEncBitrate = 0;
    int32_t actualEncBitrate = 0;
    int32_t transmitBitrate = 0;
    int32_t retransmitBitrate = 0;
    int32_t bucketDelay = 0;
    int32_t availableReceiveBandwidth = 0;
    int32_t availableSendBandwidth = 0;
    // NACK, FIR and PLI are RTCP feedback messages: a NACK asks for lost packets again, while FIR
    // and PLI ask for a fresh picture.
    int32_t rxNackCount = 0;
    int32_t rxFirCount = 0;
    int32_t rxPliCount = 0;
    int32_t txNackCount = 0;
    int32_t txFirCount = 0;
    int32_t txPliCount = 0;
    int32_t adaptationChanges = 0;
    // Two independent flags, so both limits can be reported at once.
    bool txCpuLimited = false;
    bool txBandwidthLimited = false;
};

// Copying this struct copies the pointers, not the figures: both copies refer to the same records,
// and a change made through one is seen through the other.
struct CallQualityMetrics {
    SharedPtr<BaseQualityMetrics> audioMetrics;
    SharedPtr<VideoQualityMetrics> videoMetrics;
};

}  // namespace callCore
}  // namespace commsPackage

#endif

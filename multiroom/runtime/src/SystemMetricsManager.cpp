/*
 * Turns a batch of receiver reports into counter metrics about packet loss, playback failures and
 * quality changes. notifyNewReport is the entry point: it drops other report names and incomplete
 * pipeline data, then has setCommonMetadata fill mCommonMetadata, from which the system metric and
 * the cluster metric each start their own copy, so that step has to come first. For ZELT a further
 * step compares the batch with values remembered from an earlier one. Report fields arrive as
 * strings, and an unreadable number is treated as missing.
 */
#include "oxad/SystemMetricsManager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "oxad/AudioPipelineManager.h"
#include "oxad/CommonUtil.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
using namespace constants;

constexpr double kMsPerHour = 3600000.0;
constexpr double kHighLoss = 0.5;
constexpr double kMediumLoss = 0.1;
constexpr double kLowLoss = 0.03;
constexpr unsigned kStrevoVersion = 1;
const std::string kSource = "SystemMetricsManager";

// Reports come from other speakers: a value that is no plain unsigned
// decimal counts as absent.
bool number(const std::map<std::string, std::string> &metadata, const std::string &key, unsigned long long *out) {
    auto it = metadata.find(key);
    // Checking the first character for a digit keeps out what strtoull itself would take: leading
    // spaces and a sign, where "-1" would wrap to a huge value.
    if (it == metadata.end() || it->second.empty() || it->second[0] < '0' || it->second[0] > '9') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(it->second.c_str(), &end, 10);
    // Text left after the digits fails the whole value, so "120ms" is refused rather than read as
    // 120. On failure out keeps what the caller had put there.
    if (*end != '\0' || errno == ERANGE) return false;
    *out = value;
    return true;
}

bool decimal(const std::map<std::string, std::string> &metadata, const std::string &key, float *out) {
    auto it = metadata.find(key);
    if (it == metadata.end() || it->second.empty()) return false;
    char *end = nullptr;
    const float value = std::strtof(it->second.c_str(), &end);
    // With nothing to convert, end stays at the start of the non-empty text, so this one test
    // catches both "abc" and "1.5x". Unlike number, this accepts a sign or an exponent.
    if (*end != '\0') return false;
    *out = value;
    return true;
}

void record(const std::string &source, const std::string &name, int value,
            const std::map<std::string, std::string> &dimensions, const metrics::TaviraIDs &id) {
    if (OSInterface *osi = Vp::mosi) osi->recordCounterMetric("oxad", source, name, value, dimensions, id);
}
}  // namespace

SystemMetricsManager::SystemMetricsManager() : mDecoderTypes{kOpus, kDolby} {}

// Needs v sorted in ascending order, with k from 1 to 3. The cut falls at index k*n/4, and where
// it lies between two elements their truncated mean is returned. With six values, k=1 gives v[1],
// k=2 the mean of v[2] and v[3], and k=3 gives v[4].
unsigned long long SystemMetricsManager::quartile(const std::vector<unsigned long long> &v, int k) {
    const size_t n = v.size();
    if (n == 0) return 0;
    // A single value has to leave here: for k=1 the index would be 0 and the averaging branch
    // would read v[c - 1] before the start.
    if (n == 1) return v[0];
    const size_t c = (size_t(k) * n) / 4;
    const bool single = k == 2 ? (n % 2 == 1) : ((n & 2) != 0);
    return single ? v[c] : (v[c - 1] + v[c]) / 2;
}

// Population form: the squared distances are divided by the number of values in whole numbers, and
// the root is cut to a whole number too. For 10 and 20 with mean 15 the sum is 50, the variance 25
// and the result 5.
unsigned long long SystemMetricsManager::standardDeviation(const std::vector<unsigned long long> &values,
                                                           unsigned long long mean) {
    if (values.empty()) return 0;
    unsigned long long sum = 0;
    for (unsigned long long x : values) {
        const unsigned long long d = x > mean ? x - mean : mean - x;
        sum += d * d;
    }
    return (unsigned long long)std::sqrt(double(sum / values.size()));
}

std::map<std::string, std::string> SystemMetricsManager::filterMetricMetadata(
    const std::map<std::string, std::string> &metadata, const std::set<std::string> &keys) {
    std::map<std::string, std::string> out;
    for (const auto &entry : metadata) {
        if (keys.count(entry.first)) out.insert(entry);
    }
    return out;
}

// The presence of one of these keys marks a failure, whatever its value. The cluster metric uses
// the set twice: to pick entries out of reports that carry loss figures, and to decide whether a
// near-zero loss is still worth recording.
std::set<std::string> SystemMetricsManager::playbackFailures() {
    return {kPlayAudioUnrecognizedTimeMaster,
            kPlayAudioUnrecognizedTimeMasterGapless,
            kPlayAudioUnrecognizedTimeMasterSeamless,
            kPlayAudioDivergentTime,
            kPlayAudioDivergentTimeGapless,
            kPlayAudioDivergentTimeSeamless,
            kPlayAudioAtZeroTime,
            kLocalSinkIncompleteTransfer,
            kCantAddPlayer,
            kFailWriteOnPlayer,
            kFailedDownloadTrackFromCloud,
            kTranscoderFailure,
            kDemuxedTranscoderFailure,
            kFocusAcquisitionFailure,
            kKillPlayingPipelineOverSingleThreshold,
            kKillPlayingPipelineOverAggregateThreshold};
}

void SystemMetricsManager::notifyNewReport(const std::string &name, ClientId clientId, unsigned numDevicesAtStart,
                                           unsigned totalDevicesJoined, unsigned oxaspVersion, const Reports &reports) {
    if (name != kSystemMetrics) return;
    if (clientId == ClientId::Uninitialized || numDevicesAtStart == 0) {
        OXAD_LOG(kLogWarning, "SystemMetricsManager:notifyNewReport:Pipeline information missing");
        return;
    }
    // For ZELT one report is left out of the comparison, so three reports match two joined
    // devices. The check for an empty list keeps the unsigned subtraction from wrapping.
    const size_t counted = reports.size() - (clientId == ClientId::ZELT && !reports.empty() ? 1 : 0);
    mAllSinkDevicesReported = counted == totalDevicesJoined;
    setCommonMetadata(clientId, numDevicesAtStart, totalDevicesJoined, reports);
    reportSystemMetric(reports, oxaspVersion);
    reportOxaspClusterDownloadFailureMetric(reports);
    if (clientId == ClientId::ZELT) reportAbrMetric(reports);
}

void SystemMetricsManager::setCommonMetadata(ClientId clientId, unsigned numDevicesAtStart,
                                             unsigned totalDevicesJoined, const Reports &reports) {
    mCommonMetadata["numTotalDevices"] = std::to_string(totalDevicesJoined);
    // Unsigned, so the joined total has to include the devices present at the start: five joined
    // with three at the start gives 2.
    mCommonMetadata[kTotalDevicesJoinedAfterStart] = std::to_string(totalDevicesJoined - numDevicesAtStart);
    mCommonMetadata[kNumDevicesReported] = std::to_string(reports.size());
    mCommonMetadata[kDidAllSinkDevicesReport] = mAllSinkDevicesReported ? "1" : "0";
    mCommonMetadata[kClientIdKey] = std::to_string(int(clientId));
    OXAD_LOG(kLogInfo, "SystemMetricsManager:notifyNewReport:numDevicesAtStart=%zu, totalDevicesJoined=%zu",
             size_t(numDevicesAtStart), size_t(totalDevicesJoined));
    std::map<std::string, unsigned> counts;
    std::map<std::string, std::string> channels;
    // Seeding each known type gives it an entry even when no report names it, and lets the loop
    // below ignore decoder types that are not in the list.
    for (const std::string &type : mDecoderTypes) {
        counts[type] = 0;
        channels[type] = "0";
    }
    unsigned long long totalBitrate = 0;
    for (const ReceiverMessage &report : reports) {
        auto decoder = report.metadata.find(kDecoderType);
        if (decoder != report.metadata.end() && counts.count(decoder->second)) {
            ++counts[decoder->second];
            auto numChannels = report.metadata.find(kNumChannels);
            // The text "0" doubles as the mark for not yet set, so the first report with another
            // channel count decides for its decoder type.
            if (numChannels != report.metadata.end() && channels[decoder->second] == "0") {
                channels[decoder->second] = numChannels->second;
            }
        }
        unsigned long long bitrate = 0;
        if (number(report.metadata, kBitrate, &bitrate)) totalBitrate += bitrate;
    }
    mCommonMetadata["totalBitrate"] = std::to_string(totalBitrate);
    for (const std::string &type : mDecoderTypes) {
        mCommonMetadata["num" + type] = std::to_string(counts[type]);
        mCommonMetadata[type + "Channels"] = channels[type];
    }
    if (clientId == ClientId::ZELT) {
        if (std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm)) clusters->getVZHMetadata(mCommonMetadata);
    }
}

void SystemMetricsManager::reportSystemMetric(const Reports &reports, unsigned oxaspVersion) {
    // Stored in the shared map, not in the copy, and before the empty check: the cluster metric
    // copies the map afterwards and so gets the version as well.
    mCommonMetadata[kOxaspVersion] = std::to_string(oxaspVersion);
    std::map<std::string, std::string> d = mCommonMetadata;
    if (reports.empty()) {
        OXAD_LOG(kLogWarning, "SystemMetricsManager:reportSystemMetric:empty messages list");
        return;
    }
    std::vector<unsigned long long> lost;
    unsigned long long lostSum = 0, trackSum = 0;
    for (const ReceiverMessage &report : reports) {
        unsigned long long value = 0;
        if (number(report.metadata, kMillisecondsDroppedPerHour, &value)) {
            lost.push_back(value);
            lostSum += value;
        }
        if (number(report.metadata, kTrackDuration, &value)) trackSum += value;
    }
    // Divides by the number of reports, not by the number with a readable duration; the return
    // above rules out zero. Durations of 200000 and 100000 in two reports give 150000.
    const unsigned long long meanTrack = trackSum / reports.size();
    d[kTrackDuration] = std::to_string(meanTrack);
    // The order of these keys must match the order of the values array below, as the two are
    // paired by index.
    const char *stats[] = {"maxMsPerHourLost",  "minMsPerHourLost",  "medianMsPerHourLost", "q1MsPerHourLost",
                           "q3MsPerHourLost",   "meanMsPerHourLost", "stdMsPerHourLost"};
    if (lost.empty()) {
        OXAD_LOG(kLogInfo,
                 "SystemMetricsManager:reportSystemMetric:Did not hear from sink devices--no packet loss information");
        for (const char *key : stats) d[key] = "0";
    } else {
        std::sort(lost.begin(), lost.end());
        const unsigned long long mean = lostSum / lost.size();
        const unsigned long long values[] = {lost.back(),       lost.front(), quartile(lost, 2), quartile(lost, 1),
                                             quartile(lost, 3), mean,         standardDeviation(lost, mean)};
        for (size_t i = 0; i < 7; ++i) d[stats[i]] = std::to_string(values[i]);
        OXAD_LOG(kLogInfo,
                 "SystemMetricsManager:reportSystemMetric:MsLostPerHour max:%llu min:%llu median:%llu q1:%llu "
                 "q3:%llu mean:%llu std:%llu trackDuration=%llums",
                 values[0], values[1], values[2], values[3], values[4], values[5], values[6], meanTrack);
    }
    const std::string name = kSystemMetrics + (oxaspVersion == kStrevoVersion ? "_STREVO" : "");
    record(kSource, name, 1, d, metrics::kEmptyTaviraMetricId);
    OXAD_LOG(kLogInfo, "SystemMetricsManager:reportSystemMetric:emitting metric=%s; metadata=%s", name.c_str(),
             CommonUtil::toString(d).c_str());
}

void SystemMetricsManager::reportOxaspClusterDownloadFailureMetric(const Reports &reports) {
    std::map<std::string, std::string> d = mCommonMetadata;
    unsigned high = 0, medium = 0, low = 0, nearZero = 0;
    double worst = 0.0;
    unsigned long long maxConsecutive = 0;
    const std::set<std::string> failures = playbackFailures();
    for (const ReceiverMessage &report : reports) {
        unsigned long long ms = 0;
        // A report without a loss figure hands over its entries, except decoder type, message type
        // and channel count. Assignment lets a later report replace the value of an earlier one.
        if (!number(report.metadata, kMillisecondsDroppedPerHour, &ms)) {
            for (const auto &entry : report.metadata) {
                if (entry.first == kDecoderType || entry.first == kMessageType || entry.first == kNumChannels) continue;
                d[entry.first] = entry.second;
            }
            continue;
        }
        for (const auto &entry : report.metadata) {
            // Here insert keeps a value that is already present, so the entry merged first wins.
            if (failures.count(entry.first)) d.insert(entry);
        }
        unsigned long long track = 0;
        if (number(report.metadata, kTrackDuration, &track)) {
            // Milliseconds lost per hour become a fraction of that hour: 900000 gives 0.25, which
            // counts as medium. The track duration has to be readable for a device to be graded,
            // but does not enter the rate.
            const double rate = double(ms) / kMsPerHour;
            if (rate >= kHighLoss) {
                ++high;
            } else if (rate >= kMediumLoss) {
                ++medium;
            } else if (rate >= kLowLoss) {
                ++low;
            } else {
                ++nearZero;
            }
            worst = std::max(worst, rate);
            OXAD_LOG(kLogInfo,
                     "SystemMetricsManager:reportOxaspClusterDownloadFailureMetric:deviceId=%s, packetLossRate =%f",
                     Device::getLoggableId(report.deviceId).c_str(), rate);
        }
        unsigned long long consecutive = 0;
        if (number(report.metadata, kMaxConsecutivePacketLoss, &consecutive)) {
            maxConsecutive = std::max(maxConsecutive, consecutive);
        }
    }
    std::string level;
    if (worst > kHighLoss) {
        level = "high";
    } else if (worst > kMediumLoss) {
        level = "medium";
    } else if (worst > kLowLoss) {
        level = "low";
    } else if (mAllSinkDevicesReported) {
        // With all sinks heard, near-zero loss is recorded only if a failure key is present in d;
        // when some sinks stayed unheard, the other branch records it even without one.
        const bool anyFailure =
            std::any_of(failures.begin(), failures.end(), [&d](const std::string &key) { return d.count(key) != 0; });
        if (!anyFailure) return;
        level = "nearZero";
    } else {
        level = "nearZeroButNotAllReported";
    }
    // Written after the merge so that the computed figures replace entries of the same name copied
    // from a report.
    d[kHighPacketLossCount] = std::to_string(high);
    d[kMediumPacketLossCount] = std::to_string(medium);
    d[kLowPacketLossCount] = std::to_string(low);
    d[kNearZeroPacketLossCount] = std::to_string(nearZero);
    d[kMaxConsecutivePacketLoss] = std::to_string(maxConsecutive);
    d[kClusterFailureLevel] = level;
    std::string engineering = kEngOxaspClusterTrackDownloadFailure;
    std::string business = kOxaspClusterTrackDownloadFailure;
    auto type = d.find("ClusterType");
    if (type != d.end() && type->second == kSingletonCluster) {
        engineering += kMcSuffix;
        business += kMcSuffix;
    }
    // Whole percent, cut rather than rounded: a worst rate of 0.257 gives 25.
    const int value = int(worst * 100);
    const std::map<std::string, std::string> eng = filterMetricMetadata(d, kPerDeviceMetricKeys);
    record(kClusterTrackDownload, engineering, value, eng, metrics::kEmptyTaviraMetricId);
    const std::map<std::string, std::string> b = filterMetricMetadata(d, kClusterMetricKeys);
    if (std::shared_ptr<AudioPipelineManager> pipelines = Vp::get(Vp::mapm)) pipelines->reportPacketLoss(value);
    OXAD_LOG(kLogInfo,
             "SystemMetricsManager:reportOxaspClusterDownloadFailureMetric:Summary EngMetadata=%s, BusinessMetadata =%s",
             CommonUtil::toString(eng).c_str(), CommonUtil::toString(b).c_str());
    record(kClusterTrackDownload, business, value, b, metrics::kClusterTrackDownloadFailureId);
}

void SystemMetricsManager::reportAbrMetric(const Reports &reports) {
    if (reports.empty()) {
        OXAD_LOG(kLogWarning, "SystemMetricsManager:reportAbrMetric:empty messages list");
        return;
    }
    unsigned long long lostSum = 0, lostCount = 0, trackSum = 0;
    // -1 stands for no known quality. decimal leaves the variable untouched on failure, so the
    // last readable value in the list wins.
    float quality = -1.0f;
    for (const ReceiverMessage &report : reports) {
        unsigned long long value = 0;
        if (number(report.metadata, kMillisecondsDroppedPerHour, &value)) {
            lostSum += value;
            ++lostCount;
        }
        if (number(report.metadata, kTrackDuration, &value)) trackSum += value;
        decimal(report.metadata, kAudioQuality, &quality);
    }
    if (lostCount == 0) {
        OXAD_LOG(kLogInfo,
                 "SystemMetricsManager:reportAbrMetric:Did not hear from sink devices--no packet loss information");
        return;
    }
    // Leaving here, as above, keeps the remembered values, so the next usable batch is compared
    // with the last usable one.
    if (trackSum == 0) return;
    const unsigned long long newTrack = trackSum / reports.size();
    const unsigned long long newLost = lostSum / lostCount;
    // Records only a change from a known quality: going from 1 to 2 emits one metric with both
    // sides, and another batch at 2 emits none.
    if (mPreviousQuality != -1.0f && mPreviousQuality != quality) {
        record(kSource, "AbrSystemMetric", 1,
               {{"previousQuality", std::to_string(mPreviousQuality)},
                {"previousMsDroppedPerHour", std::to_string(mPreviousMsDroppedPerHour)},
                {"previousTrackDuration", std::to_string(mPreviousTrackDuration)},
                {"newQuality", std::to_string(quality)},
                {"newMsDroppedPerHour", std::to_string(newLost)},
                {"newTrackDuration", std::to_string(newTrack)}},
               metrics::kEmptyTaviraMetricId);
    }
    mPreviousQuality = quality;
    mPreviousMsDroppedPerHour = newLost;
    mPreviousTrackDuration = newTrack;
}

}  // namespace Oxad

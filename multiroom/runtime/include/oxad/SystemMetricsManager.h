// Turns the receivers' feedback of a multi-room playback into the engine's
// system metrics: packet-loss statistics, the cluster download failure
// level and, for one client, adaptive-bitrate quality changes.
#ifndef OXAD_SYSTEMMETRICSMANAGER_H
#define OXAD_SYSTEMMETRICSMANAGER_H

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "oxad/AudioDistributionManager.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT SystemMetricsManager : public ReceiverFeedbackObserver {
public:
    using Reports = std::list<ReceiverMessage>;

    SystemMetricsManager();
    void notifyNewReport(const std::string &name, ClientId clientId, unsigned numDevicesAtStart,
                         unsigned totalDevicesJoined, unsigned oxaspVersion, const Reports &reports) override;

    void setCommonMetadata(ClientId clientId, unsigned numDevicesAtStart, unsigned totalDevicesJoined,
                           const Reports &reports);
    void reportSystemMetric(const Reports &reports, unsigned oxaspVersion);
    void reportOxaspClusterDownloadFailureMetric(const Reports &reports);
    void reportAbrMetric(const Reports &reports);

    // Population deviation around the integer mean.
    static unsigned long long standardDeviation(const std::vector<unsigned long long> &values,
                                                unsigned long long mean);
    // k = 1, 2, 3 of values sorted ascending.
    static unsigned long long quartile(const std::vector<unsigned long long> &sorted, int k);
    static std::map<std::string, std::string> filterMetricMetadata(const std::map<std::string, std::string> &metadata,
                                                                   const std::set<std::string> &keys);
    static std::set<std::string> playbackFailures();

    const std::map<std::string, std::string> &commonMetadata() const { return mCommonMetadata; }

private:
    std::vector<std::string> mDecoderTypes;
    std::map<std::string, std::string> mCommonMetadata;
    bool mAllSinkDevicesReported = false;
    float mPreviousQuality = -1.0f;
    unsigned long long mPreviousTrackDuration = 0;
    unsigned long long mPreviousMsDroppedPerHour = 0;
};

}  // namespace Oxad

#endif

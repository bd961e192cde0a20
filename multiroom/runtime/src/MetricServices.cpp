#include "oxad/metrics/MetricServices.h"

#include "oxad/Log.h"

namespace Oxad {
namespace metrics {
namespace {
constexpr const char *kClusterInfoJson = "ClusterInfo_json";
}

const std::vector<PredefinedKey> kTaviraPredefinedKeys = {11, 0, 10, 6, 5, 3, 2, 1, 9};
const std::string kMetricReportingSplitbench = "OXAD_METRIC_REPORTING_503261";
const std::shared_ptr<TaviraSplitbenchObserver> sMetricReportingObserver = std::make_shared<TaviraSplitbenchObserver>();

int serviceFromTreatment(const std::string &treatment) {
    if (treatment == SplitbenchManager::kTreatment1) return kLegacyMetricService | kTaviraMetricService;
    if (treatment == SplitbenchManager::kTreatment2) return kTaviraMetricService;
    return kLegacyMetricService;
}

int serviceForSchema(const TaviraIDs &ids) {
    if (!ids.isValid()) return kLegacyMetricService;
    return sMetricReportingObserver->service();
}

std::map<std::string, std::string> alterMetadataForSchema(const TaviraIDs &ids, const std::string &name, int value,
                                                          const std::map<std::string, std::string> &metadata) {
    std::map<std::string, std::string> out = metadata;
    if (ids.includeName) out["name"] = name;
    out["value"] = to_string(value);
    auto json = out.find(kClusterInfoJson);
    // The cluster description itself never goes to the pipeline, only its size.
    if (json != out.end()) json->second = to_string(static_cast<unsigned>(json->second.size()));
    return out;
}

void _registerSplitbench() {
    if (std::shared_ptr<SplitbenchManager> manager = Vp::get(Vp::mwlbm)) {
        manager->registerSplitbench(kMetricReportingSplitbench,
                                    std::shared_ptr<SplitbenchObserver>(sMetricReportingObserver));
    }
}

void TaviraSplitbenchObserver::onNewTreatment(const std::string &treatment) {
    mTreatment = treatment;
    mService = serviceFromTreatment(treatment);
    OXAD_LOG(kLogInfo, "OXAMetrics:onNewTreatment:got treatment '%s', reporting to %d", treatment.c_str(),
             mService.load());
}

}  // namespace metrics
}  // namespace Oxad

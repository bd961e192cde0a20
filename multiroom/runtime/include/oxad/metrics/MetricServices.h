// Which metrics service a metric goes to (the older service, the schema
// pipeline or both, as the reporting experiment decides) and the dimensions
// a metric carries into the pipeline.
#ifndef OXAD_METRICS_METRICSERVICES_H
#define OXAD_METRICS_METRICSERVICES_H

#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "oxad/SplitbenchManager.h"
#include "oxad/metrics/TaviraIDs.h"
#include "oxaengine_export.h"

namespace Oxad {
namespace metrics {

constexpr int kLegacyMetricService = 1;
constexpr int kTaviraMetricService = 2;

// The pipeline's data points that the platform fills in itself.
using PredefinedKey = int;
OXA_EXPORT extern const std::vector<PredefinedKey> kTaviraPredefinedKeys;

OXA_EXPORT extern const std::string kMetricReportingSplitbench;

template <typename T>
std::string to_string(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

OXA_EXPORT int serviceFromTreatment(const std::string &treatment);
// Only valid identifiers may go to the pipeline.
OXA_EXPORT int serviceForSchema(const TaviraIDs &ids);
OXA_EXPORT std::map<std::string, std::string> alterMetadataForSchema(const TaviraIDs &ids, const std::string &name,
                                                                     int value,
                                                                     const std::map<std::string, std::string> &metadata);
// Registers the reporting observer with the experiment manager.
OXA_EXPORT void _registerSplitbench();

class OXA_EXPORT TaviraSplitbenchObserver : public SplitbenchObserver {
public:
    void onNewTreatment(const std::string &treatment) override;
    int service() const { return mService; }

private:
    std::string mTreatment;
    std::atomic<int> mService{kLegacyMetricService};
};

OXA_EXPORT extern const std::shared_ptr<TaviraSplitbenchObserver> sMetricReportingObserver;

}  // namespace metrics
}  // namespace Oxad

#endif

// A fixed-range histogram with saturating counts and optional random jitter
// of its bounds, and the summary statistics the metric calculators select
// by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API HistogramConfig {
  uint32_t size = 100;
  float min = 0.0f;
  float max = 0.0f;
  uint32_t maxCount = 4294967295u;
  bool addJitterToBounds = true;
  bool dropOutOfRange = false;

  // "size", "min" and "max" (required), "maxCount", "addJitterToBounds",
  // "dropOutOfRange".
  static HistogramConfig fromJson(const Json& object);
};

class RAVIX_API Histogram {
 public:
  explicit Histogram(const HistogramConfig& config);
  void add(float value);
  void writeJson(Json& object) const;
  const std::vector<uint32_t>& counts() const { return counts_; }
  const HistogramConfig& config() const { return mConfig; }

 private:
  HistogramConfig mConfig;
  float binsPerUnit_;
  std::vector<uint32_t> counts_;
};

RAVIX_API double meanStatistic(const std::vector<double>& values);
RAVIX_API double geometricMeanStatistic(const std::vector<double>& values);
RAVIX_API double minStatistic(const std::vector<double>& values);
RAVIX_API double productStatistic(const std::vector<double>& values);
RAVIX_API double sumStatistic(const std::vector<double>& values);
RAVIX_API double lastStatistic(const std::vector<double>& values);
RAVIX_API double medianStatistic(const std::vector<uint64_t>& values);
// "MEAN" (also for an empty name), "GEOMETRIC_MEAN", "MIN", "PRODUCT", "SUM", "LAST".
RAVIX_API double summaryStatistic(const std::string& name, const std::vector<double>& values);

}  // namespace ravix

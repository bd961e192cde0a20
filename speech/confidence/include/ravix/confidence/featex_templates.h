// The two extractor shapes most confidence features are made of: a
// statistic over a value of every event of one kind (of one decoder
// sub-unit), and the value of the last event of one kind. The accessor
// reads the value from the event.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ravix/confidence/confidence_featex.h"

namespace ravix {

template <typename Event, double (*accessor)(const Event&)>
class MetaDataEventStatisticsFeatex : public ConfidenceFeatureExtractor {
 public:
  MetaDataEventStatisticsFeatex(std::string name, StatisticFunction statistic, FeatureTransform transform,
                                bool throwIfNoData, int32_t subunitIndex)
      : mName(std::move(name)),
        mStatistic(std::move(statistic)),
        mTransform(transform),
        mThrowIfNoData(throwIfNoData),
        mSubunitIndex(subunitIndex) {}

  std::string name() const override { return mName + "_" + std::to_string(mSubunitIndex); }

  void visit(const Event& e) override {
    if (e.subunitIndex() == mSubunitIndex) mValues.push_back(accessor(e));
  }

  void extractFeatures(std::vector<double>& features) override {
    double value = 0;
    if (mValues.empty()) {
      logNoDataOnce(name(), mWarnedNoData);
      if (mThrowIfNoData) throw std::runtime_error(noDataMessage(name()));
    } else {
      value = mStatistic(mValues);
    }
    features.push_back(applyFeatureTransform(mTransform, value));
  }

 private:
  std::string mName;
  StatisticFunction mStatistic;
  FeatureTransform mTransform;
  std::vector<double> mValues;
  bool mThrowIfNoData = false;
  int32_t mSubunitIndex = 0;
  bool mWarnedNoData = false;
};

template <typename Event, double (*accessor)(const Event&)>
class MetaDataSingleEventFeatex : public ConfidenceFeatureExtractor {
 public:
  MetaDataSingleEventFeatex(std::string name, FeatureTransform transform, bool useSubunitIndex = false,
                            int32_t subunitIndex = 0)
      : mName(std::move(name)), mTransform(transform), mUseSubunitIndex(useSubunitIndex), mSubunitIndex(subunitIndex) {}

  std::string name() const override {
    return mUseSubunitIndex ? mName + "_" + std::to_string(mSubunitIndex) : mName;
  }

  void visit(const Event& e) override {
    if (mUseSubunitIndex && e.subunitIndex() != mSubunitIndex) return;
    mValue = accessor(e);
  }

  void extractFeatures(std::vector<double>& features) override {
    features.push_back(applyFeatureTransform(mTransform, mValue));
  }

 private:
  std::string mName;
  FeatureTransform mTransform;
  bool mUseSubunitIndex;
  int32_t mSubunitIndex;
  double mValue = 0;
};

}  // namespace ravix

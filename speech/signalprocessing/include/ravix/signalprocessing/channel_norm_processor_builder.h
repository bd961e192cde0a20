// The two builders of channel normalisation processors: adaptive CMVN from
// a recogniser's settings, and fixed normalisation with global statistics.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ravix/config/fe_config_records.h"
#include "ravix/signalprocessing/channel_norm_processor.h"
#include "ravix/signalprocessing/feature_norm.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API ChannelNormProcessorBuilder : public FeatureTransformProcessorBuilder {
 public:
  // "assertion \"mContext\" failed" for a null context.
  ChannelNormProcessorBuilder(const ChannelNormSettings& settings, ContextPtr context, std::string name);
  // Its output dimension and feature type are the normaliser's.
  void setFeatureGenerator(boost::shared_ptr<FeatureGeneratorProcessor> generator) { generator_ = std::move(generator); }
  boost::shared_ptr<FeatureTransformProcessor> build() const override;

 private:
  ChannelNormSettings settings_;
  ContextPtr mContext;
  boost::shared_ptr<FeatureGeneratorProcessor> generator_;
  std::string name_;
};

class RAVIX_API GlobalChannelNormProcessorBuilder : public FeatureTransformProcessorBuilder {
 public:
  GlobalChannelNormProcessorBuilder(const GlobalChannelNormSettings& settings, ContextPtr context, std::string name);
  void setFeatureGenerator(boost::shared_ptr<FeatureGeneratorProcessor> generator) { generator_ = std::move(generator); }
  boost::shared_ptr<FeatureTransformProcessor> build() const override;

 private:
  GlobalChannelNormSettings settings_;
  ContextPtr mContext;
  boost::shared_ptr<FeatureGeneratorProcessor> generator_;
  std::string name_;
};

}  // namespace ravix

// MFCC over a whole recognition: the samples of every frame are collected,
// and at the end of the session Kaldi's MFCC computation over all of them
// makes one new frame per MFCC frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kaldi/feat/feature-mfcc.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API BatchMfccSettings {
  int32_t numBins = 23;
  float lowFreq = 20.0f;
  float highFreq = 0.0f;
  kaldi::FrameExtractionOptions frameOptions;
  int32_t numCepstra = 13;
  bool useEnergy = true;
  float energyFloor = 0.0f;
  bool rawEnergy = true;
  float cepstralLifter = 22.0f;
  ContextPtr context;
};

class RAVIX_API BatchMfccProcessor : public FeatureGeneratorProcessor, private kaldi::Mfcc {
 public:
  BatchMfccProcessor(ContextPtr context, const kaldi::MfccOptions& options);
  int32_t getFeatureDimension() const override { return opts_.num_ceps; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;
  void onSessionEnd() override;

 private:
  std::vector<float> samples_;
  int64_t nextFrameIndex_ = 0;
};

class RAVIX_API BatchMfccProcessorBuilder {
 public:
  explicit BatchMfccProcessorBuilder(BatchMfccSettings settings) : settings_(std::move(settings)) {}
  boost::shared_ptr<BatchMfccProcessor> build() const;

 private:
  BatchMfccSettings settings_;
};

}  // namespace ravix

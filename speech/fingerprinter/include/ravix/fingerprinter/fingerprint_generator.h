// Fingerprint bitmasks from band energies: the energies of several frames
// are summed over a sliding window (plain or Povey-weighted), and each
// window gives one bit per pair of adjacent bands, set when the band
// difference grew since the previous window.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/fingerprinter/fingerprint_sink.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"

namespace ravix {

// The fingerprinter's window of the recogniser configuration: kind 0
// uniform, kind 1 Povey (with its exponent).
class RAVIX_API FingerprinterWindowConfig {
 public:
  virtual ~FingerprinterWindowConfig();
  virtual int32_t kind() const = 0;
};

class RAVIX_API UniformWindowConfig : public FingerprinterWindowConfig {
 public:
  int32_t kind() const override { return 0; }
};

class RAVIX_API PoveyWindowConfig : public FingerprinterWindowConfig {
 public:
  explicit PoveyWindowConfig(float exponent) : poveyExponent(exponent) {}
  int32_t kind() const override { return 1; }
  float poveyExponent;
};

using BandVector = boost::shared_ptr<kaldi::Vector<float>>;

class RAVIX_API FingerprintFeatureGenerator {
 public:
  FingerprintFeatureGenerator(uint32_t binCount, int32_t windowSize);
  virtual ~FingerprintFeatureGenerator();
  // The window's features once it is full, else empty; the result is the
  // caller's own.
  virtual BandVector generate(const BandVector& frame) = 0;
  virtual void reset() { mFrameBuffer.clear(); }

 protected:
  void checkDimension(const BandVector& frontendFrameFeatures) const;

  int32_t mBinNum;
  size_t mWindowSize;
  std::deque<BandVector> mFrameBuffer;
};

class RAVIX_API UniformWindowFeatureGenerator : public FingerprintFeatureGenerator {
 public:
  UniformWindowFeatureGenerator(uint32_t binCount, int32_t windowSize);
  BandVector generate(const BandVector& frame) override;
  void reset() override;

 private:
  std::vector<float> sum_;
};

class RAVIX_API PoveyWindowFeatureGenerator : public FingerprintFeatureGenerator {
 public:
  // A one-frame window weighs its frame by 1.
  PoveyWindowFeatureGenerator(uint32_t binCount, int32_t windowSize, float exponent);
  BandVector generate(const BandVector& frame) override;
  const std::vector<float>& weights() const { return weights_; }

 private:
  std::vector<float> weights_;
};

class RAVIX_API FingerprintGeneratorProcessor : public FrontendProcessor {
 public:
  // The window from the context's recogniser configuration (uniform when
  // it names none).
  FingerprintGeneratorProcessor(ContextPtr context, boost::shared_ptr<FingerprintSink> sink, uint32_t numFeatureBins,
                                int32_t frameBufferSize, bool takeLog);

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;
  void onSessionEnd() override;

 private:
  boost::shared_ptr<FingerprintSink> sink_;
  int32_t mFrameBufferSize;
  int32_t mNumFeatureBins;
  std::unique_ptr<FingerprintFeatureGenerator> generator_;
  std::vector<float> currentDiffs_;
  std::vector<float> previousDiffs_;
  bool havePrevious_ = false;
  bool takeLog_;
};

// Front-end frames covered by the summing length: "fingerprinter.
// feature_sum_length_msec value does not result in an even number of
// summed frames: <msec>" when it does not end on a frame end.
RAVIX_API int32_t fingerprintFrameBufferSize(const RavixRecognitionFrameModel& frameModel, uint32_t sumLengthMsec);

}  // namespace ravix

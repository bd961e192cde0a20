// Turns framed audio into features: mel filter-bank energies ("lfbe"
// logarithmic, "fbe" linear) or short-time Fourier transform features
// ("stft", five output kinds), stored in each frame under the storage
// feature type. The arithmetic lives in feature makers that the node
// builder prepares through matching feature-maker builders.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "kaldi/feat/feature-fbank.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "kaldi/matrix/srfft.h"
#include "ravix/node/mel_banks_ravix.h"
#include "ravix/node/node.h"
#include "ravix/node/node_builder.h"
#include "ravix/primitives/feature_type.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix_export.h"

namespace ravix {
namespace node_feature_extractor {

using FramePayload = primitives::FramePayload;
using FeatureTypeT = primitives::FeatureTypeT;

// The configuration names of the STFT output kinds, built once at load.
RAVIX_API const std::unordered_map<std::string, STFTFeatureType>& StftFeatureTypeNames();

// A real transform in place, in Kaldi's packed layout: split radix for
// powers of two, Kaldi's general real FFT otherwise.
class RAVIX_API FFT {
 public:
  using Transform = std::function<void(kaldi::VectorBase<float>*, bool)>;

  explicit FFT(unsigned points);

  const std::shared_ptr<kaldi::SplitRadixRealFft<float>>& SplitRadix() const { return splitRadix_; }
  const Transform& Function() const { return transform_; }

 private:
  std::shared_ptr<kaldi::SplitRadixRealFft<float>> splitRadix_;
  Transform transform_;
};

// Write the values of one DC or Nyquist value, or of one complex bin, at
// an output position.
class RAVIX_API RealToSTFTFeatureType {
 public:
  RealToSTFTFeatureType(STFTFeatureType type, float floor);
  void operator()(float x, float* out) const { function_(x, out); }

 private:
  std::function<void(float, float*)> function_;
};

class RAVIX_API ComplexToSTFTFeatureType {
 public:
  ComplexToSTFTFeatureType(STFTFeatureType type, float floor);
  void operator()(float re, float im, float* out) const { function_(re, im, out); }

 private:
  std::function<void(float, float, float*)> function_;
};

class RAVIX_API FeatureMaker {
 public:
  virtual ~FeatureMaker();
  virtual void ProcessFrame(FramePayload& frame) = 0;
  virtual void SetStorageType(const FeatureTypeT& type) = 0;
};

class RAVIX_API FeatureMakerBuilder {
 public:
  virtual ~FeatureMakerBuilder();
  virtual std::unique_ptr<FeatureMaker> BuildFeatureMaker() const = 0;
  virtual int GetFeatureDimension() const = 0;
};

class RAVIX_API FeatureMakerBuilderFilterBankEnergy : public FeatureMakerBuilder {
 public:
  FeatureMakerBuilderFilterBankEnergy(const kaldi::FbankOptions& options, const FeatureTypeT& storageType,
                                      float vtlnWarp, bool logarithm);
  std::unique_ptr<FeatureMaker> BuildFeatureMaker() const override;
  int GetFeatureDimension() const override;
  const kaldi::FbankOptions& Options() const { return options_; }
  const FeatureTypeT& StorageType() const { return storageType_; }

 private:
  kaldi::FbankOptions options_;
  FeatureTypeT storageType_;
  float vtlnWarp_;
  bool logarithm_;
};

class RAVIX_API FeatureMakerFilterBankEnergy : public FeatureMaker, private kaldi::Fbank {
 public:
  static constexpr float kMelFloor = 1.0f;

  FeatureMakerFilterBankEnergy(const kaldi::FbankOptions& options, const FeatureTypeT& storageType, float vtlnWarp,
                               bool logarithm);
  void ProcessFrame(FramePayload& frame) override;
  void SetStorageType(const FeatureTypeT& type) override { storageType_ = type; }
  const FeatureTypeT& StorageType() const { return storageType_; }

 private:
  const MelBanksRavix& MelBanksFor(float warp);
  // The first n/2 + 1 values of the power spectrum: the frame's own, or its
  // samples transformed in double precision (in float, bands 100 dB below a
  // loud one keep few digits).
  void PowerSpectrum(const FramePayload& frame, int32_t channel, kaldi::Vector<float>& power);

  FeatureTypeT storageType_;
  float vtlnWarp_;
  int32_t binCount_;
  kaldi::Vector<float> melEnergies_;
  kaldi::Vector<float> features_;
  bool logarithm_;
  std::unique_ptr<kaldi::SplitRadixRealFft<double>> splitRadix_;
  kaldi::Vector<double> transform_;
  kaldi::Vector<float> power_;
};

struct RAVIX_API STFTSettings {
  FeatureTypeT storageType;
  uint32_t windowSize = 0;
  STFTFeatureType stftFeatureType = POWER;
  int32_t useDcBin = 0;
  int32_t useNyquistBin = 0;
  bool addImaginaryDc = false;
  bool addImaginaryNyquist = false;
  int featureDimension = 0;
  float logPowerFloor = -1.0f;
  std::shared_ptr<FFT> transform;
};

class RAVIX_API FeatureMakerBuilderStft : public FeatureMakerBuilder {
 public:
  explicit FeatureMakerBuilderStft(STFTSettings settings) : settings_(std::move(settings)) {}
  std::unique_ptr<FeatureMaker> BuildFeatureMaker() const override;
  int GetFeatureDimension() const override { return settings_.featureDimension; }
  const STFTSettings& Settings() const { return settings_; }

 private:
  STFTSettings settings_;
};

class RAVIX_API FeatureMakerStft : public FeatureMaker, private STFTSettings {
 public:
  explicit FeatureMakerStft(const STFTSettings& settings);
  void ProcessFrame(FramePayload& frame) override;
  void SetStorageType(const FeatureTypeT& type) override { storageType = type; }
  const FeatureTypeT& StorageType() const { return storageType; }

 private:
  kaldi::Vector<float> TransformOutput(const FramePayload& frame, int32_t channel) const;

  RealToSTFTFeatureType real_;
  ComplexToSTFTFeatureType complex_;
  int32_t valuesPerBin_;
};

class RAVIX_API NodeFeatureExtractor : public node::StandardNode<FramePayload, FramePayload> {
 public:
  static constexpr const char* kChangeStorageType = "change_storage_type";

  NodeFeatureExtractor(std::shared_ptr<node::NodeMetaData> metadata, std::unique_ptr<FeatureMaker> maker);

  using node::StandardNode<FramePayload, FramePayload>::ProcessStreamData;
  OutPacket::UPtr ProcessStreamData(InPacket::UPtr packet, node::ProcessingMode mode) override;
  void Reset() override {}
  FeatureMaker& Maker() { return *maker_; }

 protected:
  void SetNodeOutboundEventHandler(const node::EventHandler& handler, const std::string& name) override;

 private:
  std::unique_ptr<FeatureMaker> maker_;
  node::TypedEventHandler<std::shared_ptr<FeatureTypeT>> changeStorageType_;
};

class RAVIX_API NodeBuilderFeatureExtractor : public node::NodeBuilder {
 public:
  static constexpr const char* kFeatureDimensions = "feature_dimensions";

  explicit NodeBuilderFeatureExtractor(std::shared_ptr<node::NodeMetaData> metadata);

  const config::ConfigSchema& GetSchema() const override { return schema_; }
  const FeatureMakerBuilder* MakerBuilder() const { return makerBuilder_.get(); }

 protected:
  void ConfigureImpl(const config::ConfigData& config) override;
  std::unique_ptr<node::Node> BuildImpl() override;
  void SetBuilderOutboundEventHandler(const node::EventHandler& handler, const std::string& name) override;

 private:
  config::ConfigSchema schema_;
  node::TypedEventHandler<int> featureDimensions_;
  std::unique_ptr<FeatureMakerBuilder> makerBuilder_;
};

}  // namespace node_feature_extractor
}  // namespace ravix

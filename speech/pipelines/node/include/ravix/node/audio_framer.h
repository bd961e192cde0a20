// The first node of the front end: interleaved 16-bit audio of one or more
// channels becomes one frame payload per frame shift, holding for every
// configured feature type and channel a windowed copy of the frame (Kaldi's
// frame extraction), with the frame's energies, digital-silence flag,
// sample index and largest amplitude.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kaldi/feat/feature-window.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/node/node.h"
#include "ravix/node/node_builder.h"
#include "ravix/primitives/feature_type.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/primitives/reused_payloads.h"
#include "ravix_export.h"

namespace ravix {
namespace node_audio_framer {

using FramePayload = primitives::FramePayload;
using FeatureTypeT = primitives::FeatureTypeT;
using SampleIndexPair = std::array<uint64_t, 2>;
using FrameIndexTriple = std::array<uint64_t, 3>;

enum WindowType : int32_t { kHanning = 0, kHamming = 1, kPovey = 2, kRectangular = 3, kUnknown = 4 };

// ASCII case-insensitive; anything but the four names is kUnknown.
RAVIX_API WindowType ParseWindowType(const std::string& name);
// "hanning", "hamming", "povey", "rectangular" or "Unknown".
RAVIX_API const char* WindowTypeName(WindowType type);
// The feature-type table's entry for a name given in any case.
RAVIX_API FeatureTypeT ParseFeatureTypeName(const std::string& name);

struct PerFeatureTypeSettings {
  WindowType windowType = kHanning;
  FeatureTypeT featureType;
  bool useEnergy = false;
  bool useRawEnergy = false;
  double preemphasisCoefficient = 0.0;
  bool removeDcOffset = false;
  bool roundToPowerOfTwo = false;
};

struct GeneralSettings {
  int32_t channelCount = 0;
  double frameLengthMs = 0.0;
  double frameShiftMs = 0.0;
  double sampleFrequency = 0.0;
  WindowType windowType = kHanning;
  bool alwaysComputeEnergy = false;
  bool useMaxAbsAmplitude = false;
  bool useEnergyFeature = false;
  int32_t minSamplesForFrameSilence = 0;
  std::unordered_map<FeatureTypeT, PerFeatureTypeSettings> perFeatureType;
};

struct FeatureTypeFramingState {
  FeatureTypeFramingState(const PerFeatureTypeSettings& settings, const GeneralSettings& general);

  PerFeatureTypeSettings settings;
  kaldi::FrameExtractionOptions options;
  kaldi::FeatureWindowFunction window;
  // The type's windows of earlier frames, written again once their frames
  // are gone.
  primitives::ReusedPayloads<kaldi::Vector<float>> windows;
};

class RAVIX_API NodeAudioFramerImpl : public node::StandardNode<short, FramePayload> {
 public:
  static constexpr const char* kSampleIndex = "sample_index";
  static constexpr const char* kFrameIndex = "frame_index";

  NodeAudioFramerImpl(std::shared_ptr<node::NodeMetaData> metadata, const GeneralSettings& settings);

  // Fails with Kaldi's "Invalid window type" for an unknown window.
  void AddFeatureType(const PerFeatureTypeSettings& settings);

  using node::StandardNode<short, FramePayload>::ProcessStreamData;
  OutPacket::UPtr ProcessStreamData(InPacket::UPtr samples, node::ProcessingMode mode) override;
  void Reset() override;
  void SetNodeOutboundEventHandler(const node::EventHandler& handler, const std::string& name) override;

  node::TypedEventHandler<SampleIndexPair>& SampleIndexPort() { return sampleIndex_; }
  node::TypedEventHandler<FrameIndexTriple>& FrameIndexPort() { return frameIndex_; }
  int32_t FrameLength() const { return frameLength_; }
  int32_t FrameShift() const { return frameShift_; }
  int32_t WriteIndex() const { return writeIndex_; }
  // Back to the start of the input, keeping frame and sample counts: what
  // the front end does at a session end.
  void RewindWritePosition() { writeIndex_ = 0; }

 private:
  void CheckWriteIndex() const;
  FramePayload MakeFrame();
  bool FrameIsSilent() const;
  void SetAmplitude(FramePayload& frame) const;
  void Shift();
  void OnSampleIndex(node::TypedPacket<SampleIndexPair>::UPtr packet);

  int32_t channelCount_;
  double frameLengthMs_;
  double frameShiftMs_;
  double sampleFrequency_;
  bool alwaysComputeEnergy_;
  int32_t minSamplesForFrameSilence_;
  std::unordered_map<FeatureTypeT, FeatureTypeFramingState> framing_;
  int32_t frameLength_;
  int32_t frameShift_;
  int64_t sampleOffset_ = 0;
  std::vector<kaldi::Vector<float>> buffers_;
  int32_t writeIndex_ = 0;
  uint64_t frameCounter_ = 0;
  bool useEnergyFeature_;
  bool useMaxAbsAmplitude_;
  node::TypedEventHandler<SampleIndexPair> sampleIndex_;
  node::TypedEventHandler<FrameIndexTriple> frameIndex_;
};

// The node the builder returns: forwards to its implementation and shows
// the implementation's "sample_index" and "frame_index" ports as its own.
class RAVIX_API NodeAudioFramer : public node::StandardNode<short, FramePayload> {
 public:
  NodeAudioFramer(std::shared_ptr<node::NodeMetaData> metadata, std::unique_ptr<NodeAudioFramerImpl> impl);

  using node::StandardNode<short, FramePayload>::ProcessStreamData;
  OutPacket::UPtr ProcessStreamData(InPacket::UPtr samples, node::ProcessingMode mode) override;
  void Reset() override;
  NodeAudioFramerImpl& Impl() { return *impl_; }

 protected:
  void SetNodeOutboundEventHandler(const node::EventHandler& handler, const std::string& name) override;

 private:
  std::unique_ptr<NodeAudioFramerImpl> impl_;
};

class RAVIX_API NodeBuilderAudioFramer : public node::NodeBuilder {
 public:
  // `legacy` reads the framing parameters through a speaker-identification
  // model manifest and the files it names.
  explicit NodeBuilderAudioFramer(std::shared_ptr<node::NodeMetaData> metadata, bool legacy = false);

  const config::ConfigSchema& GetSchema() const override;
  const GeneralSettings& Settings() const { return settings_; }

 protected:
  void ConfigureImpl(const config::ConfigData& config) override;
  std::unique_ptr<node::Node> BuildImpl() override;

 private:
  void ReadNodeLayout(const config::ConfigData& config);
  void ReadLegacyLayout(const config::ConfigData& config);

  GeneralSettings settings_;
  bool legacy_;
};

// The two schemas, each built once.
RAVIX_API const config::ConfigSchema& AudioFramerSchema();
RAVIX_API const config::ConfigSchema& BuildLegacyConfigSchemaSID();

}  // namespace node_audio_framer
}  // namespace ravix

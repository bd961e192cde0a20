// What the channel normaliser exchanges through its ports: its statistics as
// a mutable model, the statistics at each released frame, and the report of
// means outside their configured bounds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/primitives/audio_buffer_info.h"
#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

enum class OutOfBoundsFeatureType : int32_t { CMS = 0, LFBE = 1 };

// "CMS" or "LFBE"; any other value fails "Illegal OutOfBoundsFeatureType".
RAVIX_API std::ostream& operator<<(std::ostream& out, OutOfBoundsFeatureType type);

// A meta-data element of the recognition.
struct RAVIX_API FeatureOutOfBoundsEvent : public FrameLevelMetaDataEvent {
  using Data = std::map<std::string, std::vector<float>>;

  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  uint64_t frameIndex = 0;
  uint64_t sampleIndex = 0;
  OutOfBoundsFeatureType kind = OutOfBoundsFeatureType::CMS;
  std::shared_ptr<Data> data;
  std::shared_ptr<const ClientPropertiesMap> clientProperties;
  bool report = false;
};

// The statistics of the beamformed channel when a frame leaves the node.
struct RAVIX_API SaveChannelHistoryEvent {
  uint64_t frameIndex = 0;
  float windowCount = 0.0f;
  double windowNumFrames = 0.0;
  kaldi::Vector<float> windowSums;
  kaldi::Vector<float> windowSumOfSquares;
};

namespace node_channel_norm {

// The normaliser's statistics as a mutable model: sums and sums of squares
// over `count` frames. The member lists point at the object's own members,
// also in a copy.
class RAVIX_API ChannelNormState {
 public:
  ChannelNormState();
  ChannelNormState(kaldi::Vector<float> sums, kaldi::Vector<float> sumsOfSquares, float count);
  ChannelNormState(const ChannelNormState& other);
  ChannelNormState& operator=(const ChannelNormState& other);
  ~ChannelNormState();

  const std::vector<float*>& ScalarMembers() const { return scalars_; }
  const std::vector<kaldi::Vector<float>*>& VectorMembers() const { return vectors_; }

 private:
  void PointAtMembers();

  std::vector<float*> scalars_;
  std::vector<kaldi::Vector<float>*> vectors_;

 public:
  float count = 0.0f;
  kaldi::Vector<float> sums;
  kaldi::Vector<float> sumsOfSquares;
};

}  // namespace node_channel_norm
}  // namespace ravix

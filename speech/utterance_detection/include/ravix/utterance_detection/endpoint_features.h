// What the search decoders report each frame for endpointing: per subunit,
// how long the best hypotheses have paused and how likely they are final,
// with the subunit's 1-best. The collector keeps the current frame's
// reports for the endpoint decisions; the calculators turn them into four
// expected pause values.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cfloat>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ravix/processing/processor.h"
#include "ravix/util/meta_data.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

// In the decoders' field order: present, the best token's trailing
// non-speech frames, whether a final state is reached, the trellis's cost
// offset, the best cost relative to it and that less the log of the
// tokens' weight sum, then the posterior-weighted trailing non-speech
// frames over all tokens, over tokens with a final cost, with the best
// token counted when a phone look-ahead reaches a final state, and over
// tokens whose best path ends with the contextual phrase.
struct RAVIX_API SubunitEndPointFeatures {
  bool valid = false;
  int32_t bestTokNonSpeechCount = 0;
  bool reachedFinal = false;
  float logTotalCostOffset = 0;
  float oneBestCost = 0;
  float totalCost = 0;
  float expectedPauseDuration = 0;
  float expectedFinalPauseDuration = 0;
  float expectedFinalPauseWithBestNSfinal = 0;
  float expectedFinalPauseWithContext = 0;
};

// A subunit's 1-best: the word sequence, the decoder's flag of its best
// token and the 1-best cost.
struct RAVIX_API OneBestInfo {
  std::vector<int32_t> words;
  bool flag = false;
  float cost = 0;
};

struct RAVIX_API EndpointFeaturesEvent : public FrameLevelMetaDataEvent {
  EndpointFeaturesEvent(uint64_t frame, int32_t subunit, boost::shared_ptr<const SubunitEndPointFeatures> report,
                        boost::optional<bool> signal = boost::none,
                        boost::shared_ptr<const OneBestInfo> oneBest = nullptr)
      : frameIndex(frame),
        subunitIndex(subunit),
        features(std::move(report)),
        endpointSignal(signal),
        oneBestInfo(std::move(oneBest)) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t frameIndex;
  int32_t subunitIndex;
  // The decoder's utterance index when the event was made.
  uint64_t utteranceIndex = 0;
  boost::shared_ptr<const SubunitEndPointFeatures> features;
  boost::optional<bool> endpointSignal;
  boost::shared_ptr<const OneBestInfo> oneBestInfo;
};

struct RAVIX_API EndpointFeatures {
  float expectedPauseDuration = 0;
  float expectedFinalPauseDuration = 0;
  float expectedFinalPauseWithBestNSfinal = 0;
  float expectedFinalPauseWithContext = 0;
};

using SubunitReports = std::vector<boost::shared_ptr<const SubunitEndPointFeatures>>;

class RAVIX_API EndPointFeaturesCalculator {
 public:
  virtual ~EndPointFeaturesCalculator();
  // The reports must not be empty.
  virtual SubunitEndPointFeatures selectBest(const SubunitReports& reports) const = 0;
  virtual EndpointFeatures calculate(const SubunitReports& reports) const = 0;
};

// Pauses weighted by each subunit's share of the total cost.
class RAVIX_API UttdetEndPointFeaturesCalculator : public EndPointFeaturesCalculator {
 public:
  UttdetEndPointFeaturesCalculator(bool usePseudoFinal = false, float pseudoFinalThreshold = FLT_MAX)
      : usePseudoFinal_(usePseudoFinal), pseudoFinalThreshold_(pseudoFinalThreshold) {}
  SubunitEndPointFeatures selectBest(const SubunitReports& reports) const override;
  EndpointFeatures calculate(const SubunitReports& reports) const override;

 private:
  bool usePseudoFinal_;
  float pseudoFinalThreshold_;
};

// Unnormalised sums weighted by the cost offset from the best subunit.
class RAVIX_API LegacyUttdetEndPointFeaturesCalculator : public EndPointFeaturesCalculator {
 public:
  SubunitEndPointFeatures selectBest(const SubunitReports& reports) const override;
  EndpointFeatures calculate(const SubunitReports& reports) const override;
};

// From the dynamic configuration's optional pseudo-final pause threshold.
RAVIX_API boost::shared_ptr<EndPointFeaturesCalculator> makeEndPointFeaturesCalculator(
    const boost::optional<float>& pseudoFinalPauseThreshold);

class RAVIX_API EndpointFeaturesCollector : public MetaStreamSink, public MetaDataElementVisitor {
 public:
  EndpointFeaturesCollector(int32_t subunitCount, boost::weak_ptr<ProcessorBase> decoder);

  void add(const boost::shared_ptr<const MetaDataElement>& event) override;
  using MetaDataElementVisitor::visit;
  void visit(const EndpointFeaturesEvent& event) override;
  SubunitReports getEndpointFeatures(uint64_t frameIndex);
  boost::optional<bool> getEndpointSignal(uint64_t frameIndex);
  int32_t getFramesSinceOneBestSeen(uint64_t frameIndex);
  // Waits until the decoder has worked off what it took in; false when
  // the decoder is gone.
  bool clearDecoderBacklog();
  void setDecoder(boost::weak_ptr<ProcessorBase> decoder);

 private:
  struct WordsHash {
    size_t operator()(const std::vector<int32_t>& words) const;
  };
  using OneBestPtr = boost::shared_ptr<const OneBestInfo>;
  struct Chosen {
    OneBestPtr info;
    int32_t counter;
  };
  void completeFrame(uint64_t frame, const std::vector<OneBestPtr>& items);

  int32_t mSubunitCount;
  boost::weak_ptr<ProcessorBase> mProcessor;
  uint64_t mCurrentFrame = 0;
  std::map<int32_t, boost::shared_ptr<const SubunitEndPointFeatures>> mReports;
  boost::optional<bool> mEndpointSignal;
  std::unordered_map<uint64_t, std::vector<OneBestPtr>> mIncomplete;
  std::map<uint64_t, Chosen> mChosen;
  std::unordered_map<std::vector<int32_t>, uint64_t, WordsHash> mLastFrameOfSequence;
  std::mutex mMutex;
};

}  // namespace ravix

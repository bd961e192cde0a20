// The result side's meta-data elements: events over a frame span, of an
// utterance's result, of one confusion-network arc and of one n-best
// hypothesis, and the events the result stages fill. Events never change
// once posted.
#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

// Hands an event made with std::make_shared to the context's meta-data
// stream; the sinks share it with the caller.
RAVIX_API void postMetaDataEvent(RecognitionContext& context, std::shared_ptr<const MetaDataElement> event);
// The same for an event made with boost::make_shared, handed on as it is
// (one allocation less: no second owner).
RAVIX_API void postMetaDataEvent(RecognitionContext& context, const boost::shared_ptr<const MetaDataElement>& event);
// No event: nothing is posted.
inline void postMetaDataEvent(RecognitionContext&, std::nullptr_t) {}

// Low 32 bits of an index, for the events that keep no more.
inline uint64_t low32(uint64_t index) { return index & 0xffffffffULL; }

class RAVIX_API FrameSpanMetaDataEvent
    : public stdutil::PortaTypedCastable<MetaDataElement, FrameSpanMetaDataEvent> {
 public:
  FrameSpanMetaDataEvent(uint64_t start, uint64_t end) : startFrame_(start), endFrame_(end) {}
  ~FrameSpanMetaDataEvent() override;
  uint64_t startFrame() const { return startFrame_; }
  uint64_t endFrame() const { return endFrame_; }
  double frameCountAsDouble() const { return static_cast<double>(endFrame_) - static_cast<double>(startFrame_); }

 private:
  uint64_t startFrame_;
  uint64_t endFrame_;
};

class RAVIX_API UttLevelMetaDataEvent : public FrameSpanMetaDataEvent {
 public:
  UttLevelMetaDataEvent(uint64_t start, uint64_t end, uint64_t utterance, uint64_t result)
      : FrameSpanMetaDataEvent(start, end), utteranceIndex_(utterance), resultIndex_(result) {}
  uint64_t utteranceIndex() const { return utteranceIndex_; }
  uint64_t resultIndex() const { return resultIndex_; }

 private:
  uint64_t utteranceIndex_;
  uint64_t resultIndex_;
};

class RAVIX_API ArcLevelMetaDataEvent : public UttLevelMetaDataEvent {
 public:
  ArcLevelMetaDataEvent(uint64_t start, uint64_t end, uint64_t utterance, uint64_t result, uint64_t arc)
      : UttLevelMetaDataEvent(start, end, utterance, result), arcId_(arc) {}
  uint64_t arcId() const { return arcId_; }

 private:
  uint64_t arcId_;
};

class RAVIX_API NBestHypothesisEvent : public UttLevelMetaDataEvent {
 public:
  NBestHypothesisEvent(uint64_t start, uint64_t end, uint64_t utterance, uint64_t result, int32_t nbest)
      : UttLevelMetaDataEvent(start, end, utterance, result), nbestIndex_(nbest) {}
  int32_t nbestIndex() const { return nbestIndex_; }

 private:
  int32_t nbestIndex_;
};

// One confusion-network token: its word, bin and lattice-arc costs, and
// the events of every token of the bin before it.
class RAVIX_API ConfusionNetworkArcEvent : public ArcLevelMetaDataEvent {
 public:
  using Ptr = std::shared_ptr<ConfusionNetworkArcEvent>;
  ConfusionNetworkArcEvent(uint64_t start, uint64_t end, uint64_t utterance, uint64_t result, uint64_t arc,
                           int32_t tokenId, std::string text, double arcPosterior, std::vector<Ptr> preceding,
                           uint64_t arcsCount, float cost1, float cost2, int32_t subwordCount,
                           int32_t isTransducerDecoder);
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  int32_t tokenId() const { return tokenId_; }
  double tokenIdAsDouble() const { return tokenId_; }
  const std::string& tokenText() const { return text_; }
  double arcPosterior() const { return arcPosterior_; }
  const std::vector<Ptr>& precedingArcs() const { return preceding_; }
  double arcsCountAsDouble() const { return static_cast<double>(arcsCount_); }
  double cost1AsDouble() const { return cost1_; }
  double cost2AsDouble() const { return cost2_; }
  double subwordCountAsDouble() const { return subwordCount_; }
  int32_t isTransducerDecoder() const { return isTransducerDecoder_; }

 private:
  int32_t tokenId_;
  std::string text_;
  double arcPosterior_;
  std::vector<Ptr> preceding_;
  uint64_t arcsCount_;
  float cost1_;  // graph cost of the token's lattice arc
  float cost2_;  // acoustic cost
  int32_t subwordCount_;
  int32_t isTransducerDecoder_;
};

// One generated hypothesis; only the low 32 bits of the indices are kept.
class RAVIX_API NbestHypothesisGenerationEvent : public NBestHypothesisEvent {
 public:
  NbestHypothesisGenerationEvent(uint64_t start, uint64_t end, uint64_t utterance, uint64_t result, int32_t nbest,
                                 double posterior, std::vector<uint64_t> arcIds)
      : NBestHypothesisEvent(start, end, low32(utterance), low32(result), nbest),
        posterior_(posterior),
        arcIds_(std::move(arcIds)) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  double hypothesisPosterior() const { return posterior_; }
  const std::vector<uint64_t>& arcIds() const { return arcIds_; }

 private:
  double posterior_;
  std::vector<uint64_t> arcIds_;
};

// One result's per-frame energies and search statistics, with its best
// hypothesis; only the low 32 bits of the indices are kept.
class RAVIX_API UttConfidenceMetaDataEvent : public UttLevelMetaDataEvent {
 public:
  using Statistic = boost::function<double(const std::vector<double>&)>;
  UttConfidenceMetaDataEvent(uint64_t start, uint64_t end, uint64_t utterance, uint64_t result,
                             std::vector<double> energies, std::vector<double> nodesAdded,
                             std::vector<double> nodesPruned, std::vector<double> nodesConsidered,
                             std::vector<double> linksAdded, std::vector<double> arcsConsidered,
                             std::vector<double> bestArcIds, uint64_t nbestMaxDepth, double posterior);
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  double calcEnergyStatistics(const Statistic& f) const { return f(energies_); }
  double calcNodesAddedStatistics(const Statistic& f) const { return f(nodesAdded_); }
  double calcNodesPrunedStatistics(const Statistic& f) const { return f(nodesPruned_); }
  double calcNodesConsideredStatistics(const Statistic& f) const { return f(nodesConsidered_); }
  double calcLinksAddedStatistics(const Statistic& f) const { return f(linksAdded_); }
  double calcArcsConsideredStatistics(const Statistic& f) const { return f(arcsConsidered_); }
  double nbestMaxDepthAsDouble() const { return static_cast<double>(nbestMaxDepth_); }
  double wordCountAsDouble() const { return static_cast<double>(bestArcIds_.size()); }
  double posterior() const { return posterior_; }
  const std::vector<double>& bestArcIds() const { return bestArcIds_; }

 private:
  std::vector<double> energies_;
  std::vector<double> nodesAdded_;
  std::vector<double> nodesPruned_;
  std::vector<double> nodesConsidered_;
  std::vector<double> linksAdded_;
  std::vector<double> arcsConsidered_;
  std::vector<double> bestArcIds_;
  uint64_t nbestMaxDepth_;
  double posterior_;
};

class RAVIX_API TokenLatticeScoreEvent : public ArcLevelMetaDataEvent {
 public:
  TokenLatticeScoreEvent(uint64_t start, uint64_t end, uint64_t utterance, uint64_t result, uint64_t arc,
                         double graphScore, double acousticScore)
      : ArcLevelMetaDataEvent(start, end, utterance, result, arc), graph_(graphScore), acoustic_(acousticScore) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  double graphScore() const { return graph_; }
  double acousticScore() const { return acoustic_; }

 private:
  double graph_;
  double acoustic_;
};

class RAVIX_API NbestHypothesisLatticeScoreEvent : public NBestHypothesisEvent {
 public:
  NbestHypothesisLatticeScoreEvent(uint64_t start, uint64_t end, uint64_t utterance, uint64_t result,
                                   int32_t nbest, double graphScore, double acousticScore)
      : NBestHypothesisEvent(start, end, utterance, result, nbest), graph_(graphScore), acoustic_(acousticScore) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  double graphScore() const { return graph_; }
  double acousticScore() const { return acoustic_; }

 private:
  double graph_;
  double acoustic_;
};

class RAVIX_API HypothesisConfidenceEvent : public NBestHypothesisEvent {
 public:
  HypothesisConfidenceEvent(uint64_t start, uint64_t end, uint64_t utterance, uint64_t result, int32_t nbest,
                            double confidence, double stable, double second, double directedness)
      : NBestHypothesisEvent(start, end, utterance, result, nbest),
        confidence_(confidence),
        stable_(stable),
        second_(second),
        directedness_(directedness) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  double confidence() const { return confidence_; }
  double confidenceStable() const { return stable_; }
  double confidenceV2() const { return second_; }
  double directedness() const { return directedness_; }

 private:
  double confidence_;
  double stable_;
  double second_;
  double directedness_;
};

class RAVIX_API TokenConfidenceEvent : public ArcLevelMetaDataEvent {
 public:
  TokenConfidenceEvent(uint64_t start, uint64_t end, uint64_t utterance, uint64_t result, uint64_t arc,
                       double confidence, double stable, double second)
      : ArcLevelMetaDataEvent(start, end, utterance, result, arc),
        confidence_(confidence),
        stable_(stable),
        second_(second) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  double tokenConfidence() const { return confidence_; }
  double tokenConfidenceStable() const { return stable_; }
  double tokenConfidenceV2() const { return second_; }

 private:
  double confidence_;
  double stable_;
  double second_;
};

}  // namespace ravix

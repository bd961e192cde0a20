// The feature extractors of the confidence tasks: an extractor is fed the
// metadata events of one scored unit in recorded order and then appends its
// values to a feature vector; a factory creates extractors in their initial
// state, holds only configuration and is shared across threads.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

// The kinds of events an extractor may read, one bit each in a set.
enum class FeatexEventKind : uint32_t {
  ACOUSTIC_EMBEDDING,
  CONFUSION_NETWORK_ARC,
  ENERGY,
  COST_ENTROPY,
  PROCESS_EMITTING,
  PROCESS_NONEMITTING,
  NBEST_GENERATION,
  TOKEN_CONFIDENCE,
  HYPOTHESIS_CONFIDENCE,
  UTT_CONFIDENCE,
  END_POINTING,
  UTT_DECODER_SCORE,
  DIRECTEDNESS_FRAME,
  COUNT
};

using FeatexEventKinds = uint32_t;

constexpr FeatexEventKinds featexEventBit(FeatexEventKind kind) { return 1u << static_cast<uint32_t>(kind); }

constexpr FeatexEventKinds kEveryFeatexEventKind = featexEventBit(FeatexEventKind::COUNT) - 1;

// The kind of each event type an extractor may read.
template <typename Event>
struct FeatexEventKindOf;

#define RAVIX_FEATEX_EVENT_KIND(Event, Kind)                          \
  template <>                                                         \
  struct FeatexEventKindOf<Event> {                                   \
    static constexpr FeatexEventKind value = FeatexEventKind::Kind;   \
  }
RAVIX_FEATEX_EVENT_KIND(AcousticEmbeddingMetaDataEvent, ACOUSTIC_EMBEDDING);
RAVIX_FEATEX_EVENT_KIND(ConfusionNetworkArcEvent, CONFUSION_NETWORK_ARC);
RAVIX_FEATEX_EVENT_KIND(PerFrameEnergy, ENERGY);
RAVIX_FEATEX_EVENT_KIND(PerFrameCostEntropy, COST_ENTROPY);
RAVIX_FEATEX_EVENT_KIND(PerFrameProcessEmittingData, PROCESS_EMITTING);
RAVIX_FEATEX_EVENT_KIND(PerFrameProcessNonemittingData, PROCESS_NONEMITTING);
RAVIX_FEATEX_EVENT_KIND(NbestHypothesisGenerationEvent, NBEST_GENERATION);
RAVIX_FEATEX_EVENT_KIND(TokenConfidenceEvent, TOKEN_CONFIDENCE);
RAVIX_FEATEX_EVENT_KIND(HypothesisConfidenceEvent, HYPOTHESIS_CONFIDENCE);
RAVIX_FEATEX_EVENT_KIND(UttConfidenceMetaDataEvent, UTT_CONFIDENCE);
RAVIX_FEATEX_EVENT_KIND(PerFrameEndPointingData, END_POINTING);
RAVIX_FEATEX_EVENT_KIND(UtteranceDecoderScoreEvent, UTT_DECODER_SCORE);
RAVIX_FEATEX_EVENT_KIND(DirectednessFrameFeatureEvent, DIRECTEDNESS_FRAME);
#undef RAVIX_FEATEX_EVENT_KIND

template <typename... Events>
constexpr FeatexEventKinds featexEventsOf() {
  FeatexEventKinds kinds = 0;
  for (const FeatexEventKind kind : {FeatexEventKindOf<Events>::value...}) kinds |= featexEventBit(kind);
  return kinds;
}

class RAVIX_API ConfidenceFeatureProducer {
 public:
  virtual ~ConfidenceFeatureProducer();
  virtual std::string name() const = 0;
  // The number of values extractFeatures appends.
  virtual int32_t dimension() const { return 1; }
  // Appends exactly dimension() values; what is already there stays.
  virtual void extractFeatures(std::vector<double>& features) = 0;
};

class ConfidenceFeatureExtractor;

// How an aggregate passes an event on to its components without a virtual
// visit each: a plain function of the components' class, given `count`
// components of that class in a row, an event of the kind it was asked for
// and that event's sub-unit, read once for all of them.
using FeatexReader = void (*)(ConfidenceFeatureExtractor* const* components, uint32_t count,
                              const MetaDataElement& event, int32_t subunit);

class RAVIX_API ConfidenceFeatureExtractor : public ConfidenceFeatureProducer, public MetaDataElementVisitor {
 public:
  // The kinds whose visits can change what it extracts; an aggregate passes
  // on only these. Every kind unless the extractor says otherwise.
  virtual FeatexEventKinds consumedEvents() const { return kEveryFeatexEventKind; }
  // The reader of events of `kind`, doing what the visit does; none (the
  // visit is called) unless the extractor says otherwise. Every extractor
  // of one factory has the same readers.
  virtual FeatexReader reader(FeatexEventKind kind) const;
  // True when its destruction gives nothing back (it holds no resource), so
  // that an aggregate may free its room without destroying it. Every
  // extractor of one factory answers the same.
  virtual bool holdsNothing() const { return false; }
};

class FeatexArena;

class RAVIX_API ConfidenceFeatexFactory {
 public:
  virtual ~ConfidenceFeatexFactory();
  virtual boost::shared_ptr<ConfidenceFeatureExtractor> create() const = 0;
  // The extractor create() makes, made in `arena` instead: its owner (an
  // aggregate, for its components) destroys it and then drops the arena.
  // Here create()'s extractor, held by one made in the arena.
  virtual ConfidenceFeatureExtractor* createIn(FeatexArena& arena) const;
};

// How a factory makes its extractor: as its own (a shared pointer to it)
// or in an arena. A factory's one way of making serves both.
struct SharedFeatexMaker {
  using Made = boost::shared_ptr<ConfidenceFeatureExtractor>;
  template <typename Extractor, typename... Args>
  Made make(Args&&... args) const;
};

struct ArenaFeatexMaker {
  using Made = ConfidenceFeatureExtractor*;
  template <typename Extractor, typename... Args>
  Made make(Args&&... args) const;
  FeatexArena& arena;
};

}  // namespace ravix

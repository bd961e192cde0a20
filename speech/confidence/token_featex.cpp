/*
 * Turns recognizer events into confidence feature values and supplies the factories that create
 * the extractors doing so. A factory's make() picks a concrete extractor type by its kind and
 * hands the name, statistic and transform to a Maker, which decides in what form the object is
 * returned. An extractor takes in events through visit() and appends its result in
 * extractFeatures(), so the events have to be played first. Simple features share generic
 * templates that differ only in an accessor; those needing static data, length overrides, channel
 * aggregation or the polynomial have classes of their own.
 */
#include "ravix/confidence/token_featex.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>

#include "featex_accessors.h"
#include "ravix/confidence/featex_allocation.h"
#include "ravix/confidence/featex_templates.h"
#include "ravix/confidence/token_static_data.h"
#include "ravix/signalprocessing/energy_aggregation_strategies.h"
#include "ravix/util/recognition_context.h"

namespace ravix {

namespace {

// Degree 6 plus the constant term. The error text in the factory spells out the 7, so the two must
// be changed together.
constexpr size_t kPolynomialCoefficients = 7;

// The accessor is a template argument, so each event field gets its own extractor type and no
// function pointer has to be stored. The return type follows from the Maker.
template <typename Event, double (*accessor)(const Event&), typename Maker>
typename Maker::Made makeStatistics(const Maker& maker, const char* name, const FeatexStatistic& statistic,
                                    FeatureTransform transform, bool throwIfNoData, int32_t subunitIndex) {
  return maker.template make<MetaDataEventStatisticsFeatex<Event, accessor>>(name, statistic, transform,
                                                                             throwIfNoData, subunitIndex);
}

// For features that keep one value instead of collecting many, so there is no statistic, sub-unit
// or no-data setting to pass.
template <typename Event, double (*accessor)(const Event&), typename Maker>
typename Maker::Made makeSingle(const Maker& maker, const char* name, FeatureTransform transform) {
  return maker.template make<MetaDataSingleEventFeatex<Event, accessor>>(name, transform);
}

// Gives the token's duration divided by its number of phonemes. No transform is applied, and the
// value stays 0 if no arc arrives.
class TokenFramesPerPhoneFeatureExtractor : public ConfidenceFeatureExtractor {
 public:
  TokenFramesPerPhoneFeatureExtractor(std::shared_ptr<const TokenStaticData> dataStore, int16_t backoffNphones)
      : mDataStore(std::move(dataStore)), mBackoffNphones(backoffNphones) {}
  std::string name() const override { return "TokenFramesPerPhone"; }
  FeatexEventKinds consumedEvents() const override { return featexEventsOf<ConfusionNetworkArcEvent>(); }

  void visit(const ConfusionNetworkArcEvent& e) override {
    // A token missing from the table comes back as -1, which the branches below tell apart from a
    // stored 0.
    const double phonemes = mDataStore->phonemeCountAsDouble(e.tokenId());
    // Both ends are widened to signed 64 bits before subtracting, so the difference cannot wrap
    // around as an unsigned one would.
    const double frames =
        static_cast<double>(static_cast<int64_t>(e.endFrame()) - static_cast<int64_t>(e.startFrame()));
    // The count is unknown, so the backoff stands in: 12 frames with a backoff of 2 give 6. The
    // division is in floating point, so a backoff of 0 turns a positive duration into infinity and
    // does not trap.
    if (phonemes < 0) {
      mValue = frames / mBackoffNphones;
    } else if (phonemes < 1) {
      // A known count of 0 leaves the frames undivided, so 12 frames stay 12.
      mValue = frames;
    } else {
      mValue = frames / phonemes;
    }
  }
  void extractFeatures(std::vector<double>& features) override { features.push_back(mValue); }

 private:
  // Shared with the factory, which keeps the table alive as long as an extractor may still look up
  // tokens.
  std::shared_ptr<const TokenStaticData> mDataStore;
  int16_t mBackoffNphones;
  double mValue = 0;
};

// Gives the length of the token's text, or a configured length for particular tokens, and applies
// the transform on extraction.
class TokenLettersFeatureExtractor : public ConfidenceFeatureExtractor {
 public:
  using Overrides = TokenLettersFeatureExtractorFactory::LengthOverrides;
  // Without overrides (null), it holds nothing.
  TokenLettersFeatureExtractor(FeatureTransform transform, std::shared_ptr<const Overrides> overrides)
      : mTransform(transform), mLengthOverrides(std::move(overrides)) {}
  std::string name() const override { return "TokenLetters"; }
  FeatexEventKinds consumedEvents() const override { return featexEventsOf<ConfusionNetworkArcEvent>(); }
  // Depends on the override pointer alone, since the other members are plain values. A new member
  // that owns something has to be reflected here.
  bool holdsNothing() const override { return !mLengthOverrides; }

  // The length of the last arc's text: what is kept of the arc.
  void visit(const ConfusionNetworkArcEvent& e) override {
    const std::string& text = e.tokenText();
    // size() counts bytes, so a character encoded in several bytes adds more than one.
    mLength = static_cast<double>(text.size());
    if (!mLengthOverrides) return;
    // Searched from the front, and the first match ends the loop, so with duplicate entries the
    // earlier one counts. The comparison is exact, including case.
    for (const auto& entry : *mLengthOverrides) {
      if (entry.first == text) {
        mLength = entry.second;
        break;
      }
    }
  }
  void extractFeatures(std::vector<double>& features) override {
    // The transform is applied here and not in visit(), so without an arc the result is the
    // transform of 0.
    features.push_back(applyFeatureTransform(mTransform, mLength));
  }

 private:
  FeatureTransform mTransform;
  std::shared_ptr<const Overrides> mLengthOverrides;
  double mLength = 0;
};

// Collects one aggregated energy per frame and applies the statistic on extraction. Its buffer is
// taken through takeFeatexValues() at the first frame and handed back on destruction, so an
// extractor that sees no frame takes none.
class TokenEnergyFeatureExtractor : public ConfidenceFeatureExtractor {
 public:
  TokenEnergyFeatureExtractor(StatisticFunction statistic, FeatureTransform transform,
                              boost::shared_ptr<const EnergyAggregationStrategy> aggregation)
      : mStatistic(std::move(statistic)), mTransform(transform), mAggregation(std::move(aggregation)) {}
  ~TokenEnergyFeatureExtractor() override {
    // A capacity of 0 means that no buffer was taken, so there is nothing to hand back.
    if (mValues.capacity() != 0) giveBackFeatexValues(std::move(mValues));
  }
  std::string name() const override { return "TokenEnergy"; }
  FeatexEventKinds consumedEvents() const override { return featexEventsOf<PerFrameEnergy>(); }

  void visit(const PerFrameEnergy& e) override {
    // Tests the capacity and not the size, as the question is whether a buffer has been taken yet.
    if (mValues.capacity() == 0) mValues = takeFeatexValues();
    // Reduces the channels to one number straight away, so the event's energies need not be kept.
    mValues.push_back(mAggregation->aggregate(e.energies));
  }
  void extractFeatures(std::vector<double>& features) override {
    // Unlike the other collected-values features, no transform of the 0:
    // a reciprocal would make it infinite.
    if (mValues.empty()) {
      // The flag limits the log line to one per extractor, while the 0 is appended on each call to
      // keep the feature's position.
      logNoDataOnce(*this, mWarnedNoData);
      features.push_back(0);
      return;
    }
    features.push_back(applyFeatureTransform(mTransform, mStatistic(mValues)));
  }

 private:
  StatisticFunction mStatistic;
  FeatureTransform mTransform;
  boost::shared_ptr<const EnergyAggregationStrategy> mAggregation;
  std::vector<double> mValues;
  bool mWarnedNoData = false;
};

using PolynomialCoefficients = std::array<double, kPolynomialCoefficients>;

// Maps the posterior of the last arc with a straight line up to the cutoff and a polynomial above
// it. The two pieces are configured separately and need not meet at the cutoff.
class TokenPosteriorPolynomialTransformFeatex : public ConfidenceFeatureExtractor {
 public:
  // Does no checking itself: the factory has already verified the number of coefficients and the
  // range of the cutoff.
  TokenPosteriorPolynomialTransformFeatex(const PolynomialCoefficients& coefficients, double lowEndCutoff,
                                          double lowEndScale)
      : mCoefficients(coefficients), mLowEndCutoff(lowEndCutoff), mLowEndScale(lowEndScale) {}
  std::string name() const override { return "TokenPosteriorPolynomialTransform"; }
  FeatexEventKinds consumedEvents() const override { return featexEventsOf<ConfusionNetworkArcEvent>(); }
  // The coefficients are stored in a fixed-size array inside the object, so there is no owned or
  // shared memory.
  bool holdsNothing() const override { return true; }

  void visit(const ConfusionNetworkArcEvent& e) override { mPosterior = e.arcPosterior(); }
  void extractFeatures(std::vector<double>& features) override {
    const double p = mPosterior;
    // The cutoff itself belongs to the line. A NaN posterior fails this comparison and passes
    // through the polynomial as NaN.
    if (p <= mLowEndCutoff) {
      // Rises from 0 to the scale at the cutoff: with cutoff 0.2 and scale 0.1, a posterior of 0.1
      // gives 0.05.
      features.push_back(p / mLowEndCutoff * mLowEndScale);
      return;
    }
    // Horner's scheme, starting from the highest power, with coefficient i belonging to p to the
    // power i. It needs one multiplication per step and no pow().
    double value = mCoefficients[kPolynomialCoefficients - 1];
    // The condition compares first and then decrements, so the body sees 5 down to 0. A test for i
    // >= 0 would never end with an unsigned index.
    for (size_t i = kPolynomialCoefficients - 1; i-- > 0;) value = mCoefficients[i] + p * value;
    features.push_back(value);
  }

 private:
  double mPosterior = 0;
  PolynomialCoefficients mCoefficients;
  double mLowEndCutoff;
  double mLowEndScale;
};

}  // namespace

RAVIX_FEATEX_MADE_BOTH_WAYS(TokenProcessEmittingDataFeatureExtractorFactory)

template <typename Maker>
typename Maker::Made TokenProcessEmittingDataFeatureExtractorFactory::make(const Maker& maker) const {
  using Event = PerFrameProcessEmittingData;
  // The pointer to member selects which count of the frame is read, so the four kinds share one
  // extractor type. The false means that missing data is logged and gives a value instead of
  // throwing.
  const auto made = [&](const char* name, int64_t Event::*count) {
    return maker.template make<EventStatisticsFeatex<Event, FeatexEmittingCountAccess>>(
        name, mStatistic, mTransform, false, mSubunitIndex, FeatexEmittingCountAccess{count});
  };
  // There is no default label, so a compiler can warn about a kind that is not handled. The last
  // kind leaves the switch for the return below it, which gives every path a result.
  switch (mKind) {
    case Kind::LINKS_ADDED:
      return made("TokenLinksAdded", &Event::linksAdded);
    case Kind::ARCS_EXPLORED:
      // Reads the same field as TokenLinksAdded; the two features differ only in name.
      return made("TokenArcsExplored", &Event::linksAdded);
    case Kind::NODES_PRUNED:
      return made("TokenNodesPruned", &Event::nodesPruned);
    case Kind::NODES_EXPLORED:
      break;
  }
  // The explored count is taken from the field nodesConsidered.
  return made("TokenNodesExplored", &Event::nodesConsidered);
}

RAVIX_FEATEX_MADE_BOTH_WAYS(StatisticsFeatexFactory)

template <typename Maker>
typename Maker::Made StatisticsFeatexFactory::make(const Maker& maker) const {
  switch (mKind) {
    case Kind::FRAME_ENTROPY:
      return makeStatistics<PerFrameCostEntropy, featex_access::entropy>(maker, "FrameEntropy", mStatistic, mTransform, false,
                                                                         mSubunitIndex);
    case Kind::FRAME_ONE_BEST_COST:
      return makeStatistics<PerFrameEndPointingData, featex_access::oneBestCost>(maker, "FrameOneBestCost", mStatistic,
                                                                                 mTransform, false, mSubunitIndex);
    case Kind::TOKEN_CONFIDENCE_STATS:
      break;
  }
  // The configured transform and sub-unit are not used here: the values stay raw, the sub-unit is
  // 0, which is why the name ends in _0, and missing data throws.
  return makeStatistics<TokenConfidenceEvent, featex_access::tokenConfidence>(maker, "TokenConfidenceStats", mStatistic,
                                                                              FeatureTransform::RAW, true, 0);
}

RAVIX_FEATEX_MADE_BOTH_WAYS(SingleEventFeatexFactory)

template <typename Maker>
typename Maker::Made SingleEventFeatexFactory::make(const Maker& maker) const {
  using Arc = ConfusionNetworkArcEvent;
  using Frame = DirectednessFrameFeatureEvent;
  // The kind fixes the event type, the accessor and the name together. Names are part of what
  // consumers see, so they should not change along with a refactoring.
  switch (mKind) {
    case Kind::TOKEN_POSTERIOR:
      // Passes RAW and not mTransform, so a configured transform has no effect on this posterior.
      return makeSingle<Arc, featex_access::arcPosterior>(maker, "TokenPosterior", FeatureTransform::RAW);
    case Kind::TOKEN_FRAME_COUNT:
      return makeSingle<Arc, featex_access::frameCount>(maker, "TokenFrameCount", mTransform);
    case Kind::TOKEN_ID:
      return makeSingle<Arc, featex_access::tokenId>(maker, "TokenId", mTransform);
    case Kind::TOKEN_DECODER_COST:
      return makeSingle<Arc, featex_access::decoderCost>(maker, "TokenDecoderCost", mTransform);
    case Kind::TOKEN_RESCORING_COST:
      return makeSingle<Arc, featex_access::rescoringCost>(maker, "TokenRescoringCost", mTransform);
    case Kind::TOKEN_SUBWORD_COUNT:
      return makeSingle<Arc, featex_access::subwordCount>(maker, "TokenSubwordCount", mTransform);
    case Kind::TOKEN_ARCS_COUNT:
      return makeSingle<Arc, featex_access::arcsCount>(maker, "ConfusionNetworkChoices", mTransform);
    case Kind::HYPOTHESIS_POSTERIOR:
      return makeSingle<NbestHypothesisGenerationEvent, featex_access::hypothesisPosterior>(maker, "HypothesisPosterior",
                                                                                            FeatureTransform::RAW);
    case Kind::HYPOTHESIS_CONFIDENCE:
      // Stays raw like the hypothesis posterior above.
      return makeSingle<HypothesisConfidenceEvent, featex_access::hypothesisConfidence>(maker, "HypothesisConfidence",
                                                                                        FeatureTransform::RAW);
    case Kind::TRELLIS_ONEBEST_POSTERIOR:
      // Unlike the token and hypothesis posteriors, this one does honour the configured transform.
      return makeSingle<Frame, featex_access::onebestPosterior>(maker, "TrellisOnebestPosterior", mTransform);
    case Kind::ONEBEST_SUBWORD_COUNT:
      return makeSingle<Frame, featex_access::onebestSubwordCount>(maker, "OnebestSubwordCount", mTransform);
    case Kind::TRELLIS_NBEST_DEPTH:
      return makeSingle<Frame, featex_access::nbestDepth>(maker, "TrellisNbestDepth", mTransform);
    case Kind::DECODE_FRAME_COUNT:
      break;
  }
  return makeSingle<Frame, featex_access::decodeFrameCount>(maker, "DecodeFrameCount", mTransform);
}

TokenFramesPerPhoneFeatureExtractorFactory::TokenFramesPerPhoneFeatureExtractorFactory(
    std::shared_ptr<const TokenStaticData> dataStore, int32_t backoffNphones)
    : mDataStore(std::move(dataStore)), mBackoffNphones(backoffNphones) {}

RAVIX_FEATEX_MADE_BOTH_WAYS(TokenFramesPerPhoneFeatureExtractorFactory)

template <typename Maker>
typename Maker::Made TokenFramesPerPhoneFeatureExtractorFactory::make(const Maker& maker) const {
  // The backoff is narrowed to 16 bits here, so it has to lie between -32768 and 32767 to arrive
  // unchanged.
  return maker.template make<TokenFramesPerPhoneFeatureExtractor>(mDataStore, static_cast<int16_t>(mBackoffNphones));
}

RAVIX_FEATEX_MADE_BOTH_WAYS(TokenLettersFeatureExtractorFactory)

template <typename Maker>
typename Maker::Made TokenLettersFeatureExtractorFactory::make(const Maker& maker) const {
  // Most configurations override no length: their extractors share nothing.
  return maker.template make<TokenLettersFeatureExtractor>(
      mTransform, mLengthOverrides->empty() ? nullptr : mLengthOverrides);
}

RAVIX_FEATEX_MADE_BOTH_WAYS(TokenEnergyFeatureExtractorFactory)

template <typename Maker>
typename Maker::Made TokenEnergyFeatureExtractorFactory::make(const Maker& maker) const {
  // The strategy is chosen from the context's channel types for each extractor made, so an empty
  // channel list fails here, before any frame is seen.
  auto aggregation = ChannelAggregationStrategyConfig::create(mRecognitionContext->getChannelTypeList());
  return maker.template make<TokenEnergyFeatureExtractor>(mStatistic, mTransform, std::move(aggregation));
}

RAVIX_FEATEX_MADE_BOTH_WAYS(TokenPosteriorPolynomialTransformFeatexFactory)

template <typename Maker>
typename Maker::Made TokenPosteriorPolynomialTransformFeatexFactory::make(const Maker& maker) const {
  // Checked when an extractor is made, not when the factory is constructed. It must come before
  // the copy below, which would write past the array if there were more than seven.
  if (mCoefficients.size() != kPolynomialCoefficients) {
    throw std::runtime_error(
        "Expecting exactly 7 polynomial coefficients for the token posterior transform. Received " +
        std::to_string(mCoefficients.size()));
  }
  // Written as a negated range test so that a NaN cutoff is refused too; testing for < 0 or > 1
  // would let it through.
  if (!(mLowEndCutoff >= 0 && mLowEndCutoff <= 1)) {
    // A stream prints 1.5, where std::to_string would print 1.500000.
    std::ostringstream text;
    text << "Token posterior cutoff must be between 0 and 1. It was " << mLowEndCutoff;
    throw std::runtime_error(text.str());
  }
  // Left uninitialised because the copy fills all seven places, which the size check above
  // guarantees.
  PolynomialCoefficients coefficients;
  std::copy(mCoefficients.begin(), mCoefficients.end(), coefficients.begin());
  return maker.template make<TokenPosteriorPolynomialTransformFeatex>(coefficients, mLowEndCutoff, mLowEndScale);
}

}  // namespace ravix

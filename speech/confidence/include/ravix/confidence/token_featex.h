// The token-level confidence features: their extractors and the factories
// that create them, each factory holding one feature's configuration.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix/confidence/confidence_featex.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;
class TokenStaticData;

// Statistics over one value of every event of a kind, for one sub-unit.
class RAVIX_API TokenProcessEmittingDataFeatureExtractorFactory : public ConfidenceFeatexFactory {
 public:
  enum class Kind { LINKS_ADDED, ARCS_EXPLORED, NODES_PRUNED, NODES_EXPLORED };
  // The plain function becomes a FeatexStatistic once, here, rather than for every extractor.
  // EventStatisticsFeatex looks at that object's streamed form first and copies the function only
  // when the values must be kept in a list.
  TokenProcessEmittingDataFeatureExtractorFactory(FeatureTransform transform, StatisticFunction statistic, Kind kind,
                                                  int32_t subunitIndex)
      : mTransform(transform), mStatistic(std::move(statistic)), mKind(kind), mSubunitIndex(subunitIndex) {}
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;
  // Returns a plain pointer made with the given arena where create() returns a shared_ptr, so
  // holding the result does not by itself keep the extractor alive.
  ConfidenceFeatureExtractor* createIn(FeatexArena& arena) const override;

 private:
  // Maker::Made is the return type, which lets one body serve both ways of making: a shared_ptr
  // for create(), a plain pointer for createIn(). The template is only declared here, so code that
  // calls it has to see the definition too.
  template <typename Maker>
  typename Maker::Made make(const Maker& maker) const;

  FeatureTransform mTransform;
  FeatexStatistic mStatistic;
  Kind mKind;
  // EventStatisticsFeatex passes over events of another sub-unit and appends its index to the
  // feature's name: index 1 gives a name ending in _1.
  int32_t mSubunitIndex;
};

// One statistics feature over one event kind: "FrameEntropy",
// "FrameOneBestCost", "TokenConfidenceStats" (which throws without data).
class RAVIX_API StatisticsFeatexFactory : public ConfidenceFeatexFactory {
 public:
  enum class Kind { FRAME_ENTROPY, FRAME_ONE_BEST_COST, TOKEN_CONFIDENCE_STATS };
  StatisticsFeatexFactory(Kind kind, FeatureTransform transform, StatisticFunction statistic, int32_t subunitIndex)
      : mKind(kind), mTransform(transform), mStatistic(std::move(statistic)), mSubunitIndex(subunitIndex) {}
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;
  ConfidenceFeatureExtractor* createIn(FeatexArena& arena) const override;

 private:
  template <typename Maker>
  typename Maker::Made make(const Maker& maker) const;

  Kind mKind;
  FeatureTransform mTransform;
  FeatexStatistic mStatistic;
  int32_t mSubunitIndex;
};

// Fixes the Kind and adds no member of its own, so it can be handled as a plain
// StatisticsFeatexFactory.
struct RAVIX_API FrameEntropyFeatureExtractorFactory : StatisticsFeatexFactory {
  FrameEntropyFeatureExtractorFactory(FeatureTransform transform, StatisticFunction statistic, int32_t subunitIndex)
      : StatisticsFeatexFactory(Kind::FRAME_ENTROPY, transform, std::move(statistic), subunitIndex) {}
};
struct RAVIX_API FrameOneBestCostFeatureExtractorFactory : StatisticsFeatexFactory {
  FrameOneBestCostFeatureExtractorFactory(FeatureTransform transform, StatisticFunction statistic, int32_t subunitIndex)
      : StatisticsFeatexFactory(Kind::FRAME_ONE_BEST_COST, transform, std::move(statistic), subunitIndex) {}
};
// Only the statistic is open here: the transform is fixed to RAW and the sub-unit to 0, so a
// configured transform has no way in.
struct RAVIX_API TokenConfidenceStatsFeatexFactory : StatisticsFeatexFactory {
  explicit TokenConfidenceStatsFeatexFactory(StatisticFunction statistic)
      : StatisticsFeatexFactory(Kind::TOKEN_CONFIDENCE_STATS, FeatureTransform::RAW, std::move(statistic), 0) {}
};

// The value of the last event of one kind, transformed.
class RAVIX_API SingleEventFeatexFactory : public ConfidenceFeatexFactory {
 public:
  // Three of these, TOKEN_POSTERIOR, HYPOTHESIS_POSTERIOR and HYPOTHESIS_CONFIDENCE, are pinned to
  // RAW by their own structs below; the others pass on the transform they are given,
  // TRELLIS_ONEBEST_POSTERIOR among them.
  enum class Kind {
    TOKEN_POSTERIOR,
    TOKEN_FRAME_COUNT,
    TOKEN_ID,
    TOKEN_DECODER_COST,
    TOKEN_RESCORING_COST,
    TOKEN_SUBWORD_COUNT,
    TOKEN_ARCS_COUNT,
    HYPOTHESIS_POSTERIOR,
    HYPOTHESIS_CONFIDENCE,
    TRELLIS_ONEBEST_POSTERIOR,
    ONEBEST_SUBWORD_COUNT,
    TRELLIS_NBEST_DEPTH,
    DECODE_FRAME_COUNT
  };
  // No sub-unit is asked for. A MetaDataSingleEventFeatex left at its defaults takes events of
  // every sub-unit, each overwriting the one before, and gives the transformed 0 when none came.
  SingleEventFeatexFactory(Kind kind, FeatureTransform transform) : mKind(kind), mTransform(transform) {}
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;
  ConfidenceFeatureExtractor* createIn(FeatexArena& arena) const override;

 private:
  template <typename Maker>
  typename Maker::Made make(const Maker& maker) const;

  Kind mKind;
  FeatureTransform mTransform;
};

// Each use defines a struct that fixes one Kind and leaves the transform open:
// TokenIdFeatureExtractorFactory(t) builds SingleEventFeatexFactory(Kind::TOKEN_ID, t). The macro
// ends without a semicolon, so the use supplies it, and it is undefined after the last use to keep
// the name out of including files.
#define RAVIX_SINGLE_EVENT_FACTORY(Name, KindValue)                                                   \
  struct RAVIX_API Name : SingleEventFeatexFactory {                                                  \
    explicit Name(FeatureTransform transform) : SingleEventFeatexFactory(Kind::KindValue, transform) {} \
  }
RAVIX_SINGLE_EVENT_FACTORY(TokenFrameCountFeatureExtractorFactory, TOKEN_FRAME_COUNT);
RAVIX_SINGLE_EVENT_FACTORY(TokenIdFeatureExtractorFactory, TOKEN_ID);
RAVIX_SINGLE_EVENT_FACTORY(TokenDecoderCostFeatureExtractorFactory, TOKEN_DECODER_COST);
RAVIX_SINGLE_EVENT_FACTORY(TokenRescoringCostFeatureExtractorFactory, TOKEN_RESCORING_COST);
RAVIX_SINGLE_EVENT_FACTORY(TokenSubwordCountFeatureExtractorFactory, TOKEN_SUBWORD_COUNT);
RAVIX_SINGLE_EVENT_FACTORY(TokenArcsCountFeatureExtractorFactory, TOKEN_ARCS_COUNT);
RAVIX_SINGLE_EVENT_FACTORY(TrellisOnebestPosteriorFeatureExtractorFactory, TRELLIS_ONEBEST_POSTERIOR);
RAVIX_SINGLE_EVENT_FACTORY(OnebestSubwordCountFeatureExtractorFactory, ONEBEST_SUBWORD_COUNT);
RAVIX_SINGLE_EVENT_FACTORY(TrellisNbestDepthFeatureExtractorFactory, TRELLIS_NBEST_DEPTH);
RAVIX_SINGLE_EVENT_FACTORY(DecodeFrameCountFeatureExtractorFactory, DECODE_FRAME_COUNT);
#undef RAVIX_SINGLE_EVENT_FACTORY

// The raw value, whatever is configured.
struct RAVIX_API TokenPosteriorFeatureExtractorFactory : SingleEventFeatexFactory {
  TokenPosteriorFeatureExtractorFactory() : SingleEventFeatexFactory(Kind::TOKEN_POSTERIOR, FeatureTransform::RAW) {}
};
struct RAVIX_API HypothesisPosteriorFeatureExtractorFactory : SingleEventFeatexFactory {
  HypothesisPosteriorFeatureExtractorFactory()
      : SingleEventFeatexFactory(Kind::HYPOTHESIS_POSTERIOR, FeatureTransform::RAW) {}
};
struct RAVIX_API HypothesisConfidenceFeatureExtractorFactory : SingleEventFeatexFactory {
  HypothesisConfidenceFeatureExtractorFactory()
      : SingleEventFeatexFactory(Kind::HYPOTHESIS_CONFIDENCE, FeatureTransform::RAW) {}
};

// A statistic of the token's word from the static confidence data; the
// backoff value for a word the data does not know.
class RAVIX_API TokenStaticDataFeatexFactory : public ConfidenceFeatexFactory {
 public:
  enum class Kind { WORD_ERROR_RATE, PERCENT_CORRECT, WORD_ERROR_FREQUENCY, PHONEME_COUNT };
  TokenStaticDataFeatexFactory(Kind kind, std::shared_ptr<const TokenStaticData> dataStore, double backoffValue);
  // Only create() is overridden, so createIn() on this factory runs the inherited version.
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;

 private:
  Kind mKind;
  // Shared and const: the factory keeps the tables alive for as long as it exists and cannot alter
  // them for other holders.
  std::shared_ptr<const TokenStaticData> mDataStore;
  // TokenStaticData answers -1 for a word without the statistic, so a stored -1 could not be told
  // from an absent word.
  double mBackoffValue;
};

#define RAVIX_STATIC_DATA_FACTORY(Name, KindValue)                                         \
  struct RAVIX_API Name : TokenStaticDataFeatexFactory {                                   \
    Name(std::shared_ptr<const TokenStaticData> dataStore, double backoffValue)            \
        : TokenStaticDataFeatexFactory(Kind::KindValue, std::move(dataStore), backoffValue) {} \
  }
RAVIX_STATIC_DATA_FACTORY(TokenWordErrorRateFeatexFactory, WORD_ERROR_RATE);
RAVIX_STATIC_DATA_FACTORY(TokenPercentCorrectFeatexFactory, PERCENT_CORRECT);
RAVIX_STATIC_DATA_FACTORY(TokenWordErrorFrequencyFeatexFactory, WORD_ERROR_FREQUENCY);
RAVIX_STATIC_DATA_FACTORY(TokenPhonemeCountFeatexFactory, PHONEME_COUNT);
#undef RAVIX_STATIC_DATA_FACTORY

// Works from the same shared tables as TokenStaticDataFeatexFactory, but its backoff is a whole
// number rather than a double, and it can also create in an arena.
class RAVIX_API TokenFramesPerPhoneFeatureExtractorFactory : public ConfidenceFeatexFactory {
 public:
  TokenFramesPerPhoneFeatureExtractorFactory(std::shared_ptr<const TokenStaticData> dataStore, int32_t backoffNphones);
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;
  ConfidenceFeatureExtractor* createIn(FeatexArena& arena) const override;

 private:
  template <typename Maker>
  typename Maker::Made make(const Maker& maker) const;

  std::shared_ptr<const TokenStaticData> mDataStore;
  int32_t mBackoffNphones;
};

class RAVIX_API TokenLettersFeatureExtractorFactory : public ConfidenceFeatexFactory {
 public:
  using LengthOverrides = std::vector<std::pair<std::string, int32_t>>;
  // The overrides are moved into one const list that nobody changes afterwards, and holders of the
  // shared_ptr may outlive the factory. Being a vector of pairs, the list keeps the given order
  // and does not reject a repeated text.
  TokenLettersFeatureExtractorFactory(FeatureTransform transform, LengthOverrides overrides)
      : mTransform(transform), mLengthOverrides(std::make_shared<const LengthOverrides>(std::move(overrides))) {}
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;
  ConfidenceFeatureExtractor* createIn(FeatexArena& arena) const override;

 private:
  template <typename Maker>
  typename Maker::Made make(const Maker& maker) const;

  FeatureTransform mTransform;
  // Shared with the extractors it creates rather than copied into each.
  std::shared_ptr<const LengthOverrides> mLengthOverrides;
};

// The channel aggregation is chosen from the recognition's channel types
// when an extractor is created.
class RAVIX_API TokenEnergyFeatureExtractorFactory : public ConfidenceFeatexFactory {
 public:
  // The context is only stored here. What it says about the channels counts when an extractor is
  // created, so it has to be filled in by then, not by the time the factory is built.
  TokenEnergyFeatureExtractorFactory(FeatureTransform transform, StatisticFunction statistic,
                                     std::shared_ptr<RecognitionContext> context)
      : mTransform(transform), mStatistic(std::move(statistic)), mRecognitionContext(std::move(context)) {}
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;
  ConfidenceFeatureExtractor* createIn(FeatexArena& arena) const override;

 private:
  template <typename Maker>
  typename Maker::Made make(const Maker& maker) const;

  FeatureTransform mTransform;
  // Kept as the plain function, not as a FeatexStatistic like in the statistics factories above,
  // so no streamed form is recorded here.
  StatisticFunction mStatistic;
  std::shared_ptr<RecognitionContext> mRecognitionContext;
};

// Checks the configuration when it creates an extractor: 7 coefficients,
// a cutoff in [0, 1].
class RAVIX_API TokenPosteriorPolynomialTransformFeatexFactory : public ConfidenceFeatexFactory {
 public:
  // Accepts any values: a list of 6 coefficients still makes a factory, and the error appears only
  // when the first extractor is created.
  TokenPosteriorPolynomialTransformFeatexFactory(std::vector<double> coefficients, double lowEndCutoff,
                                                 double lowEndScale)
      : mCoefficients(std::move(coefficients)), mLowEndCutoff(lowEndCutoff), mLowEndScale(lowEndScale) {}
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;
  ConfidenceFeatureExtractor* createIn(FeatexArena& arena) const override;

 private:
  template <typename Maker>
  typename Maker::Made make(const Maker& maker) const;

  std::vector<double> mCoefficients;
  double mLowEndCutoff;
  double mLowEndScale;
};

// Requires an n-gram order above 1 when it creates an extractor.
class RAVIX_API PreTokenPosteriorFeatureExtractorFactory : public ConfidenceFeatexFactory {
 public:
  PreTokenPosteriorFeatureExtractorFactory(int32_t nGram, std::vector<std::string> ignoreTokens)
      : mNGram(nGram), mIgnoreTokens(std::move(ignoreTokens)) {}
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;

 private:
  // Counts the scored token itself: 2 means the nearest preceding token that is not ignored, 3 the
  // one before that.
  int32_t mNGram;
  // Copied into every extractor, unlike the shared list of TokenLettersFeatureExtractorFactory, so
  // a long list costs time for each scored unit.
  std::vector<std::string> mIgnoreTokens;
};

}  // namespace ravix

// The static-data features: one statistic of the token's word, read from
// the static confidence data, exactly one arc event per token.

#include "ravix/confidence/featex_allocation.h"
#include "ravix/confidence/featex_templates.h"
#include "ravix/confidence/token_featex.h"
#include "ravix/confidence/token_static_data.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/util/located_error.h"

namespace ravix {

namespace {

// The statistic is chosen at compile time through the member function pointer, so one class serves
// all four features. The visit only stores the token ID and the lookup waits for extractFeatures,
// so the arc has to be visited first.
template <double (TokenStaticData::*accessor)(int64_t) const>
class TokenStaticDataFeatex : public ConfidenceFeatureExtractor {
 public:
  TokenStaticDataFeatex(std::shared_ptr<const TokenStaticData> dataStore, double backoffValue, std::string name)
      : mDataStore(std::move(dataStore)), mBackoffValue(backoffValue), mName(std::move(name)) {}
  std::string name() const override { return mName; }
  FeatexEventKinds consumedEvents() const override { return featexEventsOf<ConfusionNetworkArcEvent>(); }

  void visit(const ConfusionNetworkArcEvent& e) override {
    // A second arc would silently replace the first token's ID. The flag is not reset in this
    // class, so one instance serves one token.
    if (mSeenArc) RAVIX_THROW_AT("Only one ConfusionNetworkArcEvent expected by TokenStaticDataFeatex");
    mSeenArc = true;
    mTokenId = e.tokenId();
  }

  void extractFeatures(std::vector<double>& features) override {
    if (!mSeenArc) RAVIX_THROW_AT("Expected to see one ConfusionNetworkArcEvent but saw none");
    // A negative result is read as "no value for this token" and replaced by the backoff. The
    // loader refuses negative statistics, so a real 0 stays 0, while -1 with a backoff of 0.5
    // gives 0.5. One feature is appended either way.
    const double value = ((*mDataStore).*accessor)(mTokenId);
    features.push_back(value < 0 ? mBackoffValue : value);
  }

 private:
  std::shared_ptr<const TokenStaticData> mDataStore;
  double mBackoffValue;
  std::string mName;
  // This start value is not looked up, since extraction throws until an arc has set it.
  int64_t mTokenId = -1;
  bool mSeenArc = false;
};

template <double (TokenStaticData::*accessor)(int64_t) const>
boost::shared_ptr<ConfidenceFeatureExtractor> makeStaticData(const std::shared_ptr<const TokenStaticData>& store,
                                                              double backoff, const char* name) {
  return makeFeatex<TokenStaticDataFeatex<accessor>>(store, backoff, name);
}

}  // namespace

TokenStaticDataFeatexFactory::TokenStaticDataFeatexFactory(Kind kind, std::shared_ptr<const TokenStaticData> dataStore,
                                                           double backoffValue)
    : mKind(kind), mDataStore(std::move(dataStore)), mBackoffValue(backoffValue) {}

boost::shared_ptr<ConfidenceFeatureExtractor> TokenStaticDataFeatexFactory::create() const {
  // The phoneme count leaves the switch for the final return, so the function returns a feature on
  // every path. Without a default label, compilers can warn when a new kind has no case.
  switch (mKind) {
    case Kind::WORD_ERROR_RATE:
      return makeStaticData<&TokenStaticData::wordErrRate>(mDataStore, mBackoffValue, "TokenWordErrorRate");
    case Kind::PERCENT_CORRECT:
      return makeStaticData<&TokenStaticData::percentCorrect>(mDataStore, mBackoffValue, "TokenPercentCorrect");
    case Kind::WORD_ERROR_FREQUENCY:
      return makeStaticData<&TokenStaticData::wordErrFreqAsDouble>(mDataStore, mBackoffValue,
                                                                   "TokenWordErrorFrequency");
    case Kind::PHONEME_COUNT:
      break;
  }
  return makeStaticData<&TokenStaticData::phonemeCountAsDouble>(mDataStore, mBackoffValue, "TokenPhonemeCount");
}

}  // namespace ravix

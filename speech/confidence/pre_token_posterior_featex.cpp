// The posterior of the token n-1 positions before the scored one, skipping
// the configured tokens (silences, fillers) on the way back.
#include <algorithm>

#include "ravix/confidence/featex_allocation.h"
#include "ravix/confidence/token_featex.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/util/located_error.h"

namespace ravix {

namespace {

// Also the result when no arc was visited, as the list is empty then too.
constexpr double kBeforeTheStart = 1.0;

class PreTokenPosteriorFeatureExtractor : public ConfidenceFeatureExtractor {
 public:
  PreTokenPosteriorFeatureExtractor(int32_t nGram, const std::vector<std::string>& ignoreTokens)
      : mNGram(nGram), mIgnoreTokens(ignoreTokens) {}
  std::string name() const override { return "PreTokenPosterior_" + std::to_string(mNGram); }
  FeatexEventKinds consumedEvents() const override { return featexEventsOf<ConfusionNetworkArcEvent>(); }

  // Each visit starts afresh, so the last arc visited decides the feature.
  void visit(const ConfusionNetworkArcEvent& e) override {
    mArcs = e.precedingArcs();
    while (!mArcs.empty() && ignored(*mArcs.front())) mArcs = std::vector<Arc>(mArcs.front()->precedingArcs());
    int32_t steps = 0;
    while (steps < mNGram - 2 && !mArcs.empty()) {
      // The copy is complete before mArcs lets go of the arc that it was read from.
      mArcs = std::vector<Arc>(mArcs.front()->precedingArcs());
      if (mArcs.empty()) break;
      // An ignored arc adds 0. With mNGram 3 and the preceding tokens b, sil, a, nearest first and
      // sil ignored, the walk starts at b, stays at 0 steps on sil and stops at a with 1.
      steps = steps + 1 - (ignored(*mArcs.front()) ? 1 : 0);
    }
    mSeenArc = true;
  }

  void extractFeatures(std::vector<double>& features) override {
    features.push_back(mArcs.empty() ? kBeforeTheStart : mArcs.front()->arcPosterior());
  }

 private:
  using Arc = ConfusionNetworkArcEvent::Ptr;
  bool ignored(const ConfusionNetworkArcEvent& arc) const {
    return std::find(mIgnoreTokens.begin(), mIgnoreTokens.end(), arc.tokenText()) != mIgnoreTokens.end();
  }

  int32_t mNGram;
  std::vector<Arc> mArcs;
  std::vector<std::string> mIgnoreTokens;
  bool mSeenArc = false;
};

}  // namespace

boost::shared_ptr<ConfidenceFeatureExtractor> PreTokenPosteriorFeatureExtractorFactory::create() const {
  // An order of 1 would otherwise act like 2, since neither lets the loop in visit() take a step.
  RAVIX_ASSERT(mNGram > 1);
  return makeFeatex<PreTokenPosteriorFeatureExtractor>(mNGram, mIgnoreTokens);
}

}  // namespace ravix

#include "ravix/scorer/persistent_scores.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/scorer/feature_scorer_processor.h"

namespace ravix {

ToPersistentScoresProcessor::ToPersistentScoresProcessor(std::shared_ptr<RecognitionContext> context,
                                                         bool publishTimeAlignedScores,
                                                         const primitives::FeatureTypeT& featureType)
    : Processor("PersistentScoresProcessor", std::move(context)), featureType_(featureType),
      publishTimeAlignedScores_(publishTimeAlignedScores) {}

void ToPersistentScoresProcessor::process(boost::shared_ptr<FramePayload> payload) {
  auto& byPosterior = payload->scoreTable().at(featureType_);
  for (auto& entry : byPosterior) {
    FramePayload::ComponentShelves& components = entry.second;
    if (components.size() != 1) {
      throw std::logic_error(
          "Cannot set persistentScoreShelf when there's no output component or multiple output components");
    }
    ScoreShelfAbc& shelf = *components.front().second;
    const int count = shelf.numScores();
    std::vector<float> scores;
    if (const float* values = shelf.data()) {
      scores.assign(values, values + count);
    } else {
      scores.reserve(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) scores.push_back(shelf.getScore(i));
    }
    const auto owning = boost::make_shared<SimpleScoreShelf>(std::move(scores));
    components.front() = FramePayload::ComponentShelves::value_type("", owning);
    payload->setPersistentScoreShelf(entry.first, owning);
  }
  if (publishTimeAlignedScores_ && payload->hasScores(primitives::FeatureTypeT(), TIME_ALIGNMENT_SCORES)) {
    getContext()->add(boost::shared_ptr<const FrameLevelMetaDataEvent>(boost::make_shared<PerFrameTimeAlignedScoresData>(
        static_cast<uint64_t>(payload->frameIndex()),
        payload->scores(primitives::FeatureTypeT(), TIME_ALIGNMENT_SCORES))));
  }
  publish(payload);
}

}  // namespace ravix

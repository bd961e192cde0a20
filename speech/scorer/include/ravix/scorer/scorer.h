// What every scorer offers the processors that drive it: the scores of the
// next frame (or batch) its feature source holds, the feature vector that
// produced them and the shelf through which decoders read them.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <vector>

#include "ravix/scorer/score_shelf.h"
#include "ravix_export.h"

namespace ravix {

// A non-owning view of one feature row.
struct FeatureRowView {
  size_t size = 0;
  const float* data = nullptr;
};

class RAVIX_API ScorerContext {
 public:
  virtual ~ScorerContext();
};

class RAVIX_API ScorerAbc : public ScorerContext {
 public:
  ~ScorerAbc() override;
  virtual int numScores() = 0;
  virtual void computeScores() = 0;
  // True when the scorer can take no more frames; the processors assert it
  // stays false.
  virtual bool done() = 0;
  // Forgets all frame state at the end of a session.
  virtual void reset() = 0;
  virtual void setUpsamplingMode(int mode) = 0;
  virtual FeatureRowView getCurrentFeatures() = 0;
  virtual boost::shared_ptr<ScoreShelfAbc> getScoreShelf() = 0;
};

class RAVIX_API LookAheadScorerAbc : public ScorerAbc {
 public:
  ~LookAheadScorerAbc() override;
  virtual int numLookAheadFrames() = 0;
  virtual FeatureRowView getFeaturesAt(int position) = 0;
  // Position 0 is the current frame.
  virtual boost::shared_ptr<ScoreShelfAbc> getScoreShelfAt(int position) = 0;
};

// Handed to the recognition context by scorers that hold frames back until
// the session ends.
class RAVIX_API FinalScoresProvider {
 public:
  virtual void reset() = 0;
  virtual std::vector<std::vector<float>>& finalScores() = 0;
  virtual void computeFinalScores() = 0;
  virtual int getSessionEndFramePushCount() = 0;
  virtual ~FinalScoresProvider();
};

}  // namespace ravix

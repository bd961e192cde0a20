// The score shelf: the acoustic scores of one frame as a scorer attaches
// them to the frame's payload. Shelf kinds (lazy mixture shelves, network
// output rows, matrices) derive from this interface.
#pragma once

#include <vector>

#include "ravix_export.h"

namespace ravix {

class RAVIX_API ScoreShelfAbc {
 public:
  virtual ~ScoreShelfAbc();
  // Scores per frame (pdf count or network output dimension).
  virtual int numScores() = 0;
  virtual float getScore(int index) { return computeScore(index); }
  // Contiguous scores of the frame, or null for lazy shelves.
  virtual const float* data() = 0;
  virtual std::vector<float> getScoresAtRow(int row);
  // Network posteriors of the frame, or null.
  virtual const float* posteriorsData() = 0;
  virtual int getUpsamplingMode() = 0;
  virtual std::vector<float> getScoresColumn(int index);
  virtual int getRowSize();
  virtual int getColumnSize();
  // The per-index worker behind getScore.
  virtual float computeScore(int index) = 0;
  // getScore of every index in [first, last), in order, into out.
  virtual void getScores(const int* first, const int* last, float* out);
};

}  // namespace ravix

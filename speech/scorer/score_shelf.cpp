#include "ravix/scorer/score_shelf.h"

#include <stdexcept>

namespace ravix {

ScoreShelfAbc::~ScoreShelfAbc() = default;

std::vector<float> ScoreShelfAbc::getScoresAtRow(int) {
  throw std::logic_error("getScoresAtRow() not implemented for ScoreShelfAbc");
}

std::vector<float> ScoreShelfAbc::getScoresColumn(int) {
  throw std::logic_error("getScoresColumn() not implemented for ScoreShelfAbc");
}

int ScoreShelfAbc::getRowSize() { throw std::logic_error("getRowSize() not implemented for ScoreShelfAbc"); }

int ScoreShelfAbc::getColumnSize() { throw std::logic_error("getColumnSize() not implemented for ScoreShelfAbc"); }

void ScoreShelfAbc::getScores(const int* first, const int* last, float* out) {
  for (const int* index = first; index != last; ++index) *out++ = getScore(*index);
}

}  // namespace ravix

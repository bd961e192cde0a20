// The feature and result matrices a network evaluator works on, apart from
// the evaluators themselves so that their users need not parse them.
#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"

namespace ravix {

// One matrix per audio channel, frames in rows.
using FeatureMatrices = std::vector<boost::shared_ptr<const kaldi::Matrix<float>>>;
// Caller-sized results, one per output component: frames in rows.
using ResultMatrices = std::vector<kaldi::Matrix<float>*>;

}  // namespace ravix

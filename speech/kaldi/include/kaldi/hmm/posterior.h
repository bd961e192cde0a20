// Per-frame posteriors: for each frame a list of (pdf or transition id,
// weight) pairs.
#ifndef KALDI_HMM_POSTERIOR_H_
#define KALDI_HMM_POSTERIOR_H_

#include <cstdint>
#include <utility>
#include <vector>

namespace kaldi {

using Posterior = std::vector<std::vector<std::pair<int32_t, float>>>;

}  // namespace kaldi

#endif  // KALDI_HMM_POSTERIOR_H_

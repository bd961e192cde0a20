// The options record of the lattice decoders, in declaration order with
// its defaults.
#ifndef KALDI_DECODER_LATTICE_FASTER_DECODER_CONFIG_H_
#define KALDI_DECODER_LATTICE_FASTER_DECODER_CONFIG_H_

#include <cstdint>
#include <limits>

#include "kaldi_export.h"

namespace kaldi {

struct KALDI_API LatticeFasterDecoderConfig {
  float beam = 16.0f;
  int32_t max_active = std::numeric_limits<int32_t>::max();
  float lattice_beam = 10.0f;
  int32_t prune_interval = 25;
  // Lattice determinisation settings; the search does not use them.
  bool determinize_lattice = true;
  int32_t det_max_mem = 50000000;
  int32_t det_max_loop = 0;
  int32_t det_max_states = -1;
  float beam_delta = 0.5f;
  float hash_ratio = 2.0f;
  float rescoring_beam_delta = 2.0f;
};

}  // namespace kaldi

#endif  // KALDI_DECODER_LATTICE_FASTER_DECODER_CONFIG_H_

#include "ravix/config/decoder_config.h"

namespace ravix {

DecoderConfigNode::~DecoderConfigNode() = default;

bool SingleDecoderConfig::generatesLattice() const {
  return decoderType == "kaldi-lattice" || decoderType == "big-lm" || decoderType == "rnnt" || decoderType == "tarvek";
}

}  // namespace ravix

/*
 * Joins a decoder processor and a lattice constructor through makers.joiner, after asserting that
 * the lattice constructor and both sides of the decoder processor are present.
 */
#include "ravix/e2e_decoder/rnnt_decoder_parts.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace e2e_decoder {

boost::shared_ptr<DecoderInterface> joinDecoderAndLatticeConstructor(
    const RnntDecoderMakers& makers, const DecoderProcessor& decoderProcessor,
    const boost::shared_ptr<ProcessorBase>& latticeConstructor) {
  const bool decoder = decoderProcessor.decoder && decoderProcessor.processor;
  RAVIX_ASSERT(!!decoder && !!latticeConstructor);
  return makers.joiner(decoderProcessor, latticeConstructor);
}

}  // namespace e2e_decoder
}  // namespace ravix

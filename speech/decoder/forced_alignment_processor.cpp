// The forced alignment processor's pass over each result payload.
#include "ravix/decoder/forced_alignment_processor.h"

namespace ravix {

void ForcedAlignmentProcessor::process(LargeVocabResultPayloadPtr payload) { publishToAll(std::move(payload)); }

}  // namespace ravix

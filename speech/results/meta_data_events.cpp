/*
 * Hands meta-data events to a recognition context and builds the larger event kinds. Both posting
 * functions drop a null pointer and otherwise end in context.add() with a boost pointer, so a std
 * pointer is wrapped on the way. The event constructors take strings and vectors by value and move
 * them in, which spares a caller that passes temporaries a copy.
 */
#include "ravix/results/meta_data_events.h"

#include "ravix/results/decoder_frame_events.h"
#include "ravix/util/recognition_context.h"

namespace ravix {

// The wrapper's deleter frees nothing itself: it only holds the std pointer, and that reference is
// released when the last boost copy destroys the deleter.
void postMetaDataEvent(RecognitionContext& context, std::shared_ptr<const MetaDataElement> event) {
  if (!event) return;
  // Read first, since the move in the call below empties `event` and the order in which arguments
  // are evaluated is not fixed.
  const MetaDataElement* element = event.get();
  // The sinks' pointer keeps the caller's ownership alive.
  context.add(boost::shared_ptr<const MetaDataElement>(element, [owner = std::move(event)](const MetaDataElement*) {}));
}

void postMetaDataEvent(RecognitionContext& context, const boost::shared_ptr<const MetaDataElement>& event) {
  if (event) context.add(event);
}

FrameSpanMetaDataEvent::~FrameSpanMetaDataEvent() = default;
DecoderFrameMetaDataEvent::~DecoderFrameMetaDataEvent() = default;

ConfusionNetworkArcEvent::ConfusionNetworkArcEvent(uint64_t start, uint64_t end, uint64_t utterance, uint64_t result,
                                                   uint64_t arc, int32_t tokenId, std::string text,
                                                   double arcPosterior, std::vector<Ptr> preceding,
                                                   uint64_t arcsCount, float cost1, float cost2,
                                                   int32_t subwordCount, int32_t isTransducerDecoder)
    : ArcLevelMetaDataEvent(start, end, utterance, result, arc),
      tokenId_(tokenId),
      text_(std::move(text)),
      arcPosterior_(arcPosterior),
      preceding_(std::move(preceding)),
      arcsCount_(arcsCount),
      cost1_(cost1),
      cost2_(cost2),
      subwordCount_(subwordCount),
      isTransducerDecoder_(isTransducerDecoder) {}

// The utterance and result go through low32 here, while the arc event above hands them on as
// given. Code that compares utterances across the two kinds has to bring them to the same width.
UttConfidenceMetaDataEvent::UttConfidenceMetaDataEvent(
    uint64_t start, uint64_t end, uint64_t utterance, uint64_t result, std::vector<double> energies,
    std::vector<double> nodesAdded, std::vector<double> nodesPruned, std::vector<double> nodesConsidered,
    std::vector<double> linksAdded, std::vector<double> arcsConsidered, std::vector<double> bestArcIds,
    uint64_t nbestMaxDepth, double posterior)
    : UttLevelMetaDataEvent(start, end, low32(utterance), low32(result)),
      energies_(std::move(energies)),
      nodesAdded_(std::move(nodesAdded)),
      nodesPruned_(std::move(nodesPruned)),
      nodesConsidered_(std::move(nodesConsidered)),
      linksAdded_(std::move(linksAdded)),
      arcsConsidered_(std::move(arcsConsidered)),
      bestArcIds_(std::move(bestArcIds)),
      nbestMaxDepth_(nbestMaxDepth),
      posterior_(posterior) {}

}  // namespace ravix

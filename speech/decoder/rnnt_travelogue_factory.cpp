/*
 * Hands out travelogues that share one event sink and one text mapper and differ in their
 * utterance and result index.
 */
#include "ravix/decoder/rnnt_travelogue_factory.h"

#include <boost/make_shared.hpp>

#include "ravix/util/located_error.h"

namespace ravix {

RNNTTravelogueFactory::RNNTTravelogueFactory(boost::shared_ptr<MetaStreamSink> eventSink,
                                             boost::shared_ptr<const MetadataRedactor> textMapper,
                                             boost::shared_ptr<const fst::SymbolTable> wordSymbols)
    : mEventSink(std::move(eventSink)), mTextMapper(std::move(textMapper)), mWordSymbols(std::move(wordSymbols)) {
  // The sink and the symbol table are required, so their absence stops construction; a null text
  // mapper is accepted and passed on by create as it is.
  if (!mEventSink) RAVIX_THROW_AT("No Metadata Sink!");
  if (!mWordSymbols) RAVIX_THROW_AT("No (word) symbol table!");
}

RNNTTravelogueFactory::~RNNTTravelogueFactory() = default;

boost::shared_ptr<RNNTTravelogue> RNNTTravelogueFactory::create(int64_t utteranceIndex, int64_t resultIndex) const {
  return boost::make_shared<RNNTTravelogue>(mEventSink, mTextMapper, utteranceIndex, resultIndex);
}

}  // namespace ravix

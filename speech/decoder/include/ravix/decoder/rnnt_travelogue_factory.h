// What the travelogues of one transducer decoder share: the sink their
// events go to, the text mapper for sub-FST names and the word symbols.
#pragma once

#include <boost/shared_ptr.hpp>

#include "ravix/decoder/travelogue.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API RNNTTravelogueFactory : public TravelogueFactory {
 public:
  // std::runtime_error "No Metadata Sink!" without a sink, "No (word)
  // symbol table!" without word symbols; the text mapper may be empty.
  RNNTTravelogueFactory(boost::shared_ptr<MetaStreamSink> eventSink,
                        boost::shared_ptr<const MetadataRedactor> textMapper,
                        boost::shared_ptr<const fst::SymbolTable> wordSymbols);
  ~RNNTTravelogueFactory() override;

  // A travelogue of one result of one utterance.
  boost::shared_ptr<RNNTTravelogue> create(int64_t utteranceIndex, int64_t resultIndex) const;

  const boost::shared_ptr<MetaStreamSink>& eventSink() const { return mEventSink; }
  const boost::shared_ptr<const MetadataRedactor>& textMapper() const { return mTextMapper; }
  const boost::shared_ptr<const fst::SymbolTable>& wordSymbols() const { return mWordSymbols; }

 private:
  boost::shared_ptr<MetaStreamSink> mEventSink;
  boost::shared_ptr<const MetadataRedactor> mTextMapper;
  boost::shared_ptr<const fst::SymbolTable> mWordSymbols;
};

}  // namespace ravix

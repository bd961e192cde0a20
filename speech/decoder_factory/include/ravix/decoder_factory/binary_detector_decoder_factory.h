// The factory of the acoustic-event detector decoder: it keeps copies of
// the three configuration records the detector is built from.
#pragma once

#include "ravix/config/recognizer_config.h"
#include "ravix/config/search_config.h"
#include "ravix/models/model.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API BinaryDetectorDecoderFactory : public DecoderFactory {
 public:
  BinaryDetectorDecoderFactory(const SearchConfig& search, const RecognizerConfig& recognizer,
                               const AttributesConfig& attributes);

  boost::shared_ptr<DecoderInterface> createDecoder(const DecoderCreationArgs& args) override;

  const SearchConfig& searchConfig() const { return mSearchConfig; }
  const RecognizerConfig& recognizerConfig() const { return mRecognizerConfig; }
  const AttributesConfig& attributesConfig() const { return mAttributesConfig; }

 private:
  const SearchConfig mSearchConfig;
  const RecognizerConfig mRecognizerConfig;
  const AttributesConfig mAttributesConfig;
};

}  // namespace ravix

#include "ravix/signalprocessing/feature_slice_processor.h"

#include <algorithm>
#include <string>

#include <boost/make_shared.hpp>

#include "ravix/util/located_error.h"

namespace ravix {

namespace {

std::string pair(uint32_t a, uint32_t b) { return "[" + std::to_string(a) + ", " + std::to_string(b) + "]"; }

}  // namespace

FeatureSliceProcessor::FeatureSliceProcessor(uint32_t inputSize, uint32_t startIndex, uint32_t endIndex)
    : FeatureTransformProcessor("noname", nullptr), mInputSize(inputSize), startIndex_(startIndex), endIndex_(endIndex) {
  if (startIndex >= endIndex)
    RAVIX_THROW_AT("Start index must be less than end index. [startIdx, endIdx] = " + pair(startIndex, endIndex));
  if (inputSize < startIndex)
    RAVIX_THROW_AT("Start index must be less than or equal to input dimension. [startIdx, inputSize] = " +
                   pair(startIndex, inputSize));
  if (inputSize < endIndex)
    RAVIX_THROW_AT("End index must be less than or equal to input dimension. [endIdx, inputSize] = " +
                   pair(endIndex, inputSize));
}

void FeatureSliceProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  checkChannelCountMatchesContext(*getContext(), *payload);
  const auto& type = getFeatureType();
  for (int32_t c = 0; c < payload->channelCount(); ++c) {
    const auto input = payload->channelFeature(type, c);
    if (!input) RAVIX_THROW_AT("No input features for channel " + std::to_string(c) + " in FeatureSliceProcessor");
    if (input->Dim() != static_cast<int32_t>(mInputSize))
      RAVIX_THROW_AT("Invalid input feature size. Expected mInputSize == '" + std::to_string(mInputSize) +
                     "', received inputFeatures->Dim() == '" + std::to_string(input->Dim()) + "'");
    auto band = boost::make_shared<kaldi::Vector<float>>(static_cast<int32_t>(endIndex_ - startIndex_));
    std::copy(input->Data() + startIndex_, input->Data() + endIndex_, band->Data());
    payload->setChannelFeature(band, type, c);
  }
  publish(payload);
}

}  // namespace ravix

/*
 * Fallback bodies for two decodable queries: a type that leaves them out raises an error instead
 * of returning a made-up count.
 */
#include "kaldi/decoder/decodable-itf.h"

#include "kaldi/base/kaldi-error.h"

namespace kaldi {

int32_t DecodableInterface::NumFramesReady() const {
  KALDI_ERR << "NumFramesReady() not implemented for this decodable type.";
}

int32_t DecodableInterface::NumIndices() const {
  KALDI_ERR << "NumIndices() not implemented for this decodable type.";
}

DecodableInterface::~DecodableInterface() = default;

}  // namespace kaldi

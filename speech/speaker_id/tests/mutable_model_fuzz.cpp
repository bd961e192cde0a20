// Any bytes either open as a mutable model or a speaker-id model whose
// elements read as their records, or are refused with an exception.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "ravix/models/ivector_converter.h"
#include "ravix/serialization/model_object_serialization.h"
#include "ravix/speaker_id/mutable_model.h"

namespace {

// A std::exception is the accepted way to refuse input and is swallowed here. Other thrown types,
// crashes and sanitizer reports still end the run.
template <typename Read>
void attempt(Read read) {
  try {
    read();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  attempt([&] {
    const ravix::MutableModel model(bytes, boost::none);
    // Each element gets an inner attempt, so a refused one does not keep the later elements from
    // being read.
    for (const char* name : {ravix::MutableModel::CHANNEL_NORM, ravix::MutableModel::VAD_CHANNEL_NORM}) {
      if (model.hasBlob(name)) attempt([&] { ravix::ChannelNormSerializer::fromBlob(model.getBlob(name)); });
    }
    if (model.hasBlob(ravix::MutableModel::IVECTOR_ELEMENT))
      attempt([&] { ravix::deserializeIVectorStats(model.getBlob(ravix::MutableModel::IVECTOR_ELEMENT)); });
  });
  // The same bytes are opened again as the other model type, whatever the first attempt did. At
  // most the i-vector element is decoded here.
  attempt([&] {
    const ravix::VersionedModel<3, 3> model(bytes, ravix::SpeakerIdModel::MODEL_TYPE);
    kaldi::Vector<float> iVector;
    if (model.hasBlob(ravix::SpeakerIdModel::IVECTOR_ELEMENT))
      attempt([&] { ravix::loadFromBlob(model.getBlob(ravix::SpeakerIdModel::IVECTOR_ELEMENT), iVector, "i-vector"); });
  });
  return 0;
}

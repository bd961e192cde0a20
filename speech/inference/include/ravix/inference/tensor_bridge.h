// Tensors exchanged frame by frame between the networks of one
// recognition: one network's named outputs are published for a frame in
// the recognition's tensor provider, a later network reads them as inputs
// for the same frame.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix/inference/inference.h"
#include "ravix/util/tensor_provider.h"
#include "ravix_export.h"

namespace ravix {
namespace inference {

// An output published for the frame, under a tensor name.
struct PublishedTensor {
  std::string outputName;
  std::string tensorName;
  int32_t rank = 2;
};

// An input filled from a tensor published for the frame.
struct ConsumedTensor {
  std::string inputName;
  std::string tensorName;
  int32_t rank = 2;
};

// A null provider is only logged (ERROR).
RAVIX_API void addFrameLevelTensors(const boost::shared_ptr<Context>& context,
                                    const std::vector<PublishedTensor>& entries, TensorProvider* provider,
                                    int32_t frameId, const std::string& owner);
// Ranks 1 to 4; a missing frame or tensor throws "Unable to retrieve frame
// level tensor: <name>".
RAVIX_API void setFrameLevelTensors(const boost::shared_ptr<Context>& context,
                                    const std::vector<ConsumedTensor>& entries, TensorProvider* provider,
                                    int32_t frameId, const std::string& owner);

}  // namespace inference
}  // namespace ravix

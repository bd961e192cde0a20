/*
 * Moves named tensors between a context and a per-frame provider, driven by lists of entries. One
 * function copies context outputs into the provider under a frame id, and the other reads tensors
 * back for a frame and sets them as inputs, with the configured rank choosing the type. A null
 * provider is logged with the owner's name and nothing is moved.
 */
#include "ravix/inference/tensor_bridge.h"

#include <boost/variant/get.hpp>
#include <stdexcept>

#include "ravix/util/logging.h"

namespace ravix {
namespace inference {

void addFrameLevelTensors(const boost::shared_ptr<Context>& context, const std::vector<PublishedTensor>& entries,
                          TensorProvider* provider, int32_t frameId, const std::string& owner) {
  if (provider == nullptr) {
    util::logMessage(util::LOG_ERROR,
                     "Valid tensor provider not found when adding config-driven frame level tensors for " + owner);
    return;
  }
  for (const PublishedTensor& entry : entries) {
    // Outputs are read as matrices whatever the entry's rank. The context keeps its output, and
    // the copy is what moves into the artifact.
    Matrix copy(context->getOutput(entry.outputName));
    provider->setFrameTensor(static_cast<uint64_t>(frameId), entry.tensorName,
                             TensorArtifact::Data(std::move(copy), boost::none));
  }
}

void setFrameLevelTensors(const boost::shared_ptr<Context>& context, const std::vector<ConsumedTensor>& entries,
                          TensorProvider* provider, int32_t frameId, const std::string& owner) {
  if (provider == nullptr) {
    util::logMessage(util::LOG_ERROR,
                     "Valid tensor provider not found when getting config-driven frame level tensors for " + owner);
    return;
  }
  for (const ConsumedTensor& entry : entries) {
    // Checked before the provider is asked, so rank 5 fails even for a stored tensor. Inputs of
    // earlier entries are already set by then.
    if (entry.rank < 1 || entry.rank > 4) {
      throw std::runtime_error("Tensor " + entry.tensorName + " has unsupported runtime rank " +
                               std::to_string(entry.rank));
    }
    const auto tensor = provider->getFrameTensor(static_cast<uint64_t>(frameId), entry.tensorName, entry.rank);
    const TensorArtifact::Data::Tensor& value = tensor->tensor();
    switch (entry.rank) {
      case 1: {
        // The reference form of boost::get throws when the stored type does not fit the configured
        // rank.
        const Vector& v = boost::get<Vector>(value);
        context->setInputAny(entry.inputName, std::vector<float>(v.Data(), v.Data() + v.Dim()));
        break;
      }
      case 2:
        context->setInput(entry.inputName, boost::get<Matrix>(value));
        break;
      case 3:
        context->setInput(entry.inputName, boost::get<Tensor3>(value));
        break;
      // Only rank 4 gets here, as the check above refuses the rest.
      default:
        context->setInput(entry.inputName, boost::get<Tensor4>(value));
        break;
    }
  }
}

}  // namespace inference
}  // namespace ravix

// The tensor provider of a recognition: finds the tensors networks read
// across the utterance, client, supplemental and model-set stores, resolves
// names that go through dynamic FST maps, and feeds networks' auxiliary
// inputs from them.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix/util/dynamic_fst_map_resolver.h"
#include "ravix/util/tensor_artifact.h"
#include "ravix/util/tensor_data_store.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;
struct TensorArtifactData;
struct AuxiliaryInput;

class RAVIX_API TensorProvider {
 public:
  using Shape = std::vector<int32_t>;
  using DataPtr = boost::shared_ptr<TensorArtifact::Data>;

  TensorProvider(std::shared_ptr<TensorDataStore> modelSetStore, std::vector<TensorArtifactSpec> artifacts,
                 boost::shared_ptr<DfmProvider> storedDfmSource, DynamicFstMapResolver::Lookup lookup = {});
  virtual ~TensorProvider();

  void setRecognitionContext(const std::shared_ptr<RecognitionContext>& context) { context_ = context; }

  // The named tensor of `rank` (1 to 4), null when there is none.
  DataPtr getTensor(const std::string& name, uint64_t utterance, int rank,
                    const boost::optional<Shape>& shape = boost::none);
  // Throws "Unable to find tensor artifact <name> with the specified
  // dimension of <rank>" for a null tensor.
  static const TensorArtifact::Data& getTensorOrThrow(const DataPtr& tensor, const std::string& name, int rank);
  // An all-zero tensor of `shape` in the provider's own store.
  void createDefaultTensor(const std::string& name, const boost::optional<Shape>& shape);
  int getRank(const std::string& name);

  // Matrix queries of the neural models. A given (rows, columns) shape
  // reads the artifact's floats row by row in that shape (warning when its
  // stored rank is not 2); without one the stored shape's first two
  // dimensions are used. Absent when no store has the name.
  using MatrixShape = std::pair<int32_t, int32_t>;
  using Matrix = TensilRt::kaldi::Matrix<float>;
  // The utterance's store first, then the recognition-wide lookup.
  boost::optional<Matrix> getTensor(const std::string& name, uint64_t utterance,
                                    const boost::optional<MatrixShape>& shape);
  // Every utterance store in utterance order, then the recognition-wide lookup.
  boost::optional<Matrix> getTensorFromAnyUtterance(const std::string& name,
                                                    const boost::optional<MatrixShape>& shape);
  // A zero matrix of the description's shape in the provider's own store.
  void createDefaultTensor(const std::string& name, const AuxiliaryInput& description);
  // Throws "Unable to find tensor artifact <name> with the specified
  // dimension of 2" for an absent matrix.
  static void requireTensor(const boost::optional<Matrix>& matrix, const std::string& name);
  // The rank in the utterance's runtime store, else in the own and
  // model-set stores; -1 when none knows the name.
  int getRankForUtterance(const std::string& name, uint64_t utterance);

  // Registers a tensor that a supplemental model or a component gives at
  // run time: the first values under a name are kept; the name is listed
  // as an in-memory tensor (a listed name only takes the given shape).
  // Throws std::runtime_error when the values do not fit the shape.
  void addRuntimeTensor(const std::string& name, std::vector<float> values, const boost::optional<Shape>& shape);
  // The same for tensor data read elsewhere (a supplemental artifact).
  void addRuntimeTensor(const std::string& name, const TensorArtifact::Data& data);
  // The tensor kept under `name`, `data` when `replace` is set or none is
  // kept yet.
  DataPtr getOrStoreTensor(const std::string& name, const TensorArtifact::Data& data, bool replace);
  // The provider's record of a listed or registered tensor.
  boost::optional<TensorArtifactSpec> findArtifactSpec(const std::string& name) const;

  void setRuntimeTensor(uint64_t utterance, const std::string& name, const TensorArtifact::Data& tensor);
  void setFrameTensor(uint64_t frameId, const std::string& name, const TensorArtifact::Data& tensor);
  // The named tensor of `rank` published for the frame; "Unable to retrieve
  // frame level tensor: <name>" when the frame or the tensor is missing.
  DataPtr getFrameTensor(uint64_t frameId, const std::string& name, int rank);
  void dropUtterance(uint64_t utterance) { runtimeByUtterance_.erase(utterance); }

  // The first utterance store, in utterance order, holding `key` at `rank`
  // with its own shape; null when none does.
  DataPtr findInUtteranceStores(const std::string& key, int rank);
  // The stored rank-3 tensor under `key`: the client's stored-tensor
  // callback first, else the provider's own store, shaped as asked or as
  // stored (the store's rank and shape warnings apply); null when neither
  // has it.
  DataPtr getStoredTensor(const std::string& key, const boost::optional<Shape>& shape = boost::none);
  boost::shared_ptr<const TensorArtifactData> fetchStoredTensor(const boost::optional<std::string>& location) const;
  std::string resolveTensorName(const std::string& name);
  void createTensorNameResolver();

 private:
  DataPtr readFrom(TensorDataStore& store, const std::string& name, int rank, const boost::optional<Shape>& shape);
  boost::optional<Matrix> matrixFrom(TensorDataStore& store, const std::string& name,
                                     const boost::optional<MatrixShape>& shape);
  boost::optional<Matrix> recognitionWideMatrix(const std::string& name, const boost::optional<MatrixShape>& shape);
  static std::shared_ptr<TensorDataStore> makeStore(const std::vector<TensorArtifactSpec>& specs, uint8_t protocol);
  static void setInto(TensorDataStore& store, const std::string& name, const TensorArtifact::Data& tensor);

  std::shared_ptr<TensorDataStore> modelSetStore_;
  std::shared_ptr<TensorDataStore> ownStore_;
  std::map<uint64_t, std::shared_ptr<TensorDataStore>> runtimeByUtterance_;
  std::map<uint64_t, std::shared_ptr<TensorDataStore>> runtimeByFrameId_;
  std::vector<TensorArtifactSpec> artifacts_;
  std::weak_ptr<RecognitionContext> context_;
  boost::shared_ptr<DfmProvider> storedDfmSource_;
  DynamicFstMapResolver::Lookup lookup_;
  boost::shared_ptr<DynamicFstMapResolver> resolver_;
};

// One entry of a network's "auxiliary_inputs".
struct RAVIX_API AuxiliaryInput {
  std::string inputName;
  std::string artifactName;
  boost::optional<std::vector<int32_t>> shape;
  std::vector<int32_t> networkShape;  // declared by the network; empty when none
  std::string frequency;              // "initialization_only" or "every_forward_prop"
};

// The network inputs the feeder sets (the runtime model's set-input).
class RAVIX_API NetworkInputSetter {
 public:
  virtual ~NetworkInputSetter();
  virtual void setInput(const std::string& name, const TensorArtifact::Data& tensor) = 0;
};

class RAVIX_API AuxiliaryInputFeeder {
 public:
  AuxiliaryInputFeeder(std::shared_ptr<TensorProvider> provider, std::shared_ptr<NetworkInputSetter> network,
                       std::vector<AuxiliaryInput> inputs)
      : provider_(std::move(provider)), network_(std::move(network)), inputs_(std::move(inputs)) {}
  void setAll(const std::string& frequency, uint64_t utterance);
  void setOne(const AuxiliaryInput& input, uint64_t utterance);

 private:
  std::shared_ptr<TensorProvider> provider_;
  std::shared_ptr<NetworkInputSetter> network_;
  std::vector<AuxiliaryInput> inputs_;
};

// Shape adaptations between a stored tensor and a network input.
RAVIX_API TensorProvider::DataPtr reshapeRank2To3(const TensorArtifact::Data& matrix, const std::vector<int32_t>& target);
RAVIX_API TensorProvider::DataPtr reshapeRank3To2(const TensorArtifact::Data& tensor);

}  // namespace ravix

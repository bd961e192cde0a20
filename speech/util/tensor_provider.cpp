/*
 * Finds tensors by name across several stores and feeds them to a network as inputs. getTensor()
 * resolves the name, then asks the utterance's runtime store, the stored tensor callback of the
 * recognition context, the provider's own store and last the shared model set store. Frame tensors
 * live in separate stores with their own lookup. AuxiliaryInputFeeder walks its inputs for one
 * frequency, fetches each tensor from the provider and adapts its rank where the network expects
 * another. No lock is taken here around the maps of utterance and frame stores.
 */
#include "ravix/util/tensor_provider.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/core/recognizer_callback.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {

namespace {

// Matches the ranks that makeTensorData() can build.
constexpr int kMaxRank = 4;

std::string rankText(int rank) { return std::to_string(rank); }

// Visits the tensor variant and lets overload resolution pick the setTensor() for the type it
// holds. The value is const, so it is copied into the store. The members are references and must
// outlive the visit, which they do as it runs within setInto().
struct Setter : boost::static_visitor<void> {
  Setter(TensorDataStore& store, const std::string& name, const std::vector<int32_t>& shape)
      : store(store), name(name), shape(shape) {}
  template <class T>
  void operator()(const T& value) const {
    store.setTensor(name, value, shape);
  }
  TensorDataStore& store;
  const std::string& name;
  const std::vector<int32_t>& shape;
};

}  // namespace

// ownStore_ is built from the artifacts parameter before artifacts_ moves it away. Members are
// initialized in the order the class declares them, so ownStore_ must be declared before
// artifacts_. The list is kept because later utterance and frame stores are built from it.
TensorProvider::TensorProvider(std::shared_ptr<TensorDataStore> modelSetStore, std::vector<TensorArtifactSpec> artifacts,
                               boost::shared_ptr<DfmProvider> storedDfmSource, DynamicFstMapResolver::Lookup lookup)
    : modelSetStore_(std::move(modelSetStore)),
      ownStore_(makeStore(artifacts, TensorDataStore::SUPPLEMENTAL_CLASS)),
      artifacts_(std::move(artifacts)),
      storedDfmSource_(std::move(storedDfmSource)),
      lookup_(std::move(lookup)) {}

TensorProvider::~TensorProvider() = default;

std::shared_ptr<TensorDataStore> TensorProvider::makeStore(const std::vector<TensorArtifactSpec>& specs,
                                                           uint8_t protocol) {
  return std::make_shared<TensorDataStore>(specs, protocol, "");
}

// Names without the ending .dfm, in upper or lower case, come back unchanged. The others go
// through the resolver, which is created on first use. A name that cannot be resolved is logged
// and returned as an empty string, not as an exception.
std::string TensorProvider::resolveTensorName(const std::string& name) {
  if (!boost::algorithm::iends_with(name, ".dfm")) return name;
  if (!resolver_) createTensorNameResolver();
  std::string resolved;
  {
    std::lock_guard<std::mutex> lock(resolver_->mutex());
    resolved = resolver_->resolve(name);
  }
  util::logMessage(util::LOG_INFO, "Tensor artifact named: " + name + " was resolved to: " + resolved);
  if (resolved.empty()) util::logMessage(util::LOG_ERROR, "We are unable to resolve the DFM artifact named: " + name);
  return resolved;
}

void TensorProvider::createTensorNameResolver() {
  const auto context = context_.lock();
  if (!context) {
    // Without a live context an existing resolver is kept; only the first creation fails.
    if (!resolver_) throw std::runtime_error("Unable to create tensor name resolver because the RecognitionContext is invalid");
    return;
  }
  std::vector<boost::shared_ptr<DfmProvider>> sources;
  if (storedDfmSource_) sources.push_back(storedDfmSource_);
  // Assigned before the maps are added, because the lambda below registers them through this
  // member.
  resolver_ = boost::make_shared<DynamicFstMapResolver>(nullptr, context->getDfmStats(), sources, lookup_);
  if (!resolver_) throw std::runtime_error("Unable to create tensor name resolver");
  auto add = [this](const std::string& name, const boost::shared_ptr<const DynamicFstMap>& map) {
    resolver_->registerAuxiliary(name, map);
  };
  // Maps are registered from the utterance stores first, then from the provider's own store and
  // last from the model set.
  for (const auto& runtime : runtimeByUtterance_) runtime.second->forEachDynamicTensorMap(add);
  ownStore_->forEachDynamicTensorMap(add);
  if (modelSetStore_) modelSetStore_->forEachDynamicTensorMap(add);
}

// Looks through the stores of all utterances and takes the first that knows a rank, so the answer
// is not tied to one utterance; getRankForUtterance() is. The value -1 means unknown and moves the
// search on to the next store.
int TensorProvider::getRank(const std::string& name) {
  const std::string resolved = resolveTensorName(name);
  for (const auto& runtime : runtimeByUtterance_) {
    const int rank = runtime.second->rankOf(resolved);
    if (rank != -1) return rank;
  }
  const int own = ownStore_->rankOf(resolved);
  if (own != -1) return own;
  return modelSetStore_ ? modelSetStore_->rankOf(resolved) : -1;
}

int TensorProvider::getRankForUtterance(const std::string& name, uint64_t utterance) {
  const auto runtime = runtimeByUtterance_.find(utterance);
  if (runtime != runtimeByUtterance_.end()) {
    const auto& tensorStoreForUtterance = runtime;
    RAVIX_ASSERT(tensorStoreForUtterance->second);
    // An utterance store without a rank for this name does not end the search; the provider's own
    // store and the model set are still asked.
    const int rank = runtime->second->rankOf(resolveTensorName(name));
    if (rank != -1) return rank;
  }
  const std::string resolved = resolveTensorName(name);
  const int own = ownStore_->rankOf(resolved);
  if (own != -1) return own;
  return modelSetStore_ ? modelSetStore_->rankOf(resolved) : -1;
}

TensorProvider::DataPtr TensorProvider::readFrom(TensorDataStore& store, const std::string& name, int rank,
                                                 const boost::optional<Shape>& shape) {
  const DataPtr data = store.loadTensorArtifact(name);
  if (!data) return nullptr;
  // A given shape overrides the stored one. Twelve values stored as {2, 6} can be read as {3, 4},
  // or as {1, 3, 4} with a warning about the rank. makeTensorData() throws if the number of values
  // differs.
  if (shape) {
    if (data->shape() && static_cast<int>(data->shape()->size()) != rank) {
      util::logMessage(util::LOG_WARN, "The expected rank of the tensor of name " + name +
                                           " did not match the stored rank of the tensor in the store.");
    }
    return makeTensorData(data->values(), *shape);
  }
  // Without a requested shape the tensor must bring its own, since a flat list of values says
  // nothing about rank.
  if (!data->shape()) {
    util::logMessage(util::LOG_WARN,
                     "Found tensor artifact " + name +
                         " but artifact did not have corresponding shape information. Either provide the shape "
                         "information with the getTensor query or choose an artifact which does contain the shape "
                         "information.");
    return nullptr;
  }
  // Hands out the stored object itself and not a copy. A wrong rank gives null, so getTensor()
  // goes on to the next store.
  return data->rank() == rank ? data : nullptr;
}

TensorProvider::DataPtr TensorProvider::getTensor(const std::string& name, uint64_t utterance, int rank,
                                                  const boost::optional<Shape>& shape) {
  const std::string resolved = resolveTensorName(name);
  const auto runtime = runtimeByUtterance_.find(utterance);
  if (runtime != runtimeByUtterance_.end()) {
    const auto& tensorStoreForUtterance = runtime;
    RAVIX_ASSERT(tensorStoreForUtterance->second);
    if (DataPtr found = readFrom(*runtime->second, resolved, rank, shape)) return found;
  }
  const TensorArtifactSpec* spec = ownStore_->findSpec(resolved);
  // Comes after the utterance store and before the provider's own store. Without a spec or a
  // location nothing is fetched.
  if (const auto client = fetchStoredTensor(spec ? spec->location : boost::none)) {
    if (shape) return makeTensorData(client->values, *shape);
    // Once the callback has delivered a tensor, the search ends with it: a missing shape or a
    // wrong rank gives null here and the other stores are not asked.
    if (!client->shape || static_cast<int>(client->shape->size()) != rank) return nullptr;
    return makeTensorData(client->values, *client->shape);
  }
  if (DataPtr own = readFrom(*ownStore_, resolved, rank, shape)) return own;
  return modelSetStore_ ? readFrom(*modelSetStore_, resolved, rank, shape) : nullptr;
}

// The reference points into the object that the caller's pointer owns, so that pointer must be
// kept for as long as the reference is used.
const TensorArtifact::Data& TensorProvider::getTensorOrThrow(const DataPtr& tensor, const std::string& name, int rank) {
  if (!tensor) {
    throw std::runtime_error("Unable to find tensor artifact " + name + " with the specified dimension of " +
                             rankText(rank));
  }
  return *tensor;
}

// Puts zeros into the provider's own store, where getTensor() looks for them afterwards. A shape
// is required because there is nothing else to take the size from.
void TensorProvider::createDefaultTensor(const std::string& name, const boost::optional<Shape>& shape) {
  if (!shape || shape->empty()) {
    throw std::runtime_error("NLM auxiliary inputs didn't provide tensor shape to create default with.");
  }
  RAVIX_ASSERT(!shape->empty());
  ownStore_->createZeroTensor(name, *shape);
}

void TensorProvider::setInto(TensorDataStore& store, const std::string& name, const TensorArtifact::Data& tensor) {
  // A tensor without a shape is stored with an empty one, for which rankOf() reports -1.
  const Shape shape = tensor.shape() ? *tensor.shape() : Shape();
  boost::apply_visitor(Setter(store, name, shape), tensor.tensor());
}

void TensorProvider::addRuntimeTensor(const std::string& name, std::vector<float> values,
                                      const boost::optional<Shape>& shape) {
  DataPtr data;
  if (shape) {
    data = makeTensorData(values, *shape);
  } else {
    // Without a shape the values are kept as one flat vector and marked as having none. rankOf()
    // gives -1 for it, and a reader has to pass the shape it wants.
    TensorArtifact::Data::Vector vector(static_cast<int32_t>(values.size()));
    std::copy(values.begin(), values.end(), vector.Data());
    data = boost::make_shared<TensorArtifact::Data>(std::move(vector), boost::none);
  }
  // The data goes in before the name is listed, so a lookup that finds the spec finds the tensor
  // too. With replace false, a tensor already stored under this name stays.
  getOrStoreTensor(name, *data, false);
  ownStore_->listRuntimeTensor(name, shape);
}

void TensorProvider::addRuntimeTensor(const std::string& name, const TensorArtifact::Data& data) {
  getOrStoreTensor(name, data, false);
  // No shape is passed, so a shape that is already listed for this name is left as it is.
  ownStore_->listRuntimeTensor(name, boost::none);
}

TensorProvider::DataPtr TensorProvider::getOrStoreTensor(const std::string& name, const TensorArtifact::Data& data,
                                                         bool replace) {
  return ownStore_->getOrStoreTensor(name, data, replace);
}

boost::optional<TensorArtifactSpec> TensorProvider::findArtifactSpec(const std::string& name) const {
  return ownStore_->copySpec(name);
}

void TensorProvider::setRuntimeTensor(uint64_t utterance, const std::string& name, const TensorArtifact::Data& tensor) {
  auto& store = runtimeByUtterance_[utterance];
  // The store is created on the first tensor of an utterance and starts with the runtime specs
  // from artifacts_. Later calls with the same utterance add to it.
  if (!store) store = makeStore(artifacts_, TensorDataStore::RUNTIME_CLASS);
  setInto(*store, name, tensor);
}

// Works like setRuntimeTensor(), but in a separate map by frame. getTensor() does not look there;
// getFrameTensor() does.
void TensorProvider::setFrameTensor(uint64_t frameId, const std::string& name, const TensorArtifact::Data& tensor) {
  auto& store = runtimeByFrameId_[frameId];
  if (!store) store = makeStore(artifacts_, TensorDataStore::RUNTIME_CLASS);
  setInto(*store, name, tensor);
}

// Does not return null: an unknown frame, a missing tensor, a missing shape and a wrong rank all
// end in the same exception. The name is used as given, without going through the resolver.
TensorProvider::DataPtr TensorProvider::getFrameTensor(uint64_t frameId, const std::string& name, int rank) {
  const auto tensorStoreForFrame = runtimeByFrameId_.find(frameId);
  if (tensorStoreForFrame == runtimeByFrameId_.end()) {
    throw std::runtime_error("Unable to retrieve frame level tensor: " + name);
  }
  RAVIX_ASSERT(tensorStoreForFrame->second);
  DataPtr tensor = readFrom(*tensorStoreForFrame->second, name, rank, boost::none);
  if (!tensor) throw std::runtime_error("Unable to retrieve frame level tensor: " + name);
  return tensor;
}

// Returns the first match in the order of the map, so with the same key in several utterances the
// caller cannot choose between them. Stores without a tensor of this rank are passed over.
TensorProvider::DataPtr TensorProvider::findInUtteranceStores(const std::string& key, int rank) {
  for (const auto& utterance : runtimeByUtterance_) {
    RAVIX_ASSERT(utterance.second);
    if (DataPtr found = readFrom(*utterance.second, key, rank, boost::none)) return found;
  }
  return nullptr;
}

// Looks at the stored tensor callback and the provider's own store, not at the utterance stores or
// the model set. Rank 3 is demanded when no shape is given; with a shape, the result has the rank
// of that shape.
TensorProvider::DataPtr TensorProvider::getStoredTensor(const std::string& key, const boost::optional<Shape>& shape) {
  constexpr int kStoredRank = 3;
  const TensorArtifactSpec* spec = ownStore_->findSpec(key);
  if (const auto client = fetchStoredTensor(spec ? spec->location : boost::none)) {
    if (shape) return makeTensorData(client->values, *shape);
    if (!client->shape || static_cast<int>(client->shape->size()) != kStoredRank) return nullptr;
    return makeTensorData(client->values, *client->shape);
  }
  return readFrom(*ownStore_, key, kStoredRank, shape);
}

boost::shared_ptr<const TensorArtifactData> TensorProvider::fetchStoredTensor(
    const boost::optional<std::string>& location) const {
  // Locking the weak pointer keeps the context alive for the length of the call. An expired
  // context gives null, and callers then use their stores.
  const auto context = context_.lock();
  if (!context || !location) return nullptr;
  return context->makeStoredTensorCallback(*location);
}

NetworkInputSetter::~NetworkInputSetter() = default;

// Adds a dimension of 1 where the target has one, and takes the other sizes from the matrix. A 5
// by 7 matrix with target {1, 9, 7} becomes {1, 5, 7}, and with {9, 1, 7} it becomes {5, 1, 7}. If
// both leading dimensions are 1, the first is used. The values keep their order, since a dimension
// of 1 does not move any.
TensorProvider::DataPtr reshapeRank2To3(const TensorArtifact::Data& matrix, const std::vector<int32_t>& target) {
  const std::vector<int32_t>& targetShapeInfo = target;
  RAVIX_ASSERT(targetShapeInfo.size() == 3);
  // Getting a reference from the variant throws if the tensor is not a matrix, so callers must
  // pass rank 2 data.
  const auto& m = boost::get<TensorArtifact::Data::Matrix>(matrix.tensor());
  const int32_t rows = static_cast<int32_t>(m.NumRows());
  const int32_t cols = static_cast<int32_t>(m.NumCols());
  if (target[0] == 1) return makeTensorData(matrix.values(), {1, rows, cols});
  if (target[1] == 1) return makeTensorData(matrix.values(), {rows, 1, cols});
  throw std::runtime_error(
      "The ability to reshape a rank 2 tensor to a rank 3 tensor, using ShapeAdapter is undefined because the first "
      "two dimensions of the target are not constant");
}

// Drops a leading dimension of 1, judged by the tensor's own shape and not by the network's. Both
// {1, 5, 7} and {5, 1, 7} become {5, 7}, and {1, 1, 7} becomes {1, 7}. A 1 in the last place does
// not help: {5, 7, 1} throws.
TensorProvider::DataPtr reshapeRank3To2(const TensorArtifact::Data& tensor) {
  const std::vector<int32_t> shapeArray = tensor.shape() ? *tensor.shape() : std::vector<int32_t>();
  RAVIX_ASSERT(shapeArray.size() == 3);
  if (shapeArray[0] == 1) return makeTensorData(tensor.values(), {shapeArray[1], shapeArray[2]});
  if (shapeArray[1] == 1) return makeTensorData(tensor.values(), {shapeArray[0], shapeArray[2]});
  throw std::runtime_error(
      "The ability to reshape a rank 3 tensor to a rank 2 tensor, using ShapeAdapter is undefined because none of the "
      "dimensions of the source are constant");
}

// Does nothing without a provider or a network. An exception from one input stops the loop, and
// the inputs before it are already set by then.
void AuxiliaryInputFeeder::setAll(const std::string& frequency, uint64_t utterance) {
  if (!provider_ || !network_) return;
  for (const auto& input : inputs_) {
    if (input.frequency == frequency) setOne(input, utterance);
  }
}

// k is the rank the network declares and r the rank of the artifact, taken from the configured
// shape or else from the stores. A configured shape decides the tensor by itself; without one, the
// stored tensor is adapted to the network.
void AuxiliaryInputFeeder::setOne(const AuxiliaryInput& input, uint64_t utterance) {
  const int k = static_cast<int>(input.networkShape.size());
  const int r = input.shape ? static_cast<int>(input.shape->size())
                            : provider_->getRankForUtterance(input.artifactName, utterance);
  if (r == -1) throw std::runtime_error("Tensor store does not have information about " + input.artifactName);
  // An empty configured shape gives r = 0 and is turned down here, before a tensor is fetched.
  if (r < 1 || r > kMaxRank) {
    throw std::runtime_error("Input " + input.inputName + " depends on an artifact named " + input.artifactName +
                             " in the tensor store, but, it is being accessed with an invalid rank of " + rankText(r));
  }
  if (input.shape) {
    auto tensor = provider_->getTensor(input.artifactName, utterance, r, input.shape);
    if (!tensor) {
      // Only inputs with a configured shape get zeros as a default. The tensor is then read back
      // through getTensor(), so this call and later ones follow the same path.
      provider_->createDefaultTensor(input.artifactName, input.shape);
      tensor = provider_->getTensor(input.artifactName, utterance, r, input.shape);
    }
    network_->setInput(input.inputName, TensorProvider::getTensorOrThrow(tensor, input.artifactName, r));
    return;
  }
  const auto tensor = provider_->getTensor(input.artifactName, utterance, r);
  // The reference stays valid because the pointer it comes from lives to the end of the method.
  const TensorArtifact::Data& data = TensorProvider::getTensorOrThrow(tensor, input.artifactName, r);
  if (k > kMaxRank) {
    throw std::runtime_error("Unsupported network input rank: " + rankText(k) + ", while setting input " +
                             input.inputName);
  }
  // A network input without a declared shape has k = 0 and takes the tensor as it is.
  if (k == 0 || k == r) {
    network_->setInput(input.inputName, data);
  } else if (r == 2 && k == 3) {
    // The reshaped tensor is a temporary that lives until setInput() returns.
    network_->setInput(input.inputName, *reshapeRank2To3(data, input.networkShape));
  } else if (r == 3 && k == 2) {
    network_->setInput(input.inputName, *reshapeRank3To2(data));
  } else {
    throw std::runtime_error("There is currently no support for a tensor with rank " + rankText(r) +
                             ", when a network expects this to be of rank " + rankText(k));
  }
}

}  // namespace ravix

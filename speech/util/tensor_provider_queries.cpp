// The tensor provider's matrix queries: the auxiliary inputs, attention
// embeddings and initial states of the neural language models.
#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/tensor_provider.h"

namespace ravix {

namespace {

using Matrix = TensorProvider::Matrix;
using MatrixShape = TensorProvider::MatrixShape;

// Rank compared with the stored shape's size and quoted in requireTensor's message; the
// conversions below fix two dimensions on their own.
constexpr int kMatrixRank = 2;

// The floats row after row in the shape; the runtime refuses a count that
// is not rows times columns.
Matrix toMatrix(const std::vector<float>& values, int32_t rows, int32_t columns) {
  // Sized from the values, not from rows times columns, so a shape that doesn't fit shows up as a
  // mismatch in FromVector.
  TensilRt::kaldi::Vector<float> flat(static_cast<int>(values.size()));
  std::copy(values.begin(), values.end(), flat.Data());
  return Matrix::FromVector(flat, rows, columns);
}

// A stored shape's first two dimensions; a rank-1 shape is one row.
MatrixShape leadingDimensions(const std::vector<int32_t>& shape) {
  // Callers must rule out an empty shape first, since an element is read either way. {5} gives 1
  // by 5, {3, 4} stays as it is, and {3, 4, 1} gives 3 by 4.
  if (shape.size() == 1) return {1, shape[0]};
  return {shape[0], shape[1]};
}

// The caller's shape wins over the stored one. A different stored rank only logs a warning, so a
// stored {6} asked for as 2 by 3 still becomes a matrix. None comes back only when neither side
// gives a shape.
boost::optional<Matrix> shapedMatrix(const std::string& name, const std::vector<float>& values,
                                     const boost::optional<std::vector<int32_t>>& stored,
                                     const boost::optional<MatrixShape>& shape) {
  if (shape) {
    if (stored && !stored->empty() && stored->size() != kMatrixRank) {
      util::logMessage(util::LOG_WARN, "The expected rank of the tensor of name " + name +
                                           " did not match the stored rank of the tensor in the store.");
    }
    return toMatrix(values, shape->first, shape->second);
  }
  if (stored && !stored->empty()) {
    const MatrixShape dims = leadingDimensions(*stored);
    return toMatrix(values, dims.first, dims.second);
  }
  util::logMessage(util::LOG_WARN,
                   "Found tensor artifact " + name +
                       " but artifact did not have corresponding shape information. Either provide the shape "
                       "information with the getTensor query or choose an artifact which does contain the shape "
                       "information.");
  return boost::none;
}

}  // namespace

boost::optional<Matrix> TensorProvider::matrixFrom(TensorDataStore& store, const std::string& name,
                                                   const boost::optional<MatrixShape>& shape) {
  const DataPtr data = store.loadTensorArtifact(name);
  // None, not an exception, lets the callers go on to their next store.
  if (!data) return boost::none;
  return shapedMatrix(name, data->values(), data->shape(), shape);
}

boost::optional<Matrix> TensorProvider::recognitionWideMatrix(const std::string& name,
                                                              const boost::optional<MatrixShape>& shape) {
  // Search order: the tensor fetched from the spec's location, then the own store, then the model
  // set's store. A fetched tensor without any usable shape counts as not found and the search
  // continues.
  const TensorArtifactSpec* spec = ownStore_->findSpec(name);
  if (spec) {
    if (const auto client = fetchStoredTensor(spec->location)) {
      if (auto found = shapedMatrix(name, client->values, client->shape, shape)) return found;
    }
  }
  if (auto own = matrixFrom(*ownStore_, name, shape)) return own;
  // The model set's store is optional, so its absence ends the search here.
  if (!modelSetStore_) return boost::none;
  return matrixFrom(*modelSetStore_, name, shape);
}

boost::optional<Matrix> TensorProvider::getTensor(const std::string& name, uint64_t utterance,
                                                  const boost::optional<MatrixShape>& shape) {
  // Resolved once, so the utterance's store and the wider stores are all asked for the same name.
  const std::string resolved = resolveTensorName(name);
  const auto tensorStoreForUtterance = runtimeByUtterance_.find(utterance);
  if (tensorStoreForUtterance != runtimeByUtterance_.end()) {
    // A map entry must hold a store; an unknown utterance has no entry at all and goes straight to
    // the wider search.
    RAVIX_ASSERT(tensorStoreForUtterance->second);
    if (auto found = matrixFrom(*tensorStoreForUtterance->second, resolved, shape)) return found;
  }
  return recognitionWideMatrix(resolved, shape);
}

boost::optional<Matrix> TensorProvider::getTensorFromAnyUtterance(const std::string& name,
                                                                  const boost::optional<MatrixShape>& shape) {
  const std::string resolved = resolveTensorName(name);
  // The first store in the map's order that yields a matrix wins.
  for (const auto& utterance : runtimeByUtterance_) {
    RAVIX_ASSERT(utterance.second);
    if (auto found = matrixFrom(*utterance.second, resolved, shape)) return found;
  }
  return recognitionWideMatrix(resolved, shape);
}

void TensorProvider::createDefaultTensor(const std::string& name, const AuxiliaryInput& description) {
  if (!description.shape) {
    throw std::runtime_error(std::string("NLM auxiliary inputs didn't provide tensor ") +
                             "shape to create default with.");
  }
  const std::vector<int32_t>& shape = *description.shape;
  // Guards leadingDimensions, which reads the first element unchecked.
  RAVIX_ASSERT(!shape.empty());
  const MatrixShape dims = leadingDimensions(shape);
  const std::vector<int32_t> matrixShape{dims.first, dims.second};
  // Both calls get the two-dimensional form, so a described shape of {5} is created and listed as
  // {1, 5}. The name is used as given, without resolveTensorName.
  ownStore_->createZeroTensor(name, matrixShape);
  ownStore_->listRuntimeTensor(name, matrixShape);
}

// Turns a lookup's none into an exception for tensors the caller can't do without.
void TensorProvider::requireTensor(const boost::optional<Matrix>& matrix, const std::string& name) {
  if (matrix) return;
  throw std::runtime_error("Unable to find tensor artifact " + name + " with the specified dimension of " +
                           std::to_string(kMatrixRank));
}

}  // namespace ravix

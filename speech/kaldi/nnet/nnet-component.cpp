/*
 * Reads and writes network layers and checks dimensions around their forward and backward passes.
 * A stored layer is a marker, its output and input dimensions, and then data that the layer
 * handles itself. Read turns the marker into a type, looks up that type's factory in a shared
 * registry, builds the layer and lets it load its data. The registry is guarded by a mutex, so
 * types can be registered while other threads read layers.
 */
#include "kaldi/nnet/nnet-component.h"

#include <map>
#include <mutex>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"
#include "kaldi/nnet/nnet-layers.h"

namespace kaldi {
namespace {

// Far above any real layer; larger dimensions in a file are lies.
constexpr int32_t kMaxLayerDim = 1 << 20;
// Layers are built at their stated size before their data is read, so a
// damaged header must not be able to ask for more than any real network
// (a 64M-weight layer is far beyond what the device runs).
constexpr int64_t kMaxLayerWeights = int64_t{1} << 26;

// One table serves both directions of the lookup, which keeps the markers written and the markers
// accepted in step.
struct MarkerRow {
  Component::ComponentType type;
  const char *marker;
};

// Searched in this order.
constexpr MarkerRow kMarkerTable[] = {
    {Component::kAffineTransform, "<affinetransform>"},
    {Component::kFastAffineTransform, "<fastaffinetransform>"},
    {Component::kFasterAffineTransform, "<fasteraffinetransform>"},
    {Component::kDynamicQuantInt16AffineTransform, "<dynamic_quant_int_16_affine_transform>"},
    {Component::kDynamicQuantInt8AffineTransform, "<dynamic_quant_int_8_affine_transform>"},
    {Component::kSoftmax, "<softmax>"},
    {Component::kSigmoid, "<sigmoid>"},
    {Component::kTanh, "<tanh>"},
    {Component::kDropout, "<dropout>"},
    {Component::kRbm, "<rbm>"},
    {Component::kSplice, "<splice>"},
    {Component::kCopy, "<copy>"},
    {Component::kAddShift, "<addshift>"},
    {Component::kRescale, "<rescale>"},
    {Component::kFastSigmoid, "<fastsigmoid>"},
    {Component::kFastSoftmax, "<fastsoftmax>"},
    {Component::kFastTanh, "<fasttanh>"},
};

// Gives the layer constructors one common function signature, so that they fit in the registry's
// map.
template <class Layer>
std::unique_ptr<Component> Make(int32_t input_dim, int32_t output_dim) {
  return std::make_unique<Layer>(input_dim, output_dim);
}

// A type may have a marker and still no factory here, as with kFastSoftmax. Reading such a layer
// is an error until RegisterType supplies one.
struct Registry {
  std::mutex mutex;
  std::map<Component::ComponentType, Component::Factory> factories = {
      {Component::kAffineTransform, Make<AffineTransform>},
      {Component::kSoftmax, Make<Softmax>},
      {Component::kSigmoid, Make<Sigmoid>},
      {Component::kTanh, Make<Tanh>},
      {Component::kDropout, Make<Dropout>},
      {Component::kRbm, Make<Rbm>},
      {Component::kSplice, Make<Splice>},
      {Component::kCopy, Make<CopyComponent>},
      {Component::kAddShift, Make<AddShift>},
      {Component::kRescale, Make<Rescale>},
  };
};

Registry &GetRegistry() {
  // Built on first use, so registration also works from the initialisers of other static objects;
  // the language makes this construction thread-safe.
  static Registry registry;
  return registry;
}

Component::Factory FactoryOf(Component::ComponentType type) {
  Registry &registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.factories.find(type);
  // Returns the factory by value, so the lock is released before the caller runs it. A factory
  // that itself registers or reads layers therefore does not deadlock.
  return it == registry.factories.end() ? nullptr : it->second;
}

}  // namespace

Component::~Component() = default;

// The match is exact and case-sensitive: "<Softmax>" gives kUnknown.
Component::ComponentType Component::MarkerToType(const std::string &marker) {
  for (const MarkerRow &row : kMarkerTable)
    if (marker == row.marker) return row.type;
  return kUnknown;
}

// Returns null for types outside the table, kUnknown among them, so callers must test the result.
const char *Component::TypeToMarker(ComponentType type) {
  for (const MarkerRow &row : kMarkerTable)
    if (type == row.type) return row.marker;
  return nullptr;
}

void Component::RegisterType(ComponentType type, Factory factory) {
  // A type without a marker could be neither written nor found by Read, so it is refused.
  if (TypeToMarker(type) == nullptr) KALDI_ERR << "Component::RegisterType, type " << type << " has no marker";
  Registry &registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Replaces an earlier factory, built-in ones included. Layers that already exist are not
  // affected.
  registry.factories[type] = factory;
}

void Component::Propagate(const MatrixBase<float> &in, Matrix<float> *out) const {
  if (input_dim_ != in.NumCols())
    KALDI_ERR << "Nonmatching dims, component:" << input_dim_ << " data:" << in.NumCols();
  // `out` must not be the same matrix as `in`, because it is resized before `in` is read. It gets
  // one row per input row.
  out->Resize(in.NumRows(), output_dim_);
  PropagateFnc(in, out);
}

void Component::Backpropagate(const MatrixBase<float> &in, const MatrixBase<float> &out,
                              const MatrixBase<float> &out_diff, Matrix<float> *in_diff) const {
  if (output_dim_ != out_diff.NumCols() || input_dim_ != in.NumCols())
    KALDI_ERR << "Nonmatching dims, component:" << output_dim_ << " data:" << out_diff.NumCols();
  // `in_diff` has the columns of the input and the rows of `out_diff`. It must be a separate
  // matrix, since it is resized before the others are used.
  in_diff->Resize(out_diff.NumRows(), input_dim_);
  BackpropagateFnc(in, out, out_diff, in_diff);
}

std::unique_ptr<Component> Component::Read(std::istream &is, bool binary) {
  is >> std::ws;
  // Null means a normal end of the stream, so a caller can read layers until it gets one; damaged
  // content raises an error instead.
  if (is.peek() == std::char_traits<char>::eof()) return nullptr;
  std::string marker;
  ReadToken(is, binary, &marker);
  const ComponentType type = MarkerToType(marker);
  if (type == kUnknown) KALDI_ERR << "Unknown marker" << marker;
  int32_t output_dim = 0, input_dim = 0;
  // The stream holds the output dimension first, while the factory takes the input dimension
  // first.
  ReadBasicType(is, binary, &output_dim);
  ReadBasicType(is, binary, &input_dim);
  // The product is formed in 64 bits, because two dimensions of 2^20 each would overflow 32. A
  // layer of 8192 x 8192 has exactly 2^26 weights and is still accepted.
  if (output_dim <= 0 || input_dim <= 0 || output_dim > kMaxLayerDim || input_dim > kMaxLayerDim ||
      static_cast<int64_t>(output_dim) * input_dim > kMaxLayerWeights)
    KALDI_ERR << "Bad dimensions " << output_dim << " x " << input_dim << " of layer " << marker;
  const Factory factory = FactoryOf(type);
  if (factory == nullptr) KALDI_ERR << "Missing type: " << marker;
  std::unique_ptr<Component> layer = factory(input_dim, output_dim);
  layer->ReadData(is, binary);
  return layer;
}

void Component::Write(std::ostream &os, bool binary) const {
  const char *marker = TypeToMarker(GetType());
  // Tested before anything is written, so this failure leaves the stream untouched.
  if (marker == nullptr) KALDI_ERR << "Component::Write, type " << GetType() << " has no marker";
  WriteToken(os, binary, marker);
  // The order must match Read: marker, output dimension, input dimension, data.
  WriteBasicType<int32_t>(os, binary, output_dim_);
  WriteBasicType<int32_t>(os, binary, input_dim_);
  if (!binary) os << "\n";
  WriteData(os, binary);
}

}  // namespace kaldi

/*
 * Keeps tensors by name and loads them on first use. The constructor keeps the specs of one
 * protocol class and reads their dynamic tensor maps at once; tensors are read when
 * loadTensorArtifact() asks for them, with the spec's default behavior as the fallback.
 * setTensor(), createZeroTensor() and getOrStoreTensor() put in tensors made in memory. mutex_
 * guards the maps of specs and entries, and each entry has its own mutex for its data. The methods
 * here do not hold both at once, which rules out a deadlock between them.
 */
#include "ravix/util/tensor_data_store.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/system/json_files.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// Decides which specs a store keeps. A class value outside the three cases keeps none, so that
// store starts out empty.
bool keptBy(uint8_t protocolClass, TensorArtifact::Protocol protocol) {
  using P = TensorArtifact::Protocol;
  switch (protocolClass) {
    case TensorDataStore::STATIC_CLASS:
      return protocol == P::STATIC;
    case TensorDataStore::RUNTIME_CLASS:
      return protocol == P::RUNTIME;
    case TensorDataStore::SUPPLEMENTAL_CLASS:
      return protocol == P::SUPPLEMENTAL || protocol == P::SUPPLEMENTAL_LEGACY || protocol == P::CALLBACK;
    default:
      return false;
  }
}

// For these protocols readerFor() opens no file, whatever location the spec gives.
bool deferredProtocol(TensorArtifact::Protocol protocol) {
  using P = TensorArtifact::Protocol;
  return protocol == P::SUPPLEMENTAL || protocol == P::SUPPLEMENTAL_LEGACY || protocol == P::CALLBACK;
}

std::string rankText(const std::vector<int32_t>& shape) { return std::to_string(shape.size()); }

}  // namespace

TensorDataStore::TensorDataStore(const std::vector<TensorArtifactSpec>& specs, uint8_t protocolClass, std::string name,
                                 const DfmReader& readDfm)
    : protocolClass_(protocolClass), name_(std::move(name)) {
  for (const auto& spec : specs) {
    // Of two specs with the same name the first one stays, because emplace() does not overwrite.
    if (keptBy(protocolClass, spec.protocol)) specs_.emplace(spec.name, spec);
  }
  for (const auto& item : specs_) {
    const TensorArtifactSpec& spec = item.second;
    if (spec.format != TensorArtifact::Format::DYNAMIC_TENSOR_MAP) continue;
    // The map reader is needed only when a kept spec has this format, so a store without dynamic
    // tensor maps can be built with an empty one.
    if (!readDfm) throw std::runtime_error("No dynamic FST map reader for the tensor artifact " + spec.name);
    RAVIX_ASSERT(spec.location);
    dynamicTensorMaps_[spec.name] = readDfm(readJson(boost::filesystem::path(*spec.location)));
  }
}

// Finds or creates the slot and returns a reference that is used after mutex_ is released. This
// works because the entry sits behind a unique_ptr, so its address stays the same when the map
// grows, and because no method here erases entries. Callers lock the entry's own mutex before they
// touch its data.
TensorDataStore::Entry& TensorDataStore::entry(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = entries_[name];
  if (!slot) slot = std::make_unique<Entry>();
  return *slot;
}

const TensorArtifactSpec* TensorDataStore::findSpec(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = specs_.find(name);
  return found == specs_.end() ? nullptr : &found->second;
}

// Gives a snapshot, so the caller's spec does not change when a later load or listRuntimeTensor()
// updates the shape.
boost::optional<TensorArtifactSpec> TensorDataStore::copySpec(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = specs_.find(name);
  if (found == specs_.end()) return boost::none;
  return found->second;
}

boost::shared_ptr<TensorReader> TensorDataStore::readerFor(const TensorArtifactSpec& config) const {
  using F = TensorArtifact::Format;
  // This test comes before the format switch, so a deferred artifact does not throw for a format
  // that the switch turns down.
  if (deferredProtocol(config.protocol)) return boost::make_shared<EmptyTensorReader>();
  switch (config.format) {
    case F::KALDI_ARK:
      RAVIX_ASSERT(config.location);
      return boost::make_shared<KaldiArkFileReader>(*config.location);
    case F::JSON_ARRAY:
      RAVIX_ASSERT(config.location);
      return boost::make_shared<JsonArrayFileReader>(config.name, *config.location);
    case F::NUMPY:
      RAVIX_ASSERT(config.location);
      return boost::make_shared<NumpyFileReader>(*config.location);
    case F::IN_MEMORY:
      return boost::make_shared<EmptyTensorReader>();
    // Unspecified formats and dynamic tensor maps end here. The maps are handed out by
    // forEachDynamicTensorMap() instead.
    default:
      throw std::runtime_error(" Unexpected format found while attempting to read tensor of name " + config.name);
  }
}

// Returns null for a name without a spec, even when an entry holds data for it. Data put in with
// getOrStoreTensor() therefore needs listRuntimeTensor() as well before it can be found here.
boost::shared_ptr<TensorArtifact::Data> TensorDataStore::loadTensorArtifact(const std::string& name) {
  const TensorArtifactSpec* found = findSpec(name);
  if (!found) {
    util::logMessage(util::LOG_INFO, "Loading of tensor artifact of name " + name +
                                         " failed since it was not found in the tensor artifacts config");
    return nullptr;
  }
  const TensorArtifactSpec config = *found;
  auto reader = readerFor(config);
  // If the entry already has data, the reader is built but not read, and the stored tensor comes
  // back.
  auto data = loadWithReader(name, *reader, false);
  if (data) return data;
  switch (config.defaultBehavior) {
    case TensorArtifact::DefaultBehavior::USE_ZERO_TENSOR: {
      RAVIX_ASSERT(!config.shape.empty());
      // Must run before the entry is locked: it ends in store(), which takes the same mutex, and a
      // std::mutex cannot be locked twice by one thread.
      createZeroTensor(name, config.shape);
      Entry& e = entry(name);
      std::lock_guard<std::mutex> lock(e.mutex);
      if (!e.data) e.data = boost::shared_ptr<TensorArtifact::Data>();
      boost::shared_ptr<TensorArtifact::Data> tensor = *e.data;
      // createZeroTensor() stores nothing for a rank above 4, so the pointer is still null then
      // and this assertion fails.
      RAVIX_ASSERT(tensor);
      return tensor;
    }
    case TensorArtifact::DefaultBehavior::USE_DEFAULT_FILE: {
      RAVIX_ASSERT(!config.defaultFile.empty() && boost::filesystem::exists(config.defaultFile));
      auto fileReader = makeReader(name, config.defaultFile, config.format);
      // The read is forced because the first attempt has left a null in the entry. Without force,
      // loadWithReader() would return that null and not open the default file.
      auto tensor = loadWithReader(name, *fileReader, true);
      if (tensor && tensor->shape()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The file decides the shape: if the spec says {4, 8} and the file holds {2, 8}, the spec
        // becomes {2, 8}.
        specs_[name].shape = *tensor->shape();
      }
      return tensor;
    }
    case TensorArtifact::DefaultBehavior::NONE:
      break;
  }
  return nullptr;
}

boost::shared_ptr<TensorArtifact::Data> TensorDataStore::loadWithReader(const std::string& name, TensorReader& reader,
                                                                        bool force) {
  Entry& e = entry(name);
  std::lock_guard<std::mutex> lock(e.mutex);
  // The data is an optional around a pointer: unset means not read yet, set but null means a read
  // that gave nothing. That null is kept, so the source is not read again without force. The entry
  // stays locked during the read, so two threads asking for one name read it once, while other
  // names are not held up. If read() throws, the entry keeps its former state.
  if (force || !e.data) e.data = reader.read();
  return *e.data;
}

void TensorDataStore::store(const std::string& name, boost::shared_ptr<TensorArtifact::Data> data,
                            const std::vector<int32_t>& shape) {
  {
    Entry& e = entry(name);
    std::lock_guard<std::mutex> lock(e.mutex);
    // Replaces whatever the entry held. Data goes in before the spec is listed, so a thread that
    // finds the spec of a new name also finds its tensor.
    e.data = std::move(data);
  }
  TensorArtifactSpec spec =
      parseTensorArtifactConfig(name, boost::none, std::string("in-memory"), "runtime", shape, "", boost::none);
  std::lock_guard<std::mutex> lock(mutex_);
  // A spec that is already listed stays as it is, including its shape; the in-memory spec is added
  // for new names only.
  specs_.emplace(name, std::move(spec));
}

// The tensor is taken by value and moved on, so a caller that passes a temporary avoids copying
// the values. The four overloads differ only in the tensor type.
void TensorDataStore::setTensor(const std::string& name, TensorArtifact::Data::Vector tensor,
                                const std::vector<int32_t>& shape) {
  store(name, boost::make_shared<TensorArtifact::Data>(std::move(tensor), shape), shape);
}
void TensorDataStore::setTensor(const std::string& name, TensorArtifact::Data::Matrix tensor,
                                const std::vector<int32_t>& shape) {
  store(name, boost::make_shared<TensorArtifact::Data>(std::move(tensor), shape), shape);
}
void TensorDataStore::setTensor(const std::string& name, TensorArtifact::Data::Rank3 tensor,
                                const std::vector<int32_t>& shape) {
  store(name, boost::make_shared<TensorArtifact::Data>(std::move(tensor), shape), shape);
}
void TensorDataStore::setTensor(const std::string& name, TensorArtifact::Data::Rank4 tensor,
                                const std::vector<int32_t>& shape) {
  store(name, boost::make_shared<TensorArtifact::Data>(std::move(tensor), shape), shape);
}

// Relies on the constructors that take only sizes to fill the tensor with zeros.
void TensorDataStore::createZeroTensor(const std::string& name, const std::vector<int32_t>& shape) {
  util::logMessage(util::LOG_INFO,
                   "Creating tensor " + name + " with rank " + rankText(shape) + " with all zero values.");
  using Data = TensorArtifact::Data;
  switch (shape.size()) {
    case 1:
      setTensor(name, Data::Vector(shape[0]), shape);
      return;
    case 2:
      setTensor(name, Data::Matrix(shape[0], shape[1]), shape);
      return;
    case 3:
      setTensor(name, Data::Rank3(shape[0], shape[1], shape[2]), shape);
      return;
    case 4:
      setTensor(name, Data::Rank4(shape[0], shape[1], shape[2], shape[3]), shape);
      return;
    // An empty shape or a rank above 4 is logged and leaves the store unchanged, so the caller has
    // to check for the tensor itself.
    default:
      util::logMessage(util::LOG_ERROR, "Unexpected tensor rank " + rankText(shape) +
                                            " found when attempting to create a default zero tensor.");
  }
}

boost::shared_ptr<TensorArtifact::Data> TensorDataStore::getOrStoreTensor(const std::string& name,
                                                                         const TensorArtifact::Data& data,
                                                                         bool replace) {
  Entry& e = entry(name);
  std::lock_guard<std::mutex> lock(e.mutex);
  // An entry with a null from a failed read counts as empty and is filled. Otherwise, without
  // replace, the stored tensor is returned and the new data is ignored. The argument is copied, so
  // the caller keeps its own.
  if (replace || !e.data || !*e.data) e.data = boost::make_shared<TensorArtifact::Data>(data);
  return *e.data;
}

void TensorDataStore::listRuntimeTensor(const std::string& name, const boost::optional<std::vector<int32_t>>& shape) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto listed = specs_.find(name);
  if (listed != specs_.end()) {
    // For a listed name only the shape can change, and a call without a shape changes nothing.
    if (shape) listed->second.shape = *shape;
    return;
  }
  specs_.emplace(name, parseTensorArtifactConfig(name, boost::none, std::string("in-memory"), "runtime",
                                                 shape.value_or(std::vector<int32_t>()), "", boost::none));
}

// Loads the tensor if needed, so asking for the rank can read a file or create zeros. The rank
// comes from the tensor's own shape, not from the spec; -1 stands for a missing tensor and for a
// missing or empty shape.
int TensorDataStore::rankOf(const std::string& name) {
  auto data = loadTensorArtifact(name);
  if (!data || !data->shape() || data->shape()->empty()) return -1;
  return static_cast<int>(data->shape()->size());
}

// Takes no lock, because these maps are written only in the constructor. Code that adds maps later
// would need one.
void TensorDataStore::forEachDynamicTensorMap(const DfmCallback& callback) const {
  for (const auto& item : dynamicTensorMaps_) callback(item.first, item.second);
}

}  // namespace ravix

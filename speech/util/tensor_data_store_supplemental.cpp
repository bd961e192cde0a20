// The store's supplemental artifacts: a blob of a supplemental model, with
// the artifact's default file and zeros as fallbacks.
#include <boost/make_shared.hpp>
#include <iterator>

#include "ravix/system/blob_streams.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/tensor_data_store.h"

namespace ravix {
namespace {

const char* const kTensorDataStoreSupplementalSource = "util/tensor_data_store";

// Takes the text and line from the caller, so the error names the place of the failed condition
// and not this helper.
void check(bool condition, const char* text, int line) {
  if (!condition)
    throwRuntimeErrorAt(std::string("assertion \"") + text + "\" failed", kTensorDataStoreSupplementalSource, line);
}

// The tensor of the blob's bytes in the artifact's format; null when they
// do not parse.
boost::shared_ptr<TensorArtifact::Data> parseBlob(const TensorArtifactSpec& spec,
                                                  const std::vector<unsigned char>& bytes) {
  BlobIStream stream(bytes);
  // Stands outside the try block, so a stream that cannot be used is reported to the caller and
  // does not lead to the fallbacks.
  check(static_cast<bool>(stream), "stream", __LINE__);
  auto artifact = boost::make_shared<SupplementalArtifact>(
      std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()));
  // A parse error becomes null, which lets addSupplementalArtifact() go on to the default file.
  try {
    return TensorDataStore::makeSupplementalReader(spec.name, spec.format, artifact)->read();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// As with parseBlob(), null stands for a failed read, and the caller then falls back to zeros.
boost::shared_ptr<TensorArtifact::Data> readFile(const TensorArtifactSpec& spec) {
  try {
    return TensorDataStore::makeReader(spec.name, spec.defaultFile, spec.format)->read();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

SupplementalBlobSource::~SupplementalBlobSource() = default;

// Tries the blob, then the default file, then zeros, and returns true as soon as one is stored. A
// null source skips the blob step. False comes back only when the zero tensor has an unsupported
// rank.
bool TensorDataStore::addSupplementalArtifact(const std::string& name, const SupplementalBlobSource* source) {
  if (source) {
    const boost::optional<TensorArtifactSpec> spec = copySpec(name);
    if (!spec) {
      util::logMessage(util::LOG_ERROR,
                       "Cannot add supplemental artifact: " + name +
                           " to the Tensor Store because this artifact doesn't exist in artifact list.");
    } else {
      // Applies only when a source is given. A spec of another protocol throws here and does not
      // reach the fallbacks.
      check(spec->protocol == TensorArtifact::Protocol::SUPPLEMENTAL_LEGACY,
            "spec.protocol == TensorArtifact::Protocol::SUPPLEMENTAL_LEGACY", __LINE__);
      const std::string key = spec->location.value_or("");
      util::logMessage(util::LOG_INFO,
                       "Parsing tensor: " + name + " from sm blob stream at " + source->location() + "::" + key + ".");
      std::vector<unsigned char> blob;
      // A blob that is not found and one that does not parse both give null, and the code goes on
      // to the default file.
      const auto tensor = source->getBlob(key, blob) ? parseBlob(*spec, blob) : nullptr;
      if (tensor) {
        // The shape found in the blob wins; the configured one is used when the tensor carries
        // none.
        store(spec->name, tensor, tensor->shape().value_or(spec->shape));
        util::logMessage(util::LOG_INFO, "Successfully parsed tensor: " + name + " at " + source->location() +
                                             "::" + (spec->location ? " " + *spec->location : std::string("--")));
        return true;
      }
    }
  }
  const boost::optional<TensorArtifactSpec> spec = copySpec(name);
  // A name without a spec ends here with an exception, also after the error logged above, because
  // the fallbacks need the spec's file and shape.
  check(static_cast<bool>(spec), "mArtifactNameToConfig.count(name)", __LINE__);
  if (!spec->defaultFile.empty()) {
    const std::string from = " from default static filepath: " + spec->defaultFile + ".";
    const auto tensor = readFile(*spec);
    if (tensor) {
      // A default file must bring its own shape. Without one this throws, although zeros could
      // still be made from the spec.
      check(tensor->shape().is_initialized(), "tensor->shape.is_initialized()", __LINE__);
      store(spec->name, tensor, *tensor->shape());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto mapIter = specs_.find(name);
        check(mapIter != specs_.end(), "map_iter != mArtifactNameToConfig.end()", __LINE__);
        // store() does not overwrite a listed spec, so the shape is set separately. With {4, 8} in
        // the spec and {2, 8} in the file, later readers of the spec see {2, 8}.
        mapIter->second.shape = *tensor->shape();
      }
      util::logMessage(util::LOG_INFO, "Successfully loaded tensor " + spec->name + from);
      return true;
    }
    util::logMessage(util::LOG_INFO, "Failed to load tensor " + spec->name + from);
  }
  util::logMessage(util::LOG_INFO, "Creating tensor " + spec->name + " in default shape with all zero values.");
  // Refers to the local copy of the spec, so the shape stays valid and unchanged while setTensor()
  // works on the store.
  const std::vector<int32_t>& shape = spec->shape;
  using Data = TensorArtifact::Data;
  switch (shape.size()) {
    case 1:
      setTensor(spec->name, Data::Vector(shape[0]), shape);
      return true;
    case 2:
      setTensor(spec->name, Data::Matrix(shape[0], shape[1]), shape);
      return true;
    case 3:
      setTensor(spec->name, Data::Rank3(shape[0], shape[1], shape[2]), shape);
      return true;
    // Rank 4 and an empty shape end here too. Nothing is stored, and false tells the caller so.
    default:
      util::logMessage(util::LOG_ERROR, "Unexpected tensor rank " + std::to_string(shape.size()) +
                                            " during supplemental tensor unpacking.");
      return false;
  }
}

}  // namespace ravix

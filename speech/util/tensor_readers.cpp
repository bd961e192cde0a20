/*
 * Checks the settings of tensor artifacts and decodes Kaldi archives, JSON arrays and numpy data
 * into flat float values with a shape. parseTensorArtifactConfig turns the configured strings into
 * a spec, whose format then selects a reader: makeReader for a path, makeSupplementalReader for
 * bytes already in memory. Decoding waits until the reader's read() is called. A null result from
 * read() means there is no tensor, while malformed content or an unsupported setting throws
 * std::runtime_error.
 */
#include "ravix/util/tensor_data_store.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>
#include <sstream>
#include <stdexcept>

#include "TensilRt/cnpy.h"
#include "kaldi/util/table-types.h"
#include "ravix/system/files.h"
#include "ravix/system/json_files.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// Upper limit for numpy shapes; rank 0 is refused as well, so ranks 1 to 4 pass.
constexpr size_t kMaxRank = 4;

// Boost streams a filled optional with a space in front and an empty one as "--". That is why the
// messages built from this have no space of their own before the value.
std::string optionalText(const boost::optional<std::string>& text) {
  std::ostringstream out;
  out << text;
  return out.str();
}

std::string unexpectedFormat(const std::string& name) {
  return " Unexpected format found while attempting to read tensor of name " + name;
}

// The result has rank 1 with the element count as its only dimension: [1, 2, 3] gives the shape
// {3}, which the matrix queries read as one row of three.
boost::shared_ptr<TensorArtifact::Data> namedArray(const Json& document, const std::string& name) {
  if (!document.isObject() || !document.hasMember(name)) {
    throw std::runtime_error("Did not find a tensor element of name " + name + " in the json file");
  }
  const Json::Ptr member = document.getMember(name);
  if (!member->isArray()) {
    throw std::runtime_error("Json data corresponding to the element " + name + " was not an array");
  }
  std::vector<float> values;
  values.reserve(member->size());
  for (const auto& element : member->elements()) values.push_back(element->asFloat());
  return makeTensorData(values, {static_cast<int32_t>(values.size())});
}

// The last matrix of a Kaldi archive, row after row.
boost::shared_ptr<TensorArtifact::Data> lastMatrix(kaldi::SequentialFloatMatrixReader& reader) {
  // Stays null when the archive holds no matrix, which callers take as no tensor.
  boost::shared_ptr<TensorArtifact::Data> last;
  for (; !reader.Done(); reader.Next()) {
    // The reference belongs to the reader and ends with Next(), so the values are copied out
    // within the pass.
    const kaldi::Matrix<float>& m = reader.Value();
    std::vector<float> values;
    values.reserve(static_cast<size_t>(m.NumRows()) * m.NumCols());
    // Kaldi may pad rows in memory, so each row is copied by itself, NumCols() values long. One
    // copy of the whole block could carry padding into the tensor. A 2 by 3 matrix gives six
    // values.
    for (int r = 0; r < m.NumRows(); ++r) values.insert(values.end(), m.RowData(r), m.RowData(r) + m.NumCols());
    last = makeTensorData(values, {m.NumRows(), m.NumCols()});
  }
  return last;
}

}  // namespace

// Each call returns a new stream with its own copy of the bytes, placed at the start, so one
// artifact can be read repeatedly.
std::unique_ptr<std::istream> SupplementalArtifact::stream() const {
  return std::make_unique<std::istringstream>(bytes_);
}

TensorReader::~TensorReader() = default;

// Stands in where nothing has to be decoded: in-memory tensors and supplemental artifacts whose
// blob is absent.
boost::shared_ptr<TensorArtifact::Data> EmptyTensorReader::read() { return nullptr; }

boost::shared_ptr<TensorArtifact::Data> KaldiArkFileReader::read() {
  // The "ark:" prefix makes the path a Kaldi read specifier for an archive.
  kaldi::SequentialFloatMatrixReader reader("ark:" + path_);
  return lastMatrix(reader);
}

boost::shared_ptr<TensorArtifact::Data> KaldiArkBlobReader::read() {
  // Empty bytes mean no tensor and never reach the Kaldi reader.
  if (bytes_.empty()) return nullptr;
  // Declared before the reader so that it outlives the reader drawing on it.
  std::istringstream in(bytes_);
  kaldi::SequentialFloatMatrixReader reader(in);
  return lastMatrix(reader);
}

boost::shared_ptr<TensorArtifact::Data> JsonArrayFileReader::read() {
  // Checked ahead of parsing so that the message can name the path.
  if (!boost::filesystem::exists(path_)) {
    throw std::runtime_error("No valid tensor data found at path: [" + path_ + "]");
  }
  return namedArray(*readJson(boost::filesystem::path(path_)), name_);
}

boost::shared_ptr<TensorArtifact::Data> JsonArrayBlobReader::read() {
  if (!blob_) return nullptr;
  auto in = blob_->stream();
  return namedArray(*readJson(*in), name_);
}

// Shared by the file and blob readers. The shape is taken over as stored, once its rank and every
// dimension have passed the checks.
boost::shared_ptr<TensorArtifact::Data> NumpyReaderBase::readTensor(std::istream& in) {
  const TensilRt::cnpy::NpyArray array = TensilRt::cnpy::npstream_to_npyarray(in);
  if (array.shape.empty() || array.shape.size() > kMaxRank) {
    throw std::runtime_error("Tensors of rank " + std::to_string(array.shape.size()) +
                             " are not supported by NumpyReaders");
  }
  std::vector<int32_t> shape;
  for (size_t d : array.shape) {
    // Tested before the cast, which would otherwise change a dimension above INT32_MAX without
    // notice.
    if (d > static_cast<size_t>(INT32_MAX)) throw std::runtime_error("Tensor dimension too large in numpy data");
    shape.push_back(static_cast<int32_t>(d));
  }
  return makeTensorData(array.data, shape);
}

boost::shared_ptr<TensorArtifact::Data> NumpyFileReader::read() {
  // Binary mode keeps the platform from translating line endings inside the raw numbers.
  auto in = readFile(path_, std::ios::in | std::ios::binary);
  return readTensor(*in);
}

// Reads one entry from a stream the caller keeps. A null entry throws here, whereas a null blob in
// the overload below just gives no tensor.
boost::shared_ptr<TensorArtifact::Data> NumpyBlobReader::read(std::istream* entry) {
  if (!entry) throw std::runtime_error("Invalid numpy artifact found while attempting to update the tensor store");
  return readTensor(*entry);
}

boost::shared_ptr<TensorArtifact::Data> NumpyBlobReader::read() {
  if (!blob_) return nullptr;
  auto in = blob_->stream();
  return readTensor(*in);
}

// Names are translated first, then the protocol's own demands are checked, then the rules that
// join several fields. The order matters because the protocol step may still change the format and
// the default behavior that the last checks look at.
TensorArtifactSpec TensorDataStore::parseTensorArtifactConfig(const std::string& name,
                                                              const boost::optional<std::string>& location,
                                                              const boost::optional<std::string>& format,
                                                              const std::string& protocol,
                                                              const std::vector<int32_t>& shape,
                                                              const std::string& defaultFile,
                                                              const boost::optional<std::string>& defaultBehavior) {
  using P = TensorArtifact::Protocol;
  using F = TensorArtifact::Format;
  using B = TensorArtifact::DefaultBehavior;
  const std::string tail = " found when parsing the tensor artifacts config.";
  TensorArtifactSpec spec;
  spec.name = name;
  spec.location = location;
  spec.shape = shape;
  spec.defaultFile = defaultFile;
  if (format) {
    const auto found = TensorArtifact::formats().find(*format);
    if (found == TensorArtifact::formats().end()) {
      throw std::runtime_error("Unexpected format" + optionalText(format) + tail);
    }
    spec.format = found->second;
  }
  const auto foundProtocol = TensorArtifact::protocols().find(protocol);
  if (foundProtocol == TensorArtifact::protocols().end()) {
    throw std::runtime_error("Unexpected protocol " + protocol + tail);
  }
  spec.protocol = foundProtocol->second;
  if (defaultBehavior) {
    const auto found = TensorArtifact::defaultBehaviors().find(*defaultBehavior);
    if (found == TensorArtifact::defaultBehaviors().end()) {
      throw std::runtime_error("Unexpected default behavior" + optionalText(defaultBehavior) + tail);
    }
    spec.defaultBehavior = found->second;
  }
  // Built ahead of the switch because two of its cases throw it.
  const std::string unspecified =
      "The format of the tensor artifact needs to be specified when the protocol is " + protocol;
  switch (spec.protocol) {
    case P::RUNTIME:
      // Replaces whatever format was configured, so makeReader answers such a spec with an
      // EmptyTensorReader.
      spec.format = F::IN_MEMORY;
      break;
    case P::CALLBACK:
      break;
    case P::SUPPLEMENTAL:
      if (spec.format == F::UNSPECIFIED) throw std::runtime_error(unspecified);
      break;
    case P::STATIC:
    case P::SUPPLEMENTAL_LEGACY:
      if (!spec.location) {
        throw std::runtime_error("Location of the tensor artifact needs to be specified when the protocol is " +
                                 protocol);
      }
      // The legacy protocol needs something to fall back on, either a default file or a shape. A
      // named default file also overrides the configured default behavior.
      if (spec.protocol == P::SUPPLEMENTAL_LEGACY) {
        if (defaultFile.empty() && shape.empty()) {
          throw std::runtime_error("Shape of the tensor needs to be specified when protocol is " + protocol +
                                   " while defaultFile is not specified.");
        }
        if (!defaultFile.empty()) spec.defaultBehavior = B::USE_DEFAULT_FILE;
      }
      if (spec.format == F::UNSPECIFIED) throw std::runtime_error(unspecified);
      break;
  }
  // The legacy protocol is exempt, so its default file may be missing at this point without an
  // error; for the others it must already exist.
  if (spec.defaultBehavior == B::USE_DEFAULT_FILE && spec.protocol != P::SUPPLEMENTAL_LEGACY) {
    // With an error code, exists() reports a failed lookup as false instead of throwing, so that
    // case ends in the message below too.
    boost::system::error_code ignored;
    if (defaultFile.empty() || !boost::filesystem::exists(defaultFile, ignored)) {
      throw std::runtime_error("Attempting to set a default file for the tensor " + name + " but the file " +
                               defaultFile + " was not found in the static model");
    }
  }
  // Holds for every protocol: a zero tensor can't be sized without a shape.
  if (spec.defaultBehavior == B::USE_ZERO_TENSOR && shape.empty()) {
    throw std::runtime_error("Specification of the shape field is missing for tensor " + name +
                             ". Since we want to create a zero tensor and use it if no tensor was found at runtime, "
                             "specification of the shape is a requirement.");
  }
  // A RUNTIME spec can't fail here, since its format has already become IN_MEMORY.
  if (spec.format == F::DYNAMIC_TENSOR_MAP && spec.protocol != P::STATIC) {
    throw std::runtime_error("We only support loading dynamic-tensor-map from the model package as a static artifact");
  }
  return spec;
}

// Only picks the reader. The name serves the JSON lookup and the error text; a format without a
// case here, such as DYNAMIC_TENSOR_MAP, throws.
boost::shared_ptr<TensorReader> TensorDataStore::makeReader(const std::string& name, const std::string& path,
                                                            TensorArtifact::Format format) {
  switch (format) {
    case TensorArtifact::Format::KALDI_ARK:
      return boost::make_shared<KaldiArkFileReader>(path);
    case TensorArtifact::Format::JSON_ARRAY:
      return boost::make_shared<JsonArrayFileReader>(name, path);
    case TensorArtifact::Format::NUMPY:
      return boost::make_shared<NumpyFileReader>(path);
    case TensorArtifact::Format::IN_MEMORY:
      return boost::make_shared<EmptyTensorReader>();
    default:
      throw std::runtime_error(unexpectedFormat(name));
  }
}

// An absent blob is logged as an error but doesn't throw: the caller gets an EmptyTensorReader,
// whose read() returns null. Only a format without a case throws.
boost::shared_ptr<TensorReader> TensorDataStore::makeSupplementalReader(
    const std::string& name, TensorArtifact::Format format, const boost::shared_ptr<SupplementalArtifact>& blob) {
  util::logMessage(util::LOG_INFO, "Attempting to read supplemental tensor artifact of " + name);
  const std::string invalidTail = " file found for tensor " + name + " while attempting to store it in the tensor store";
  switch (format) {
    case TensorArtifact::Format::KALDI_ARK:
      if (blob) return boost::make_shared<KaldiArkBlobReader>(blob);
      util::logMessage(util::LOG_ERROR, "Invalid kaldi ark" + invalidTail);
      return boost::make_shared<EmptyTensorReader>();
    case TensorArtifact::Format::JSON_ARRAY:
      if (blob) return boost::make_shared<JsonArrayBlobReader>(name, blob);
      util::logMessage(util::LOG_ERROR, "Invalid json" + invalidTail);
      return boost::make_shared<EmptyTensorReader>();
    case TensorArtifact::Format::NUMPY:
      if (blob) return boost::make_shared<NumpyBlobReader>(blob);
      util::logMessage(util::LOG_ERROR, "Invalid numpy" + invalidTail);
      return boost::make_shared<EmptyTensorReader>();
    // No blob is expected for this format, so nothing is logged as invalid.
    case TensorArtifact::Format::IN_MEMORY:
      return boost::make_shared<EmptyTensorReader>();
    default:
      throw std::runtime_error(unexpectedFormat(name));
  }
}

}  // namespace ravix

// Readers that turn one artifact's bytes (a file or a supplemental blob)
// into a tensor: JSON number arrays, Kaldi archives of float matrices and
// numpy arrays.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "ravix/util/tensor_artifact.h"
#include "ravix_export.h"

namespace ravix {

class Json;

// A supplemental artifact as it arrived with a supplemental model: its
// name, type (such as "ContextualTensor") and format, its bytes and its
// properties (a JSON object, or null).
class RAVIX_API SupplementalArtifact {
 public:
  explicit SupplementalArtifact(std::string bytes) : bytes_(std::move(bytes)) {}
  SupplementalArtifact(std::string name, std::string type, std::string format, std::string bytes,
                       boost::shared_ptr<const Json> properties = nullptr)
      : name_(std::move(name)),
        type_(std::move(type)),
        format_(std::move(format)),
        bytes_(std::move(bytes)),
        properties_(std::move(properties)) {}
  // An artifact of a self-describing model's manifest, whose bytes are the
  // archive file named by its location.
  SupplementalArtifact(std::string name, std::string type, std::string format, std::string location,
                       std::string bytes, boost::shared_ptr<const Json> properties)
      : SupplementalArtifact(std::move(name), std::move(type), std::move(format), std::move(bytes),
                             std::move(properties)) {
    location_ = std::move(location);
  }
  std::unique_ptr<std::istream> stream() const;
  const std::string& contents() const { return bytes_; }
  const std::string& location() const { return location_; }
  const std::string& name() const { return name_; }
  const std::string& type() const { return type_; }
  const std::string& format() const { return format_; }
  const boost::shared_ptr<const Json>& properties() const { return properties_; }

 private:
  std::string name_;
  std::string type_;
  std::string format_;
  std::string bytes_;
  boost::shared_ptr<const Json> properties_;
  std::string location_;
};

class RAVIX_API TensorReader {
 public:
  virtual ~TensorReader();
  // The tensor, or null for "no tensor".
  virtual boost::shared_ptr<TensorArtifact::Data> read() = 0;
};

class RAVIX_API EmptyTensorReader : public TensorReader {
 public:
  boost::shared_ptr<TensorArtifact::Data> read() override;
};

class RAVIX_API KaldiArkFileReader : public TensorReader {
 public:
  explicit KaldiArkFileReader(std::string path) : path_(std::move(path)) {}
  boost::shared_ptr<TensorArtifact::Data> read() override;

 private:
  std::string path_;
};

class RAVIX_API KaldiArkBlobReader : public TensorReader {
 public:
  explicit KaldiArkBlobReader(const boost::shared_ptr<SupplementalArtifact>& blob)
      : bytes_(blob ? blob->contents() : std::string()) {}
  boost::shared_ptr<TensorArtifact::Data> read() override;

 private:
  std::string bytes_;
};

class RAVIX_API JsonArrayFileReader : public TensorReader {
 public:
  JsonArrayFileReader(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}
  boost::shared_ptr<TensorArtifact::Data> read() override;

 private:
  std::string name_;
  std::string path_;
};

class RAVIX_API JsonArrayBlobReader : public TensorReader {
 public:
  JsonArrayBlobReader(std::string name, boost::shared_ptr<SupplementalArtifact> blob)
      : name_(std::move(name)), blob_(std::move(blob)) {}
  boost::shared_ptr<TensorArtifact::Data> read() override;

 private:
  std::string name_;
  boost::shared_ptr<SupplementalArtifact> blob_;
};

class RAVIX_API NumpyReaderBase : public TensorReader {
 public:
  // The numpy array of the stream; ranks other than 1 to 4 throw "Tensors of
  // rank <r> are not supported by NumpyReaders".
  static boost::shared_ptr<TensorArtifact::Data> readTensor(std::istream& in);
};

class RAVIX_API NumpyFileReader : public NumpyReaderBase {
 public:
  explicit NumpyFileReader(std::string path) : path_(std::move(path)) {}
  boost::shared_ptr<TensorArtifact::Data> read() override;

 private:
  std::string path_;
};

class RAVIX_API NumpyBlobReader : public NumpyReaderBase {
 public:
  explicit NumpyBlobReader(boost::shared_ptr<SupplementalArtifact> blob) : blob_(std::move(blob)) {}
  boost::shared_ptr<TensorArtifact::Data> read() override;
  // One entry of a supplemental model; a missing stream throws "Invalid
  // numpy artifact found while attempting to update the tensor store".
  static boost::shared_ptr<TensorArtifact::Data> read(std::istream* entry);

 private:
  boost::shared_ptr<SupplementalArtifact> blob_;
};

}  // namespace ravix

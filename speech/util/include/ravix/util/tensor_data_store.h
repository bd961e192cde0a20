// The tensors of one scope (a model set's static artifacts, a recognition's
// supplemental and callback artifacts, or one utterance's runtime tensors)
// under their artifact names: read lazily once, cached, defaulted to a
// file or a zero tensor, or pushed in at run time.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/util/json.h"
#include "ravix/util/tensor_artifact.h"
#include "ravix/util/tensor_readers.h"
#include "ravix_export.h"

namespace ravix {

class DynamicFstMap;

// Where a supplemental model's blobs come from: a blob by its key, and a
// text naming the source for messages.
class RAVIX_API SupplementalBlobSource {
 public:
  virtual ~SupplementalBlobSource();
  // False when the source has no blob of that key.
  virtual bool getBlob(const std::string& key, std::vector<unsigned char>& blob) const = 0;
  virtual std::string location() const = 0;
};

class RAVIX_API TensorDataStore {
 public:
  enum ProtocolClass : uint8_t { STATIC_CLASS = 0, SUPPLEMENTAL_CLASS = 1, RUNTIME_CLASS = 2 };
  // Builds a dynamic FST map from its JSON; supplied by the graph library
  // where dynamic-tensor-map artifacts are used.
  using DfmReader = std::function<boost::shared_ptr<const DynamicFstMap>(const boost::shared_ptr<Json>&)>;
  using DfmCallback = std::function<void(const std::string&, const boost::shared_ptr<const DynamicFstMap>&)>;

  TensorDataStore(const std::vector<TensorArtifactSpec>& specs, uint8_t protocolClass, std::string name,
                  const DfmReader& readDfm = DfmReader());

  // The named tensor, null when there is none.
  boost::shared_ptr<TensorArtifact::Data> loadTensorArtifact(const std::string& name);
  boost::shared_ptr<TensorArtifact::Data> loadWithReader(const std::string& name, TensorReader& reader, bool force);

  void setTensor(const std::string& name, TensorArtifact::Data::Vector tensor, const std::vector<int32_t>& shape);
  void setTensor(const std::string& name, TensorArtifact::Data::Matrix tensor, const std::vector<int32_t>& shape);
  void setTensor(const std::string& name, TensorArtifact::Data::Rank3 tensor, const std::vector<int32_t>& shape);
  void setTensor(const std::string& name, TensorArtifact::Data::Rank4 tensor, const std::vector<int32_t>& shape);
  void createZeroTensor(const std::string& name, const std::vector<int32_t>& shape);
  // Fills a listed supplemental artifact: from its blob in `source` (a
  // "supplemental_legacy" artifact), else from its default file, else with
  // zeros of its shape (ranks 1 to 3; false for others). An unlisted name
  // fails the engine's assertion.
  bool addSupplementalArtifact(const std::string& name, const SupplementalBlobSource* source);
  // The tensor kept under `name`: a copy of `data` is kept first when
  // `replace` is set or nothing is kept yet. Holders of an earlier tensor
  // go on using it.
  boost::shared_ptr<TensorArtifact::Data> getOrStoreTensor(const std::string& name, const TensorArtifact::Data& data,
                                                           bool replace);
  // Lists a tensor given at run time: an "in-memory" "runtime" record for a
  // new name; a listed name keeps its record and takes only a given shape.
  void listRuntimeTensor(const std::string& name, const boost::optional<std::vector<int32_t>>& shape);
  // Dimensions of the named tensor, -1 when there is none.
  int rankOf(const std::string& name);
  void forEachDynamicTensorMap(const DfmCallback& callback) const;
  // The artifact record of a name, or null.
  const TensorArtifactSpec* findSpec(const std::string& name) const;
  // A copy of the record, safe beside concurrent registrations.
  boost::optional<TensorArtifactSpec> copySpec(const std::string& name) const;
  const std::string& name() const { return name_; }

  static TensorArtifactSpec parseTensorArtifactConfig(const std::string& name,
                                                      const boost::optional<std::string>& location,
                                                      const boost::optional<std::string>& format,
                                                      const std::string& protocol, const std::vector<int32_t>& shape,
                                                      const std::string& defaultFile,
                                                      const boost::optional<std::string>& defaultBehavior);
  // The file reader for a default file.
  static boost::shared_ptr<TensorReader> makeReader(const std::string& name, const std::string& path,
                                                    TensorArtifact::Format format);
  static boost::shared_ptr<TensorReader> makeSupplementalReader(const std::string& name, TensorArtifact::Format format,
                                                                const boost::shared_ptr<SupplementalArtifact>& blob);

 private:
  struct Entry {
    std::mutex mutex;
    boost::optional<boost::shared_ptr<TensorArtifact::Data>> data;
  };
  Entry& entry(const std::string& name);
  void store(const std::string& name, boost::shared_ptr<TensorArtifact::Data> data, const std::vector<int32_t>& shape);
  boost::shared_ptr<TensorReader> readerFor(const TensorArtifactSpec& spec) const;

  std::map<std::string, std::unique_ptr<Entry>> entries_;
  mutable std::mutex mutex_;  // guards entries_ and specs_
  std::unordered_map<std::string, TensorArtifactSpec> specs_;
  uint8_t protocolClass_;
  std::string name_;
  std::unordered_map<std::string, boost::shared_ptr<const DynamicFstMap>> dynamicTensorMaps_;
};

}  // namespace ravix

// A supplemental model as the client hands it over: a versioned archive of
// kind "supplemental_model" whose entries are symbol tables, sub-grammar
// FSTs, pronunciation FSTs, dynamic FST maps and numpy tensors.
#pragma once

#include <fst/fst.h>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix/models/versioned_model.h"
#include "ravix/util/tensor_artifact.h"
#include "ravix/util/tensor_readers.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API SupplementalModel : public VersionedModel<5, 2> {
 public:
  static const std::string MODEL_TYPE;  // "supplemental_model"

  explicit SupplementalModel(const std::vector<unsigned char>& blob);
  // Read for a static model of the given supplemental-model id: a model
  // of another non-zero major is refused ("incompatible MCID values: "),
  // a newer minor only logged.
  SupplementalModel(const std::vector<unsigned char>& blob, const ModelCompatibilityInfo& staticModel);
  // A model over its own copy of a read archive, checked against the
  // static model's supplemental-model id when one is given.
  SupplementalModel(const PdcArchive& archive, const boost::optional<ModelCompatibilityInfo>& staticModel);
  // A new, empty model of this compatibility id.
  explicit SupplementalModel(const ModelCompatibilityInfo& model);

  bool has(const std::string& name) const { return hasBlob(name); }
  const std::vector<unsigned char>& get(const std::string& name) const { return getBlob(name); }

  // The entry as an OpenFST text table (negative labels allowed), or null
  // when there is no such entry; an unreadable one fails.
  std::unique_ptr<fst::SymbolTable> loadSymbolTable(const std::string& name) const;
  // The entry as a binary OpenFST FST; an unreadable one fails.
  std::unique_ptr<fst::StdFst> loadFst(const std::string& name) const;

  // The engine version the model was built for and its content type.
  EngineCompatibilityInfo getVersion() const { return getEngineCompatibilityInfo(); }
  // The id the client fetched the model under, and the namespace its FSTs
  // are filed under (empty for none).
  const std::string& getId() const { return id_; }
  void setId(std::string id) { id_ = std::move(id); }
  const std::string& getNamespace() const { return namespace_; }
  void setNamespace(std::string ns) { namespace_ = std::move(ns); }
  const std::vector<boost::shared_ptr<SupplementalArtifact>>& getArtifacts() const { return artifacts_; }
  void addArtifact(boost::shared_ptr<SupplementalArtifact> artifact) { artifacts_.push_back(std::move(artifact)); }

 private:
  std::string id_;
  std::string namespace_;
  std::vector<boost::shared_ptr<SupplementalArtifact>> artifacts_;
};

// The artifacts whose type is exactly `type`, in their order.
RAVIX_API std::vector<boost::shared_ptr<SupplementalArtifact>> filterArtifactsByType(
    const std::vector<boost::shared_ptr<SupplementalArtifact>>& artifacts, const std::string& type);

// The bytes of an entry as a mutable vector FST; bytes that are not an FST
// throw.
RAVIX_API std::shared_ptr<fst::StdVectorFst> readSupplementalFst(const SupplementalModel& model,
                                                                 const std::string& name);

}  // namespace ravix

// A supplemental model as the client hands it over: a versioned archive of
// kind "supplemental_model" whose entries are symbol tables, sub-grammar
// FSTs, pronunciation FSTs, dynamic FST maps and numpy tensors.
#pragma once

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include <boost/shared_ptr.hpp>
#include <istream>
#include <memory>
#include <string>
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
  // A new, empty model of this compatibility id.
  explicit SupplementalModel(const ModelCompatibilityInfo& model);

  bool has(const std::string& name) const { return hasBlob(name); }
  const std::vector<unsigned char>& get(const std::string& name) const { return getBlob(name); }

  // The entry as an OpenFST text table (negative labels allowed), or null
  // when there is no such entry; an unreadable one fails.
  std::unique_ptr<fst::SymbolTable> loadSymbolTable(const std::string& name) const;
  // The entry as a binary OpenFST FST; an unreadable one fails.
  std::unique_ptr<fst::StdFst> loadFst(const std::string& name) const;
};

}  // namespace ravix

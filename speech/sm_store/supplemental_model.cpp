/*
 * Reads symbol tables and FSTs out of the named blobs of a versioned archive whose content type is
 * MODEL_TYPE. The constructors leave the checks of type and version to VersionedModel. Bytes that
 * do not parse fail an assertion in the load methods, while an absent symbol table is an ordinary
 * null result.
 */
#include "ravix/sm_store/supplemental_model.h"

#include "ravix/fstext/supplemental_record.h"
#include "ravix/system/blob_streams.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

const std::string SupplementalModel::MODEL_TYPE = "supplemental_model";

SupplementalModel::SupplementalModel(const std::vector<unsigned char>& blob) : VersionedModel<5, 2>(blob, MODEL_TYPE) {}

SupplementalModel::SupplementalModel(const std::vector<unsigned char>& blob, const ModelCompatibilityInfo& staticModel)
    : VersionedModel<5, 2>(blob, MODEL_TYPE, staticModel) {}

SupplementalModel::SupplementalModel(const PdcArchive& archive,
                                     const boost::optional<ModelCompatibilityInfo>& staticModel)
    : VersionedModel<5, 2>(archive, MODEL_TYPE, staticModel) {}

// Starts from version data instead of stored bytes, stamped with engine version 5, the upper bound
// that the base class is given.
SupplementalModel::SupplementalModel(const ModelCompatibilityInfo& model)
    : VersionedModel<5, 2>(model, EngineCompatibilityInfo{5, MODEL_TYPE}) {}

std::unique_ptr<fst::SymbolTable> SupplementalModel::loadSymbolTable(const std::string& name) const {
  if (!has(name)) return nullptr;
  const auto& bytes = get(name);
  BlobIStream in(bytes);
  // The option lets the text hold negative labels, which ReadText otherwise refuses.
  std::unique_ptr<fst::SymbolTable> ret(fst::SymbolTable::ReadText(in, name, fst::SymbolTableTextOptions(true)));
  RAVIX_ASSERT(ret);
  util::logMessage(util::LOG_DEBUG, "Found symbolTable " + name + " in supplementalModel.");
  return ret;
}

std::unique_ptr<fst::StdFst> SupplementalModel::loadFst(const std::string& name) const {
  const auto& bytes = get(name);
  BlobIStream in(bytes);
  std::unique_ptr<fst::StdFst> ret(readStdFst(in, name));
  RAVIX_ASSERT(ret);
  return ret;
}

}  // namespace ravix

namespace ravix {

// Keeps the input order, skips null entries and shares the artifacts with the input.
std::vector<boost::shared_ptr<SupplementalArtifact>> filterArtifactsByType(
    const std::vector<boost::shared_ptr<SupplementalArtifact>>& artifacts, const std::string& type) {
  std::vector<boost::shared_ptr<SupplementalArtifact>> selected;
  for (const auto& artifact : artifacts)
    if (artifact && artifact->type() == type) selected.push_back(artifact);
  return selected;
}

std::shared_ptr<fst::StdVectorFst> readSupplementalFst(const SupplementalModel& model, const std::string& name) {
  const std::unique_ptr<fst::StdFst> read = model.loadFst(name);
  // The copy is mutable whatever FST type was stored, and it outlives the one read, which is freed
  // on return.
  return std::make_shared<fst::StdVectorFst>(*read);
}

}  // namespace ravix

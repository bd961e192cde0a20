#include "ravix/sm_store/supplemental_model.h"

#include <stdexcept>

#include "ravix/fstext/supplemental_record.h"
#include "ravix/system/blob_streams.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

const std::string SupplementalModel::MODEL_TYPE = "supplemental_model";

SupplementalModel::SupplementalModel(const std::vector<unsigned char>& blob) : VersionedModel<5, 2>(blob, MODEL_TYPE) {}

SupplementalModel::SupplementalModel(const std::vector<unsigned char>& blob, const ModelCompatibilityInfo& staticModel)
    : VersionedModel<5, 2>(blob, MODEL_TYPE, staticModel) {
  const ModelCompatibilityInfo own = getModelCompatibilityInfo();
  if (own.major != 0 && own.minor > staticModel.minor) {
    util::logMessage(util::LOG_WARN, "Supplemental model minor version " + std::to_string(own.minor) +
                                         " is newer than the static model's " + std::to_string(staticModel.minor));
  }
}

SupplementalModel::SupplementalModel(const ModelCompatibilityInfo& model)
    : VersionedModel<5, 2>(model, EngineCompatibilityInfo{5, MODEL_TYPE}) {}

std::unique_ptr<fst::SymbolTable> SupplementalModel::loadSymbolTable(const std::string& name) const {
  if (!has(name)) return nullptr;
  const auto& bytes = get(name);
  BlobIStream in(bytes);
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

std::vector<boost::shared_ptr<SupplementalArtifact>> filterArtifactsByType(
    const std::vector<boost::shared_ptr<SupplementalArtifact>>& artifacts, const std::string& type) {
  std::vector<boost::shared_ptr<SupplementalArtifact>> selected;
  for (const auto& artifact : artifacts)
    if (artifact && artifact->type() == type) selected.push_back(artifact);
  return selected;
}

std::shared_ptr<fst::StdVectorFst> readSupplementalFst(const SupplementalModel& model, const std::string& name) {
  const std::unique_ptr<fst::StdFst> read = model.loadFst(name);
  return std::make_shared<fst::StdVectorFst>(*read);
}

boost::optional<SupplementalNamespace> makeSupplementalNamespace(const std::string& name, bool allFsts,
                                                                 const std::map<std::string, int32_t>& mergeFstNames) {
  if (name.empty() || (!allFsts && mergeFstNames.empty())) return boost::none;
  return SupplementalNamespace{name, allFsts, &mergeFstNames};
}

std::string namespaceOfFst(const boost::optional<SupplementalNamespace>& record, const std::string& fstName) {
  if (!record || record->name.empty()) return "";
  if (record->allFsts) return record->name;
  const bool merged = record->mergeFstNames && record->mergeFstNames->count(fstName) != 0;
  return merged ? record->name : "";
}

namespace {

// Keys of nonterminal labels: -1 and -2 are the library's no-symbol and
// reserved values.
constexpr int64_t kHighestNonterminalKey = -3;

}  // namespace

std::unique_ptr<fst::SymbolTable> adjustOutputSymbolsForNamespace(const fst::SymbolTable& input,
                                                                  const fst::SymbolTable& output,
                                                                  const fst::SymbolTable* /*runtime*/,
                                                                  const boost::optional<SupplementalNamespace>& record) {
  if (!record) return nullptr;
  std::unique_ptr<fst::SymbolTable> adjusted(new fst::SymbolTable(output.Name()));
  bool changed = false;
  for (const auto& item : output) {
    std::string text = item.Symbol();
    const int64_t key = item.Label();
    if (key <= kHighestNonterminalKey && input.Find(key) == text) {
      const std::string ns = namespaceOfFst(record, text);
      if (!ns.empty()) {
        text = ns + ":" + text;
        changed = true;
      }
    }
    // A qualified name that the table already holds would take that
    // symbol's key and lose its own.
    if (adjusted->Find(text) != fst::kNoSymbol) {
      throw std::runtime_error("Supplemental model symbol '" + text + "' occurs twice in its output symbols");
    }
    adjusted->AddSymbol(text, key);
  }
  if (!changed) return nullptr;
  return adjusted;
}

std::pair<LabelPairs, LabelPairs> makePronsLabelPairs(const fst::SymbolTable* phonemes,
                                                      const fst::SymbolTable* graphemes,
                                                      const fst::SymbolTable& modelInput, fst::SymbolTable& runtime) {
  std::pair<LabelPairs, LabelPairs> pairs;
  if (phonemes) {
    for (const auto& item : *phonemes) {
      const int64_t target = modelInput.Find(item.Symbol());
      if (target == fst::kNoSymbol) {
        throw std::runtime_error("Supplemental model phoneme '" + item.Symbol() +
                                 "' is not a symbol of the model's input symbols");
      }
      if (target != item.Label()) pairs.first.emplace_back(item.Label(), target);
    }
  }
  if (graphemes) {
    for (const auto& item : *graphemes) {
      int64_t target = runtime.Find(item.Symbol());
      if (target == fst::kNoSymbol) target = runtime.AddSymbol(item.Symbol());
      if (target != item.Label()) pairs.second.emplace_back(item.Label(), target);
    }
  }
  return pairs;
}

}  // namespace ravix

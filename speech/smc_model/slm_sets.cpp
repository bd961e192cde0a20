/*
 * Loads statistical language models from a JSON manifest and keeps them in sets by id. A load
 * parses the manifest, reads and checks each FST through the shared cache, and pairs it with its
 * word table; the finished set is published under the registry's lock at the end. Lookups return
 * shared pointers, so an LM in use outlives the removal of its set. The caches used here are the
 * same ones that model set loading uses.
 */
#include <fst/fst.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "ravix/config/json_config_parser.h"
#include "ravix/system/json_files.h"
#include "ravix/util/logging.h"
#include "srgs/smc_registry.h"

namespace srgs {

namespace {

using SlmSet = std::map<std::string, std::shared_ptr<const StatisticalLM>>;

// lock guards the map of sets. The sets themselves are const once registered.
struct SlmRegistry {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<const SlmSet>> sets;
};

SlmRegistry& slmRegistry() {
  static SlmRegistry registry;
  return registry;
}

struct SlmEntry {
  std::string name, path, fstType;
};

// Collects the errors of the entries instead of stopping at the first: with two bad entries out of
// three, one exception carries the errors of both. Faults in the overall shape, such as a missing
// or non-array slm_models, throw at once.
std::vector<SlmEntry> readSlmManifest(const std::string& manifestPath) {
  const auto json = ravix::readJson(boost::filesystem::path(manifestPath));
  if (!json || !json->isObject()) throw std::runtime_error("slm_models should be an array of SLMs");
  const auto models = json->hasMember("slm_models") ? json->getMember("slm_models") : ravix::JsonPtr();
  if (!models || !models->isArray()) throw std::runtime_error("slm_models should be an array of SLMs");
  // This folder is passed along when model_file_path is read. A bare name like "slm.json" has an
  // empty parent path and is refused, while "./slm.json" gives "." and is accepted.
  const std::string directory = boost::filesystem::path(manifestPath).parent_path().string();
  if (directory.empty()) throw std::runtime_error("Can't find parent path of manifest file");
  std::vector<SlmEntry> entries;
  ravix::ConfigParseException errors;
  for (const auto& element : models->elements()) {
    if (!element || !element->isObject()) {
      errors.addError({{}, "slm_models", "an SLM entry must be an object"});
      // There is nothing to parse in such an entry, so its error is noted and the loop moves on.
      continue;
    }
    ravix::JsonConfigParser parser(element);
    SlmEntry entry;
    parser.getString("model_name", entry.name);
    parser.getPath("model_file_path", entry.path, directory);
    parser.getString("fst_type", entry.fstType);
    // throwIfErrors is used to get at the parser's errors; catching them here lets the remaining
    // entries be checked too.
    try {
      parser.throwIfErrors();
    } catch (ravix::ConfigParseException& found) {
      errors.merge(found);
    }
    // An entry with errors may be added incomplete, but it never reaches the caller because the
    // check after the loop throws.
    entries.push_back(entry);
  }
  if (!errors.errors().empty()) throw errors;
  return entries;
}

// The FST loader reads no symbol tables, yet an LM is composed through its
// words: its input table is read from the file, where OpenFST writes it
// right after the header.
std::unique_ptr<fst::SymbolTable> readInputSymbols(const std::string& path) {
  // Reading the header leaves the stream where the symbol table begins, so nothing may be read in
  // between. A file that can't be opened, a bad header and a missing input table all give null,
  // which loadSlm turns into an error.
  std::ifstream in(path, std::ios::binary);
  fst::FstHeader header;
  if (!in || !header.Read(in, path)) return nullptr;
  if (!(header.GetFlags() & fst::FstHeader::HAS_ISYMBOLS)) return nullptr;
  return std::unique_ptr<fst::SymbolTable>(fst::SymbolTable::Read(in, path));
}

// Returns a key below every key in the table, and -4 at the highest. Keys 0, 1 and 2 leave it at
// -4; a key of -4 moves it to -5; keys -7 and -5 give -8 in either order.
int64_t nonterminalStartOf(const fst::SymbolTable& table) {
  int64_t start = -4;
  // Goes by position, not by key, since keys may have gaps or be negative.
  for (size_t pos = 0; pos < table.NumSymbols(); ++pos) {
    const int64_t key = table.GetNthKey(static_cast<ssize_t>(pos));
    if (key <= start) start = key - 1;
  }
  return start;
}

std::shared_ptr<const StatisticalLM> loadSlm(const SlmEntry& entry) {
  const auto loaded = compilerCaches().fsts->load(entry.fstType, entry.path, "", fst::FstReadOptions::READ, false, false);
  if (!loaded.fst) throw std::runtime_error("Could not read SLM FST " + entry.path);
  const fst::StdFst& source = *loaded.fst;
  // Passing true makes OpenFST compute the property if it isn't known yet, so the answer doesn't
  // depend on flags stored in the file.
  if (!source.Properties(fst::kOLabelSorted, true)) throw std::runtime_error("slm fst needs to be olabel sorted");
  if (!source.Properties(fst::kAcceptor, true)) throw std::runtime_error("slm fst needs to be an acceptor");
  // Both branches yield a pointer owned by symbols: a copy of the FST's own table, or the one read
  // from the file, released by its temporary owner. It may be null, hence the check that follows.
  std::unique_ptr<fst::SymbolTable> symbols(source.InputSymbols() ? source.InputSymbols()->Copy()
                                                                  : readInputSymbols(entry.path).release());
  if (!symbols) throw std::runtime_error("slm fst must have symbol tables");
  auto slm = std::make_shared<StatisticalLM>();
  // The LM gets an FST object of its own, so dropping the symbol tables below doesn't touch the
  // cached one.
  slm->fst = std::make_shared<fst::StdVectorFst>(source);
  slm->symbols = std::move(symbols);
  slm->nonterminalStart = nonterminalStartOf(*slm->symbols);
  if (slm->symbols->Find("<unk>") == fst::kNoSymbol) throw std::runtime_error("slm fst symbol table must have <unk> token");
  // The words are now held in slm->symbols alone, as StatisticalLM promises an FST without tables.
  slm->fst->SetInputSymbols(nullptr);
  slm->fst->SetOutputSymbols(nullptr);
  return slm;
}

}  // namespace

CompilerCaches& compilerCaches() {
  static CompilerCaches caches;
  return caches;
}

// The whole set is loaded before the lock is taken, so slow file reading doesn't block lookups. If
// an entry fails, the local set is simply dropped.
void allocateSlmModelSet(const std::string& slmModelSetId, const std::string& manifestPath) {
  auto set = std::make_shared<SlmSet>();
  for (const auto& entry : readSlmManifest(manifestPath)) {
    // A repeated name is noticed after that entry has been loaded, and it fails the whole set
    // instead of replacing the earlier LM.
    if (!set->emplace(entry.name, loadSlm(entry)).second) {
      throw std::runtime_error("SLM model name: " + entry.name + " appears twice in model set: " + slmModelSetId +
                               ". This model set maps to: " + manifestPath);
    }
  }
  auto& registry = slmRegistry();
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    // An id already in use keeps its registered set; the newly loaded one is discarded.
    if (!registry.sets.emplace(slmModelSetId, set).second) {
      throw std::runtime_error("This SLM model set has already been loaded, model set id is: " + slmModelSetId +
                               ". This model set maps to: " + manifestPath);
    }
  }
  ravix::util::logMessage(ravix::util::LOG_INFO, "Loaded slm model set: " + slmModelSetId + " from " + manifestPath);
}

void deallocateSlmModelSet(const std::string& slmModelSetId) {
  auto& registry = slmRegistry();
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    // Erasing an unknown id does nothing, and the message below is logged either way.
    registry.sets.erase(slmModelSetId);
  }
  ravix::util::logMessage(ravix::util::LOG_INFO, "Deleted all SLMs in model set: " + slmModelSetId);
  compilerCaches().fsts->purgeUnused();
}

std::shared_ptr<const StatisticalLM> findStatisticalLM(const char* slmModelSetId, const std::string& modelName) {
  // Tested before the std::string is built, because constructing one from a null pointer is
  // undefined.
  if (!slmModelSetId || !*slmModelSetId) throw std::runtime_error("null or empty SMC_String");
  const std::string id(slmModelSetId);
  auto& registry = slmRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  const auto set = registry.sets.find(id);
  if (set == registry.sets.end()) throw std::runtime_error("Can't find SLM model set: " + id);
  const auto slm = set->second->find(modelName);
  if (slm == set->second->end()) {
    throw std::runtime_error("Can't find SLM model name: " + modelName + " in model set: " + id);
  }
  // Copied under the lock, so the caller's LM stays valid even if its set is deallocated right
  // afterwards.
  return slm->second;
}

}  // namespace srgs

/*
 * Reads a supplemental model blob into the parts a partition stores: FSTs, pronunciation FSTs,
 * DFMs, tensors and word pronunciations. Sub-grammar FSTs are relabelled to the base model's
 * output symbols, and symbols the base lacks go to an overlay table shared by the FSTs of one
 * load. Once the entries are through, that overlay is copied to the records and drives the lookup
 * of pronunciations for new words, which become one more FST. Entries are sorted into kinds by
 * name, and several sorts of bad entry are logged and left out while the load goes on.
 */
#include "ravix/sm_store/sm_loader.h"

#include <fst/arcsort.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>
#include <sstream>

#include "ravix/sm_store/supplemental_model.h"
#include "ravix/system/blob_streams.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/tensor_readers.h"

namespace srgs {

namespace {

using boost::algorithm::ends_with;
using boost::algorithm::starts_with;
using ravix::util::logMessage;

const std::string kMetaEntry = "_meta.txt";
const std::string kCommonSymbols = "common_symbols.txt";
const std::string kInputSymbols = "isymbols.txt";
const std::string kOutputSymbols = "osymbols.txt";
const std::string kPhonemes = "phonemes.txt";
const std::string kGraphemes = "graphemes.txt";
const std::string kOovPrefix = "oov/";
const std::string kCustomPronsPrefix = "custom_prons/";
const std::string kCustomPronsSuffix = ".custom_prons.txt";
const std::string kFstSuffix = ".fst";
// The smallest nonterminal key any sub-grammar may start below.
constexpr int64_t kLargestFirstKey = -3;

bool isSymbolEntry(const std::string& name) {
  return name == kCommonSymbols || name == kInputSymbols || name == kOutputSymbols || name == kPhonemes ||
         name == kGraphemes;
}

bool isPronEntry(const std::string& name) {
  return starts_with(name, kOovPrefix) || starts_with(name, kCustomPronsPrefix);
}

bool isTensorEntry(const std::string& name) { return ends_with(name, ".npy") || ends_with(name, ".np"); }

std::string quotedLoaderText(const std::string& text) { return "\"" + text + "\""; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The token of a pronunciation entry: its name without the folder and the
// ".fst" ending, with percent escapes decoded.
std::string pronToken(const std::string& name) {
  // The name must have passed isPronEntry, since without the first prefix the length of the second
  // is cut off. For oov/caf%C3%A9.fst the folder and the ending go, and the escapes give the two
  // UTF-8 bytes of the last letter in "café".
  std::string encoded = name.substr(starts_with(name, kOovPrefix) ? kOovPrefix.size() : kCustomPronsPrefix.size());
  if (ends_with(encoded, kFstSuffix)) encoded.resize(encoded.size() - kFstSuffix.size());
  std::string token;
  for (size_t i = 0; i < encoded.size(); ++i) {
    // A percent sign not followed by two hex digits is kept as it stands, so 100% decodes to
    // itself.
    if (encoded[i] == '%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 &&
        hexValue(encoded[i + 2]) >= 0) {
      token.push_back(static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2])));
      i += 2;
      continue;
    }
    token.push_back(encoded[i]);
  }
  return token;
}

// Puts the labels of sub-grammars in terms of the base model's output
// table; symbols it lacks get labels of an overlay table above it.
class Reconciler {
 public:
  explicit Reconciler(const fst::SymbolTable* base)
      : base_(base), overlay_(new fst::SymbolTable("supplemental_overlay")) {
    // New labels start at the base table's next available key, so they cannot clash with base
    // labels: if that key is 5000, the first new symbol gets 5000 and the next 5001.
    if (base_) nextLabel_ = base_->AvailableKey();
  }

  std::unique_ptr<fst::StdVectorFst> reconcile(const fst::StdFst& sub, const fst::SymbolTable* inputs,
                                               const fst::SymbolTable* outputs) {
    std::unique_ptr<fst::StdVectorFst> out(new fst::StdVectorFst(sub));
    // Relabelled arcs no longer match the FST's own tables, so these are detached. Without a base
    // table the labels themselves stay as they were.
    out->SetInputSymbols(nullptr);
    out->SetOutputSymbols(nullptr);
    if (!base_) return out;
    for (fst::StateIterator<fst::StdVectorFst> states(*out); !states.Done(); states.Next()) {
      for (fst::MutableArcIterator<fst::StdVectorFst> arcs(out.get(), states.Value()); !arcs.Done(); arcs.Next()) {
        fst::StdArc arc = arcs.Value();
        // Input and output labels are looked up in their own tables but end up in one shared label
        // space. The arc's weight and target state are kept.
        arc.ilabel = static_cast<int>(relabel(arc.ilabel, inputs));
        arc.olabel = static_cast<int>(relabel(arc.olabel, outputs));
        arcs.SetValue(arc);
      }
    }
    return out;
  }

  const fst::SymbolTable& overlay() const { return *overlay_; }

 private:
  int64_t relabel(int64_t label, const fst::SymbolTable* table) {
    // Label 0 is epsilon and needs no translation. Without a table there is no symbol to map by,
    // so the label passes through unchanged.
    if (label == 0 || !table) return label;
    const std::string symbol = table->Find(label);
    // A label its table does not name cannot be translated; the exception makes load discard this
    // one FST and carry on with the next entry.
    if (symbol.empty()) {
      throw fst::ReconcileSymbolsException("label " + std::to_string(label) + " has no symbol in " + table->Name(),
                                           label);
    }
    // The base is asked first, then the overlay, so a new symbol met again, even in another FST of
    // the same model, gets the label it was given before.
    const int64_t known = base_->Find(symbol);
    if (known != fst::kNoSymbol) return known;
    const int64_t added = overlay_->Find(symbol);
    if (added != fst::kNoSymbol) return added;
    overlay_->AddSymbol(symbol, nextLabel_);
    if (nextLabel_ >= INT32_MAX) throw fst::ReconcileSymbolsException("no label left for symbol " + symbol, nextLabel_);
    return nextLabel_++;
  }

  const fst::SymbolTable* base_;
  std::unique_ptr<fst::SymbolTable> overlay_;
  int64_t nextLabel_ = 1;
};

bool knowsToken(const std::vector<const fst::SymbolTable*>& tables, const std::string& token) {
  return std::any_of(tables.begin(), tables.end(),
                     [&token](const fst::SymbolTable* t) { return t && t->Find(token) != fst::kNoSymbol; });
}

void readPronFsts(const ravix::SupplementalModel& model, const std::string& smId,
                  const std::vector<const fst::SymbolTable*>& tables, LoadedSupplementalModel& loaded) {
  for (auto entry = model.blobsBegin(); entry != model.blobsEnd(); ++entry) {
    const std::string& key = entry->first;
    if (!isPronEntry(key) || ends_with(key, kCustomPronsSuffix)) continue;
    // A token counts as known if one of the model's own tables has it; null tables are passed
    // over. The base model's table is not consulted, and the FST is later stored as read, without
    // relabelling.
    if (!knowsToken(tables, pronToken(key))) {
      logMessage(ravix::util::LOG_WARN, "Prons FST with key=" + quotedLoaderText(key) + " in smId=" +
                                            quotedLoaderText(smId) + " has no corresponding token, skipping");
      continue;
    }
    if (entry->second.empty()) {
      logMessage(ravix::util::LOG_WARN, "Blob with key=" + quotedLoaderText(key) +
                                            " in smId=" + quotedLoaderText(smId) + " has zero size, skipping");
      continue;
    }
    ravix::BlobIStream in(entry->second);
    boost::shared_ptr<const fst::StdFst> pron(ravix::readStdFst(in, key));
    RAVIX_ASSERT(pron);
    // Passing false reads the stored error bit without computing properties.
    RAVIX_ASSERT(!pron->Properties(fst::kError, false));
    // If an oov/ and a custom_prons/ entry decode to the same token, the one met later replaces
    // the earlier.
    loaded.pronFsts[pronToken(key)] = pron;
  }
}

}  // namespace

const char* const kStoredPronsFstKey = "STORED_PRONS_FST";

std::unique_ptr<fst::StdVectorFst> buildPronunciationFsts(
    const std::unordered_map<std::string, std::vector<Pronunciation>>& prons, const fst::SymbolTable& words) {
  std::unique_ptr<fst::StdVectorFst> out(new fst::StdVectorFst());
  const auto start = out->AddState();
  const auto final = out->AddState();
  out->SetStart(start);
  out->SetFinal(final, fst::TropicalWeight::One());
  // Sorting by word gives the same states and arcs for the same input, which the order of an
  // unordered_map does not promise. The pointers refer into prons, so the pronunciations are not
  // copied.
  std::map<std::string, const std::vector<Pronunciation>*> ordered;
  for (const auto& word : prons) ordered[word.first] = &word.second;
  for (const auto& word : ordered) {
    const int64_t label = words.Find(word.first);
    if (label == fst::kNoSymbol) continue;
    for (const Pronunciation& pron : *word.second) {
      auto state = start;
      int output = static_cast<int>(label);
      for (size_t i = 0; i < pron.size(); ++i) {
        // A pronunciation is a path from the shared start to the shared final state. The word
        // label sits on the first arc and later arcs output epsilon: labels 7 and 9 for word 5000
        // give 7:5000 into a new state and 9:0 into the final one.
        const auto next = i + 1 == pron.size() ? final : out->AddState();
        out->AddArc(state, fst::StdArc(pron[i].second, output, fst::TropicalWeight::One(), next));
        output = 0;
        state = next;
      }
      // An empty pronunciation still has to emit its word, so it gets a single arc with epsilon
      // input.
      if (pron.empty()) out->AddArc(start, fst::StdArc(0, output, fst::TropicalWeight::One(), final));
    }
  }
  fst::ArcSort(out.get(), fst::StdILabelCompare());
  return out;
}

uint64_t serializedFstSize(const fst::StdFst& fst) {
  std::ostringstream out;
  fst::FstWriteOptions options("<unspecifed>");
  // The FST is written out in full just to learn its size, so the alignment flag is passed on to
  // make padding count as well.
  options.align = FLAGS_fst_align;
  if (!fst.Write(out, options)) throw std::runtime_error("Cannot serialize FST");
  return static_cast<uint64_t>(out.tellp());
}

int64_t SmLoader::firstNonterminalKey(const fst::SymbolTable* outputSymbols) {
  // The result lies below -3 and below the lowest label in the table, so nonterminal keys cannot
  // collide with existing symbols. Without a table it is -4; with a lowest label of -7 it is -8.
  int64_t smallest = kLargestFirstKey;
  if (outputSymbols) {
    for (const auto& item : *outputSymbols) smallest = std::min(smallest, item.Label());
  }
  return smallest - 1;
}

SmLoader::SmLoader(const boost::shared_ptr<const ravix::ReconciliationModel>& reconciliationModel)
    : reconciliationModel_(reconciliationModel), nextNonterminal_(fst::kNoSymbol) {
  RAVIX_ASSERT(reconciliationModel);
  // Worked out in the body and not in the initialiser list, because the model has to pass the
  // assertion before it is dereferenced.
  nextNonterminal_ = firstNonterminalKey(reconciliationModel->outputSymbols.get());
}

boost::shared_ptr<SmLoader> SmLoader::create(const boost::shared_ptr<const ravix::ReconciliationModel>& reconciliationModel) {
  return boost::make_shared<SmLoader>(reconciliationModel);
}

LoadedSupplementalModel SmLoader::load(const std::string& smId, const std::vector<unsigned char>& blob,
                                       const std::string& version) {
  // The loader does not keep the base model alive, so it takes a strong reference for the length
  // of the call. Loading after the model is gone fails the assertion.
  const boost::shared_ptr<const ravix::ReconciliationModel> reconciliationModel = reconciliationModel_.lock();
  RAVIX_ASSERT(reconciliationModel);
  LoadedSupplementalModel loaded;
  loaded.smId = smId;

  const ravix::SupplementalModel model(blob);
  const auto common = model.loadSymbolTable(kCommonSymbols);
  const auto inputs = model.loadSymbolTable(kInputSymbols);
  const auto outputs = model.loadSymbolTable(kOutputSymbols);
  // A side without its own table falls back to the common one. With neither, the pointer is null
  // and the labels of that side stay unchanged.
  const fst::SymbolTable* fstInputs = inputs ? inputs.get() : common.get();
  const fst::SymbolTable* fstOutputs = outputs ? outputs.get() : common.get();
  readPronFsts(model, smId, {common.get(), inputs.get(), outputs.get()}, loaded);

  Reconciler reconciler(reconciliationModel->outputSymbols.get());
  // A local copy counts down, so each load starts from the same first key.
  int64_t nextKey = nextNonterminal_;
  for (auto entry = model.blobsBegin(); entry != model.blobsEnd(); ++entry) {
    const std::string& key = entry->first;
    const std::vector<unsigned char>& bytes = entry->second;
    // Symbol tables and pronunciation FSTs have been read above; the metadata entry and custom
    // pronunciation texts are passed over here.
    if (key == kMetaEntry || isSymbolEntry(key) || isPronEntry(key) || ends_with(key, kCustomPronsSuffix)) continue;
    if (isTensorEntry(key)) {
      try {
        ravix::BlobIStream in(bytes);
        loaded.tensors[key] = ravix::NumpyBlobReader::read(&in);
      } catch (const std::exception& e) {
        logMessage(ravix::util::LOG_ERROR, "Exception thrown while reading tensor " + key + ":" + e.what());
      }
      continue;
    }
    if (ends_with(key, ".dfm")) {
      // A null result is dropped without a log line.
      if (auto dfm = ravix::DynamicFstMap::read(bytes)) loaded.dfms[key] = dfm;
      continue;
    }
    if (bytes.empty()) {
      logMessage(ravix::util::LOG_WARN, "Blob with key=" + quotedLoaderText(key) +
                                            " in smId=" + quotedLoaderText(smId) + " has zero size, skipping");
      continue;
    }
    ravix::BlobIStream in(bytes);
    std::unique_ptr<fst::StdFst> subFst(ravix::readStdFst(in, key));
    RAVIX_ASSERT(subFst);
    std::unique_ptr<fst::StdVectorFst> reconciled;
    try {
      reconciled = reconciler.reconcile(*subFst, fstInputs, fstOutputs);
    } catch (const std::exception& e) {
      logMessage(ravix::util::LOG_ERROR,
                 "Discarding subfst " + key + " due to symbol reconciliation error: " + e.what());
      continue;
    }
    if (reconciled->Properties(fst::kError, false)) {
      logMessage(ravix::util::LOG_ERROR, "Discarding subfst " + key + " due to RavixReconcileFst error");
      continue;
    }
    if (reconciled->Start() == fst::kNoStateId) {
      logMessage(ravix::util::LOG_INFO, "Discarding empty subfst " + key);
      continue;
    }
    // Relabelling can break the order by input label. Passing true computes the property if it is
    // not known, and the arcs are sorted only when needed.
    if (!reconciled->Properties(fst::kILabelSorted, true)) fst::ArcSort(reconciled.get(), fst::StdILabelCompare());
    // Keys are given out after the discards, so a dropped entry leaves no gap: with a first key of
    // -4, the FSTs that are kept get -4, -5 and so on.
    loaded.nonterminals[key] = nextKey--;
    ravix::SupplementalFstAndVersionTpl sfv;
    sfv.version = version;
    sfv.model.reset(reconciled.release());
    RAVIX_ASSERT(sfv.model->Properties(fst::kILabelSorted, false));
    sfv.sizeBytes = serializedFstSize(*sfv.model);
    loaded.totalBytes += sfv.sizeBytes;
    loaded.fsts.emplace(key, std::move(sfv));
  }

  const fst::SymbolTable& overlay = reconciler.overlay();
  if (overlay.NumSymbols() > 0) {
    // Done after the loop, so that FSTs reconciled early also get the symbols added by later ones.
    for (auto& record : loaded.fsts) record.second.symbols.reset(overlay.Copy());
  }
  // New words get their pronunciations from the base model's provider.
  if (reconciliationModel->pronProvider) {
    for (const auto& item : overlay) {
      auto prons = reconciliationModel->pronProvider->getPronunciations(item.Symbol());
      if (!prons.empty()) loaded.prons[item.Symbol()] = std::move(prons);
    }
  }
  if (!loaded.prons.empty()) {
    ravix::SupplementalFstAndVersionTpl pronsRecord;
    pronsRecord.version = version;
    // The overlay serves as the word table because the words were taken from it, so the output
    // labels agree with those in the relabelled FSTs.
    pronsRecord.model.reset(buildPronunciationFsts(loaded.prons, overlay).release());
    pronsRecord.sizeBytes = serializedFstSize(*pronsRecord.model);
    pronsRecord.symbols.reset(overlay.Copy());
    loaded.totalBytes += pronsRecord.sizeBytes;
    // Filed among the other FSTs, so a partition stores, counts and releases it like them.
    loaded.fsts[kStoredPronsFstKey] = std::move(pronsRecord);
  }
  for (const auto& record : loaded.fsts) {
    logMessage(ravix::util::LOG_DEBUG, "Stored supplemental FST with smId=" + smId +
                                           "; key = " + quotedLoaderText(record.first) + " version=" + version +
                                           "; and " + std::to_string(loaded.pronFsts.size()) + " prons FSTs");
  }
  return loaded;
}

}  // namespace srgs

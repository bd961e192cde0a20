/*
 * Compiles grammars and DFMs into one supplemental model whose FSTs share a single symbol table. A
 * GenericCompile serves one call: it parses each grammar, composes it with a language model if
 * asked, moves its labels onto common_ and keeps the serialized bytes; DFM targets then join the
 * same table. Once the table is complete, its keys are renumbered and the stored FSTs are
 * rewritten to match. Interruption points separate the steps of the grammar work, and an
 * interruption leaves compileGenericSupplementalModel as a timeout exception.
 */
#include "srgs/generic_compile.h"

#include <fst/arcsort.h>
#include <fst/relabel.h>
#include <fst/vector-fst.h>

#include <boost/throw_exception.hpp>
#include <boost/thread/thread.hpp>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>

#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/sm_store/supplemental_model.h"
#include "ravix/system/blob_streams.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "srgs/fst_transforms.h"
#include "srgs/smc_registry.h"

namespace fst {

// Strict counterpart of reconcileSymbols: the target is not extended, so a symbol it lacks is an
// error. Matching is by text: "yes" at 5 in the source and at 2 in the target gives the pair (5,
// 2). Equal keys give no pair, as fst::Relabel leaves unlisted labels alone.
void mapSymbolsOnto(const SymbolTable& source, const SymbolTable& target, RelabelPairs* pairs) {
  for (const auto& item : source) {
    const int64_t key = item.Label();
    const std::string symbol = item.Symbol();
    const int64_t mapped = target.Find(symbol);
    if (mapped == kNoSymbol) {
      ravix::util::logRedactedMessage(ravix::util::LOG_ERROR,
                                      "ReconcileSymbolsException due to out-of-table symbol : " + symbol,
                                      "ReconcileSymbolsException due to out-of-table symbol");
      throw ReconcileSymbolsException("Cannot relabel out-of-table symbol", key);
    }
    if (mapped != key) pairs->emplace_back(key, mapped);
  }
}

}  // namespace fst

namespace srgs {

namespace {

std::mutex& hookLock() {
  static std::mutex lock;
  return lock;
}

std::function<void()>& interruptionHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

// Where a pending interruption of the compile's thread ends it; a test may
// hold the thread here first.
void compileInterruptionPoint() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hold(hookLock());
    // The hook is copied here and called without the lock, so one that blocks does not keep
    // setInterruptionPointHookForTesting waiting.
    hook = interruptionHook();
  }
  if (hook) hook();
  boost::this_thread::interruption_point();
}

void setInterruptionPointHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(hookLock());
  interruptionHook() = std::move(hook);
}


namespace {

using Artifacts = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
using ExternalFsts = std::map<std::string, FstPtr>;

constexpr const char* kEpsilon = "<eps>";
constexpr const char* kWriteSource = "<unspecifed>";

int64_t newKey(int64_t sourceKey, const std::string& symbol, fst::SymbolTable& target,
               fst::NonterminalKeyAssigner& nonterminals) {
  // The sign of the key tells the kinds apart: negative ones are nonterminals and go through the
  // assigner, the rest take the table's next free key.
  if (sourceKey < 0) return nonterminals.CheckNonterminalKey(sourceKey, symbol);
  return target.AddSymbol(symbol);
}

std::vector<uint8_t> fstBytes(const fst::StdFst& fst) {
  std::ostringstream out;
  fst::FstWriteOptions options(kWriteSource);
  options.align = FLAGS_fst_align;
  if (!fst.Write(out, options)) throw std::runtime_error("Could not write FST");
  const std::string text = out.str();
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::shared_ptr<const fst::StdFst> readFstBytes(const std::vector<uint8_t>& bytes, const std::string& name) {
  ravix::BlobIStream in(bytes.data(), bytes.data() + bytes.size());
  return ravix::readFst(in, name, "no_precompute", "", "<unspecified>", fst::FstReadOptions::READ);
}

ExternalFsts readExternalFsts(const Generic_SM_Compilation_Parameters& p) {
  ExternalFsts fsts;
  for (int32_t i = 0; i < p.externalFstsCount; ++i) {
    const SMC_ExternalFst& entry = p.externalFsts[i];
    if (!entry.fstName) RAVIX_THROW_AT("assertion \"!!externalFstsArr[i].fstName\" failed");
    const std::string name = entry.fstName;
    if (name.empty()) RAVIX_THROW_AT("assertion \"!fstName.empty()\" failed");
    // Null data counts as zero bytes, whatever the size says.
    const std::vector<uint8_t> bytes(entry.fst.data, entry.fst.data + (entry.fst.data ? entry.fst.size : 0));
    const auto read = readFstBytes(bytes, name);
    // Only vector FSTs are kept: a grammar that names another is refused by
    // the parser as an unknown reference.
    if (const auto* vector = dynamic_cast<const fst::StdVectorFst*>(read.get())) {
      // If two entries share a name, the later vector FST wins.
      fsts[name] = std::make_shared<fst::StdVectorFst>(*vector);
    }
    compileInterruptionPoint();
  }
  return fsts;
}

class GenericCompile {
 public:
  // The key assigner is given the addresses of this object's own table and counter, so the object
  // must not be copied or moved.
  GenericCompile(const Generic_SM_Compilation_Parameters& p, std::vector<CompileMetric>& metrics)
      : p_(p), metrics_(metrics), nonterminals_{&common_, &nextKey_} {}

  // The order matters: renumber must see the symbols of all grammars and DFMs, and assemble needs
  // its pairs. After an exception the metrics recorded so far stay in the caller's vector, not yet
  // summed.
  void run(std::vector<uint8_t>& out) {
    const ExternalFsts external = readExternalFsts(p_);
    for (int32_t i = 0; i < p_.grxmlsCount; ++i) compileGrammar(p_.grxmls[i], external);
    for (int32_t i = 0; i < p_.dfmsCount; ++i) processDfm(p_.dfms[i]);
    ravix::util::Stopwatch final(true);
    const fst::RelabelPairs renumbering = renumber();
    assemble(renumbering, out);
    metrics_.push_back({"time_to_serialize_msec", static_cast<int64_t>(final.elapsedMsec())});
    sumMetrics();
  }

 private:
  void compileGrammar(const SMC_Grxml& grxml, const ExternalFsts& external) {
    const std::string text(reinterpret_cast<const char*>(grxml.grxml.data), grxml.grxml.data ? grxml.grxml.size : 0);
    std::istringstream in(text);
    // A negative value becomes a huge unsigned number here and is refused by the range check.
    const auto normalization = static_cast<NormalizationType>(
        checkNormalizationType(static_cast<unsigned>(grxml.normalizationType)));
    SupplementalModelGrxmlParser parser(p_.parserFlag != 0, normalization, kEpsilon, external);
    FstPtr fst = parser.parse(in);
    for (const auto& timing : parser.timings()) metrics_.push_back({timing.first, timing.second});
    compileInterruptionPoint();
    if (p_.slmModelSetName && *p_.slmModelSetName && grxml.slmModelName && *grxml.slmModelName) {
      ravix::util::Stopwatch slmWatch(true);
      const auto slm = findStatisticalLM(p_.slmModelSetName, grxml.slmModelName);
      if (!slm) RAVIX_THROW_AT("assertion \"slm\" failed");
      FstPtr composed;
      // This changes the parsed grammar in place, so the composed FST must be the one used from
      // here on.
      composeWithSlm(composed, fst, slm, grxml.grammarScale, grxml.slmScale);
      fst = composed;
      metrics_.push_back({"time_to_compose_with_slm_msec", static_cast<int64_t>(slmWatch.elapsedMsec())});
      compileInterruptionPoint();
    }
    ravix::util::Stopwatch serialize(true);
    if (!grxml.fstName) RAVIX_THROW_AT("assertion \"grxml.fstName\" failed");
    const std::string name = grxml.fstName;
    // A grammar without a start state gives no artifact and raises no error.
    if (fst && fst->Start() != fst::kNoStateId) artifacts_.emplace_back(name, reconciled(*fst, name));
    metrics_.push_back({"time_to_serialize_msec", static_cast<int64_t>(serialize.elapsedMsec())});
    compileInterruptionPoint();
  }

  std::vector<uint8_t> reconciled(fst::StdVectorFst& fst, const std::string& name) {
    if (!fst.InputSymbols()) throw std::invalid_argument(name + " has null input symbols");
    if (!fst.OutputSymbols()) throw std::invalid_argument(name + " has null output symbols");
    fst::RelabelPairs inputs, outputs;
    if (!p_.transducer) {
      // Input symbols extend common_ first; the output symbols must then all be found there, or
      // mapSymbolsOnto throws.
      reconcileSymbols(fst.InputSymbols(), &common_, nonterminals_, &inputs);
      fst::mapSymbolsOnto(*fst.OutputSymbols(), common_, &outputs);
      fst::Relabel(&fst, inputs, outputs);
      // Both sides now use one numbering, so an arc with the same word in and out has equal
      // labels.
      if (!fst.Properties(fst::kAcceptor, true)) throw std::invalid_argument(name + " is not an acceptor");
    } else {
      // Here the outputs extend common_, and an input word still missing is logged and added
      // instead of refused.
      reconcileSymbols(fst.OutputSymbols(), &common_, nonterminals_, &outputs);
      for (const auto& item : *fst.InputSymbols()) {
        const int64_t key = item.Label();
        const std::string symbol = item.Symbol();
        int64_t mapped = common_.Find(symbol);
        if (mapped == fst::kNoSymbol) {
          ravix::util::logRedactedMessage(ravix::util::LOG_WARN,
                                          "ReconcileSymbols Warning due to out-of-table symbol : " + symbol,
                                          "ReconcileSymbols Warning due to out-of-table symbol");
          mapped = newKey(key, symbol, common_, nonterminals_);
        }
        if (mapped != key) inputs.emplace_back(key, mapped);
      }
      fst::Relabel(&fst, inputs, outputs);
    }
    fst::ArcSort(&fst, fst::ILabelCompare<fst::StdArc>());
    // The model stores one table for all its FSTs, so none carries its own.
    fst.SetInputSymbols(nullptr);
    fst.SetOutputSymbols(nullptr);
    return fstBytes(fst);
  }

  void processDfm(const SMC_Dfm& entry) {
    ravix::util::Stopwatch watch(true);
    const std::string name = entry.dfmName ? entry.dfmName : "";
    const std::vector<unsigned char> bytes(entry.dfm.data, entry.dfm.data + (entry.dfm.data ? entry.dfm.size : 0));
    boost::shared_ptr<ravix::DynamicFstMap> map;
    try {
      map = ravix::DynamicFstMap::read(bytes);
    } catch (const std::exception&) {
      // An unreadable map ends in the same error as a null one. boost::thread_interrupted does not
      // derive from std::exception, so an interruption would pass this catch.
      map.reset();
    }
    if (!map) throw std::invalid_argument("Couldn't process DFM '" + name + "'!");
    for (const auto& target : map->targets()) {
      if (target.empty() || common_.Find(target) != fst::kNoSymbol) continue;
      // New targets take keys counting down, -4 and then -5 if nothing else has drawn on nextKey_.
      // Being negative, they survive renumber unchanged.
      common_.AddSymbol(target, nextKey_--);
    }
    // The map was read for its targets alone; the bytes are stored as they came.
    artifacts_.emplace_back(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ravix::util::logMessage(ravix::util::LOG_DEBUG,
                            "Processed " + name + " in " + std::to_string(watch.elapsedMsec()) + " msec");
  }

  // Negative keys and "<eps>" keep theirs; the other symbols are numbered
  // on in text order, so the result does not depend on grammar order.
  fst::RelabelPairs renumber() {
    fst::RelabelPairs pairs;
    std::set<std::pair<std::string, int64_t>> ordered;
    for (const auto& item : common_) {
      if (item.Label() < 0 || item.Symbol() == kEpsilon) {
        // The kept keys go in during this first pass, so that AddSymbol below continues above
        // them.
        renumbered_.AddSymbol(item.Symbol(), item.Label());
      } else {
        ordered.emplace(item.Symbol(), item.Label());
      }
    }
    for (const auto& entry : ordered) {
      // With "<eps>" at 0, "zoo" at 1 and "ant" at 2, "ant" becomes 1 and "zoo" becomes 2, giving
      // the pairs (2, 1) and (1, 2). fst::Relabel looks each label up once, so such swaps do not
      // collide.
      const int64_t key = renumbered_.AddSymbol(entry.first);
      pairs.emplace_back(entry.second, key);
    }
    return pairs;
  }

  void assemble(const fst::RelabelPairs& renumbering, std::vector<uint8_t>& out) {
    ravix::SupplementalModel model{ravix::ModelCompatibilityInfo(0, 1)};
    std::ostringstream table;
    // The true permits negative keys in the text form.
    renumbered_.WriteText(table, fst::SymbolTableTextOptions(true));
    const std::string text = table.str();
    model.setBlob("common_symbols.txt", std::vector<unsigned char>(text.begin(), text.end()));
    for (const auto& artifact : artifacts_) {
      const std::string& name = artifact.first;
      // The length is tested first because name.size() - 4 would wrap round for a shorter name.
      const bool isFst = name.size() >= 4 && name.compare(name.size() - 4, 4, ".fst") == 0;
      if (!isFst) {
        model.setBlob(name, artifact.second);
        continue;
      }
      fst::StdVectorFst fst(*readFstBytes(artifact.second, name));
      // The artifacts were serialized with common_ keys, so both label sides move to the final
      // numbering, which in turn calls for a new sort.
      fst::Relabel(&fst, renumbering, renumbering);
      fst::ArcSort(&fst, fst::ILabelCompare<fst::StdArc>());
      model.setBlob(name, fstBytes(fst));
    }
    std::vector<unsigned char> bytes;
    model.write(bytes);
    // The caller's buffer is filled only after the whole model has been written, so an earlier
    // failure leaves it as it was.
    out.assign(bytes.begin(), bytes.end());
  }

  void sumMetrics() {
    std::map<std::string, int64_t> sums;
    // Equal names are added up: serialize times of 5, 7 and 3 msec become one entry of 15. The map
    // also puts the entries in name order.
    for (const auto& metric : metrics_) sums[metric.name] += metric.value;
    metrics_.clear();
    for (const auto& sum : sums) metrics_.push_back({sum.first, sum.second});
  }

  const Generic_SM_Compilation_Parameters& p_;
  std::vector<CompileMetric>& metrics_;
  fst::SymbolTable common_;
  fst::SymbolTable renumbered_;
  int64_t nextKey_ = -4;
  fst::NonterminalKeyAssigner nonterminals_;
  Artifacts artifacts_;
};

}  // namespace

void reconcileSymbols(const fst::SymbolTable* source, fst::SymbolTable* target, fst::NonterminalKeyAssigner& nonterminals,
                      fst::RelabelPairs* pairs) {
  // With either table missing nothing is done, and pairs stays as it is.
  if (!source || !target) return;
  for (const auto& item : *source) {
    const int64_t key = item.Label();
    const std::string symbol = item.Symbol();
    // Lookup is by text, so a word already added by an earlier grammar keeps its key.
    int64_t mapped = target->Find(symbol);
    if (mapped == fst::kNoSymbol) mapped = newKey(key, symbol, *target, nonterminals);
    if (mapped != key) pairs->emplace_back(key, mapped);
  }
}

void compileGenericSupplementalModel(Generic_SM_Compilation_Parameters parameters, std::vector<uint8_t>& model,
                                     std::vector<CompileMetric>& metrics) {
  try {
    GenericCompile(parameters, metrics).run(model);
  } catch (const boost::thread_interrupted&) {
    boost::throw_exception(
        GrxmlParserTimeoutException("Supplemental model compile request timed out. Stopped compilation."));
  } catch (const UserErrorException& error) {
    boost::throw_exception(UserErrorException(error.what()));
  } catch (const GrxmlParserException& error) {
    // Exceptions derived from the parser's base type land here too and leave as that plain base
    // type. Others, such as std::invalid_argument, pass through unchanged.
    boost::throw_exception(GrxmlParserException(error.what(), ""));
  }
}

}  // namespace srgs

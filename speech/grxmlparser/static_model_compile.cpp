// The steps of one compile against a static model set, in order: external
// FSTs, then the grammars (or the artifacts of a generic model being
// specialised) put into the static model's labels, the request's DFMs, the
// decision to splice the pronunciation FSTs in, the tables and FSTs written
// into the model and its bytes handed back with the compile's metrics.
#include <fst/symbol-table-ops.h>
#include <fst/relabel.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <boost/throw_exception.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>

#include "ravix/config/config_set.h"
#include "ravix/config/token_normalization_config.h"
#include "ravix/system/blob_streams.h"
#include "ravix/util/clocks.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/models/reconciliation_model.h"
#include "srgs/compile_runner.h"
#include "srgs/generic_compile.h"
#include "srgs/grammar_fst_reconciler.h"
#include "srgs/sm_compile_manager.h"
#include "srgs/smc_registry.h"

namespace srgs {

namespace {

using ravix::util::LOG_DEBUG;
using ravix::util::LOG_ERROR;
using ravix::util::LOG_INFO;
using ravix::util::logMessage;

constexpr const char* kEpsilon = "<eps>";
constexpr const char* kCompilerSource = "grxmlparser/supplemental_model_compiler";
constexpr int kCommonSymbolsLine = 150;

std::string msec(ravix::util::Stopwatch& watch) { return std::to_string(watch.elapsedMsec()); }
int64_t elapsed(ravix::util::Stopwatch& watch) { return static_cast<int64_t>(watch.elapsedMsec()); }

ravix::TokenNormalizer tokenNormalizer(const ravix::ConfigSet& config) {
  const auto casing = static_cast<int32_t>(config.getUint("token_normalization.output_tokens.casing_removal"));
  const std::string form =
      config.getString("token_normalization.output_tokens.diacritics_removal.unicode_normalization_form");
  return ravix::TokenNormalizer(ravix::TokenNormalizationConfig(casing, form));
}

// Serves both ends of a specialisation: doCompile creates the new model with this id, and the
// generic model's bytes are read with it too.
ravix::ModelCompatibilityInfo supplementalModelId(const ravix::ConfigSet& config) {
  const auto version = ravix::parseVersionString(config.getString("versioning.sm-mcid"));
  return ravix::ModelCompatibilityInfo(static_cast<long long>(version.first), static_cast<long long>(version.second));
}

// The generic model's bytes, read as a plain file: the path is the
// client's, so it is never taken as a command.
std::vector<unsigned char> readModelFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Could not open file " + path);
  // istreambuf_iterator takes the raw bytes; istream_iterator would skip those that look like
  // white space and damage the model. An empty file gives an empty vector.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A null data pointer counts as empty whatever the size says. The length is passed explicitly, so
// zero bytes inside the buffer are kept.
std::string bytesText(const SMC_Buffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data), buffer.data ? buffer.size : 0);
}

// Everything one compile creates, in the order it is set up.
class StaticCompile {
 public:
  // Members are initialised in the order of their declarations at the end of the class, not in the
  // order written here. The converter needs the settings, labels and checkers, and the reconciler
  // takes the addresses of the converter and of oovFsts_, so moving a declaration can hand out a
  // member that is not built yet. Since members point at each other, the object must stay where it
  // was created.
  StaticCompile(const SMCompileManager& request, CompileSymbolTables& tables, ravix::SupplementalModel& model)
      : request_(request),
        model_(*request.context),
        tables_(tables),
        nonterminals_{&nonterminalTable_, &nextNonterminal_},
        normalizer_(tokenNormalizer(*model_.configSet)),
        inputChecker_(boost::make_shared<SymbolTableTokenChecker>(model_.vocabularyTable.get())),
        outputChecker_(boost::make_shared<SymbolTableTokenChecker>(model_.outputTable.get())),
        generator_(selfGeneratedLabels()),
        inputLabels_(makeLabelProvider(LabelSource(request.labelSource, model_.vocabularyTable.get(), generator_))),
        outputLabels_(makeLabelProvider(LabelSource(request.labelSource, model_.outputTable.get(), generator_))),
        settings_(ravix::getSupplementalModelCompilerConfig(*model_.configSet)),
        converter_(settings_.oovOptions, inputLabels_, outputLabels_, inputChecker_, outputChecker_,
                   &tables.phonemes, &tables.graphemes),
        reconciler_(ReconcilerParts{normalizer_, &oovFsts_, &converter_, inputLabels_, inputChecker_,
                                    request.oovPronProvider, &nonterminals_, &tables}),
        compiler_(model) {}

  void run() {
    // Has to come before the grammars: each parser is given external_ when it is created.
    external_ = readExternalFsts(request_.externalFsts, request_.externalFstCount, request_.metrics);
    std::vector<std::string> replaceIn;
    if (!request_.genericModelPath) {
      compileGrammars();
      processRequestDfms(compiler_, request_.dfms, request_.dfmCount, tables_.common, nonterminals_,
                         request_.metrics);
      for (int32_t i = 0; i < request_.grammarCount; ++i) replaceIn.push_back(grammarName(request_.grammars[i]));
    } else {
      replaceIn = specializeGenericModel();
    }
    // Read after both branches, because each of them runs the reconciler that these counts come
    // from; the decision below rests on the same maximum.
    request_.metrics.push_back({"max_num_of_pron_fsts_referenced", reconciler_.maxPronFstsReferenced()});
    request_.metrics.push_back({"total_num_of_oov_fsts_generated", static_cast<int64_t>(oovFsts_.size())});
    const PronReplacementDecision decision = decidePronReplacement(
        reconciler_.maxPronFstsReferenced(), request_.pronFstMinThreshold, request_.pronFstMaxThreshold);
    // Must happen before addPronsAndTables, since splicing adds symbols to the input and output
    // tables and may give output symbols new keys. Tables written earlier would not match the
    // spliced FSTs.
    if (decision.replace) replacePronunciations(replaceIn);
    request_.metrics.push_back({"replaced_prons", decision.replace ? 1 : 0});
    request_.metrics.push_back({"over_pron_fst_max_threshold", decision.overMaximum ? 1 : 0});
  }

  // The pronunciation FSTs and the five tables, written once the FSTs are.
  void addPronsAndTables() {
    logMessage(LOG_INFO, "Adding pron fsts and symbol tables to supplemental model starts");
    ravix::util::Stopwatch phase(true);
    // These are the FSTs gathered over the whole request; the ones from a grammar's custom
    // pronunciations were stored with that grammar. They are written even when they have been
    // spliced in, and unchanged, because the splicing works on copies.
    compiler_.addPronFstArtifacts(oovFsts_);
    const std::pair<const fst::SymbolTable*, const char*> named[] = {
        {&tables_.common, "common_symbols.txt"}, {&tables_.inputSymbols, "isymbols.txt"},
        {&tables_.outputSymbols, "osymbols.txt"}, {&tables_.phonemes, "phonemes.txt"},
        {&tables_.graphemes, "graphemes.txt"}};
    // An empty table is skipped by the callee, so the model may hold fewer than five.
    for (const auto& table : named) compiler_.addSymbolTableArtifact(*table.first, table.second);
    logMessage(LOG_INFO, "Added pron fsts and symbol tables to supplemental model in " + msec(phase) + " msec");
  }

  SupplementalModelCompiler& compiler() { return compiler_; }
  const std::map<std::string, int64_t>& reconcilerMetrics() const { return reconciler_.metrics(); }

 private:
  // Label 0 is taken by epsilon from the start, as OpenFst reserves it, so that no generated label
  // can stand for a real token and be read as epsilon.
  static boost::shared_ptr<fst::PositiveLabelGenerator> selfGeneratedLabels() {
    auto generator = boost::make_shared<fst::PositiveLabelGenerator>();
    generator->symbols = boost::make_shared<fst::SymbolTable>();
    generator->symbols->AddSymbol(kEpsilon, 0);
    return generator;
  }

  // The artifact name of the grammar's FST; a grammar without one could
  // not be found in the model.
  static std::string grammarName(const SMC_Grxml& grammar) {
    if (!grammar.fstName) RAVIX_THROW_AT("assertion \"grxml.fstName\" failed");
    return grammar.fstName;
  }

  void compileGrammars() {
    logMessage(LOG_INFO, "Compiling grxmls starts");
    ravix::util::Stopwatch phase(true);
    for (int32_t i = 0; i < request_.grammarCount; ++i) compileGrammar(request_.grammars[i]);
    logMessage(LOG_INFO, "Compiled " + std::to_string(request_.grammarCount) + " grxmls in " + msec(phase) + " msec");
    request_.metrics.push_back({"time_to_compile_grxmls_msec", elapsed(phase)});
  }

  std::unique_ptr<PronsDict> customProns(const SMC_Grxml& grammar) {
    // Null means that the grammar has no custom pronunciations, and reconcile gets a null
    // dictionary. The signed cast treats a size of 0 and one too large for int64_t, which turns
    // negative, alike as absent.
    if (!grammar.customProns.data || static_cast<int64_t>(grammar.customProns.size) < 1) return nullptr;
    std::istringstream in(bytesText(grammar.customProns));
    try {
      return std::make_unique<PronsDict>(in, inputLabels_, inputChecker_, settings_.oovOptions.oovPhoneSuffix);
    } catch (const std::runtime_error& error) {
      // The change of type decides the status the client sees: guarded maps UserErrorException to
      // SMC_STATUS_USER_ERROR, while a plain runtime_error would end as SMC_STATUS_FAILURE.
      throw UserErrorException(std::string("Custom pron is not in the vocabulary: ") + error.what());
    }
  }

  // Takes one grammar through parsing, the optional composition with a language model, and
  // reconciling, then stores the result under its fstName. The FST is replaced or changed along
  // the way, so it may be written only after the last of these steps.
  void compileGrammar(const SMC_Grxml& grammar) {
    ravix::util::Stopwatch one(true);
    std::istringstream text(bytesText(grammar.grxml));
    const std::unique_ptr<PronsDict> prons = customProns(grammar);
    std::shared_ptr<const StatisticalLM> slm;
    // Both names are needed: with either one null or empty the grammar is compiled without a
    // language model. If both are given and the model is not found, the compile fails instead of
    // going on without it.
    if (request_.slmModelSetName && *request_.slmModelSetName && grammar.slmModelName && *grammar.slmModelName) {
      slm = findStatisticalLM(request_.slmModelSetName, grammar.slmModelName);
      if (!slm) RAVIX_THROW_AT("assertion \"slm\" failed");
    }
    const auto normalization =
        static_cast<NormalizationType>(checkNormalizationType(static_cast<unsigned>(grammar.normalizationType)));
    const std::string name = grammarName(grammar);
    // A time-out takes effect at points like this one between the long steps, so a step with no
    // such point inside runs to its end first. A new long step needs one beside it.
    compileInterruptionPoint();
    SupplementalModelGrxmlParser parser(request_.parserFlag != 0, normalization, kEpsilon, external_);
    FstPtr fst;
    try {
      fst = parser.parse(text);
    } catch (const std::exception& error) {
      // The parser's text may quote the grammar's words.
      ravix::util::logRedactedMessage(LOG_ERROR, "Failed to parse " + name + ". " + error.what(),
                                      "Failed to parse " + name + ".");
      // Rethrown as it is, so that doCompile can still tell its handlers apart by the error's
      // type.
      throw;
    }
    // addMetric sums values of the same name, so the model's metrics hold totals over the
    // grammars: parse timings of 10 and 15 for two grammars are reported as 25.
    for (const auto& timing : parser.timings()) compiler_.addMetric(timing.first, timing.second);
    compileInterruptionPoint();
    ravix::util::Stopwatch step(true);
    if (slm) {
      FstPtr composed;
      composeWithSlm(composed, fst, slm, grammar.grammarScale, grammar.slmScale);
      fst = composed;
    }
    // Recorded without a language model as well, so the metric exists for every compiled grammar's
    // run, then with a value near zero.
    compiler_.addMetric("time_to_compose_with_slm_msec", elapsed(step));
    compileInterruptionPoint();
    ravix::util::Stopwatch reconcile(true);
    // Works on *fst itself and returns just the FSTs made for this grammar's custom
    // pronunciations. Those are stored below beside the grammar, since oovFsts_ does not carry
    // them to addPronsAndTables.
    const ravix::PronsFstCache customFsts = reconciler_.reconcile(*fst, prons.get(), name);
    compiler_.addMetric("time_to_reconcile_msec", elapsed(reconcile));
    compileInterruptionPoint();
    compiler_.addPronFstArtifacts(customFsts);
    compiler_.addFstArtifact(*fst, name);
    logMessage(LOG_DEBUG, "Compiled " + name + " in " + msec(one) + " msec");
  }

  // The names of the FSTs it specialised.
  std::vector<std::string> specializeGenericModel() {
    std::cout << "Specializing generic model starts" << std::endl;
    ravix::util::Stopwatch phase(true);
    std::vector<std::string> specialized;
    int64_t dfms = 0;
    {
      // Lives until the end of this block, as the loop reads its artifacts in place. Two common
      // tables are in play: the generic model's own explains the labels of its stored FSTs, while
      // tables_.common belongs to the model being built and receives the DFM targets.
      const ravix::SupplementalModel generic(readModelFile(request_.genericModelPath),
                                             supplementalModelId(*model_.configSet));
      // The name is the one addPronsAndTables writes the common table under. Without the table the
      // labels in the stored FSTs cannot be turned back into words, so the compile stops.
      const std::unique_ptr<fst::SymbolTable> common = generic.loadSymbolTable("common_symbols.txt");
      if (!common) ravix::throwRuntimeErrorAt("assertion \"symbolTable\" failed", kCompilerSource, kCommonSymbolsLine);
      for (auto artifact = generic.blobsBegin(); artifact != generic.blobsEnd(); ++artifact) {
        const std::string& name = artifact->first;
        switch (classifyGenericArtifact(name)) {
          case GenericArtifact::Skipped:
            break;
          case GenericArtifact::Dfm:
            compiler_.processDfm(name, artifact->second, tables_.common, nonterminals_);
            ++dfms;
            break;
          case GenericArtifact::Fst:
            // A name is kept only if its FST was loaded and stored again, because
            // replacePronunciations later reads back each name from the new model.
            if (specializeFst(generic, name, *common)) specialized.push_back(name);
            break;
          case GenericArtifact::Unknown:
            logMessage(LOG_INFO, "Skipping unknown artifact type " + name);
            break;
        }
      }
      logMessage(LOG_INFO, "Processed " + std::to_string(dfms) + " DFMs");
    }
    logMessage(LOG_INFO, "Specialized " + std::to_string(specialized.size()) + " FSTs in " + msec(phase) + " msec");
    request_.metrics.push_back({"time_to_specialize_generic_model_msec", elapsed(phase)});
    return specialized;
  }

  bool specializeFst(const ravix::SupplementalModel& generic, const std::string& name, const fst::SymbolTable& common) {
    const std::unique_ptr<fst::StdFst> stored = generic.loadFst(name);
    if (!stored) return false;
    compileInterruptionPoint();
    // The loaded FST is read-only through its interface; reconciling needs a copy that can be
    // changed.
    fst::StdVectorFst fst(*stored);
    // One table serves both sides, so the reconciler can look up input and output labels as words.
    // No custom dictionary is passed: grammars carry those, and this path has none.
    fst.SetInputSymbols(&common);
    fst.SetOutputSymbols(&common);
    const ravix::PronsFstCache customFsts = reconciler_.reconcile(fst, nullptr, name);
    compiler_.addPronFstArtifacts(customFsts);
    compiler_.addFstArtifact(fst, name);
    return true;
  }

  // The OOV FSTs' graphemes put into the keys of the common table merged
  // with the pronunciation FSTs' output table, then spliced into the FSTs.
  void replacePronunciations(const std::vector<std::string>& names) {
    logMessage(LOG_INFO, "Merging symbol table and preparing OovFSTs starts");
    ravix::util::Stopwatch phase(true);
    for (const auto& item : tables_.phonemes) tables_.inputSymbols.AddSymbol(item.Symbol(), item.Label());
    // Done before the merge so that each grapheme has a key in the merged table. AddSymbol leaves
    // a symbol that is already present under its old key, which is one way a grapheme's key there
    // can differ from its key in tables_.graphemes.
    for (const auto& item : tables_.graphemes) tables_.outputSymbols.AddSymbol(item.Symbol(), item.Label());
    bool relabel = false;
    const std::unique_ptr<fst::SymbolTable> merged(
        fst::MergeSymbolTable(tables_.common, tables_.outputSymbols, &relabel));
    if (relabel) {
      fst::RelabelPairs pairs;
      // Maps each old key to the key of the same symbol in the merged table: a symbol at 5 here
      // and at 12 there gives the pair (5, 12). Each lookup finds its symbol, since the merge
      // contains the whole output table.
      for (const auto& item : tables_.outputSymbols) pairs.emplace_back(item.Label(), merged->Find(item.Symbol()));
      const std::unique_ptr<fst::SymbolTable> relabeled(fst::RelabelSymbolTable(&tables_.outputSymbols, pairs));
      tables_.outputSymbols = *relabeled;
    }
    fst::RelabelPairs graphemeKeys;
    for (const auto& item : tables_.graphemes) {
      const int64_t key = merged->Find(item.Symbol());
      // Unchanged keys need no pair, because Relabel leaves labels without one as they are.
      if (key != item.Label()) graphemeKeys.emplace_back(item.Label(), key);
    }
    std::vector<std::unique_ptr<fst::StdVectorFst>> copies;
    PronReplacements replacements;
    for (const auto& entry : oovFsts_) {
      // The originals must keep their labels: they are written later next to graphemes.txt, which
      // holds the old keys. The replacements carry raw pointers to these copies, so the vector has
      // to outlive the calls to replaceProns below.
      copies.push_back(std::make_unique<fst::StdVectorFst>(*entry.second.fst));
      // The empty first list leaves the input side, the phones, alone; only output labels are
      // moved to the merged keys.
      fst::Relabel(copies.back().get(), fst::RelabelPairs(), graphemeKeys);
      const auto label = static_cast<int32_t>(entry.second.nonterminalLabel);
      replacements.fsts.emplace_back(label, copies.back().get());
      // Pairs the nonterminal with 0, OpenFst's epsilon label, so the splice can drop the
      // placeholder from the result.
      replacements.toEpsilon.emplace_back(label, 0);
    }
    logMessage(LOG_INFO, "Symbols tables merged and OOV FSTs prepared in " + msec(phase) + " msec");

    logMessage(LOG_INFO, "Replacing prons starts");
    ravix::util::Stopwatch replace(true);
    // replaceProns takes the replacements by value, so moving from them inside one call does not
    // empty them for the next name.
    for (const auto& name : names) compiler_.replaceProns(name, replacements);
    logMessage(LOG_INFO, "Replaced prons in " + std::to_string(request_.grammarCount) + " grxml FSTs in " +
                             msec(replace) + " msec");
    request_.metrics.push_back({"time_to_replace_prons_msec", elapsed(replace)});
  }

  const SMCompileManager& request_;
  const SmcModel& model_;
  CompileSymbolTables& tables_;
  fst::SymbolTable nonterminalTable_;
  int64_t nextNonterminal_ = -4;
  fst::NonterminalKeyAssigner nonterminals_;
  ravix::TokenNormalizer normalizer_;
  // One cache for the whole request: the reconciler is given its address, replacePronunciations
  // copies from it, and addPronsAndTables writes it out.
  ravix::PronsFstCache oovFsts_;
  boost::shared_ptr<TokenChecker> inputChecker_;
  boost::shared_ptr<TokenChecker> outputChecker_;
  boost::shared_ptr<fst::PositiveLabelGenerator> generator_;
  boost::shared_ptr<LabelProvider> inputLabels_;
  boost::shared_ptr<LabelProvider> outputLabels_;
  ravix::SupplementalModelCompilerConfig settings_;
  ravix::TokenToFst converter_;
  GrammarFstReconciler reconciler_;
  std::map<std::string, FstPtr> external_;
  SupplementalModelCompiler compiler_;
};

void compileSupplementalModel(const SMCompileManager& request, CompileSymbolTables& tables,
                              ravix::SupplementalModel& model) {
  checkCompileOrSpecialize(request.grammars, request.genericModelPath);
  StaticCompile compile(request, tables, model);
  compile.run();
  compile.addPronsAndTables();
  ravix::util::Stopwatch serialize(true);
  std::vector<unsigned char> bytes;
  model.write(bytes);
  // Adds to the same metric that the artifact writes use: 3 and 4 msec for two artifacts and 5 for
  // the whole model give 12. The metrics are therefore passed to the request only after this line.
  compile.compiler().addMetric("time_to_serialize_msec", elapsed(serialize));
  // Assigned once the model has been written in full, so a compile that throws earlier leaves the
  // output untouched; metrics pushed up to then stay in the request.
  request.output.assign(bytes.begin(), bytes.end());
  for (const auto& metric : compile.compiler().metrics()) request.metrics.push_back({metric.first, metric.second});
  for (const auto& metric : compile.reconcilerMetrics()) request.metrics.push_back({metric.first, metric.second});
}

}  // namespace

void SMCompileManager::compile() {
  if (!hasTimeout) return doCompile();
  // Keeps the wait in 32 bits: 3000000000 becomes 2147483647. A time-out of -1 becomes 0, which
  // asks the worker to stop at once; passed on as -1 it would mean no time-out to runWithTimeout.
  const auto wait = static_cast<int32_t>(std::min<int64_t>(timeoutMs, std::numeric_limits<int32_t>::max()));
  runWithTimeout(wait < 0 ? 0 : wait, [this] { doCompile(); });
}

// Turns the errors of a compile into the kinds that guarded knows. An interruption has to be
// translated here, as boost::thread_interrupted does not derive from std::exception and would be
// reported as an unknown failure.
void SMCompileManager::doCompile() {
  try {
    CompileSymbolTables tables;
    ravix::SupplementalModel model(supplementalModelId(*context->configSet));
    compileSupplementalModel(*this, tables, model);
  } catch (const boost::thread_interrupted&) {
    boost::throw_exception(
        GrxmlParserTimeoutException("Supplemental model compile request timed out. Stopped compilation."));
  } catch (const GrxmlParserTimeoutException&) {
    throw;
  } catch (const UserErrorException& error) {
    boost::throw_exception(UserErrorException(error.what()));
  } catch (const GrxmlParserException& error) {
    // Rebuilt as the base class with just its text, so a more specific parser error loses its own
    // type here; guarded gives the same user-error status to both.
    boost::throw_exception(GrxmlParserException(error.what(), ""));
  }
}

}  // namespace srgs

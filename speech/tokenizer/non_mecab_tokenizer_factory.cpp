/*
 * Builds the tokenizer data once and hands it to every tokenizer created later. One pass over the
 * FAR offers each FST to the printer builder and puts a copy without symbol tables into at most
 * one layer, chosen by key prefix. Language models are loaded after that pass. Suppression entries
 * and special tokens are turned into labels last, because a builder that takes its table from the
 * FAR answers -1 to every lookup until the named FST has gone by.
 */
#include <fst/extensions/far/far.h>
#include <fst/vector-fst.h>

#include <iostream>
#include <stdexcept>

#include "ravix/tokenizer/lm_fst_loader.h"
#include "ravix/tokenizer/tokenizer_factory.h"
#include "tokenizer_impl.h"

namespace zarn {

namespace {

constexpr float kAlwaysKept = 1.0f;

// A key shorter than the prefix compares unequal, so "se" does not match "seg". An empty prefix
// matches every key, which is why build() tests the verbal and present prefixes for emptiness
// first.
bool startsWith(const std::string& key, const std::string& prefix) { return key.compare(0, prefix.size(), prefix) == 0; }

// Layers hold their FSTs without symbol tables.
std::shared_ptr<const fst::StdFst> stripSymbolTables(const fst::StdFst& fst) {
  // The FST passed in belongs to the FAR reader and does not outlive its next step, so a layer
  // needs its own copy. Copy(true) asks for one that can be used from another thread independently
  // of the original.
  if (!fst.InputSymbols() && !fst.OutputSymbols()) return std::shared_ptr<const fst::StdFst>(fst.Copy(true));
  auto copy = std::make_shared<fst::StdVectorFst>(fst);
  copy->SetInputSymbols(nullptr);
  copy->SetOutputSymbols(nullptr);
  return copy;
}

// The flat table is used only when both its path and its type are set. Every other combination, an
// empty type included, takes the table from an FST in the FAR.
std::shared_ptr<PrinterBuilder> makePrinterBuilder(const TokenizerConfig& config) {
  if (!config.symbolTablePath.empty() && config.symbolTableType == "flat_symbol_table") {
    return std::make_shared<FlatSymbolTablePrinterBuilder>(FlatSymbolTable::read(config.symbolTablePath));
  }
  return std::make_shared<SymbolTablePrinterBuilder>(config.symbolTableFst);
}

void warnIfEmpty(const TokenizerLayer& layer, const std::string& prefix, const char* name) {
  // A layer without a prefix was not asked for, so its being empty is no reason to warn. A
  // configured layer that stays empty is reported but does not stop the build.
  if (prefix.empty() || !layer.fsts.empty()) return;
  std::cerr << "[WARNING] " << name << " layer was defined in config but no matching FST with prefix <" << prefix
            << "> was found in the provided FAR file!" << std::endl;
}

// Both vectors grow together, so the key at an index names the FST at the same index.
void add(TokenizerLayer& layer, const std::string& key, const fst::StdFst& fst) {
  layer.fsts.push_back(stripSymbolTables(fst));
  layer.keys.push_back(key);
}

std::shared_ptr<const fst::StdFst> languageModel(const std::string& path, const char* what) {
  std::shared_ptr<fst::StdFst> model;
  // An empty path means that no model is configured and gives null, while a configured model that
  // is not known to be sorted is an error.
  if (path.empty()) return model;
  if (!loadLanguageModelFst(path, model)) throw std::runtime_error(std::string(what) + " [" + path + "] is not ilabel sorted.");
  return model;
}

}  // namespace

NormalizerFactoryBase::~NormalizerFactoryBase() = default;

NonMecabTokenizerFactory::NonMecabTokenizerFactory(const std::string& configPath,
                                                   const std::shared_ptr<const ravix::util::SteadyClock>& wallClock)
    : NonMecabTokenizerFactory(readTokenizerConfig(configPath, wallClock), configPath) {}

NonMecabTokenizerFactory::NonMecabTokenizerFactory(const TokenizerConfig& config, const std::string& name)
    : TokenizerFactoryBase(nullptr, name) {
  build(config);
}

NonMecabTokenizerFactory::NonMecabTokenizerFactory(std::shared_ptr<PrinterBuilder> printerBuilder,
                                                   std::string labelMode, TokenizerData data, std::string name)
    : TokenizerFactoryBase(nullptr, std::move(name)),
      mPrinterBuilder(std::move(printerBuilder)),
      mLabelMode(std::move(labelMode)),
      mData(std::move(data)) {
  // Lookups and create() go through the builder, so a factory from ready parts is refused here
  // when it has none.
  if (!mPrinterBuilder) throw std::invalid_argument("NonMecabTokenizerFactory needs a printer builder");
}

int32_t NonMecabTokenizerFactory::labelOf(const std::string& text) const {
  // An unset token gives -1 without asking the table, the same value as a text the table does not
  // hold.
  return text.empty() ? -1 : mPrinterBuilder->lookup(text);
}

// Runs inside the constructor, so an exception from any step means that no factory comes into
// being.
void NonMecabTokenizerFactory::build(const TokenizerConfig& config) {
  // Only the exact text "byte" selects byte labels; any other value gives code points.
  mLabelMode = config.labelMode == "byte" ? kByteMode : kUnicodeMode;
  mPrinterBuilder = makePrinterBuilder(config);
  mData.hasNegativeCost = config.hasNegativeCost;
  std::unique_ptr<fst::FarReader<fst::StdArc>> far(fst::FarReader<fst::StdArc>::Open(config.tokenizerFar));
  if (!far || far->Error()) throw std::runtime_error("Error loading far [" + config.tokenizerFar + "].");
  bool tableFound = false;
  for (; !far->Done(); far->Next()) {
    // The key is copied because the reader's own string changes when it moves on.
    const std::string key = far->GetKey();
    const fst::StdFst* fst = far->GetFst();
    if (!fst) throw std::runtime_error("Error loading far [" + config.tokenizerFar + "].");
    // The builder is given the reader's FST and not the layer's copy, which has lost its tables.
    // The named FST may also lie outside every layer.
    mPrinterBuilder->consider(key, *fst);
    tableFound = tableFound || key == config.symbolTableFst;
    // The first matching prefix wins. With "a" for segment and "ab" for verbal, the key "abc" goes
    // to the segment layer. A key that matches none is in no layer.
    if (startsWith(key, config.segmentPrefix)) {
      add(mData.segment, key, *fst);
    } else if (!config.verbalPrefix.empty() && startsWith(key, config.verbalPrefix)) {
      add(mData.verbal, key, *fst);
    } else if (!config.presentPrefix.empty() && startsWith(key, config.presentPrefix)) {
      add(mData.present, key, *fst);
    }
  }
  // A read error can end the loop just as the end of the archive does, so the two are told apart
  // here.
  if (far->Error()) throw std::runtime_error("Error loading far [" + config.tokenizerFar + "].");
  // Without its table the tokenizer could turn no label into text.
  if (mPrinterBuilder->type() == "SymbolTable" && !tableFound) {
    throw std::runtime_error("No FST [" + config.symbolTableFst + "] in far [" + config.tokenizerFar +
                             "] to take the symbol table from.");
  }
  warnIfEmpty(mData.segment, config.segmentPrefix, "Segment");
  warnIfEmpty(mData.verbal, config.verbalPrefix, "Verbal");
  warnIfEmpty(mData.present, config.presentPrefix, "Present");
  mData.segmentLm = languageModel(config.segmentLm, "Segment LM");
  mData.verbalLm = languageModel(config.verbalLm, "Verbal LM");
  if (!config.suppression.empty()) {
    auto suppressor = std::make_shared<OutputSuppressor>(config.suppressionSeed);
    for (const auto& entry : config.suppression) {
      const int32_t label = mPrinterBuilder->lookup(entry.first);
      // Epsilon and unknown texts label no arc; rates of 1 keep every arc.
      if (label <= 0 || entry.second >= kAlwaysKept) continue;
      // When a text is listed twice with rates 0.2 and 0.7, the first stays, since add() does not
      // overwrite.
      suppressor->add(label, entry.second);
    }
    // Set even if every entry was skipped; the suppressor then has no rates and draws for no
    // label.
    mData.suppressor = suppressor;
  }
  mData.segmentStart = labelOf(config.segmentStartToken);
  mData.segmentEnd = labelOf(config.segmentEndToken);
  mData.verbalStart = labelOf(config.verbalStartToken);
  mData.verbalEnd = labelOf(config.verbalEndToken);
  mData.phi = labelOf(config.phiToken);
  mData.removeEmptySuppressedTokens = config.removeEmptySuppressedTokens;
}

Tokenizer* NonMecabTokenizerFactory::create(int32_t n) const {
  if (!mPrinterBuilder) throw std::runtime_error("NonMecabTokenizerFactory was built without a configuration");
  return createTokenizerImpl(n, mData, *mPrinterBuilder, mLabelMode).release();
}

boost::shared_ptr<Tokenizer> NonMecabTokenizerFactory::createTokenizer(bool flag) {
  return boost::shared_ptr<Tokenizer>(create(static_cast<int32_t>(flag)));
}

}  // namespace zarn

/*
 * Builds the sub-FSTs of a static model from a configuration list and keeps them for recognition.
 * Both constructors end in init, which stores the symbol tables and runs loadList; loadEntry then
 * checks each name against the output table and, by protocol, loads the FST or just records the
 * entry. Interpolations wait until the list has been read, because their base may be listed after
 * them. Labelled FSTs finally become label and FST pairs, which appendStaticSubfsts hands out. A
 * bad entry throws, which aborts construction.
 */
#include "ravix/decoder/listed_fsts_static_model.h"

#include <fst/properties.h>

#include <stdexcept>

#include "ravix/fstext/nonterminal_keys.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/small_utils.h"
#include "srgs/dynamic_ruleref.h"

namespace ravix {
namespace {

constexpr const char kListedFstsStaticModelSource[] = "decoder/listed_fsts_static_model";
constexpr int kInputSymbolsPathLine = 51;
constexpr int kOutputSymbolsPathLine = 52;
constexpr int kFstSourceLine = 77;
constexpr int kSymsSourceLine = 78;
constexpr int kInputTableLine = 79;
constexpr int kOutputTableLine = 80;
constexpr int kListedLabelLine = 95;
constexpr int kNameLine = 117;
constexpr int kDfmLoadLine = 184;
constexpr int kSortedLine = 260;
constexpr const char kInterpolationType[] = "<interpolation>";
// The largest size_t, which no real position reaches; marks an interpolation that has no label and
// so no place in mListedSubfsts.
constexpr size_t kNoSlot = static_cast<size_t>(-1);

// These values are compared with the protocol number in the configuration, so they cannot be
// renumbered on their own. The unlabeled variants accept a name that the output symbol table
// lacks.
enum Protocol : int32_t {
  kUnspecified = 0,
  kStatic = 1,
  kStaticInterpolated = 2,
  kStaticUnlabeled = 3,
  kSupplemental = 4,
  kSupplementalUnlabeled = 5,
  kFetched = 6,
  kFetchedUnlabeled = 7,
  kNamespaceMerge = 8,
  kInputContext = 9,
  kInputContextUnlabeled = 10,
};

// The kinds a sub-FST name parses into; a name the reference syntax does
// not accept is plain.
enum class SubfstKind { kParametric = 0, kInterpolation = 1, kPlain = 2 };

// Only invalid_argument means a plain name; any other exception from the parser goes on to the
// caller.
srgs::DynamicRuleref parseName(const std::string& name) {
  try {
    return srgs::parseDynamicRuleref(name);
  } catch (const std::invalid_argument&) {
    return srgs::DynamicRuleref(name);
  }
}

// Relies on the enumerators standing in the same order as the reference's alternatives, because
// the index is cast directly.
SubfstKind kindOf(const srgs::DynamicRuleref& reference) { return static_cast<SubfstKind>(reference.index()); }

// kStaticInterpolated is absent because loadEntry demands the opposite of it, a name without a
// label. Unknown values also give false and are refused later by the switch.
bool needsLabel(int32_t protocol) {
  return protocol == kStatic || protocol == kSupplemental || protocol == kFetched || protocol == kNamespaceMerge ||
         protocol == kInputContext;
}

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

}  // namespace

// The stack trace is logged before the throw, while the failing call is still on the stack.
void requireNonEmpty(const std::string& text, const std::string& name, const char* file, int line) {
  if (!text.empty()) return;
  const std::string message = name + " cannot be empty" + " at " + file + ":" + std::to_string(line);
  util::logMessage(util::LOG_FATAL, util::getStackTrace());
  throw std::runtime_error(message);
}

// An expanded FST is copied with safe = false, which may share its data; one computed on demand is
// copied with safe = true, so that the copy can be used from another thread. Passing false to
// Properties reads the stored bits without computing any. The caller owns the copy.
fst::StdFst* recognitionCopy(const fst::StdFst& fst) { return fst.Copy(!fst.Properties(fst::kExpanded, false)); }

DfmSource::~DfmSource() = default;

// What the list's entries leave for the steps after them.
struct ListedFstsStaticModel::Loading {
  struct Interpolation {
    std::string name;
    int64_t label = -1;
    // Position reserved in mListedSubfsts, or kNoSlot when the name has no label.
    size_t slot = kNoSlot;
    srgs::InterpolationRuleref reference;
  };
  FstElementsSource* fstSource = nullptr;
  std::vector<Interpolation> interpolations;
  std::set<std::string> interpolationNames;
};

ListedFstsStaticModel::ListedFstsStaticModel(const boost::shared_ptr<const SupplementalFstConfig>& config,
                                             const std::string& inputSymbolsPath,
                                             const std::string& outputSymbolsPath,
                                             const boost::shared_ptr<FstElementsSource>& fstSource,
                                             const boost::shared_ptr<SymbolTableElementsSource>& symbolSource) {
  requireNonEmpty(inputSymbolsPath, "isymsFilepath", kListedFstsStaticModelSource, kInputSymbolsPathLine);
  requireNonEmpty(outputSymbolsPath, "osymsFilepath", kListedFstsStaticModelSource, kOutputSymbolsPathLine);
  const auto symsSource = symbolSource;
  if (!symsSource)
    throwRuntimeErrorAt("assertion \"symsSource\" failed", kListedFstsStaticModelSource, kSymsSourceLine);
  const std::shared_ptr<fst::SymbolTable> outputSymbolTable = symsSource->load(outputSymbolsPath, true);
  const std::shared_ptr<fst::SymbolTable> inputSymbolTable = symsSource->load(inputSymbolsPath, false);
  init(config, inputSymbolTable, outputSymbolTable, fstSource);
}

ListedFstsStaticModel::ListedFstsStaticModel(const boost::shared_ptr<const SupplementalFstConfig>& config,
                                             std::shared_ptr<fst::SymbolTable> inputSymbols,
                                             std::shared_ptr<fst::SymbolTable> outputSymbols,
                                             const boost::shared_ptr<FstElementsSource>& fstSource) {
  init(config, std::move(inputSymbols), std::move(outputSymbols), fstSource);
}

void ListedFstsStaticModel::init(const boost::shared_ptr<const SupplementalFstConfig>& config,
                                 std::shared_ptr<fst::SymbolTable> inputSymbolTable,
                                 std::shared_ptr<fst::SymbolTable> outputSymbolTable,
                                 const boost::shared_ptr<FstElementsSource>& fstSource) {
  // Stands in for a null config, so the code below needs no null tests on it.
  const SupplementalFstConfig empty;
  const SupplementalFstConfig& supplemental = config ? *config : empty;
  const bool noList = !supplemental.lm_subfsts_config || supplemental.lm_subfsts_config->empty();
  // Requested ids with no list to look them up in are refused; a missing list alone is accepted.
  if (!supplemental.supplemental_model_ids.empty() && noList) {
    fail("Static model is requesting dynamic subfsts without setting lm_subfsts_config");
  }
  if (!fstSource) throwRuntimeErrorAt("assertion \"fstSource\" failed", kListedFstsStaticModelSource, kFstSourceLine);
  if (!inputSymbolTable)
    throwRuntimeErrorAt("assertion \"inputSymbolTable\" failed", kListedFstsStaticModelSource, kInputTableLine);
  if (!outputSymbolTable)
    throwRuntimeErrorAt("assertion \"outputSymbolTable\" failed", kListedFstsStaticModelSource, kOutputTableLine);
  mRequestedDynamicSubfsts = supplemental.supplemental_model_ids;
  mNames.insert(supplemental.namespaced_supplemental_model_ids.begin(),
                supplemental.namespaced_supplemental_model_ids.end());
  mLowestLabel = fst::kLargestNonterminalKey;
  mInputSymbols = inputSymbolTable;
  mOutputSymbols = outputSymbolTable;
  // The tables must be set by now, since loading looks up names in mOutputSymbols. loading lives
  // only for this call, so its raw fstSource pointer stays valid throughout.
  Loading loading;
  loading.fstSource = fstSource.get();
  loadList(supplemental, loading);
}

ListedFstsStaticModel::~ListedFstsStaticModel() = default;

void ListedFstsStaticModel::loadList(const SupplementalFstConfig& config, Loading& loading) {
  if (config.lm_subfsts_config) {
    for (const LmSubfstConfig& entry : *config.lm_subfsts_config) loadEntry(entry, loading);
  }
  // Must come before the loop below: a labelled interpolation has a null fst in its record until
  // this call fills it.
  buildInterpolations(loading);
  for (const ListedSubfst& listed : mListedSubfsts) {
    const int64_t label = mOutputSymbols->Find(listed.name);
    if (label == fst::kNoSymbol) {
      throwRuntimeErrorAt("assertion \"label != fst::kNoSymbol\" failed", kListedFstsStaticModelSource,
                          kListedLabelLine);
    }
    mStaticSubfstLabels.emplace_back(static_cast<int>(label), listed.fst);
  }
}

void ListedFstsStaticModel::loadEntry(const LmSubfstConfig& entry, Loading& loading) {
  requireNonEmpty(entry.name, "name", kListedFstsStaticModelSource, kNameLine);
  const int64_t label = mOutputSymbols->Find(entry.name);
  const bool labelled = label != fst::kNoSymbol;
  if (labelled && entry.protocol == kStaticInterpolated) {
    fail("Static interpolated LM subfst \"" + entry.name + "\" has a symbol table entry (" + std::to_string(label) +
         ")!");
  }
  if (!labelled && needsLabel(entry.protocol)) {
    fail("Sub-FST not found in static model output symbol table. name: " + entry.name +
         " location: " + entry.location + " protocol: " + lmSubfstProtocolName(entry.protocol));
  }
  if (label < mLowestLabel) mLowestLabel = label;
  switch (entry.protocol) {
    case kUnspecified:
      fail("Unknown LM subfst protocol " + lmSubfstProtocolName(entry.protocol));
    case kStatic:
    case kStaticUnlabeled:
      if (entry.fst_type == DynamicFstMap::DFM_FST_TYPE) return loadDfm(entry, loading);
      return loadStatic(entry, label, loading);
    case kStaticInterpolated:
      return loadInterpolationBase(entry, loading);
    case kSupplementalUnlabeled:
    case kFetchedUnlabeled:
    case kInputContextUnlabeled:
      // Nothing is loaded here, just as for the labelled variants below; the entry is kept as it
      // stands. emplace keeps the first entry of a name.
      mUnlabeledSupplemental.emplace(entry.name, entry);
      return;
    case kNamespaceMerge:
      mNamespaceMerges.emplace(entry.name, label);
      return;
    case kSupplemental:
    case kFetched:
    case kInputContext:
      mSupplemental.emplace(LabelAndName(label, entry.name), entry);
      return;
    default:
      fail("Unknown LM subfst protocol " + lmSubfstProtocolName(entry.protocol));
  }
}

void ListedFstsStaticModel::loadDfm(const LmSubfstConfig& entry, Loading& loading) {
  boost::shared_ptr<DynamicFstMap> dfm = loading.fstSource->loadDynamicFstMap(entry.location);
  if (!dfm)
    throwRuntimeErrorAt("Couldn't load static DFM '" + entry.name + "'!", kListedFstsStaticModelSource, kDfmLoadLine);
  if (!dfm->verifyOutputSymbols(*mOutputSymbols)) {
    fail("Static model DFM " + entry.name + " has a value missing from the static model's symbol table!");
  }
  // Assignment, so a later entry of the same name replaces the earlier one.
  mDfms[entry.name] = dfm;
}

void ListedFstsStaticModel::loadStatic(const LmSubfstConfig& entry, int64_t label, Loading& loading) {
  const srgs::DynamicRuleref reference = parseName(entry.name);
  const SubfstKind kind = kindOf(reference);
  const bool labelled = label != fst::kNoSymbol;
  if (kind == SubfstKind::kParametric) {
    fail("Parametric sub-FST " + entry.name + " cannot use protocol " + lmSubfstProtocolName(entry.protocol));
  }
  if (kind == SubfstKind::kInterpolation) {
    if (entry.fst_type != kInterpolationType) {
      fail("Static interpolation " + entry.name + " has type " + entry.fst_type + " instead of " +
           kInterpolationType + "!");
    }
    if (!loading.interpolationNames.insert(entry.name).second) {
      fail("Static interpolation " + entry.name + " listed more than once!");
    }
    Loading::Interpolation interpolation;
    interpolation.name = entry.name;
    interpolation.label = label;
    interpolation.reference = std::get<srgs::InterpolationRuleref>(reference);
    if (labelled) {
      interpolation.slot = mListedSubfsts.size();
      ListedSubfst reserved;
      reserved.name = entry.name;
      reserved.location = entry.location;
      mListedSubfsts.push_back(std::move(reserved));
    }
    loading.interpolations.push_back(std::move(interpolation));
    return;
  }
  const FstElementsSource::Elements elements =
      loading.fstSource
          ->load(entry.fst_type, entry.location, "", fst::FstReadOptions::READ, true, true);
  if (!elements.fst) fail("Static model sub-FST " + entry.name + " could not be loaded from " + entry.location);
  // Reads the stored property only: an FST that is sorted but does not carry the bit is refused
  // too.
  if (!elements.fst->Properties(fst::kILabelSorted, false)) {
    throwRuntimeErrorAt("assertion \"fst->Properties(fst::kILabelSorted, false)\" failed", kListedFstsStaticModelSource,
                        kSortedLine);
  }
  checkNonterminals(entry.name, elements.negativeOutputLabels.get());
  ListedSubfst record;
  record.name = entry.name;
  record.location = entry.location;
  record.checksum = elements.crc;
  record.fst = elements.fst;
  registerStatic(entry.name, label, std::move(record));
}

void ListedFstsStaticModel::loadInterpolationBase(const LmSubfstConfig& entry, Loading& loading) {
  // Bases are found by the name inside an interpolation reference, so an entry that itself parses
  // as a reference is refused.
  if (kindOf(parseName(entry.name)) != SubfstKind::kPlain) {
    fail(std::string("Protocol ") + "static-interpolated" +
         " is for the base FSTs of interpolations; it can't be used for dynamic rulerefs such as " + entry.name);
  }
  // The first entry of a name wins; later ones are not loaded.
  if (mInterpolationBases.count(entry.name) != 0) return;
  const FstElementsSource::InterpolatedElements elements =
      loading.fstSource->loadInterpolated(entry.fst_type, entry.location, true, true);
  if (!elements.fst) fail("Static interpolation base " + entry.name + " could not be loaded from " + entry.location);
  checkNonterminals(entry.name, elements.negativeOutputLabels.get());
  InterpolationBase base;
  base.fst = elements.fst;
  mInterpolationBases.emplace(entry.name, std::move(base));
}

void ListedFstsStaticModel::buildInterpolations(const Loading& loading) {
  for (const Loading::Interpolation& interpolation : loading.interpolations) {
    // The reference's name, not the entry's full name, picks the base; all bases have been loaded
    // by now, wherever they stood in the list.
    const auto base = mInterpolationBases.find(interpolation.reference.name);
    if (base == mInterpolationBases.end()) {
      fail("Base model for interpolation ruleref " + interpolation.name + " not found in static model!");
    }
    ConstStdFstHandle interpolated = base->second.fst->interpolate(interpolation.reference.weights);
    if (interpolation.slot == kNoSlot) {
      mUnlabeledStatic.emplace(interpolation.name, std::move(interpolated));
      // interpolated was moved from above and must not be used below.
      continue;
    }
    // Nothing is added to mListedSubfsts in this loop, so the reference stays valid. The record
    // and both maps share the one FST.
    ListedSubfst& slot = mListedSubfsts[interpolation.slot];
    slot.fst = interpolated;
    mStaticSubfsts[LabelAndName(interpolation.label, interpolation.name)] = interpolated;
    mLabelledByName[interpolation.name] = interpolated;
    mLabelledIndex[interpolation.name] = interpolation.slot;
  }
}

// Without a label the FST goes into mUnlabeledStatic alone and gets no record in mListedSubfsts,
// so loadList makes no pair for it.
void ListedFstsStaticModel::registerStatic(const std::string& name, int64_t label, ListedSubfst record) {
  if (label == fst::kNoSymbol) {
    mUnlabeledStatic.emplace(name, record.fst);
    return;
  }
  mStaticSubfsts[LabelAndName(label, name)] = record.fst;
  mLabelledByName[name] = record.fst;
  // Taken before push_back, so the size is the position the record is about to get: with three
  // records present, the new one is number 3, counting from 0.
  mLabelledIndex[name] = mListedSubfsts.size();
  mListedSubfsts.push_back(std::move(record));
}

// A null set means there is nothing to check. Missing labels are gathered first so that one error
// names them all; the set is ordered, so -5 and -7 read as -7, -5.
void ListedFstsStaticModel::checkNonterminals(const std::string& name, const std::set<int64_t>* labels) const {
  if (!labels) return;
  std::string missing;
  for (const int64_t label : *labels) {
    if (!mOutputSymbols->Find(label).empty()) continue;
    missing += (missing.empty() ? "" : ", ") + std::to_string(label);
  }
  if (missing.empty()) return;
  fail("Static model sub-FST " + name + " contains nonterminal labels not found in static model output symbol table: " +
       missing);
}

// out is left as it was when the name is unknown.
bool ListedFstsStaticModel::getDfm(const std::string& name, boost::shared_ptr<DynamicFstMap>& out) const {
  const auto found = mDfms.find(name);
  if (found == mDfms.end()) return false;
  out = found->second;
  return true;
}

// Adds to out without clearing it. With copy set, each pointer is a new FST the caller must take
// over; without it, the pointers are borrowed and hold only while something, such as this model,
// keeps the FSTs alive.
void ListedFstsStaticModel::appendStaticSubfsts(ReplaceList& out, bool copy) const {
  for (const LabelledFst& entry : mStaticSubfstLabels) {
    out.emplace_back(entry.first, copy ? recognitionCopy(*entry.second) : entry.second.get());
  }
}

}  // namespace ravix

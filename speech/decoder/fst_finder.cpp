/*
 * Resolves the name of a sub-FST to a model, with symbols where there are some, by asking a list
 * of optional sources in an order set by the requested protocol. find() sends requests with
 * weights to the interpolated static models and the others to findPlain(), which builds names
 * ending in .dfm on the spot and otherwise walks the sources until one reports a hit. The sources
 * fill one shared candidate and return whether they had an entry. A miss or a bad protocol is
 * logged, and the candidate comes back without a model.
 */
#include "ravix/decoder/fst_finder.h"

#include <fst/vector-fst.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include "ravix/decoder/stored_fst_source.h"
#include "ravix/fstext/nonterminal_keys.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

// Upper bound for the range check in findPlain(). A protocol added after this one has to move it,
// or plain requests for it are rejected as unknown.
constexpr int32_t kLargestProtocol = static_cast<int32_t>(LmSubfstProtocol::INPUT_CONTEXT_UNLABELED);

enum class Source { kGeneratedOov, kGeneratedContext, kFetchedProns, kCallbacks, kStore, kStatic, kUnlabeledStatic };

// The sources each protocol consults, in order.
const std::vector<Source>& sourcesOf(LmSubfstProtocol protocol) {
  using P = LmSubfstProtocol;
  // Generated and fetched entries come before the store and the static model, so they take
  // precedence over both.
  static const std::vector<Source> unspecified = {Source::kGeneratedOov, Source::kGeneratedContext,
                                                  Source::kFetchedProns, Source::kCallbacks,
                                                  Source::kStore,        Source::kStatic};
  static const std::vector<Source> staticOnly = {Source::kStatic};
  static const std::vector<Source> unlabeled = {Source::kUnlabeledStatic};
  static const std::vector<Source> supplemental = {Source::kFetchedProns, Source::kCallbacks, Source::kStore};
  static const std::vector<Source> fetched = {Source::kFetchedProns, Source::kCallbacks};
  // The two generated sources swap places compared with the unspecified order: a context FST found
  // under the full name wins over pronunciations found under the word key.
  static const std::vector<Source> context = {Source::kGeneratedContext, Source::kGeneratedOov};
  static const std::vector<Source> none;
  switch (protocol) {
    case P::UNSPECIFIED:
      return unspecified;
    case P::STATIC:
      return staticOnly;
    case P::STATIC_UNLABELED:
      return unlabeled;
    case P::SUPPLEMENTAL:
    case P::SUPPLEMENTAL_UNLABELED:
    case P::SUPPLEMENTAL_NAMESPACE_MERGE:
      return supplemental;
    case P::SUPPLEMENTAL_FETCHED:
    case P::SUPPLEMENTAL_FETCHED_UNLABELED:
      return fetched;
    case P::INPUT_CONTEXT:
    case P::INPUT_CONTEXT_UNLABELED:
      return context;
    // The empty list makes the loop in findPlain() do nothing, so the request ends as a miss.
    default:
      return none;
  }
}

// The first text carries the name and the last one leaves it out, so the redacted form tells only
// the kind of miss.
void logMiss(const std::string& kept, const std::string& name) {
  util::logRedactedMessage(util::LOG_DEBUG, kept + ": " + name, kept);
}

}  // namespace

FstFinder::~FstFinder() = default;

SupplementalFstAndVersionTpl FstFinder::find(const std::string& name, int32_t protocol,
                                             const std::vector<float>& weights) const {
  SupplementalFstAndVersionTpl candidate;
  if (!weights.empty()) {
    findInterpolated(name, protocol, weights, candidate);
  } else {
    findPlain(name, protocol, candidate);
  }
  // Set after the lookup, because some sources assign the whole candidate and would overwrite a
  // value set earlier.
  candidate.rnnt = rnnt;
  return candidate;
}

void FstFinder::findInterpolated(const std::string& name, int32_t protocol, const std::vector<float>& weights,
                                 SupplementalFstAndVersionTpl& candidate) const {
  // Relies on the numeric order of the protocols: a value above STATIC is refused without a
  // lookup, and the miss is logged as well.
  if (protocol > static_cast<int32_t>(LmSubfstProtocol::STATIC)) {
    util::logMessage(util::LOG_ERROR, "Bad LM subfst protocol " + std::to_string(protocol) + " for interpolated FST");
  } else if (interpolatedStaticFsts) {
    const auto found = interpolatedStaticFsts->find(name);
    if (found != interpolatedStaticFsts->end() && found->second.fst) {
      const std::shared_ptr<const fst::StdFst> concrete = found->second.fst->interpolate(weights);
      // The model's pointer type differs from the one interpolate() returns, so the deleter
      // captures the original pointer. It frees nothing itself; the FST lives until the last copy
      // of the model drops the capture.
      if (concrete) candidate.model = ConstStdFstPtr(concrete.get(), [concrete](const fst::StdFst*) {});
      util::logMessage(util::LOG_DEBUG, "Found interpolated subfst in static model: " + name);
    }
    if (candidate.model) return;
  }
  logMiss("Could not find interpolated subfst", name);
}

void FstFinder::findPlain(const std::string& name, int32_t protocol, SupplementalFstAndVersionTpl& candidate) const {
  // The suffix matches in any letter case, and the protocol is not looked at for such names, even
  // one that the next branch would reject.
  if (boost::algorithm::iends_with(name, ".dfm")) {
    resolveDfm(name, candidate);
  } else if (static_cast<uint32_t>(protocol) > static_cast<uint32_t>(kLargestProtocol) ||
             protocol == static_cast<int32_t>(LmSubfstProtocol::STATIC_INTERPOLATED)) {
    // The unsigned comparison catches negative values too: -1 becomes 4294967295, far above the
    // largest protocol. STATIC_INTERPOLATED is within the range but has no plain lookup, so it is
    // named separately.
    util::logMessage(util::LOG_ERROR, "Unknown LM subfst protocol: " + std::to_string(protocol));
  } else {
    // The pronunciation sources are keyed by this word key, the others by the full name. A name
    // without a key makes the pronunciation sources miss and leaves the rest unaffected.
    const boost::optional<std::string> token = wordKeyOfArtifactPath(name);
    for (const Source source : sourcesOf(static_cast<LmSubfstProtocol>(protocol))) {
      bool found = false;
      switch (source) {
        case Source::kGeneratedOov:
          found = fromGeneratedOovProns(token, candidate);
          break;
        case Source::kGeneratedContext:
          found = fromGeneratedContexts(name, candidate);
          break;
        case Source::kFetchedProns:
          found = fromFetchedProns(token, candidate);
          break;
        case Source::kCallbacks:
          found = fromCallbacks(name, candidate);
          break;
        case Source::kStore:
          found = fromStore(name, candidate);
          break;
        case Source::kStatic:
          found = fromStaticModel(name, candidate);
          break;
        case Source::kUnlabeledStatic:
          found = fromUnlabeledStatic(name, candidate);
          break;
      }
      // A hit ends the search even if the entry holds no model. Later sources are then not asked,
      // and the check after the loop logs a miss.
      if (found) break;
    }
  }
  if (!candidate.model) logMiss("Could not find subfst", name);
}

void FstFinder::resolveDfm(const std::string& name, SupplementalFstAndVersionTpl& candidate) const {
  std::string resolved;
  if (dfmResolver) {
    // The lock covers only the call to the resolver; the FST is built after it is released.
    std::lock_guard<std::mutex> lock(dfmResolver->mutex());
    resolved = dfmResolver->resolve(name);
  }
  // An unresolved name still yields an FST, one without states that accepts nothing, so
  // findPlain() logs no miss for it.
  auto reference = boost::make_shared<fst::StdVectorFst>();
  if (!resolved.empty()) {
    // The FST is a single arc from state 0 to the final state 1, with the resolved text as its
    // symbol on both sides. One() is 0 in the tropical semiring, so the arc adds no cost.
    reference->AddState();
    reference->AddState();
    reference->SetStart(0);
    reference->SetFinal(1, fst::TropicalWeight::One());
    fst::SymbolTable symbols;
    const int64_t label = symbols.AddSymbol(resolved, kDfmReferenceLabel);
    reference->AddArc(0, fst::StdArc(static_cast<int>(label), static_cast<int>(label), fst::TropicalWeight::One(), 1));
    reference->SetInputSymbols(&symbols);
    reference->SetOutputSymbols(&symbols);
    // The local table ends with this block, so the candidate needs a copy of its own.
    candidate.symbols.reset(symbols.Copy());
  }
  candidate.model = reference;
}

bool FstFinder::fromGeneratedOovProns(const boost::optional<std::string>& token,
                                      SupplementalFstAndVersionTpl& candidate) const {
  if (!token || !generatedOovProns) return false;
  const auto found = generatedOovProns->find(*token);
  if (found == generatedOovProns->end()) return false;
  candidate.model = fstOfPronsInfo(found->second);
  util::logMessage(util::LOG_DEBUG, "Found subfst in generated OOV prons: " + *token);
  return true;
}

bool FstFinder::fromGeneratedContexts(const std::string& name, SupplementalFstAndVersionTpl& candidate) const {
  if (!generatedContextFsts) return false;
  const auto found = generatedContextFsts->find(name);
  if (found == generatedContextFsts->end()) return false;
  candidate.model = found->second;
  // release() passes ownership of the new table to the candidate. A null model clears the symbols
  // instead of being dereferenced.
  candidate.symbols.reset(
      candidate.model ? namedNonterminals(*candidate.model, modelSymbols, nonterminalSymbols.get()).release() : nullptr);
  util::logMessage(util::LOG_DEBUG, "Found subfst in generated contexts: " + name);
  return true;
}

bool FstFinder::fromFetchedProns(const boost::optional<std::string>& token,
                                 SupplementalFstAndVersionTpl& candidate) const {
  if (!token || !fetchedPronsFsts) return false;
  const auto found = fetchedPronsFsts->find(*token);
  if (found == fetchedPronsFsts->end()) return false;
  candidate.model = fstOfPronsInfo(found->second);
  util::logRedactedMessage(util::LOG_DEBUG, "Found subfst in fetched OOV/custom prons: " + *token,
                           "Found subfst in fetched OOV/custom prons");
  return true;
}

bool FstFinder::fromCallbacks(const std::string& name, SupplementalFstAndVersionTpl& candidate) const {
  if (!fetchedSupplementalFsts) return false;
  const auto found = fetchedSupplementalFsts->find(name);
  if (found == fetchedSupplementalFsts->end()) return false;
  // Takes the whole entry rather than its model alone, so symbols stored with it come along.
  candidate = found->second;
  util::logMessage(util::LOG_DEBUG, "Found subfst in callbacks: " + name);
  return true;
}

bool FstFinder::fromStore(const std::string& name, SupplementalFstAndVersionTpl& candidate) const {
  if (!store || !store->getFst(name, candidate)) return false;
  util::logMessage(util::LOG_DEBUG, "Found subfst in store: " + name);
  return true;
}

bool FstFinder::fromStaticModel(const std::string& name, SupplementalFstAndVersionTpl& candidate) const {
  if (!staticFsts) return false;
  const auto found = staticFsts->find(name);
  if (found == staticFsts->end()) return false;
  candidate = found->second;
  util::logMessage(util::LOG_DEBUG, "Found subfst in static model: " + name);
  return true;
}

bool FstFinder::fromUnlabeledStatic(const std::string& name, SupplementalFstAndVersionTpl& candidate) const {
  if (!unlabeledStaticFsts) return false;
  const auto found = unlabeledStaticFsts->find(name);
  if (found == unlabeledStaticFsts->end()) return false;
  // Only the FST is taken, so the candidate's symbols stay as find() created them.
  candidate.model = found->second.fst;
  util::logMessage(util::LOG_DEBUG, "Found unlabeled fst in static model: " + name);
  return true;
}

}  // namespace ravix

/*
 * Builds an FST in which nonterminal labels of a root FST are replaced by other FSTs from the same
 * source. The constructor finds the root, copies it and sorts it by input label. The first
 * successful getReplaceFst() looks up the sub-FSTs, and later calls return the same object. A root
 * that cannot be loaded leaves mRootFst empty, and getReplaceFst() then returns null.
 */
#include "ravix/decoder/g2g_fst_provider.h"

#include <fst/arcsort.h>

#include <boost/make_shared.hpp>
#include <exception>
#include <string>
#include <utility>

#include "ravix/decoder/universal_fst_source.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// The loader's type for a named root FST configured without one.
constexpr const char kDefaultFstType[] = "open-fst";

const std::string& typeOrDefault(const std::string& type) {
  static const std::string kDefault = kDefaultFstType;
  return type.empty() ? kDefault : type;
}

}  // namespace

G2GFstProvider::G2GFstProvider(boost::shared_ptr<const FstMatcherConfig> config,
                               boost::shared_ptr<const UniversalFstSource> fstSource)
    : mConfig(std::move(config)), mFstSource(std::move(fstSource)) {
  const ConstStdFstPtr root = findRootFst();
  if (!root) {
    util::logMessage(util::LOG_ERROR, "G2G Fst loading error!");
    return;
  }
  mLoadedFsts.push_back(root);
  // A copy of our own: sorting and dropping symbol tables must not touch the
  // FST the source shares with others.
  mRootFst = boost::make_shared<fst::StdVectorFst>(*root);
  // Passing false asks only for properties already known, without a scan, so an FST that is sorted
  // but not marked as such is sorted again.
  if (!mRootFst->Properties(fst::kILabelSorted, false)) {
    util::logMessage(util::LOG_WARN, "G2G root fst is not ilabel sorted, sort it now.");
    fst::ArcSort(mRootFst.get(), fst::ILabelCompare<fst::StdArc>());
  }
}

ConstStdFstPtr G2GFstProvider::findRootFst() const {
  if (!mFstSource || !mConfig) return nullptr;
  try {
    if (!mConfig->fstName.empty()) {
      // A configured name is looked up first and loaded only if that finds nothing. The file path
      // counts only when the name is empty.
      ConstStdFstPtr named = mFstSource->lookupFstWithoutPlaceholder(mConfig->fstName).first;
      if (named) return named;
      return mFstSource->loadFst(typeOrDefault(mConfig->fstType), mConfig->fstName);
    }
    if (!mConfig->fstFilePath.empty()) return mFstSource->loadFst(mConfig->fstType, mConfig->fstFilePath);
  } catch (const std::exception& error) {
    // A loading exception becomes a null result, which the constructor reports as an error.
    util::logMessage(util::LOG_DEBUG, std::string("G2G root fst could not be loaded: ") + error.what());
  }
  return nullptr;
}

boost::shared_ptr<G2GFstProvider::ReplaceFst> G2GFstProvider::getReplaceFst() {
  if (!mReplaceFst) buildReplaceFst();
  return mReplaceFst;
}

bool G2GFstProvider::isNonterminal(int64_t key) const {
  if (key > kLargestNonterminal) return false;
  // Phi and sigma are special matching labels, so they are kept out of the replacement even if
  // they lie in the nonterminal range.
  return !mConfig || (key != mConfig->phiLabel && key != mConfig->sigmaLabel);
}

void G2GFstProvider::buildReplaceFst() {
  if (!mRootFst) return;
  std::vector<std::pair<fst::StdArc::Label, const fst::StdFst*>> rules{{kRootLabel, mRootFst.get()}};
  if (const fst::SymbolTable* symbols = mRootFst->OutputSymbols()) {
    for (const auto& symbol : *symbols) {
      if (!isNonterminal(symbol.Label())) continue;
      const ConstStdFstPtr sub = mFstSource ? mFstSource->lookupFst(symbol.Symbol()).first : nullptr;
      if (!sub) continue;
      rules.emplace_back(static_cast<fst::StdArc::Label>(symbol.Label()), sub.get());
      // The rules hold raw pointers and sub ends with this iteration, so an owner is kept here.
      mLoadedFsts.push_back(sub);
    }
    // Dropped only after the loop, which iterates over the output table that belongs to mRootFst.
    mRootFst->SetInputSymbols(nullptr);
    mRootFst->SetOutputSymbols(nullptr);
  }
  mReplaceFst = boost::make_shared<ReplaceFst>(rules, fst::ReplaceFstOptions<fst::StdArc>(kRootLabel));
}

}  // namespace ravix

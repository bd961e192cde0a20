// The word-to-word (G2G) FST that lattice augmenters compose lattices with:
// a root FST, named or read from a file, whose non-terminal output labels
// call the sub-FSTs the recognition knows by the symbols' texts. The root is
// loaded once; the replace FST over it is built on first use and shared by
// every augmenter made from the provider.
#pragma once

#include <fst/replace.h>
#include <fst/vector-fst.h>

#include <boost/shared_ptr.hpp>
#include <vector>

#include "ravix/config/rescorer_lm_config.h"
#include "ravix/decoder/supplemental_fst_reconciler.h"
#include "ravix_export.h"

namespace ravix {

class UniversalFstSource;

class RAVIX_API G2GFstProvider {
 public:
  using ReplaceFst = fst::ReplaceFst<fst::StdArc>;
  // The label of the root rule of the replace FST.
  static constexpr fst::StdArc::Label kRootLabel = -3;
  // Output labels of this value and below name sub-FSTs.
  static constexpr fst::StdArc::Label kLargestNonterminal = -4;

  // Loads the root FST: by name from `fstSource` (else through its loader),
  // or from the configured file. Without either, or when nothing loads, the
  // provider stays empty and says so in the log.
  G2GFstProvider(boost::shared_ptr<const FstMatcherConfig> config, boost::shared_ptr<const UniversalFstSource> fstSource);
  G2GFstProvider(const G2GFstProvider&) = delete;
  G2GFstProvider& operator=(const G2GFstProvider&) = delete;

  // The G2G FST, built on the first call; empty without a root FST.
  boost::shared_ptr<ReplaceFst> getReplaceFst();
  void buildReplaceFst();

  const boost::shared_ptr<const FstMatcherConfig>& config() const { return mConfig; }

 private:
  ConstStdFstPtr findRootFst() const;
  bool isNonterminal(int64_t key) const;

  boost::shared_ptr<const FstMatcherConfig> mConfig;
  boost::shared_ptr<fst::StdVectorFst> mRootFst;
  boost::shared_ptr<const UniversalFstSource> mFstSource;
  std::vector<ConstStdFstPtr> mLoadedFsts;
  boost::shared_ptr<ReplaceFst> mReplaceFst;
};

}  // namespace ravix

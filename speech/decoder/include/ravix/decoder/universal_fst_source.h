// What a decoder asks of its recognition's reconciled sub-FSTs: an FST and
// its protocol by name, and the label lists of the decoding graph's replace
// FST; and the model set's FST loader, for FSTs that only a file holds.
// Without a reconciler every answer is empty.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>

#include "ravix/decoder/supplemental_fst_reconciler.h"
#include "ravix_export.h"

namespace ravix {

class FstElementsSource;

class RAVIX_API UniversalFstSource {
 public:
  using FstAndKind = std::pair<ConstStdFstPtr, int32_t>;

  // `owner` is kept alive with the source and not used otherwise;
  // `reconciler` and `loader` may be null.
  UniversalFstSource(boost::shared_ptr<const void> owner, boost::shared_ptr<const SupplementalFstReconciler> reconciler,
                     boost::shared_ptr<FstElementsSource> loader = nullptr);
  virtual ~UniversalFstSource();

  // The registered FST and protocol, or (null, 0) for a name nothing
  // registered.
  virtual FstAndKind lookupFst(const std::string& name) const;
  // The same, with the placeholder of names nothing resolved as (null, 0).
  virtual FstAndKind lookupFstWithoutPlaceholder(const std::string& name) const;
  virtual const SupplementalFstReconciler::LabelledFsts& getLmSubfstLabels() const;
  virtual const SupplementalFstReconciler::LabelledFsts& getStaticSubfstLabels() const;
  // The FST of `type` (such as "open-fst") that the loader reads from
  // `path`; empty without a loader. Loading failures are thrown.
  ConstStdFstPtr loadFst(const std::string& type, const std::string& path) const;

 private:
  boost::shared_ptr<const void> owner_;
  boost::shared_ptr<const SupplementalFstReconciler> reconciler_;
  boost::shared_ptr<FstElementsSource> loader_;
};

}  // namespace ravix

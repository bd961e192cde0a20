/*
 * Gives each arc type a single shared instance with its name and separator text, and merges a
 * series of optional weights into one. The merge tracks the kind and the cost separately, and
 * joins them again when the result is read.
 */
#include "ravix/decoder/lm_arc_types.h"

#include "ravix/decoder/multi_lm.h"

namespace ravix {

// The function-local statics are built on first use and live until the program exits, so callers
// may keep the returned references.
#define RAVIX_LM_ARC_TYPE_DEFINITION(Class, kName, kTag) \
  const Class& Class::instance() {                      \
    static const Class kInstance;                       \
    return kInstance;                                   \
  }                                                     \
  const std::string& Class::name() const {              \
    static const std::string kText = kName;             \
    return kText;                                       \
  }                                                     \
  const std::string& Class::separator() const {         \
    static const std::string kText = kTag;              \
    return kText;                                       \
  }

RAVIX_LM_ARC_TYPE_DEFINITION(FixedSizeMultiLmRescorerSDAT, "FixedSizeMultiLmRescorer", "@#")
RAVIX_LM_ARC_TYPE_DEFINITION(MultiLmRescorerSDAT, "MultiLmRescorer", "@")
RAVIX_LM_ARC_TYPE_DEFINITION(MultiLmRescorerWithThisStateTrackingSDAT, "MultiLmRescorerWithThisStateTracking", "@!")
RAVIX_LM_ARC_TYPE_DEFINITION(MultiLmRescorerWithOtherStateTrackingSDAT, "MultiLmRescorerWithOtherStateTracking", "@.")
RAVIX_LM_ARC_TYPE_DEFINITION(RavixDashHashLmContextLengthSDAT, "RavixDashHashLmContextLength", "--#")
RAVIX_LM_ARC_TYPE_DEFINITION(CacheLmSDAT, "CacheLm", "-C-")
RAVIX_LM_ARC_TYPE_DEFINITION(CustomVocabLmSDAT, "CustomVocabLm", "-CV-")

#undef RAVIX_LM_ARC_TYPE_DEFINITION

void DescriptionWeightSum::add(const fst::OptionalWeight& weight, float factor) {
  // The first weight sets the kind. After that only a conflict can change, and only to absent:
  // conflict then absent gives absent, while value then absent stays a value.
  if (!any) {
    kind = weight.kind;
    any = true;
  } else if (kind == fst::OptionalWeight::kConflict && weight.kind == fst::OptionalWeight::kAbsent) {
    kind = fst::OptionalWeight::kAbsent;
  }
  // The cost is accumulated whatever the kind is, continuing from the sum of the earlier calls.
  WeightedCostSum cost{sum};
  cost.add(factor, weight.value);
  sum = cost.value;
}

fst::OptionalWeight DescriptionWeightSum::result() const {
  // For the other kinds the accumulated sum is dropped and 0 is returned in its place.
  if (kind == fst::OptionalWeight::kValue) return fst::OptionalWeight::Value(sum);
  return {kind, 0.0f};
}

}  // namespace ravix

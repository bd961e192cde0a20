// The arc types through which the wrapping and combining language models
// hang their members' parts into a state description: one process-wide
// instance each, made on first use; every flag is the base type's (false).
#pragma once

#include <string>

#include "fst/adapt/state_description.h"
#include "ravix_export.h"

namespace ravix {

#define RAVIX_LM_ARC_TYPE(Class)                              \
  class RAVIX_API Class : public fst::SDArcType {             \
   public:                                                    \
    static const Class& instance();                           \
    const std::string& name() const override;                 \
    const std::string& separator() const override;            \
                                                              \
   private:                                                   \
    Class() = default;                                        \
  };

// A member of a fixed-size multi-model.
RAVIX_LM_ARC_TYPE(FixedSizeMultiLmRescorerSDAT)
// A member of the general multi-model.
RAVIX_LM_ARC_TYPE(MultiLmRescorerSDAT)
// The tracked member of a single-state-tracking multi-model, and its others.
RAVIX_LM_ARC_TYPE(MultiLmRescorerWithThisStateTrackingSDAT)
RAVIX_LM_ARC_TYPE(MultiLmRescorerWithOtherStateTrackingSDAT)
// The context length of a dash-hash n-gram state.
RAVIX_LM_ARC_TYPE(RavixDashHashLmContextLengthSDAT)
// The model a cache or a custom-vocabulary model wraps.
RAVIX_LM_ARC_TYPE(CacheLmSDAT)
RAVIX_LM_ARC_TYPE(CustomVocabLmSDAT)

#undef RAVIX_LM_ARC_TYPE

// Combines the members' weights of a description into their parent's: the
// first member's kind, a conflict turned absent by a later absent member,
// and the members' weighted sum.
struct RAVIX_API DescriptionWeightSum {
  void add(const fst::OptionalWeight& weight, float factor);
  fst::OptionalWeight result() const;

  bool any = false;
  fst::OptionalWeight::Kind kind = fst::OptionalWeight::kAbsent;
  float sum = 0.0f;
};

}  // namespace ravix

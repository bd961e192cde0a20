#include "ravix/fstext/supplemental_fst.h"

namespace ravix {

DynamicFstMapStats::~DynamicFstMapStats() = default;

}  // namespace ravix

/*
 * Defines the type name string for FSTs with output-label look-ahead.
 */
#include "ravix/fstext/precompute_lookahead_matchers.h"

namespace fst {

const char kRavixOLabelLookAheadTypeName[] = "olabel_lookahead";

}  // namespace fst

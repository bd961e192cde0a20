// An OpenFST extension object: the library's tools look up the output-label
// lookahead FST type "olabel_lookahead" in it. The type and its registration
// are the library's own lookahead library, which this object loads.
#include <fst/matcher-fst.h>

extern "C" const char* ravixOLabelLookAheadType() { return fst::olabel_lookahead_fst_type; }

# Headers compiled once instead of once per source.
#
# The engine's own sources: OpenFst's full interface and Kaldi's lattices,
# after the headers the library already precompiles (so that the OpenFst
# headers those bring in stay as they are).
target_precompile_headers(ravix PRIVATE <fst/adapt/openfst.h> <kaldi/lat/kaldi-lattice.h>)
# The engine's test programs: most of their sources include OpenFst (through
# its one way in, first, so every OpenFst header is read as it says), Boost's
# variants and threads, the engine's JSON and its recognition context.
ujo_share_test_headers(ravix <fst/adapt/openfst.h> ${UJO_COMMON_HEADERS} <random>
  <boost/make_shared.hpp> <boost/optional.hpp> <boost/shared_ptr.hpp> <boost/function.hpp>
  <boost/thread/mutex.hpp> <boost/thread/shared_mutex.hpp> <boost/thread/thread.hpp> <boost/variant.hpp>
  <boost/filesystem.hpp> <rapidjson/document.h> <kaldi/matrix/kaldi-matrix.h> <kaldi/lat/kaldi-lattice.h>
  <ravix/processing/processor.h> <ravix/util/clocks.h> <ravix/util/json.h> <ravix/util/located_error.h>
  <ravix/util/recognition_context.h>)

// The enrollment graph restricted to its transcript, composed lazily with
// look-ahead matching for every request.
#include <fst/compose.h>
#include <fst/lookahead-filter.h>
#include <fst/lookahead-matcher.h>

#include <boost/make_shared.hpp>
#include <memory>
#include <stdexcept>

#include "ravix/decoder/decode_fst_construct.h"
#include "ravix/util/logging.h"
#include "ravix/util/scoped_time_logger.h"

namespace ravix {
namespace {

using Matcher = fst::LookAheadMatcher<fst::StdFst>;
using Filter = fst::LookAheadComposeFilter<fst::AltSequenceComposeFilter<Matcher>, Matcher>;
using Options = fst::ComposeFstOptions<fst::StdArc, Matcher, Filter>;

const char* const kGraphName = "<enrollment transcript FST>";

}  // namespace

boost::shared_ptr<DynamicFstsForDecoders> EnrollmentDecodeFstConstruct::createFstsForDecoders(
    const boost::shared_ptr<DecodeGraphMetricsHolder>&, const boost::shared_ptr<SupplementalFstReconciler>&) {
  // Both FSTs are dereferenced below, so they must be set before the first request; a missing one
  // is reported as a logic error.
  if (!mTranscript) throw std::logic_error("The enrollment transcript FST has not been set");
  if (!mGraph) throw std::logic_error("The enrollment graph has not been loaded");
  // With `false`, Properties only reports what is already recorded and scans no arcs, so a
  // transcript whose sortedness is merely unknown is rejected too.
  if (!(mTranscript->Properties(fst::kILabelSorted, false) & fst::kILabelSorted)) {
    throw std::runtime_error("The transcript fst needs to be ilabel sorted.");
  }
  util::logMessage(util::LOG_DEBUG, "composing enrollment FSTs");
  std::shared_ptr<const fst::StdFst> composed;
  {
    util::ScopedTimeLogger timer("Composing full FST took %ld ms.");
    // The graph is matched on its output labels and the transcript on its input labels, hence the
    // sort check above. Garbage collection is off, so states expanded by a search stay cached as
    // long as the composed FST lives.
    Options options(fst::CacheOptions(false, FLAGS_fst_default_cache_gc_limit), new Matcher(*mGraph, fst::MATCH_OUTPUT),
                    new Matcher(*mTranscript, fst::MATCH_INPUT));
    // States are expanded only as a search visits them, so the timer covers the construction
    // alone.
    composed = std::make_shared<fst::StdComposeFst>(*mGraph, *mTranscript, options);
  }
  return boost::make_shared<StandardFstsForDecoders>(std::move(composed), kGraphName);
}

}  // namespace ravix

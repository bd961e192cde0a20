/*
 * Answers which treatment an experiment has for one decoder, without calling the registered
 * callback while decoding. The constructor reads the experiment definitions and asks the callback
 * about them, which fills treatments_. Later getValue() calls take the same path through
 * timedLookup() and lookup(), but are answered from that map, or with control when the name is
 * absent. mutex_ guards the map, and the time spent in lookups is added up in lookupTimeUsec_.
 * createSplitbenchCallbackCache() picks the implementation by type.
 */
#include "ravix/util/splitbench_cache.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/util/clocks.h"
#include "ravix/util/logging.h"
#include "ravix/util/splitbench.h"

namespace ravix {
namespace {
const char* const kControl = "C";
// Seed types 0 and 1 are passed on to the callback; from 2 upwards lookup() answers with control.
constexpr int kFirstUnknownSeedType = 2;
}  // namespace

SplitbenchCallbackCache::~SplitbenchCallbackCache() = default;

DefinitionsBasedSplitbenchCallbackCache::DefinitionsBasedSplitbenchCallbackCache(std::string decoderId,
                                                                                 SplitbenchValueCallback callback,
                                                                                 const std::string& definitionsPath)
    : decoderId_(std::move(decoderId)), callback_(callback) {
  uint64_t total = 0;
  // A name that occurs twice costs one callback call, because the second lookup() finds the first
  // result in the map. The treatment itself is dropped here; the loop runs for what it leaves in
  // treatments_.
  for (const auto& definition : SplitbenchSerializer::readSplitbenchsFromFile(definitionsPath)) {
    std::string ignored;
    total += timedLookup(definition.name, definition.seedType, false, ignored);
  }
  lookupTimeUsec_ += total;
}

std::string DefinitionsBasedSplitbenchCallbackCache::getValue(const std::string& experiment) {
  std::string treatment;
  // The seed type 0 has no effect here: with afterCreation true, lookup() returns before it looks
  // at the seed type.
  lookupTimeUsec_ += timedLookup(experiment, 0, true, treatment);
  return treatment;
}

uint64_t DefinitionsBasedSplitbenchCallbackCache::timedLookup(const std::string& experiment, int seedType,
                                                              bool afterCreation, std::string& out) {
  util::Stopwatch watch(true, false);
  out = lookup(experiment, seedType, afterCreation);
  return watch.elapsedUsec();
}

std::string DefinitionsBasedSplitbenchCallbackCache::lookup(const std::string& experiment, int seedType,
                                                           bool afterCreation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = treatments_.find(experiment);
    if (found != treatments_.end()) return found->second;
    // After creation a miss is answered with control instead of a callback call. Storing that
    // answer means the error is logged once per name, since later calls hit the map.
    if (afterCreation) {
      util::logMessage(util::LOG_ERROR, "Splitbench value for experiment " + experiment +
                                            " was not cached during cache creation. To avoid impacting latency, the "
                                            "default value is being used.");
      treatments_[experiment] = kControl;
      return kControl;
    }
    if (!callback_) {
      util::logMessage(util::LOG_ERROR, "Splitbench value requested for experiment " + experiment +
                                            " but no splitbench callback was registered. Using control behavior for "
                                            "this decode.");
      treatments_[experiment] = kControl;
      return kControl;
    }
    if (seedType >= kFirstUnknownSeedType) {
      util::logMessage(util::LOG_ERROR, "Splitbench value requested for experiment " + experiment +
                                            " with an unexpected seed type for the experiment. Using control "
                                            "behavior for this decode.");
      treatments_[experiment] = kControl;
      return kControl;
    }
  }
  // Called without mutex_, so the lock is not held while foreign code runs; the result is stored
  // under a new lock below. An exception thrown here leaves the constructor, and no cache is
  // created.
  std::string treatment = callback_(decoderId_, seedType, experiment);
  if (treatment.empty()) {
    util::logMessage(util::LOG_ERROR, "Splitbench value requested for experiment " + experiment +
                                          " by decoder with ID " + decoderId_ +
                                          " returned an invalid value. This is probably not a valid splitbench. Using "
                                          "control behavior for this decode.");
    treatment = kControl;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  treatments_[experiment] = treatment;
  return treatment;
}

void createSplitbenchCallbackCache(boost::shared_ptr<SplitbenchCallbackCache>& out, int type,
                                   const std::string& decoderId, SplitbenchValueCallback callback,
                                   const std::string& definitionsPath) {
  // An unknown type throws and leaves out as it was. The default value cache ignores the decoder
  // ID, the callback and the path.
  switch (type) {
    case DEFAULT_VALUE: out = boost::make_shared<DefaultValueSplitbenchCallbackCache>(); return;
    case DEFINITIONS_BASED:
      out = boost::make_shared<DefinitionsBasedSplitbenchCallbackCache>(decoderId, callback, definitionsPath);
      return;
    default: throw std::runtime_error("Unsupported splitbench callback cache type.");
  }
}

}  // namespace ravix

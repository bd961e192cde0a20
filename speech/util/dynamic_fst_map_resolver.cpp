/*
 * Resolves a name to a model name through dynamic maps, following results that are themselves map
 * names ending in .dfm. The sources are asked in order and the first map found wins; names fixed
 * by registerAuxiliary are the fallback. Results are kept in memo_ and reported to the stats
 * object.
 */
#include "ravix/util/dynamic_fst_map_resolver.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

std::string mapLookup(const DynamicFstMap& map, const DfmContextChoices& choices, DynamicFstMapStats& stats) {
  return map.lookup(choices, stats);
}
}  // namespace

DfmProvider::~DfmProvider() = default;

// Null contextChoices become empty choices and an empty lookup becomes mapLookup, but stats is
// required because it is used without further tests.
DynamicFstMapResolver::DynamicFstMapResolver(boost::shared_ptr<const DfmContextChoices> contextChoices,
                                             boost::shared_ptr<DynamicFstMapStats> stats,
                                             std::vector<boost::shared_ptr<DfmProvider>> sources, Lookup lookup)
    : sources_(std::move(sources)),
      choices_(contextChoices ? std::move(contextChoices) : boost::make_shared<const DfmContextChoices>()),
      stats_(std::move(stats)),
      lookup_(lookup ? std::move(lookup) : Lookup(&mapLookup)) {
  RAVIX_ASSERT(stats_);
  stats_->registerContextChoiceMap(choices_);
}

boost::shared_ptr<const DynamicFstMap> DynamicFstMapResolver::findDfm(const std::string& name) {
  for (const auto& source : sources_) {
    if (auto map = source->findDfm(name)) return map;
  }
  return nullptr;
}

void DynamicFstMapResolver::registerAuxiliary(const std::string& name,
                                              const boost::shared_ptr<const DynamicFstMap>& map) {
  if (!map) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // The first registration of a name stands, and a name that a source can supply is not fixed at
  // all, matching the precedence in resolveOnce.
  if (fixed_.count(name) != 0 || findDfm(name)) return;
  const std::string model = lookup_(*map, *choices_, *stats_);
  fixed_[name] = model;
  stats_->registerAuxiliaryDFM(name, model);
}

std::string DynamicFstMapResolver::resolveOnce(const std::string& name) {
  if (auto map = findDfm(name)) return lookup_(*map, *choices_, *stats_);
  const auto fixed = fixed_.find(name);
  return fixed == fixed_.end() ? std::string() : fixed->second;
}

std::string DynamicFstMapResolver::resolve(const std::string& name) {
  // A name being resolved reads as empty, which is how loops end.
  if (!memo_.emplace(name, std::string()).second) return memo_[name];
  const std::string once = resolveOnce(name);
  std::string result;
  if (boost::algorithm::iends_with(once, ".dfm")) {
    // With a.dfm giving b.dfm and b.dfm giving m.fst, both resolve to m.fst. If b.dfm gives a.dfm
    // instead, the inner call finds the empty placeholder for a.dfm and both end up empty.
    result = resolve(once);
    if (result.empty()) {
      util::logRedactedMessage(util::LOG_ERROR, "DFM reference loop found starting at '" + name + "'!",
                               "DFM reference loop found!");
    }
  } else {
    result = once;
  }
  memo_[name] = result;
  stats_->registerResolution(name, result);
  return result;
}

}  // namespace ravix

// Turns a slot name into the grammar model a recognition uses: dynamic FST
// maps select by the recognition's context choices, and a result ending in
// ".dfm" names a further map. Results are remembered; reference loops are
// reported and resolve to nothing.
#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/fstext/supplemental_fst.h"
#include "ravix_export.h"

namespace ravix {

// The recognition's context choices: choice name -> chosen value.
using DfmContextChoices = DynamicFstMap::ContextChoices;

class RAVIX_API DfmProvider {
 public:
  virtual ~DfmProvider();
  // The map of `name`, or null when this provider has none.
  virtual boost::shared_ptr<const DynamicFstMap> findDfm(const std::string& name) = 0;
};

class RAVIX_API DynamicFstMapResolver {
 public:
  // The map's model for the context choices; the map's own lookup when
  // none is given.
  using Lookup = std::function<std::string(const DynamicFstMap&, const DfmContextChoices&, DynamicFstMapStats&)>;

  // The sources are asked in order. A null choice map stands for a
  // recognition without choices; the map is registered with `stats` either
  // way, so that they report what the recognition carried.
  DynamicFstMapResolver(boost::shared_ptr<const DfmContextChoices> contextChoices,
                        boost::shared_ptr<DynamicFstMapStats> stats, std::vector<boost::shared_ptr<DfmProvider>> sources,
                        Lookup lookup = Lookup());

  const boost::shared_ptr<const DfmContextChoices>& contextChoices() const { return choices_; }
  boost::shared_ptr<const DynamicFstMap> findDfm(const std::string& name);
  void registerAuxiliary(const std::string& name, const boost::shared_ptr<const DynamicFstMap>& map);
  std::string resolveOnce(const std::string& name);
  // The caller holds mutex().
  std::string resolve(const std::string& name);
  std::mutex& mutex() { return mutex_; }

 private:
  std::vector<boost::shared_ptr<DfmProvider>> sources_;
  boost::shared_ptr<const DfmContextChoices> choices_;
  std::unordered_map<std::string, std::string> fixed_;
  std::unordered_map<std::string, std::string> memo_;
  boost::shared_ptr<DynamicFstMapStats> stats_;
  Lookup lookup_;
  std::mutex mutex_;
};

}  // namespace ravix

/*
 * Holds the shared base of keyword spotters: the record of name and type, and the passing of
 * events to observers. A publish call runs its observers one after another in the caller's thread,
 * and they share a single event object. Helpers turn spotter types into names and find files named
 * by a configuration.
 */
#include "ravix/spotter/keyword_spotter.h"

#include <algorithm>
#include <utility>

namespace ravix {

std::string spotterTypeName(int32_t type) {
  switch (type) {
    case kDetectionSpotter:
      return "DETECTION";
    case kSpeculationSpotter:
      return "SPECULATION";
    default:
      return "InvalidSpotterType";
  }
}

std::string spotterNameWithType(const std::string& name, int32_t type) {
  if (type == kDetectionSpotter) return name;
  return name + "_" + spotterTypeName(type);
}

KeywordSpotterObserver::~KeywordSpotterObserver() = default;

KeywordSpotter::KeywordSpotter(std::string name, int32_t type, const KeywordSpotter* parent)
    : record_{std::move(name), type, boost::none}, parent_(parent) {}

KeywordSpotter::~KeywordSpotter() = default;

// Removes every entry for this observer, also when it was added twice; an unknown pointer changes
// nothing.
void KeywordSpotter::removeObserver(const KeywordSpotterObserver* observer) {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [observer](const KeywordSpotterObserverPtr& o) { return o.get() == observer; }),
                   observers_.end());
}

// Observers must not add or remove observers of this spotter from the call, as that would
// invalidate the loop's iterators.
void KeywordSpotter::publishDetection(const std::shared_ptr<DetectionEvent>& event) const {
  for (const auto& observer : observers_) observer->onDetection(event);
}

void KeywordSpotter::publishLikelihoodRatioTest(const std::shared_ptr<const LikelihoodRatioTestEvent>& event) const {
  for (const auto& observer : observers_) observer->onLikelihoodRatioTest(event);
}

void KeywordSpotter::publishClassification(const std::shared_ptr<const ClassificationEvent>& event) const {
  for (const auto& observer : observers_) observer->onClassification(event);
}

void KeywordSpotter::publishEscalationPeriod(const std::shared_ptr<const EscalationPeriodEvent>& event) const {
  for (const auto& observer : observers_) observer->onEscalationPeriod(event);
}

// Relative names are taken from the configuration file's own directory: "a.bin" beside
// "/m/config.json" becomes "/m/a.bin".
boost::filesystem::path KeywordSpotterConfigContext::resolve(const std::string& name) const {
  const boost::filesystem::path path(name);
  if (path.is_absolute()) return path;
  return configPath.parent_path() / path;
}

}  // namespace ravix

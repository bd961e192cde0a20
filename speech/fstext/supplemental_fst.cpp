/*
 * Counts lookups and collects pairs of names during decoding, then writes both into JSON. The
 * register methods and the readers share one mutex, so they may run on different threads. Text
 * goes through the redactor, when there is one, before it is stored, so the JSON writers and
 * getters need no redaction of their own; the names of context choices are stored as given.
 */
#include "ravix/fstext/supplemental_fst.h"

#include "ravix/models/metadata_redactor.h"
#include "ravix/util/json.h"

namespace ravix {

DynamicFstMapStats::~DynamicFstMapStats() = default;

// Takes no lock, because its callers already hold the mutex and std::mutex must not be locked
// twice by one thread.
std::string DynamicFstMapStats::redacted(const std::string& text) const {
  return redactor_ ? redactor_->redactFilename(text) : text;
}

// The three flags are independent, so one lookup can raise several counters, while the lookup
// count itself goes up by exactly one.
void DynamicFstMapStats::registerLookup(bool missing, bool unexpected, bool deadEnd) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++lookups_;
  missing_ += missing ? 1 : 0;
  unexpected_ += unexpected ? 1 : 0;
  deadEnds_ += deadEnd ? 1 : 0;
}

void DynamicFstMapStats::registerContextChoiceMap(
    const boost::shared_ptr<const std::map<std::string, std::string>>& choices) {
  if (!choices) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& choice : *choices) {
    // The redactor gets the name along with the value, but only the value is replaced.
    const std::string value = redactor_ ? redactor_->redactContextChoiceName(choice.first, choice.second) : choice.second;
    contextChoices_.emplace_back(choice.first, value);
  }
}

void DynamicFstMapStats::registerAuxiliaryDFM(const std::string& name, const std::string& modelName) {
  std::lock_guard<std::mutex> lock(mutex_);
  auxiliary_.emplace_back(redacted(name), redacted(modelName));
}

void DynamicFstMapStats::registerResolution(const std::string& name, const std::string& resolution) {
  std::lock_guard<std::mutex> lock(mutex_);
  resolutions_.emplace_back(redacted(name), redacted(resolution));
}

void DynamicFstMapStats::addDfmMetrics(const boost::shared_ptr<Json>& json) const {
  // Held until the last count is written, so the four numbers belong to the same moment.
  std::lock_guard<std::mutex> lock(mutex_);
  const std::pair<const char*, uint64_t> counts[] = {{"dfm_lookup_count", lookups_},
                                                     {"dfm_empty_context_choice_count", missing_},
                                                     {"dfm_unexpected_context_choice_count", unexpected_},
                                                     {"dfm_dead_end_count", deadEnds_}};
  for (const auto& count : counts) {
    // Removing an old member first makes a repeated call replace the count instead of adding a
    // second member of that name.
    if (json->hasMember(count.first)) json->removeMember(count.first);
    json->addUInt64(count.first, count.second);
  }
}

void DynamicFstMapStats::addDfmMetadata(const boost::shared_ptr<Json>& json) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const char* const key = "dynamic_fst_map_metadata";
  Json::Ptr metadata = json->hasMember(key) ? json->getMember(key) : json->addObject(key);
  writeStringMapList(*metadata, contextChoices_, "context_choices", "name", "value");
  writeStringMapList(*metadata, auxiliary_, "fetched_dfms", "dfm_name", "target");
  writeStringMapList(*metadata, resolutions_, "dfm_resolutions", "dfm_name", "target");
}

void DynamicFstMapStats::writeStringMapList(Json& json, const Pairs& pairs, const std::string& listKey,
                                            const std::string& firstKey, const std::string& secondKey) {
  // An existing list is extended, not replaced. With no pairs the list is still created, empty.
  Json::Ptr list = json.hasMember(listKey) ? json.getMember(listKey) : json.addArray(listKey);
  for (const auto& pair : pairs) {
    Json::Ptr entry = list->appendObject();
    entry->addString(firstKey, pair.first);
    entry->addString(secondKey, pair.second);
  }
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// registering.
DynamicFstMapStats::Pairs DynamicFstMapStats::contextChoices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return contextChoices_;
}

DynamicFstMapStats::Pairs DynamicFstMapStats::auxiliaryResolutions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return auxiliary_;
}

DynamicFstMapStats::Pairs DynamicFstMapStats::resolutions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resolutions_;
}

}  // namespace ravix

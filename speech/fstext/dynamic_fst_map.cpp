/*
 * Chooses the FST to use from the value of one named context choice, and converts that mapping to
 * and from JSON. Distinct targets are stored once and the values refer to them by 16-bit index, as
 * do the fallbacks for an unknown value and for a missing choice. The read overloads lead from
 * bytes to a stream, to a parsed document and then to the map; errors in the content are thrown
 * inside and come out as a log entry and a null pointer. An empty target means that no FST is
 * named.
 */
#include "ravix/fstext/dynamic_fst_map.h"

#include <boost/make_shared.hpp>
#include <exception>
#include <limits>
#include <stdexcept>

#include "ravix/system/blob_streams.h"
#include "ravix/util/json_object_type.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

const std::string kObjectTypeName = "DynamicFstMap";
const int kObjectTypeVersion = 1;
const std::string kContextChoiceNameKey = "context_choice_name";
const std::string kModelsKey = "models";
const std::string kFstPathKey = "fst_path";
const std::string kDefaultModelKey = "default_model_name";
const std::string kMissingChoiceModelKey = "missing_choice_model_name";

// The target of the "models" member that `key` names, or "" without `key`.
std::string namedTarget(const Json& json, const std::string& key,
                        const std::unordered_map<std::string, std::string>& targets, const std::string& absent,
                        const char* unknownMessage) {
  // A key that is not there gives the caller's fallback, but a key naming a model that does not
  // exist is an error.
  if (!json.hasMember(key)) return absent;
  const auto found = targets.find(json.getMember(key)->getString());
  if (found == targets.end()) throw std::runtime_error(unknownMessage);
  return found->second;
}

boost::shared_ptr<DynamicFstMap> fromJson(const Json& json) {
  verifyJsonObjectType(json, kObjectTypeName, kObjectTypeVersion);
  const std::string name = json.getMember(kContextChoiceNameKey)->getString();
  std::unordered_map<std::string, std::string> targets;
  for (const auto& model : json.getMember(kModelsKey)->members()) {
    const std::string path = model.second->getMember(kFstPathKey)->getString();
    if (!targets.emplace(model.first, path).second)
      throw std::runtime_error("Dynamic FST Mapping contains more than one mapping for the same choice value!");
  }
  const std::string defaultTarget = namedTarget(json, kDefaultModelKey, targets, "",
                                                "Dynamic FST Mapping's default model name doesn't exist!");
  // Resolved after the default, because the default's target is the fallback when no model is
  // named for a missing choice.
  const std::string missingTarget =
      namedTarget(json, kMissingChoiceModelKey, targets, defaultTarget,
                  "Dynamic FST Mapping's missing context choice model name doesn't exist!");
  return boost::make_shared<DynamicFstMap>(name, targets, defaultTarget, missingTarget);
}

}  // namespace

DynamicFstMap::DynamicFstMap(std::string contextChoiceName,
                             const std::unordered_map<std::string, std::string>& targets,
                             const std::string& defaultTarget, const std::string& missingTarget)
    : contextChoiceName_(std::move(contextChoiceName)) {
  std::unordered_map<std::string, uint16_t> numbered;
  // Gives a target the next free index unless it already has one, so two values with the same path
  // share an entry. For a.fst, a.fst and b.fst, two targets are stored.
  auto number = [&](const std::string& target) {
    if (numbered.count(target)) return;
    // Indices are 16-bit: a map with more distinct targets cannot be held.
    if (targets_.size() > std::numeric_limits<uint16_t>::max())
      throw std::runtime_error("Dynamic FST Mapping has more than 65536 distinct targets");
    numbered.emplace(target, static_cast<uint16_t>(targets_.size()));
    targets_.push_back(target);
  };
  for (const auto& entry : targets) number(entry.second);
  // The empty target gets an index as well when a fallback uses it, or the lookups below would
  // reject it.
  if (defaultTarget.empty() || missingTarget.empty()) number("");
  for (const auto& entry : targets) valueToIndex_.emplace(entry.first, numbered.at(entry.second));
  auto indexOfTarget = [&](const std::string& target) {
    // Fallbacks must be among the numbered targets; a path that no value maps to throws.
    const auto found = numbered.find(target);
    if (found == numbered.end()) throw std::invalid_argument("Dynamic FST Mapping target '" + target + "' is not mapped");
    return found->second;
  };
  defaultIndex_ = indexOfTarget(defaultTarget);
  missingIndex_ = indexOfTarget(missingTarget);
}

boost::shared_ptr<DynamicFstMap> DynamicFstMap::read(const boost::shared_ptr<Json>& json) {
  try {
    if (!json) throw std::runtime_error("no JSON document");
    return fromJson(*json);
  } catch (const std::exception& e) {
    const std::string text = json ? json->toString() : std::string();
    // Two texts are passed: one with the whole document and one with the error message alone.
    util::logRedactedMessage(util::LOG_ERROR, "Problem reading DFM from JSON '" + text + "': " + e.what(),
                             std::string("Problem reading DFM: ") + e.what());
    return nullptr;
  }
}

boost::shared_ptr<DynamicFstMap> DynamicFstMap::read(std::istream& in) {
  Json::Ptr document;
  try {
    // Parse errors are handled here, apart from those in the content, since there is no document
    // to log yet.
    document = Json::parseStream(in);
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR, std::string("Problem parsing DFM JSON: ") + e.what());
    return nullptr;
  }
  return read(document);
}

boost::shared_ptr<DynamicFstMap> DynamicFstMap::read(const std::vector<unsigned char>& bytes) {
  BlobIStream in(bytes);
  return read(in);
}

boost::shared_ptr<Json> DynamicFstMap::write() const {
  Json::Ptr json = Json::newObject();
  Json::writeObjectType(*json, kObjectTypeName, kObjectTypeVersion);
  json->addString(kContextChoiceNameKey, contextChoiceName_);
  Json::Ptr models = json->addObject(kModelsKey);
  const std::string* defaultValue = nullptr;
  const std::string* missingValue = nullptr;
  // Several values may share an index: the shortest names it, the first
  // visited among equals.
  auto shorter = [](const std::string* chosen, const std::string& candidate) {
    // With en and english on the same index, en is the name written.
    return !chosen || candidate.size() < chosen->size();
  };
  for (const auto& entry : valueToIndex_) {
    models->addObject(entry.first)->addString(kFstPathKey, targets_[entry.second]);
    if (entry.second == defaultIndex_ && shorter(defaultValue, entry.first)) defaultValue = &entry.first;
    if (entry.second == missingIndex_ && shorter(missingValue, entry.first)) missingValue = &entry.first;
  }
  // The file names the default through one of its values, not by path. An empty default is left
  // out, and reading takes the absent key as empty again.
  if (!targets_[defaultIndex_].empty() && defaultValue) json->addString(kDefaultModelKey, *defaultValue);
  // Left out when it equals the default, because reading falls back to the default for an absent
  // key.
  if (missingIndex_ != defaultIndex_ && missingValue) json->addString(kMissingChoiceModelKey, *missingValue);
  return json;
}

std::string DynamicFstMap::lookup(const ContextChoices& choices, DynamicFstMapStats& stats) const {
  const auto choice = choices.find(contextChoiceName_);
  const bool missing = choice == choices.end();
  bool unexpected = false;
  std::string result;
  if (missing) {
    // A missing choice and an unknown value are separate cases with their own fallbacks, so
    // `unexpected` stays false here.
    result = targets_[missingIndex_];
    util::logMessage(util::LOG_INFO, "Context choice name: " + contextChoiceName_ +
                                         " is missing and we are resolving to: " + result);
  } else {
    const auto known = valueToIndex_.find(choice->second);
    unexpected = known == valueToIndex_.end();
    // `known` is dereferenced only when the value was found; otherwise the default index is used.
    result = targets_[unexpected ? defaultIndex_ : known->second];
    const std::string prefix = "Context choice name: " + contextChoiceName_ +
                               " is available. Value of context choice is:  " + choice->second;
    util::logMessage(util::LOG_INFO, unexpected ? prefix + " and we are unable to look it up. So, we are resolving to: " + result
                                                : prefix + " and we are able to resolve to: " + result);
  }
  // The statistics also learn whether the result is empty, meaning that the lookup gave no FST.
  stats.registerLookup(missing, unexpected, result.empty());
  return result;
}

bool DynamicFstMap::verifyOutputSymbols(const fst::SymbolTable& symbols) const {
  for (const auto& target : targets_) {
    // The empty target names no FST and needs no symbol. The check stops at the first target that
    // the table lacks, so one problem is logged per call.
    if (target.empty() || symbols.Find(target) != fst::kNoSymbol) continue;
    util::logRedactedMessage(util::LOG_ERROR, "DFM has target '" + target + "' missing from symbol table!",
                             "DFM has target missing from symbol table!");
    return false;
  }
  return true;
}

}  // namespace ravix

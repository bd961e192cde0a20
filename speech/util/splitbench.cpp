/*
 * Reads experiment definitions from a JSON file into a list and caches the list by path for the
 * life of the process. Each definition has a name, a seed type and optional weighted treatments.
 * Parsing is tolerant: a faulty definition or treatment is logged or skipped while its valid
 * neighbours are kept. Callers receive references into the cache, so stored lists must never be
 * changed or removed.
 */
#include "ravix/util/splitbench.h"

#include <boost/filesystem/path.hpp>
#include <map>
#include <mutex>
#include <unordered_map>

#include "ravix/system/json_files.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

std::mutex& cacheMutex() {
  static std::mutex m;
  return m;
}

// Never freed, so references handed to callers remain valid even during shutdown. Access it with
// cacheMutex() held.
std::unordered_map<std::string, std::vector<SplitbenchDefinition>>& cache() {
  static auto* c = new std::unordered_map<std::string, std::vector<SplitbenchDefinition>>();
  return *c;
}

// The accepted seed_type strings; anything else makes readDefinition reject the definition.
const std::map<std::string, int32_t>& seedTypes() {
  static const std::map<std::string, int32_t> table = {{"customerId", SEED_CUSTOMER_ID}, {"hostFqdn", SEED_HOST_FQDN}};
  return table;
}

void warn(const std::string& text) { util::logMessage(util::LOG_WARN, text); }

// Builds one warning for both kinds of fault. A missing weight in treatment A reads "Expected
// treatment number member weight for A was missing". The owner is left empty when its name is not
// known yet.
void memberFault(bool missing, const std::string& kind, const std::string& type, const std::string& member,
                 const std::string& owner) {
  std::string text = "Expected " + kind + " " + type + " member " + member;
  if (!owner.empty()) text += " for " + owner;
  if (missing) {
    text += owner.empty() ? " was missing." : " was missing";
  } else {
    text += " was of the incorrect type.";
  }
  warn(text);
}

// The member when present with the wanted kind; logs the fault otherwise.
Json::Ptr member(const Json& object, const std::string& name, Json::Kind kind, const std::string& kindText,
                 const std::string& typeText, const std::string& owner) {
  if (!object.hasMember(name)) {
    memberFault(true, kindText, typeText, name, owner);
    return nullptr;
  }
  auto value = object.getMember(name);
  if (!value || value->kind() != kind) {
    memberFault(false, kindText, typeText, name, owner);
    return nullptr;
  }
  return value;
}

// Returns false if the treatment is unusable; out may be partly filled by then, so the caller must
// discard it.
bool readTreatment(const Json& object, SplitbenchTreatment& out) {
  if (!object.isObject()) return false;
  const auto name = member(object, "name", Json::STRING_KIND, "treatment", "string", "");
  if (!name) return false;
  // Read before the weight so that later messages can say which treatment is at fault.
  out.name = name->getString();
  const auto weight = member(object, "weight", Json::NUMBER_KIND, "treatment", "number", out.name);
  if (!weight) return false;
  const int64_t value = weight->asInt64();
  // Accepts 1 to INT32_MAX, which makes the narrowing cast below lossless. Zero is refused too.
  if (value <= 0 || value > INT32_MAX) {
    util::logMessage(util::LOG_ERROR, "Treatment " + out.name + " had an invalid weight of " + std::to_string(value) +
                                          "specified, valid values are positive integers.");
    return false;
  }
  out.weight = static_cast<int32_t>(value);
  return true;
}

// Name and a known seed type are mandatory. Problems with treatments do not fail the definition,
// which is then kept with fewer treatments or none.
bool readDefinition(const Json& object, SplitbenchDefinition& out) {
  if (!object.isObject()) return false;
  const auto name = member(object, "name", Json::STRING_KIND, "splitbench", "string", "");
  if (!name) return false;
  out.name = name->getString();
  const auto seed = member(object, "seed_type", Json::STRING_KIND, "splitbench", "string", out.name);
  if (!seed) return false;
  const auto found = seedTypes().find(seed->getString());
  if (found == seedTypes().end()) {
    util::logMessage(util::LOG_ERROR,
                     "Unknown splitbench seed type " + seed->getString() + " found for splitbench " + out.name);
    return false;
  }
  out.seedType = found->second;
  // A definition without treatments is valid and gives no warning, whereas a member of the wrong
  // type is reported and then ignored.
  if (!object.hasMember("treatments")) return true;
  const auto treatments = object.getMember("treatments");
  if (!treatments || !treatments->isArray()) {
    memberFault(false, "splitbench", "array", "treatments", out.name);
    return true;
  }
  for (const auto& element : treatments->elements()) {
    SplitbenchTreatment treatment;
    // A null or invalid treatment is left out and the rest keep their order.
    if (element && readTreatment(*element, treatment)) out.treatments.push_back(treatment);
  }
  return true;
}

// Bad input of any shape gives a warning and an empty list, never an exception raised here for a
// null or non-object document.
std::vector<SplitbenchDefinition> parseDefinitions(const Json::Ptr& json) {
  std::vector<SplitbenchDefinition> list;
  if (!json) {
    warn("NULL pointer was passed for splitbench JSON definitions");
    return list;
  }
  if (!json->isObject()) {
    warn("Splitbench JSON definitions pointer does not refer to a JSON object.");
    return list;
  }
  const auto definitions =
      member(*json, "splitbench_definitions", Json::ARRAY_KIND, "splitbench definition object", "array", "");
  if (!definitions) return list;
  for (const auto& element : definitions->elements()) {
    SplitbenchDefinition definition;
    if (element && readDefinition(*element, definition)) {
      list.push_back(definition);
    } else {
      warn("A malformed splitbench was parsed, and will be ignored.");
    }
  }
  return list;
}

// A shared static list, so failure paths can also return a reference that outlives the call.
const std::vector<SplitbenchDefinition>& emptyList() {
  static const std::vector<SplitbenchDefinition> empty;
  return empty;
}

}  // namespace

// Looks in the cache, and on a miss reads and parses the file without the lock, so slow file
// access does not block other paths. A read that throws is not cached and will be retried on the
// next call. A file that reads but holds no valid definitions is cached as an empty list, so later
// edits to it go unnoticed.
const std::vector<SplitbenchDefinition>& SplitbenchSerializer::readSplitbenchsFromFile(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(cacheMutex());
    const auto found = cache().find(path);
    if (found != cache().end()) return found->second;
  }
  Json::Ptr json;
  try {
    json = readJson(boost::filesystem::path(path));
  } catch (const std::exception& e) {
    warn("Exception thrown trying to read from provided splitbench definition file: " + path +
         ". Details: " + e.what());
    return emptyList();
  } catch (...) {
    warn("Unknown exception thrown trying to read from provided splitbench definition file: " + path);
    return emptyList();
  }
  auto list = parseDefinitions(json);
  std::lock_guard<std::mutex> lock(cacheMutex());
  // A list another thread stored meanwhile is kept: callers may already
  // hold references to it.
  return cache().emplace(path, std::move(list)).first->second;
}

}  // namespace ravix

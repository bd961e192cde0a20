/*
 * Turns the optional topology object of a builder's json into typed settings that say how context
 * FSTs are shaped, weighted and labelled. The constructor hands the object to read, which maps
 * names to enum values through lookup tables and lets the usage type choose several defaults
 * before explicit keys override them. An unknown name ends in an exception, while a weight or flag
 * left out keeps its value and may be noted in the log. Without the object, read does not run and
 * the members stay as initialised.
 */
#include "ravix/input_context/context_fst_topology_config.h"

#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "ravix/util/logging.h"

namespace ravix {

namespace {

using NameTable = std::unordered_map<std::string, int>;

const std::string kTopologyKey = "context_fst_topology";
const std::string kDefaultName = "default";
const std::string kErrorTail = " specified in the fst topology config of the context interpreter json";

// Built once, on the first call. The "default" entry lets the fallback of nameOf go through the
// same lookup as a real name; the two tables below work the same way.
const NameTable& fstTypeNames() {
  static const NameTable names{{kDefaultName, FULL_PHRASE},
                               {"full_phrase", FULL_PHRASE},
                               {"unigram", UNIGRAM},
                               {"grammar_with_unigram_and_per_state_back_off", GRAMMAR_WITH_UNIGRAM_AND_PER_STATE_BACK_OFF},
                               {"grammar_with_unigram_and_start_state_backoff", GRAMMAR_WITH_UNIGRAM_AND_START_STATE_BACKOFF},
                               {"deterministic_unigram", DETERMINISTIC_UNIGRAM},
                               {"deterministic_bigram", DETERMINISTIC_BIGRAM},
                               {"endpointing_context", ENDPOINTING_CONTEXT}};
  return names;
}

const NameTable& usageTypeNames() {
  static const NameTable names{{kDefaultName, DECODING}, {"decoding", DECODING}, {"rescoring", RESCORING}};
  return names;
}

const NameTable& labelTypeNames() {
  static const NameTable names{
      {kDefaultName, LEXICON_TO_GRAMMAR}, {"lexicon_to_grammar", LEXICON_TO_GRAMMAR}, {"grammar_only", GRAMMAR_ONLY}};
  return names;
}

// Matching is exact and case-sensitive. The what text only shapes the error, as in "Unknown Usage
// Type - foo" followed by kErrorTail.
int lookUp(const NameTable& table, const std::string& name, const std::string& what) {
  const auto found = table.find(name);
  if (found == table.end()) throw std::runtime_error("Unknown " + what + " - " + name + kErrorTail);
  return found->second;
}

// The member's string when present, else "default".
std::string nameOf(const Json& topology, const std::string& key) {
  return topology.hasMember(key) ? topology.getMember(key)->getString() : kDefaultName;
}

void readFloat(const Json& topology, const std::string& key, float& field) {
  if (topology.hasMember(key)) field = static_cast<float>(topology.getMember(key)->asDouble());
}

void readBool(const Json& topology, const std::string& key, bool& field) {
  if (topology.hasMember(key)) field = topology.getMember(key)->asBool();
}

// A key the FST type uses but the file leaves out keeps its default; the
// log says so.
struct UsedKey {
  std::string key;
  std::set<int> fstTypes;
};

template <typename T>
void noteDefault(const Json& topology, const UsedKey& used, int fstType, const std::string& typeName, T value) {
  // Silent when the json gives the key or when this FST type does not use it, so the log mentions
  // just the defaults that shape the FST.
  if (topology.hasMember(used.key) || used.fstTypes.count(fstType) == 0) return;
  std::ostringstream text;
  text << "fst type is specified as " << typeName << " but " << used.key
       << " config param is not specified. Using default value - " << value;
  util::logMessage(util::LOG_INFO, text.str());
}

}  // namespace

ContextFstsTopologyConfig::ContextFstsTopologyConfig(const boost::shared_ptr<Json>& builder, int64_t unkLabel)
    : mUnkLabel(unkLabel) {
  if (builder->hasMember(kTopologyKey)) read(*builder->getMember(kTopologyKey));
}

void ContextFstsTopologyConfig::read(const Json& topology) {
  const std::string typeName = nameOf(topology, "fst_type");
  // Without the key mFstType keeps its initial value, and typeName is then "default", which is
  // what the log lines below print.
  if (topology.hasMember("fst_type")) mFstType = lookUp(fstTypeNames(), typeName, "Fst Type");
  mUsageType = lookUp(usageTypeNames(), nameOf(topology, "usage_type"), "Usage Type");
  const bool rescoring = mUsageType == RESCORING;
  // The usage type picks these three first, so the reads of label_type and determinize further
  // down can override it. The OOV style has no key of its own and follows the usage type alone.
  mDeterminize = rescoring;
  mLabelType = rescoring ? GRAMMAR_ONLY : LEXICON_TO_GRAMMAR;
  mOovStyle = rescoring ? OOV_LABEL_BOTH_SIDES : OOV_EPSILON_INPUT;
  // A label_type of "default" is not the same as leaving the key out: for rescoring, the explicit
  // "default" gives LEXICON_TO_GRAMMAR, while no key leaves GRAMMAR_ONLY.
  if (topology.hasMember("label_type")) mLabelType = lookUp(labelTypeNames(), nameOf(topology, "label_type"), "Label Type");

  readFloat(topology, "neg_log_match_weight", mNegLogMatchWeight);
  readFloat(topology, "neg_log_back_off_weight", mNegLogBackOffWeight);
  readFloat(topology, "neg_log_cost_to_stay_in_unigram", mNegLogCostToStayInUnigram);
  readBool(topology, "use_backoff", mUseBackoff);
  if (topology.hasMember("backoff_label")) {
    // Read as 64 bits; the label keeps the low 32.
    mBackoffLabel = static_cast<int32_t>(static_cast<uint32_t>(topology.getMember("backoff_label")->asInt64()));
  }
  readBool(topology, "determinize", mDeterminize);
  readBool(topology, "add_unk_token", mAddUnkToken);
  readFloat(topology, "neg_log_unk_weight", mNegLogUnkWeight);

  noteDefault(topology, {"neg_log_match_weight", {FULL_PHRASE, DETERMINISTIC_UNIGRAM, DETERMINISTIC_BIGRAM}}, mFstType,
              typeName, mNegLogMatchWeight);
  noteDefault(topology,
              {"neg_log_back_off_weight",
               {GRAMMAR_WITH_UNIGRAM_AND_PER_STATE_BACK_OFF, GRAMMAR_WITH_UNIGRAM_AND_START_STATE_BACKOFF,
                DETERMINISTIC_UNIGRAM, DETERMINISTIC_BIGRAM}},
              mFstType, typeName, mNegLogBackOffWeight);
  noteDefault(topology,
              {"neg_log_cost_to_stay_in_unigram",
               {GRAMMAR_WITH_UNIGRAM_AND_PER_STATE_BACK_OFF, GRAMMAR_WITH_UNIGRAM_AND_START_STATE_BACKOFF}},
              mFstType, typeName, mNegLogCostToStayInUnigram);
  noteDefault(topology, {"use_backoff", {DETERMINISTIC_UNIGRAM, DETERMINISTIC_BIGRAM}}, mFstType, typeName,
              static_cast<int>(mUseBackoff));
  noteDefault(topology,
              {"backoff_label",
               {GRAMMAR_WITH_UNIGRAM_AND_PER_STATE_BACK_OFF, GRAMMAR_WITH_UNIGRAM_AND_START_STATE_BACKOFF,
                DETERMINISTIC_UNIGRAM, DETERMINISTIC_BIGRAM}},
              mFstType, typeName, mBackoffLabel);

  // -1 stands for having no unknown-word label. This has to follow the read of add_unk_token, and
  // it stops the build before -1 could end up as a label on the arcs.
  if (mAddUnkToken && mUnkLabel == -1) {
    throw std::runtime_error(
        "Context FST topology specified to add unk token, but model config does not specify a valid string for "
        "\"search.unk_token\"");
  }
}

}  // namespace ravix

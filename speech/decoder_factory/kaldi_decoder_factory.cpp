/*
 * Turns the JSON strategy of a beam adjuster into an adjuster object and, separately, reads the
 * word labels of a contextual endpointing phrase off an FST. makeBeamAdjuster owns one
 * ConfigParseException and passes it down through readStrategy and makeDecay to readFloat. These
 * record a problem and return nothing instead of throwing, so a single exception at the end can
 * report several problems. The phrase reader keeps no state between calls.
 */
#include "ravix/decoder_factory/kaldi_decoder_factory.h"

#include <boost/make_shared.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "ravix/system/json_files.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr const char kUnset[] = "Unset";

// The float member `key`, or none with the problem recorded.
bool readFloat(const Json& object, const std::string& key, float& out, ConfigParseException& errors) {
  if (!object.hasMember(key)) {
    errors.addError({{}, key, kUnset});
    return false;
  }
  const auto value = object.getMember(key);
  if (!value || !value->isNumber()) {
    errors.addError({{}, key, "Invalid value: " + (value ? value->toString() : std::string("null"))});
    return false;
  }
  out = value->asFloat();
  return true;
}

boost::shared_ptr<BeamAdjuster> makeDecay(const std::string& name, const Json& strategy,
                                          ConfigParseException& errors) {
  float decayFactor = 0.0f;
  float bestPathDelta = 0.0f;
  // Both members are read before either result is tested, so a strategy that lacks both yields two
  // recorded errors rather than one.
  const bool haveFactor = readFloat(strategy, "decay_factor", decayFactor, errors);
  const bool haveDelta = readFloat(strategy, "best_path_delta", bestPathDelta, errors);
  if (!haveFactor || !haveDelta) return {};
  auto adjuster = boost::make_shared<DecayBeamAdjuster>(name, decayFactor, bestPathDelta);
  std::ostringstream text;
  text << "Beam adjuster " << name << " is DecayBeamAdjuster(" << decayFactor << "," << bestPathDelta << ")";
  util::logMessage(util::LOG_DEBUG, text.str());
  return adjuster;
}

boost::shared_ptr<BeamAdjuster> readStrategy(const std::string& name, const Json& strategy,
                                             ConfigParseException& errors) {
  if (!strategy.isObject()) {
    errors.addError({{}, "beam_adjuster.strategy", "Invalid value: " + strategy.toString()});
    return {};
  }
  if (!strategy.hasMember("type")) {
    errors.addError({{}, "type", kUnset});
    return {};
  }
  const auto type = strategy.getMember("type");
  const std::string typeName = type && type->isString() ? type->getString() : (type ? type->toString() : "null");
  if (typeName == "decay") return makeDecay(name, strategy, errors);
  if (typeName == "trivial") return boost::make_shared<TrivialBeamAdjuster>(name);
  errors.addError({{}, "type", "Invalid value: " + typeName});
  return {};
}

}  // namespace

std::string beamAdjusterName(int32_t subunitIndex) { return "beam_adjuster_subunit" + std::to_string(subunitIndex); }

boost::shared_ptr<BeamAdjuster> makeBeamAdjuster(const std::string& name,
                                                 const boost::shared_ptr<const Json>& strategy) {
  if (!strategy) return boost::make_shared<TrivialBeamAdjuster>(name);
  ConfigParseException errors;
  auto adjuster = readStrategy(name, *strategy, errors);
  // Recorded errors are tested before the null adjuster, so a bad configuration raises
  // invalid_argument; logic_error is left for a null adjuster with no recorded reason.
  if (!errors.errors().empty()) {
    errors.prefixKeyPath({name, -1});
    throw std::invalid_argument(errors.what());
  }
  if (!adjuster) throw std::logic_error("assertion \"ret\" failed");
  return adjuster;
}

// Follows, from the start state, the first arc of each state that has a nonzero output label. With
// arcs 0 to 1 labelled 7 and 1 to 2 labelled 9, and none leaving 2, the phrase is {7, 9}. A
// further arc from 2 back to 0 labelled 4 gives {7, 9, 4}, as reaching a visited state ends the
// walk. Without a start state the phrase is empty.
std::vector<int32_t> contextualEndpointingPhrase(const fst::StdFst& fst) {
  std::vector<int32_t> phrase;
  std::set<fst::StdArc::StateId> visited;
  for (auto state = fst.Start(); state != fst::kNoStateId && visited.insert(state).second;) {
    auto next = fst::kNoStateId;
    for (fst::ArcIterator<fst::StdFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
      if (arcs.Value().olabel == 0) continue;
      phrase.push_back(static_cast<int32_t>(arcs.Value().olabel));
      next = arcs.Value().nextstate;
      break;
    }
    state = next;
  }
  if (phrase.empty()) return phrase;
  std::string text = "Contextual endpointing phrase is ";
  for (const int32_t word : phrase) text += std::to_string(word) + " ";
  util::logMessage(util::LOG_DEBUG, text + ".");
  return phrase;
}

}  // namespace ravix

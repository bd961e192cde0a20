/*
 * Prepares what is needed to turn words into pronunciations: settings, symbol tables and a
 * pronunciation provider. ReconciliationConfig::read flattens a JSON configuration file into a map
 * from dotted keys to text and lays situations, overrides and debug switches over it; the typed
 * getters parse that text on demand. ReconciliationModel takes such a configuration, gets the
 * symbol tables through the given cache and, if a G2P type is configured, wraps the G2P made by
 * the factory in a provider. The srgs part also has a provider that loads its whole pronunciation
 * map on first use and a function that splits words into symbols.
 */
#include "ravix/models/reconciliation_model.h"

#include <limits>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <stdexcept>

#include "ravix/system/json_files.h"
#include "ravix/util/logging.h"
#include "ravix/models/fst_symbol_caches.h"

namespace ravix_g2p {
G2PBase::~G2PBase() = default;

// Asks generate for as many pronunciations as it can give and joins the phones of each with
// spaces, so k, ae and t become "k ae t". Limiting the number is left to the caller, as in
// G2pPronProvider::provide.
std::vector<std::string> G2PBase::phoneticize(const std::string& word) {
  std::vector<std::string> texts;
  for (const auto& pron : generate(word, std::numeric_limits<int>::max())) {
    std::string text;
    for (const auto& phone : pron) text += (text.empty() ? "" : " ") + phone.first;
    texts.push_back(std::move(text));
  }
  return texts;
}
}  // namespace ravix_g2p

namespace srgs {

G2pPronProvider::G2pPronProvider(boost::shared_ptr<ravix_g2p::G2PBase> g2p, int nbest)
    : g2p_(std::move(g2p)), nbest_(nbest) {
  // With both checks done here, the methods below can use g2p_ without a test and cast nbest_ to
  // size_t without a negative value becoming a huge limit.
  if (!g2p_) throw std::invalid_argument("G2PBase cannot be null");
  if (nbest_ <= 0) throw std::invalid_argument("nbest must be a positive value");
}

std::vector<Pronunciation> G2pPronProvider::getPronunciations(const std::string& word) {
  return g2p_->generate(word, nbest_);
}

std::vector<std::string> G2pPronProvider::provide(const std::string& token) {
  std::vector<std::string> texts = g2p_->phoneticize(token);
  // phoneticize takes no limit, so the list is cut here: with nbest 3, five texts shrink to the
  // first three.
  if (texts.size() > static_cast<size_t>(nbest_)) texts.resize(static_cast<size_t>(nbest_));
  return texts;
}

std::vector<Pronunciation> LazyBatchPronProvider::getPronunciations(const std::string& word) {
  // The lock covers both the load and the lookup, so callers that arrive during the first load
  // wait for it instead of starting their own.
  std::lock_guard<std::mutex> hold(lock_);
  if (!fetched_) {
    // Set before the loader runs, so the loader is called at most once, even if it throws.
    fetched_ = true;
    map_ = loader_();
  }
  const auto found = map_.find(word);
  // A word that is not in the map gives an empty list, not an error.
  return found == map_.end() ? std::vector<Pronunciation>() : found->second;
}

namespace {

// A type of its own lets splitSymbolsSafely tell malformed text from other failures.
struct Utf8Exception : std::runtime_error {
  Utf8Exception() : std::runtime_error("invalid UTF-8") {}
};

// Length of the UTF-8 sequence that starts at `text[at]`; throws when it is
// malformed or cut off.
size_t utf8Length(const std::string& text, size_t at) {
  // The cast is needed because plain char may be signed; bytes from 0x80 up would then be negative
  // and pass for ASCII below.
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, hence the lower bound; 0xC3, for example, gives
  // length 2. The upper bound 0xF4 further down excludes lead bytes for code points beyond
  // U+10FFFF.
  if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) length = 2;
  else if ((lead & 0xF0) == 0xE0) length = 3;
  else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) length = 4;
  else throw Utf8Exception();
  // Has to come before the loop, which would otherwise read past the end of a sequence that is cut
  // off.
  if (at + length > text.size()) throw Utf8Exception();
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) throw Utf8Exception();
  }
  return length;
}

std::vector<std::string> splitSymbols(const std::string& word, const std::string& separator) {
  // The whole word must be valid UTF-8, also when split at a separator.
  for (size_t at = 0; at < word.size(); at += utf8Length(word, at)) continue;
  std::vector<std::string> symbols;
  // Empty pieces are dropped, also at the start and end: "a--b" split at "-" gives a and b.
  if (!separator.empty()) {
    size_t start = 0;
    for (size_t found; (found = word.find(separator, start)) != std::string::npos; start = found + separator.size()) {
      if (found > start) symbols.push_back(word.substr(start, found - start));
    }
    if (start < word.size()) symbols.push_back(word.substr(start));
    return symbols;
  }
  // Without a separator, each UTF-8 sequence becomes a symbol of its own, so a two-byte letter
  // stays in one piece.
  for (size_t at = 0; at < word.size();) {
    const size_t length = utf8Length(word, at);
    symbols.push_back(word.substr(at, length));
    at += length;
  }
  return symbols;
}

}  // namespace

// Malformed input is reported through the log only: out is left empty, which a caller cannot tell
// from the result for an empty word.
void splitSymbolsSafely(const std::string& word, const std::string& separator, std::vector<std::string>& out) {
  using ravix::util::logRedactedMessage;
  out.clear();
  try {
    out = splitSymbols(word, separator);
  } catch (const Utf8Exception&) {
    // Two texts are passed, and only the first contains the word itself. This handler must stay
    // ahead of the one for std::exception, which would catch Utf8Exception as well.
    logRedactedMessage(ravix::util::LOG_INFO,
                       "Failed to tokenize string \"" + word + "\" due to UTF8 exception, it is malformed.",
                       "Failed to tokenize a string due to a UTF8 exception, indicating it is malformed.");
  } catch (const std::exception& e) {
    logRedactedMessage(ravix::util::LOG_INFO,
                       "Failed to tokenize string \"" + word + "\" due to unexpected exception " + e.what() + ".",
                       std::string("Failed to tokenize a string due to an unexpected exception ") + e.what() + ".");
  }
}

}  // namespace srgs

namespace ravix {

namespace {

const std::string kG2pType = "supplemental_model_reconciler.g2p_type";
const std::string kG2pModel = "supplemental_model_reconciler.g2p_model";
const std::string kG2pReadMode = "supplemental_model_reconciler.g2p_model_read_mode";
const std::string kCompilerG2pModel = "supplemental_model_compiler.g2p_model";
const std::string kCompilerG2pReadMode = "supplemental_model_compiler.g2p_model_read_mode";
const std::string kG2pNbest = "supplemental_model_reconciler.g2p_nbest";
const std::string kG2pAmbNbest = "supplemental_model_reconciler.g2p_ambNbest";
const std::string kG2pBeam = "supplemental_model_reconciler.g2p_beam";
const std::string kWordBoundaryMarkers = "supplemental_model_compiler.auto_add_word_boundary_markers";
const std::string kG2pBeamInc = "supplemental_model_reconciler.g2p_beam_inc";
const std::string kG2pBeamMaxInc = "supplemental_model_reconciler.g2p_beam_max_inc";

const std::string kNone = "none";
const std::string kEngineChoice = "engine-choice";
const std::string kPhonetisaurusDecoder = "phonetisaurus-decoder";

// Settings are parsed as 64-bit values. A value that does not fit an int is refused with the name
// of its key instead of being cut down silently.
int toInt(int64_t value, const std::string& key) {
  if (value < INT32_MIN || value > INT32_MAX) throw std::invalid_argument("Value of " + key + " out of range");
  return static_cast<int>(value);
}

}  // namespace

boost::shared_ptr<const fst::SymbolTable> ReconciliationModel::readSymbolTable(
    const boost::shared_ptr<SymbolTableCache>& cache, const std::string& path, bool output) {
  // A table without a configured path is represented by a null pointer and is not an error.
  if (path.empty()) return nullptr;
  util::logMessage(util::LOG_INFO, "Read symbols from file: " + path);
  // Only the output table may carry negative keys.
  return cache->get(path, "", output);
}

namespace {

// Values that name files: keys ending in "filepath" and these.
bool isPathKey(const std::string& key) {
  static const char* const kSuffix = "filepath";
  // Must match the length of kSuffix. The size test in the next line keeps the subtraction from
  // wrapping round for shorter keys.
  static const size_t kSuffixLength = 8;
  if (key.size() >= kSuffixLength && key.compare(key.size() - kSuffixLength, kSuffixLength, kSuffix) == 0) return true;
  return key == kG2pModel || key == kCompilerG2pModel || key == "audio_neural_network_reset_config" ||
         key == "recognizer.context_interpreter.json_filename" ||
         key == "scorer.dnnrt_ivector.backoff_scorer_overrides" || key == "lid.dl_text_transformation_model_path";
}

// Strings are taken without their JSON quotes and booleans as words that flag understands; other
// values keep their JSON text.
std::string settingText(const Json& value) {
  if (value.isString()) return value.getString();
  if (value.isBool()) return value.asBool() ? "true" : "false";
  return value.toString();
}

// Settings that write debugging output, and their values when it is off.
const std::pair<const char*, const char*> kDebugSwitches[] = {
    {"search.dump_lattices", "0"},
    {"search.dump_sausages", "0"},
    {"search.dump_phone_posteriors", "0"},
    {"debug_level", "DEBUG_OFF"},
    {"recognizer.dump_raw_metadata", "0"},
    {"recognizer.enable_expensive_raw_metadata", "0"},
    {"recognizer.dump_directedness_metadata", "0"},
    {"recognizer.dump_metrics_timeline", "0"},
    {"recognizer.dump_scorer_features", "0"},
    {"recognizer.dump_scorer_output", "0"},
    {"recognizer.dump_confidence_features", "0"},
    {"recognizer.dump_directedness_features", "0"},
    {"fe.emit_feature_vector", "0"},
    {"fingerprinter.save_to_disk", "0"},
    {"keyword_spotter.external_classifier_exec", ""},
    {"recognizer.uttdet.ep_embedding_dump_directory", ""},
    {"recognizer.uttdet.ep_vad_input_dump_directory", ""},
    {"recognizer.uttdet.ep_vad_output_dump_directory", ""},
    {"recognizer.uttdet.acoustic_embedding_dump_directory", ""},
    {"recognizer.context_interpreter.save_directory", ""},
};

// Replaces or adds each listed key, whatever the configuration said before.
void switchDebuggingOff(std::map<std::string, std::string>& settings) {
  for (const auto& entry : kDebugSwitches) settings[entry.first] = entry.second;
}

// Calls itself for nested objects and extends the prefix each time, so an object "search" with the
// member "mode" set to "fast" becomes the entry search.mode with the text fast.
void flatten(const Json& object, const std::string& prefix, const boost::filesystem::path& folder,
             std::map<std::string, std::string>& out) {
  for (const auto& member : object.members()) {
    const std::string key = prefix + member.first;
    const Json& value = *member.second;
    if (value.isObject()) {
      // The mark is allowed on single settings only, because read takes everything after it as the
      // situation's name: from a#x.b it would get the situation "x.b".
      if (key.find('#') != std::string::npos) {
        throw std::logic_error("Invalid configuration key " + key + ": only settings carry a situation");
      }
      flatten(value, key + ".", folder, out);
      continue;
    }
    // A null leaves no entry, so the getters behave as if the key were absent.
    if (value.isNull()) continue;
    std::string text = settingText(value);
    // The situation is cut off before the test, since a key like search.word_syms_filepath#x does
    // not end in "filepath". Relative paths count from the configuration file's folder, and an
    // empty text stays empty because it means that no file is set.
    if (value.isString() && isPathKey(key.substr(0, key.find('#'))) && !text.empty() && boost::filesystem::path(text).is_relative()) {
      text = (folder / text).string();
    }
    out[key] = std::move(text);
  }
}

}  // namespace


boost::shared_ptr<const ReconciliationConfig> ReconciliationConfig::read(const ModelSetManifest& manifest,
                                                                         const std::string& modelName) {
  return read(manifest, modelName, Options());
}

// The layers are applied in rising priority: plain values from the file, enabled situations,
// overrides and finally the debug switches. Changing the order changes which value wins.
boost::shared_ptr<const ReconciliationConfig> ReconciliationConfig::read(const ModelSetManifest& manifest,
                                                                         const std::string& modelName,
                                                                         const Options& options) {
  const std::string path = manifest.getModelConfigFile(modelName);
  if (path.empty()) throw std::runtime_error("No configuration file for model '" + modelName + "'");
  std::ifstream in(path);
  if (!in) throw std::runtime_error("Cannot open configuration file " + path);
  const auto json = readJson(in);
  if (!json || !json->isObject()) throw std::runtime_error("Configuration file " + path + " is not a JSON object");
  auto config = boost::make_shared<ReconciliationConfig>();
  const boost::filesystem::path folder = boost::filesystem::path(path).parent_path();
  // Values of enabled situations wait here until the loop has removed the marked keys, and then
  // replace the plain values.
  std::map<std::string, std::string> bySituation;
  flatten(*json, "", folder, config->settings);
  for (auto it = config->settings.begin(); it != config->settings.end();) {
    const auto mark = it->first.find('#');
    if (mark == std::string::npos) {
      ++it;
      continue;
    }
    const std::string key = it->first.substr(0, mark);
    const std::string situation = it->first.substr(mark + 1);
    if (options.situations.count(situation)) {
      util::logMessage(util::LOG_DEBUG,
                       "Situation '" + situation + "' is enabled. Setting '" + key + "' to '" + it->second + "'.");
      // If two enabled situations set the same key, the later one in sort order wins:
      // search.beam#noisy replaces search.beam#car.
      bySituation[key] = it->second;
    }
    // Marked keys are removed whether or not their situation is enabled, so none from the file is
    // left in the result. erase returns the next position, which is why the loop header does not
    // advance.
    it = config->settings.erase(it);
  }
  for (auto& entry : bySituation) config->settings[entry.first] = std::move(entry.second);
  const auto& overrides = options.overrides;
  for (const auto& entry : overrides) {
    // Overrides get the same treatment as paths in the file: relative ones are resolved against
    // the configuration file's folder, not the working directory.
    const bool relativePath = isPathKey(entry.first) && !entry.second.empty() &&
                              boost::filesystem::path(entry.second).is_relative();
    config->settings[entry.first] = relativePath ? (folder / entry.second).string() : entry.second;
  }
  // Comes last so that neither the file nor an override can switch this output back on.
  if (options.debugDisabled) switchDebuggingOff(config->settings);
  // The three paths are copied once all layers are in place, so they reflect overrides. Later
  // changes to settings would not reach them.
  config->inputSymbolsPath = config->text("search.input_syms_filepath");
  config->outputSymbolsPath = config->text("search.word_syms_filepath");
  config->pronsSymbolsPath = config->text("search.prons_syms_filepath");
  return config;
}

// A missing or empty setting counts as false. Text other than true and false must be an integer,
// so "2" is true while "yes" throws.
bool ReconciliationConfig::flag(const std::string& key) const {
  const std::string value = text(key);
  if (value.empty() || value == "false") return false;
  if (value == "true") return true;
  return integer(key) != 0;
}

// Returns an empty string for a missing key, which therefore looks the same as a key set to empty
// text.
std::string ReconciliationConfig::text(const std::string& key) const {
  const auto found = settings.find(key);
  return found == settings.end() ? std::string() : found->second;
}

namespace {

// The whole text read by `parse` (std::stoll, std::stod), else the
// setting's own error instead of the parser's bare name.
template <typename Parse>
auto parsedSetting(const std::string& key, const std::string& text, const std::string& kind, Parse parse) {
  size_t used = 0;
  try {
    const auto value = parse(text, &used);
    // The parsers stop at the first character they cannot use, so the count has to reach the end:
    // "12ab" gives 2 of 4 and falls through to the throw.
    if (used == text.size()) return value;
  } catch (const std::logic_error&) {
  }
  // Reached after trailing characters and also after std::invalid_argument or std::out_of_range,
  // which both derive from std::logic_error.
  throw std::invalid_argument("Value of " + key + " is not " + kind + ": " + text);
}

}  // namespace

// The fallback stands in for a missing key only. A setting that is present but empty cannot be
// parsed and throws.
int64_t ReconciliationConfig::integer(const std::string& key, int64_t fallback) const {
  const auto found = settings.find(key);
  if (found == settings.end()) return fallback;
  return parsedSetting(key, found->second, "an integer",
                       [](const std::string& text, size_t* used) { return std::stoll(text, used); });
}

double ReconciliationConfig::number(const std::string& key, double fallback) const {
  const auto found = settings.find(key);
  if (found == settings.end()) return fallback;
  return parsedSetting(key, found->second, "a number",
                       [](const std::string& text, size_t* used) { return std::stod(text, used); });
}

G2pConfig ReconciliationModel::readG2pConfig(const ReconciliationConfig& config) {
  G2pConfig g2p;
  g2p.type = config.text(kG2pType);
  g2p.modelPath = config.text(kG2pModel);
  g2p.readMode = config.text(kG2pReadMode);
  // Path and read mode are replaced as a pair, so the mode belongs to the model actually used. A
  // reconciler read mode without a model path is ignored.
  if (g2p.modelPath.empty()) {
    g2p.modelPath = config.text(kCompilerG2pModel);
    g2p.readMode = config.text(kCompilerG2pReadMode);
  }
  g2p.nbest = toInt(config.integer(kG2pNbest, 1), kG2pNbest);
  g2p.ambNbest = toInt(config.integer(kG2pAmbNbest, 1), kG2pAmbNbest);
  g2p.beam = config.number(kG2pBeam);
  g2p.autoAddWordBoundaryMarkers = config.integer(kWordBoundaryMarkers) != 0;
  g2p.beamInc = config.number(kG2pBeamInc);
  g2p.beamMaxInc = config.number(kG2pBeamMaxInc);
  // Has to follow the path fallback above, because the choice depends on whether either key named
  // a model.
  if (g2p.type == kEngineChoice) g2p.type = g2p.modelPath.empty() ? kNone : kPhonetisaurusDecoder;
  // A missing type switches G2P off even when a model path is set.
  if (g2p.type.empty()) g2p.type = kNone;
  return g2p;
}

ReconciliationModel::ReconciliationModel(boost::shared_ptr<const ReconciliationConfig> config,
                                         const boost::shared_ptr<SymbolTableCache>& symbolTables,
                                         const G2pFactory& createG2p)
    : configSet(std::move(config)) {
  // Tests the member because the parameter has been moved from. initialize dereferences it, so
  // null must be refused first.
  if (!configSet) throw std::invalid_argument("Reconciliation model needs a configuration");
  initialize(symbolTables, createG2p);
}

ReconciliationModel::ReconciliationModel(const ModelSetManifest& manifest, const std::string& modelName,
                                         bool debugDisabled, const std::set<std::string>& situations,
                                         const boost::shared_ptr<SymbolTableCache>& symbolTables,
                                         const G2pFactory& createG2p)
    : ReconciliationModel(ReconciliationConfig::read(manifest, modelName, {{}, situations, debugDisabled}), symbolTables,
                          createG2p) {}

ReconciliationModel::ReconciliationModel(const ModelSetManifest& manifest, const std::string& modelName,
                                         const boost::shared_ptr<SymbolTableCache>& symbolTables,
                                         const G2pFactory& createG2p)
    : ReconciliationModel(ReconciliationConfig::read(manifest, modelName), symbolTables, createG2p) {}

ReconciliationModel::~ReconciliationModel() = default;

void ReconciliationModel::initialize(const boost::shared_ptr<SymbolTableCache>& symbolTables,
                                     const G2pFactory& createG2p) {
  outputSymbols = readSymbolTable(symbolTables, configSet->outputSymbolsPath, true);
  inputSymbols = readSymbolTable(symbolTables, configSet->inputSymbolsPath, false);
  pronsSymbols = readSymbolTable(symbolTables, configSet->pronsSymbolsPath, false);
  const G2pConfig g2p = readG2pConfig(*configSet);
  // pronProvider is left unset here, so users of the model have to expect a model without one. The
  // factory may be empty in this case, since it is tested only afterwards.
  if (g2p.type == kNone) return;
  if (!createG2p) throw std::runtime_error("Attempting to load unsupported G2P type");
  // The provider's constructor rejects a null G2P and an nbest below 1, so a configured nbest of 0
  // fails here, after the factory has already run.
  pronProvider = boost::make_shared<srgs::G2pPronProvider>(createG2p(g2p), g2p.nbest);
}

}  // namespace ravix

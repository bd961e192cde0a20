// The loading of one model of a model set: its four loading steps in an
// order fixed by the model's name, and the checks those steps make on the
// configuration before they build anything.
#pragma once

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <string>
#include <unordered_set>

#include "ravix/models/model_element_caches.h"
#include "ravix/util/json.h"
#include "ravix/util/tensor_data_store.h"
#include "ravix_export.h"

namespace ravix {

// Steps: 0 "decoder", 1 "speaker id", 2 "ivector", 3 "initialization".
constexpr int kModelLoadingSteps = 4;
using ModelLoadingOrder = std::array<int, kModelLoadingSteps>;

// The steps shuffled by a Mersenne Twister seeded with the 32-bit hash of
// the name: different models start on different caches, the same model
// always loads in the same order.
RAVIX_API ModelLoadingOrder modelLoadingOrder(const std::string& modelName);

// Runs `steps` in `order`, timing and logging each one; a number outside
// the four steps fails.
RAVIX_API void runModelLoadingSteps(const std::string& modelName, const ModelLoadingOrder& order,
                                    const std::map<int, std::function<void()>>& steps);

// The component name of a step, or "" for an unknown one.
RAVIX_API std::string modelLoadingComponent(int step);

// The sensitive-words FST named when filtering is on: a vector FST sorted on
// input labels. `load` gets it from the FST cache.
RAVIX_API boost::shared_ptr<const fst::StdFst> loadSensitiveWordsFst(
    bool filterSensitiveWords, const std::string& path,
    const std::function<boost::shared_ptr<const fst::StdFst>(const std::string&)>& load);

// One token id of the static confidence data against the word symbols:
// unknown ids and ids of run-time symbol types are refused; each id is
// looked up once. `runtimeTypeOf` names the run-time type of a symbol, or
// gives "" for a symbol of the static model.
RAVIX_API void checkStaticConfidenceTokenId(int64_t id, std::unordered_set<int64_t>& checked,
                                            const fst::SymbolTable& words,
                                            const std::function<std::string(const std::string&)>& runtimeTypeOf);

// The model set's tensors: the bundle's store (made from `artifacts` on
// first use) loads every listed tensor that is neither optional nor a
// dynamic tensor map; one it cannot provide fails the model.
RAVIX_API std::shared_ptr<TensorDataStore> loadModelTensors(ModelElementCaches& caches,
                                                           const std::vector<TensorArtifactSpec>& artifacts,
                                                           const std::unordered_set<std::string>& optionalNames);

// Both symbol tables must come with a lexicon.
RAVIX_API void checkLexiconSettings(const std::string& lexiconPath, bool hasPhoneSymbols, bool hasWordSymbols);

// Mute symbols into the model's set, which must still be empty.
RAVIX_API void loadMuteSymbols(const std::string& path, std::unordered_set<std::string>& muteSet);

// The "vad_timeout_config" member of the network-reset settings file.
RAVIX_API boost::shared_ptr<Json> readVadTimeoutConfig(const std::string& path);

// The scorer kind of a channel's scorer configuration ("scorer.model_filetype")
// and whether its model file is mapped (the "-map" suffix).
struct RAVIX_API ScorerTypeConfig {
  enum Type : int {
    KALDI_GMM = 0,
    RAVIX_GMM = 1,
    HIERARCHICAL_GMM = 2,
    QUANTIZED_GMM = 3,
    KALDI_MLP = 4,
    DNNRT = 5,
    DNNRT_IVECTOR = 6,
    TVM = 7,
    NEURAL_RUNTIME = 8
  };
  int type = 0;
  bool memoryMap = false;
  int getType() const { return type; }
  // From a configured value; a value outside the kinds' spellings throws
  // std::logic_error "unknown type: <value>".
  static ScorerTypeConfig parse(const std::string& value);
};

// The i-vector step's choice between an i-vector run-time configuration
// and a network-runtime i-vector scorer: never both; with neither no
// overrides (and no secondary model); otherwise `collect` gives the
// overrides of whichever is present, which must not be empty.
RAVIX_API std::map<std::string, std::string> collectIVectorOverrides(
    bool hasIVectorRuntimeConfig, const ScorerTypeConfig& scorerType,
    const std::function<std::map<std::string, std::string>()>& collect);

// A network-runtime i-vector scorer needs its i-vector MVN transform.
RAVIX_API void checkIVectorMvnPath(const ScorerTypeConfig& scorerType, const std::string& mvnTransformPath);

// Configuration overrides of the secondary i-vector model. From an i-vector
// run-time configuration file: the backoff scorer's keys (version 1) or
// its "backoff_model_overrides" (other versions). From the backoff
// overrides file of a network-runtime i-vector scorer: every member, texts
// as they are and numbers written out.
using ConfigOverrides = std::map<std::string, std::string>;
RAVIX_API ConfigOverrides readIVectorRuntimeOverrides(const std::string& path);
RAVIX_API ConfigOverrides readBackoffScorerOverrides(const std::string& path);

// The acoustic-event scorer's timing settings.
struct AedScorerTiming {
  int64_t initializeFrameCount = 0;
  int64_t resetIntervalMsec = 0;
  bool scoreUpsampling = false;
  int64_t defaultSkipFrameCount = 0;
  int64_t frameShiftMsec = 10;
};
RAVIX_API void checkAedScorerTiming(const AedScorerTiming& timing);

}  // namespace ravix

// The domain classifier over a result's one-best words, and the writing of
// its choices as JSON records.
#include "ravix/results/domain_classifier.h"

#include <fst/symbol-table.h>
#include <boost/filesystem/operations.hpp>
#include <boost/program_options/errors.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ravix/decoder/best_path_words.h"
#include "ravix/dnn_runtime/dnn_rt_source.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/fstext/symbol_sources.h"
#include "ravix/inference/inference.h"
#include "ravix/system/json_files.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/json.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/small_utils.h"

namespace ravix {
namespace {

constexpr const char kDomainClassifierSource[] = "decoder/domain_classifier";
constexpr int kPosteriorCountLine = 81;
constexpr int kPosteriorsLeftLine = 87;
constexpr int kNoClassLabelLine = 102;
constexpr int kOutputTypeLine = 105;
constexpr int kNullSourceLine = 154;
constexpr int kNullRuntimeTableLine = 155;
constexpr int kNullSymbolSourceLine = 156;
constexpr int kVocabularyTypeLine = 162;
constexpr int kEmptyVocabularyLine = 170;
constexpr int kUnkTokenLine = 172;
constexpr int kNoLabelsLine = 173;
constexpr int kNullContextLine = 174;
constexpr int kEmptyInputLine = 218;

constexpr const char kContextName[] = "DomainClassifier";
// Marks a muted word in mOneBestSymbols. It cannot be confused with a word missing from the
// vocabulary, since classify stores the unk id for those.
constexpr int32_t kMutedInput = -1;
constexpr float kClassifierMaxLoadFactor = 1.0f;

void requireThat(bool holds, const char* message, int line) {
  if (!holds) throwRuntimeErrorAt(message, kDomainClassifierSource, line);
}

// Hash order can differ between runs and builds; sorting by label gives records that can be
// compared. Labels are unique in the map, so the value never decides the order.
std::vector<std::pair<std::string, double>> sortedEntries(const std::unordered_map<std::string, double>& values) {
  std::vector<std::pair<std::string, double>> entries(values.begin(), values.end());
  std::sort(entries.begin(), entries.end());
  return entries;
}

Json::Ptr classifierRecord(const ClassifierOutput& output) {
  auto record = Json::newObject();
  record->addString("output_type", "output_posteriors");
  record->addString("model_path", output.modelPath);
  const auto posteriors = record->addObject("classifier_output_posteriors");
  for (const auto& [label, posterior] : output.posteriors) posteriors->addDouble(label, posterior);
  // This array lists every one-best word, while the next one drops the muted ones. Words 12, 40
  // and 7 with 40 muted give three entries here and two there, so the arrays cannot be paired by
  // index.
  const auto runtimeSymbols = record->addArray("one_best_result_runtime_symbols");
  for (const int32_t word : output.runtimeSymbols) runtimeSymbols->appendInt(word);
  const auto inputSymbols = record->addArray("one_best_result_classifier_input_symbols");
  for (const int32_t input : output.inputSymbols) {
    if (input != kMutedInput) inputSymbols->appendInt(input);
  }
  record->addString("class_label_chosen", output.chosenClass);
  const auto thresholds = record->addObject("classifier_thresholds");
  for (const auto& [label, threshold] : output.thresholds) thresholds->addDouble(label, threshold);
  return record;
}

}  // namespace

// The directory, the chosen class and the output type are checked before anything is created on
// disk. A bad directory raises a program options error, the other two a located runtime error.
void writeClassifierOutput(const std::string& directory, const std::string& namePrefix, const std::string& nameSuffix,
                           int32_t subunitIndex, const ClassifierOutput& output) {
  if (!boost::filesystem::is_directory(directory)) {
    throw boost::program_options::error("specified rescoring_classifier_output_save_directory is not a directory: " +
                                        directory);
  }
  requireThat(!output.chosenClass.empty(), "No class label found!", kNoClassLabelLine);
  requireThat(output.outputType == ClassifierConfig::OUTPUT_POSTERIORS, "Classifier output type not supported!",
              kOutputTypeLine);
  const Json::Ptr record = classifierRecord(output);
  // Prefix "abc", an empty suffix and subunit 2 give "abc_subunit2.classifier_output.json". Calls
  // that agree in all three parts produce the same name.
  const std::string name =
      namePrefix + nameSuffix + "_subunit" + std::to_string(subunitIndex) + "." + "classifier_output" + ".json";
  // Failures from here on, the refused separator included, reach the caller as one runtime_error
  // that carries the file name and the cause.
  try {
    // The recognition id comes from the client: it names a file in the
    // directory, never another place.
    if (name.find('/') != std::string::npos) throw std::invalid_argument("the name holds a path separator");
    const std::string path = directory + "/" + name;
    util::createDirectories(util::parentDirectory(path));
    writeJson(boost::filesystem::path(path), record, true);
  } catch (const std::exception& e) {
    throw std::runtime_error("Exception while writing classifier output info as a json file named " + name +
                             " to disk : " + e.what());
  }
}

DomainClassifier::DomainClassifier(const ClassifierConfig& config,
                                   boost::shared_ptr<const fst::SymbolTable> runtimeSymbolTable,
                                   const boost::shared_ptr<SymbolTableElementsSource>& symbolTableSource,
                                   const boost::shared_ptr<DnnRtSource>& dnnRtSource, std::string outputDirectory,
                                   std::string recognitionId)
    : mRuntimeSymbolTable(std::move(runtimeSymbolTable)),
      mModelPath(config.modelPath),
      mOutputType(config.outputType),
      mOutputDirectory(std::move(outputDirectory)),
      mRecognitionId(std::move(recognitionId)),
      mDefaultClass(config.thresholds.defaultClass),
      mClassThresholds(config.thresholds.classThresholds) {
  mClassThresholds.max_load_factor(kClassifierMaxLoadFactor);
  requireThat(!!dnnRtSource, "dnn rt source cannot be nullptr.", kNullSourceLine);
  // Tests the member, because the parameter was moved from in the initializer list.
  requireThat(!!mRuntimeSymbolTable, "runtimeSymbolTable cannot be null.", kNullRuntimeTableLine);
  requireThat(!!symbolTableSource, "Symbol table source cannot be nullptr", kNullSymbolSourceLine);
  mNetwork = dnnRtSource->load(mModelPath);
  const VocabularyConfig& vocabulary = config.inputs.vocabulary;
  requireThat(vocabulary.vocabType == VocabularyConfig::FST_SYMBOL_TABLE,
              "assertion \"inputVocabConfig.type == RcVocabulary::FST_SYMBOL_TABLE\" failed", kVocabularyTypeLine);
  mInputVocabulary = symbolTableSource->load(vocabulary.filePath, false);
  requireThat(!!mInputVocabulary, "input vocabulary cannot be empty.", kEmptyVocabularyLine);
  // The unk id stands in for words the classifier does not know, so a vocabulary without the token
  // is refused here and classify can rely on a valid id.
  mUnkId = static_cast<int32_t>(mInputVocabulary->Find(config.inputs.unkToken));
  if (mUnkId == fst::kNoSymbol) {
    throwRuntimeErrorAt("Input vocabulary must contain unk token \"" + config.inputs.unkToken + "\".",
                        kDomainClassifierSource, kUnkTokenLine);
  }
  // A network that failed to load leaves the context null, which the last check of the constructor
  // reports.
  if (mNetwork) mNetworkContext = inference::mapRecurrentComponents(*mNetwork, kContextName, false, {}, {}, 1, true);
  // The order matters: classify pairs label i with output value i of the network, so the
  // configured list must follow the order of the network's outputs.
  mClassLabels = config.classLabels;
  mMuteSymbols = loadTokenMuteSymbols(config.muteTokensConfigPath);
  mMuteSymbols.max_load_factor(kClassifierMaxLoadFactor);
  requireThat(!mClassLabels.empty(), "Class labels were not found for the classifier.", kNoLabelsLine);
  requireThat(!!mNetworkContext, "DNN network context cannot be null", kNullContextLine);
}

DomainClassifier::~DomainClassifier() = default;

// The answer when there is nothing to classify: with labels "music", "search" and "other" and the
// default "other", the posteriors are 0, 0 and 1. A default class that is not among the labels
// leaves them all at 0.
std::unordered_map<std::string, double> DomainClassifier::defaultPosteriors() const {
  std::unordered_map<std::string, double> posteriors;
  posteriors.max_load_factor(kClassifierMaxLoadFactor);
  for (const auto& label : mClassLabels) posteriors[label] = label == mDefaultClass ? 1.0 : 0.0;
  return posteriors;
}

// The text is the bridge between two tables: ids of the runtime table mean nothing in the input
// vocabulary, so classify looks the word up again by its text.
std::string DomainClassifier::wordText(int32_t wordId) const {
  // A runtime table knows the recognition's OOV words too.
  if (const auto* runtime = dynamic_cast<const RuntimeSymbolTable*>(mRuntimeSymbolTable.get())) {
    return runtime->findSymbol(wordId).text;
  }
  return mRuntimeSymbolTable->Find(wordId);
}

std::unordered_map<std::string, double> DomainClassifier::classify(const kaldi::CompactLattice& lattice) {
  // Cleared first: a record written for this lattice never lists the words
  // of the one before.
  mOneBestSymbols.clear();
  // A lattice with at most one state has no path with words, so the network is not run.
  if (lattice.NumStates() <= 1) return defaultPosteriors();
  std::vector<int32_t> inputIds;
  for (const int32_t word : bestPathWords(lattice)) {
    const std::string text = wordText(word);
    // Muted words are recorded for the output but kept from the network. For "play uh zorb" with
    // "uh" muted and "zorb" unknown, mOneBestSymbols gets three entries and the network gets two
    // inputs, the id of "play" and the unk id.
    if (mMuteSymbols.count(text) > 0) {
      mOneBestSymbols.emplace_back(word, kMutedInput);
      continue;
    }
    const int64_t found = mInputVocabulary->Find(text);
    const int32_t input = found == fst::kNoSymbol ? mUnkId : static_cast<int32_t>(found);
    mOneBestSymbols.emplace_back(word, input);
    inputIds.push_back(input);
  }
  // Reached when the path has no words or all of them are muted; runNetwork refuses an empty
  // input.
  if (inputIds.empty()) return defaultPosteriors();
  const std::vector<double> values = runNetwork(inputIds);
  // The values cover all rows and columns of the output, so the network must give one row for the
  // whole word sequence. With 4 classes a 1x4 output passes and a 3x4 output fails.
  requireThat(values.size() == mClassLabels.size(), "assertion \"posteriors.size() == classLabels.size()\" failed",
              kPosteriorCountLine);
  std::unordered_map<std::string, double> posteriors;
  posteriors.max_load_factor(kClassifierMaxLoadFactor);
  auto value = values.begin();
  for (const auto& label : mClassLabels) {
    requireThat(value != values.end(), "assertion \"posteriorsIt != posteriors.end()\" failed", kPosteriorsLeftLine);
    posteriors[label] = *value++;
  }
  return posteriors;
}

// Feeds the ids as a matrix with one row per word and a single column, so ids 5 and 9 become a 2x1
// input. They travel as floats, which hold integers exactly up to 2^24. The output comes back
// flattened row by row.
std::vector<double> DomainClassifier::runNetwork(const std::vector<int32_t>& inputIds) {
  requireThat(!inputIds.empty(), "assertion \"!rescoringWordIds.empty()\" failed", kEmptyInputLine);
  inference::Matrix input(static_cast<int>(inputIds.size()), 1);
  for (size_t row = 0; row < inputIds.size(); ++row)
    input(static_cast<int>(row), 0) = static_cast<float>(inputIds[row]);
  mNetworkContext->setInput(inference::getSingleInputName(mNetwork->dnnRt), input);
  mNetworkContext->propagate();
  const inference::Matrix& output = mNetworkContext->getOutput(inference::getSingleOutputName(mNetwork->dnnRt));
  std::vector<double> values;
  values.reserve(static_cast<size_t>(output.NumRows()) * output.NumCols());
  for (int row = 0; row < output.NumRows(); ++row) {
    for (int col = 0; col < output.NumCols(); ++col) values.push_back(output(row, col));
  }
  // The context is used again for the next lattice; without the reset, its recurrent state would
  // carry over from this one. The values have been copied out by now.
  mNetworkContext->resetState();
  return values;
}

// A class is chosen only when it alone reaches its threshold. With thresholds of 0.5 for "music"
// and 0.4 for "search", posteriors 0.3 and 0.6 choose "search", while 0.55 and 0.42 pass both and
// give the default class, as does a result where none passes. Classes without a threshold are not
// considered.
DomainClassifierResult DomainClassifier::selectClass(const kaldi::CompactLattice& lattice, int32_t subunitIndex,
                                                     const std::string& nameSuffix) {
  DomainClassifierResult result;
  result.posteriors = classify(lattice);
  std::vector<std::string> selected;
  for (const auto& [label, threshold] : mClassThresholds) {
    const auto found = result.posteriors.find(label);
    // Thresholds are not compared with the class labels in the constructor, so a threshold for an
    // unknown class first shows up here.
    if (found == result.posteriors.end()) {
      throw std::runtime_error("Domain Name: " + label + " not found in the output of the rescorer classifier!");
    }
    // A NaN posterior compares false: never selected.
    if (found->second >= threshold) selected.push_back(label);
  }
  std::string chosen = selected.size() == 1 ? selected.front() : mDefaultClass;
  if (selected.size() > 1) {
    util::logMessage(util::LOG_ERROR,
                     "Multiple domains found to be highly probable (i.e., above threshold specified by rescoring "
                     "classifier) while carrying out second pass rescoring! Using default rescoring model.");
  }
  // A failed write throws, and the caller then gets no result at all. The chosen class is moved
  // into the result only afterwards, because the record needs it too.
  if (!mOutputDirectory.empty()) write(result.posteriors, chosen, subunitIndex, nameSuffix);
  result.chosenClass = std::move(chosen);
  return result;
}

// Reads the words that the last classify left in mOneBestSymbols, so it has to run before another
// lattice is classified. Posteriors go out in the order of the class labels, thresholds sorted by
// name.
void DomainClassifier::write(const std::unordered_map<std::string, double>& posteriors, const std::string& chosenClass,
                             int32_t subunitIndex, const std::string& nameSuffix) const {
  ClassifierOutput output;
  output.outputType = static_cast<ClassifierConfig::OutputType>(mOutputType);
  output.modelPath = mModelPath;
  for (const auto& label : mClassLabels) {
    const auto found = posteriors.find(label);
    if (found != posteriors.end()) output.posteriors.emplace_back(label, found->second);
  }
  for (const auto& [word, input] : mOneBestSymbols) {
    output.runtimeSymbols.push_back(word);
    output.inputSymbols.push_back(input);
  }
  output.chosenClass = chosenClass;
  output.thresholds = sortedEntries(mClassThresholds);
  writeClassifierOutput(mOutputDirectory, mRecognitionId, nameSuffix, subunitIndex, output);
}

}  // namespace ravix

// The domain classifier: decides from a result's one-best words which
// domain (class) it belongs to. The words go through the classifier's own
// input vocabulary (muted words are left out, unknown ones become the unk
// token) into a small network giving one posterior per class; a class is
// chosen when it alone reaches its threshold, else the default class. The
// classifier-based rescoring model selectors and the result chain's
// classifier stage use it; each choice can be written as a JSON record.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix/config/rescorer_config.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class DnnRtSource;
class SymbolTableElementsSource;
namespace inference {
class Context;
struct Network;
}  // namespace inference

struct DomainClassifierResult {
  std::unordered_map<std::string, double> posteriors;
  // Always present in a result of selectClass.
  boost::optional<std::string> chosenClass;
};

// One classification as written to disk; input ids of -1 (muted words)
// are left out of the file.
struct ClassifierOutput {
  ClassifierConfig::OutputType outputType = ClassifierConfig::OUTPUT_POSTERIORS;
  std::string modelPath;
  std::vector<std::pair<std::string, double>> posteriors;
  std::vector<int32_t> runtimeSymbols;
  std::vector<int32_t> inputSymbols;
  std::string chosenClass;
  std::vector<std::pair<std::string, double>> thresholds;
};

// Writes `output` pretty-printed to `directory`/`namePrefix` `nameSuffix`
// "_subunit<subunitIndex>.classifier_output.json". The directory must
// exist (boost::program_options::error otherwise); the name, which holds
// the client's recognition id, must not leave it. An empty chosen class
// and an output type other than posteriors are refused; a failure to
// write becomes std::runtime_error naming the file.
RAVIX_API void writeClassifierOutput(const std::string& directory, const std::string& namePrefix,
                                     const std::string& nameSuffix, int32_t subunitIndex,
                                     const ClassifierOutput& output);

class RAVIX_API DomainClassifier {
 public:
  // Loads the network, the input vocabulary and the mute list; the word
  // table gives the text of a lattice's word ids (the recognition's runtime
  // table, OOV words included). An empty output directory writes nothing.
  DomainClassifier(const ClassifierConfig& config, boost::shared_ptr<const fst::SymbolTable> runtimeSymbolTable,
                   const boost::shared_ptr<SymbolTableElementsSource>& symbolTableSource,
                   const boost::shared_ptr<DnnRtSource>& dnnRtSource, std::string outputDirectory,
                   std::string recognitionId);
  virtual ~DomainClassifier();
  DomainClassifier(const DomainClassifier&) = delete;
  DomainClassifier& operator=(const DomainClassifier&) = delete;

  // The posterior of every class for the lattice's best path.
  virtual std::unordered_map<std::string, double> classify(const kaldi::CompactLattice& lattice);
  // The posteriors and the chosen class; `nameSuffix` names the result in
  // what the classifier writes.
  virtual DomainClassifierResult selectClass(const kaldi::CompactLattice& lattice, int32_t subunitIndex,
                                             const std::string& nameSuffix);
  // The network's outputs for the input ids, one run.
  virtual std::vector<double> runNetwork(const std::vector<int32_t>& inputIds);

  // The first part of the names of the files written.
  void setRecognitionId(std::string recognitionId) { mRecognitionId = std::move(recognitionId); }

 protected:
  // For classifiers that compute their posteriors their own way.
  DomainClassifier() = default;

 private:
  std::unordered_map<std::string, double> defaultPosteriors() const;
  std::string wordText(int32_t wordId) const;
  void write(const std::unordered_map<std::string, double>& posteriors, const std::string& chosenClass,
             int32_t subunitIndex, const std::string& nameSuffix) const;

  std::shared_ptr<fst::SymbolTable> mInputVocabulary;
  boost::shared_ptr<inference::Network> mNetwork;
  boost::shared_ptr<inference::Context> mNetworkContext;
  int32_t mUnkId = -1;
  // (runtime word id, classifier input id or -1 for a muted word) of the
  // last classified best path.
  std::vector<std::pair<int32_t, int32_t>> mOneBestSymbols;
  boost::shared_ptr<const fst::SymbolTable> mRuntimeSymbolTable;
  std::vector<std::string> mClassLabels;
  std::unordered_set<std::string> mMuteSymbols;
  std::string mModelPath;
  int32_t mOutputType = ClassifierConfig::OUTPUT_POSTERIORS;
  std::string mOutputDirectory;
  std::string mRecognitionId;
  std::string mDefaultClass;
  std::unordered_map<std::string, double> mClassThresholds;
};

}  // namespace ravix

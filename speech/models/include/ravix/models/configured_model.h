// A model loaded from its configuration file: the reconciliation data,
// the decoder factory (made by the decoder component), the voice-activity
// networks of every channel, the networks of the scorers and end-pointer,
// the sensitive-words FST, mute symbols, network-reset settings, tensors
// and metadata redactor. File-backed parts come from the shared element
// caches, so models naming the same files share them.
#pragma once

#include <fst/fst.h>

#include <boost/shared_ptr.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "ravix/models/dnn_rt_element.h"
#include "ravix/models/metadata_redactor.h"
#include "ravix/models/model.h"
#include "ravix/models/model_element_caches.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/util/json.h"
#include "ravix_export.h"

namespace kaldi {
template <typename Real>
class Matrix;
}  // namespace kaldi

namespace ravix {

// One channel's voice-activity network and the dimension of its named
// input component (no network and 0 when the channel has none).
struct VadElements {
  boost::shared_ptr<const DnnRtElement> network;
  int32_t inputDim = 0;
};

class RAVIX_API VadElementsSource {
 public:
  virtual ~VadElementsSource();
  // Channel -1 is the default channel.
  virtual const VadElements& getVadElements(int channelIndex) const = 0;
};

class RAVIX_API DnnRtSource {
 public:
  virtual boost::shared_ptr<const DnnRtElement> getDnnRt(const std::string& path) = 0;
  virtual ~DnnRtSource();
};

// What other components build for a model.
struct ModelComponentBuilders {
  // The decoder factory of a decoder type other than "none".
  std::function<boost::shared_ptr<DecoderFactory>(const ReconciliationConfig&)> decoderFactory;
  G2pFactory g2p;
};

class RAVIX_API ConfiguredModel : public VadElementsSource,
                                  public Model,
                                  public ReconciliationModel,
                                  public DnnRtSource {
 public:
  ConfiguredModel(const ModelSetManifest& manifest, const std::string& modelName,
                  const std::shared_ptr<ModelElementCaches>& caches, const std::string& modelSetId,
                  const ModelComponentBuilders& builders = {});
  ~ConfiguredModel() override;

  const VadElements& getVadElements(int channelIndex) const override;
  // The cached network of `path`, kept loaded while the model lives.
  boost::shared_ptr<const DnnRtElement> getDnnRt(const std::string& path) override;

  // The acoustic-event personalised artifact for decoders created from
  // now on; "" clears it.
  void setAedPersonalizedArtifact(const std::string& path);
  std::string aedPersonalizedArtifact() const;

  const boost::shared_ptr<const fst::SymbolTable>& phoneSymbols() const { return phoneSymbols_; }
  const std::string& decoderType() const { return decoderType_; }
  bool isEnrollment() const { return enrollment_; }
  bool isWhisper() const { return whisper_; }
  bool isLanguageId() const { return languageId_; }
  bool isFeatureExtraction() const { return featureExtraction_; }
  bool isE2eSpeakerId() const { return e2eSpeakerId_; }
  const boost::shared_ptr<const std::vector<char>>& defaultMutableModel() const { return mutableModel_; }
  const boost::shared_ptr<kaldi::Matrix<float>>& iVectorMvnTransform() const { return iVectorMvn_; }
  const boost::shared_ptr<const fst::StdFst>& sensitiveWordsFst() const { return sensitiveWords_; }
  const std::unordered_set<std::string>& muteSymbols() const { return muteSet_; }
  const boost::shared_ptr<Json>& vadTimeoutConfig() const { return vadTimeoutConfig_; }
  const boost::shared_ptr<const DnnRtElement>& modelNetwork() const { return modelNetwork_; }
  const boost::shared_ptr<const DnnRtElement>& endpointNetwork() const { return endpointNetwork_; }
  const std::shared_ptr<TensorDataStore>& tensorStore() const { return tensors_; }
  const std::shared_ptr<MetadataRedactor>& metadataRedactor() const { return redactor_; }
  // The loading steps in the order they ran.
  const std::vector<int>& loadedSteps() const { return loadedSteps_; }

 private:
  ConfiguredModel(boost::shared_ptr<const ReconciliationConfig> config, const std::string& modelName,
                  const std::shared_ptr<ModelElementCaches>& caches, const std::string& modelSetId,
                  const ModelComponentBuilders& builders);
  void loadDecoder(const ModelComponentBuilders& builders);
  void loadIVector();
  void initialize();
  void loadVadElements();
  void loadScorerNetworks();
  int defaultScorerType() const;

  boost::shared_ptr<const fst::SymbolTable> phoneSymbols_;
  std::string decoderType_;
  bool enrollment_ = false;
  bool whisper_ = false;
  bool languageId_ = false;
  bool featureExtraction_ = false;
  bool e2eSpeakerId_ = false;
  std::string aedArtifactPath_;
  std::map<std::string, boost::shared_ptr<const DnnRtElement>> dnnRts_;
  boost::shared_ptr<const std::vector<char>> mutableModel_;
  boost::shared_ptr<const fst::StdFst> sensitiveWords_;
  std::vector<VadElements> vadElements_;
  boost::shared_ptr<const DnnRtElement> modelNetwork_;
  boost::shared_ptr<const DnnRtElement> endpointNetwork_;
  boost::shared_ptr<kaldi::Matrix<float>> iVectorMvn_;
  std::unordered_set<std::string> muteSet_;
  boost::shared_ptr<Json> vadTimeoutConfig_;
  std::shared_ptr<TensorDataStore> tensors_;
  std::shared_ptr<MetadataRedactor> redactor_;
  std::vector<int> loadedSteps_;
  mutable std::mutex mutex_;
};

}  // namespace ravix

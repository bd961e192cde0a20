// Models made at run time rather than shipped: the mutable model (the
// device's learned i-vector adaptation and channel-norm statistics, taken
// out of one engine and applied to the processors of the same name in
// another), its conversion to and from Kaldi files and the default one a
// model set builds from them; and the speaker-id model of one enrolled
// speaker. Both are versioned model archives (tar archives of named
// elements).
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/models/ivector_converter.h"
#include "ravix/models/versioned_model.h"
#include "ravix/processing/processor.h"
#include "ravix/signalprocessing/channel_norm_processor.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API MutableModel : public VersionedModel<5, 1> {
 public:
  static const char* const MODEL_TYPE;  // "mutable_model"
  static constexpr uint32_t kEngineVersion = 5;
  static const char* const IVECTOR_ELEMENT;    // "IVectorAdaptationManager"
  static const char* const CHANNEL_NORM;       // "ChannelNorm"
  static const char* const VAD_CHANNEL_NORM;   // "VadChannelNorm"

  // A new, empty model.
  explicit MutableModel(const ModelCompatibilityInfo& model);
  // A model read back; with `expected`, the archive's engine version must
  // lie in 1 to 5, its content type be "mutable_model" and its model
  // compatibility match.
  MutableModel(const Blob& bytes, const boost::optional<ModelCompatibilityInfo>& expected);
};

// Marks that mutable models handed in are checked against the engine.
struct RAVIX_API MutableModelCompatibilityConfig {};

class RAVIX_API MutableModelBuildRequest {
 public:
  MutableModelBuildRequest(std::shared_ptr<const MutableModelCompatibilityConfig> config,
                           const ModelCompatibilityInfo& model)
      : mMutableModelCompatibilityConfig(std::move(config)), model_(model) {}
  // Both set or both unset before.
  void setBlob(const unsigned char* pointer, int32_t size);

  const std::shared_ptr<const MutableModelCompatibilityConfig>& config() const {
    return mMutableModelCompatibilityConfig;
  }
  const ModelCompatibilityInfo& model() const { return model_; }
  const unsigned char* blob() const { return mBlobPtr; }
  int32_t size() const { return mSize; }

 private:
  std::shared_ptr<const MutableModelCompatibilityConfig> mMutableModelCompatibilityConfig;
  ModelCompatibilityInfo model_;
  const unsigned char* mBlobPtr = nullptr;
  int32_t mSize = 0;
};

// An empty model without a blob (the configuration then required), else the
// blob's model, checked when the configuration is present.
RAVIX_API boost::shared_ptr<MutableModel> buildMutableModel(const MutableModelBuildRequest& request);

// The engine's processors by name, in order.
using NamedProcessors = std::vector<std::pair<std::string, boost::shared_ptr<ProcessorBase>>>;

// The first processor of that name as Stateful, or null; one of that name
// that is not Stateful: std::logic_error.
RAVIX_API boost::shared_ptr<Stateful> findStatefulProcessor(const NamedProcessors& processors,
                                                            const std::string& name);
// Every named element the model has goes to the processor of its name; a
// missing processor is logged and skipped.
RAVIX_API void applyMutableModel(const NamedProcessors& processors, const MutableModel& model,
                                 const std::set<std::string>& elementNames);

// The channel-norm statistics and a Kaldi archive whose first matrix is
// 2 x (d + 1): sums and the window count, then sums of squares and 0.
class RAVIX_API ChannelNormConverter : public RavixBlobAndKaldiFileConverter {
 public:
  explicit ChannelNormConverter(std::string path) : path_(std::move(path)) {}
  void blobToKaldiFiles(const std::vector<unsigned char>& blob) override;
  // Zero statistics of dimension 64 without a path.
  std::vector<unsigned char> kaldiFilesToBlob() override;

 private:
  std::string path_;
};

class RAVIX_API MutableModelConverter : public RavixBlobAndKaldiFileConverter {
 public:
  MutableModelConverter(boost::shared_ptr<RavixBlobAndKaldiFileConverter> iVector,
                        boost::shared_ptr<RavixBlobAndKaldiFileConverter> channelNorm,
                        boost::shared_ptr<RavixBlobAndKaldiFileConverter> vadChannelNorm,
                        const ModelCompatibilityInfo& model);
  void blobToKaldiFiles(const std::vector<unsigned char>& blob) override;
  std::vector<unsigned char> kaldiFilesToBlob() override;

 private:
  boost::shared_ptr<RavixBlobAndKaldiFileConverter> iVector_;
  boost::shared_ptr<RavixBlobAndKaldiFileConverter> channelNorm_;
  boost::shared_ptr<RavixBlobAndKaldiFileConverter> vadChannelNorm_;
  ModelCompatibilityInfo model_;
};

// The default mutable model of a "default_mutable_model_config" file, its
// paths resolved against `baseDirectory`; `iVectorDimension` goes to the
// i-vector converter (0: unchecked).
RAVIX_API std::vector<unsigned char> readDefaultMutableModel(const std::string& configPath,
                                                             const std::string& baseDirectory,
                                                             int32_t iVectorDimension,
                                                             const ModelCompatibilityInfo& model);

class RAVIX_API SpeakerIdModel : public VersionedModel<3, 3> {
 public:
  static const char* const MODEL_TYPE;  // "speaker_id_model"
  static const char* const IVECTOR_ELEMENT;  // "speaker_id_ivector"
  static const char* const FRAMES_ELEMENT;   // "speaker_id_frames"

  SpeakerIdModel(const ModelCompatibilityInfo& model, std::shared_ptr<kaldi::Vector<float>> iVector,
                 uint64_t totalFrames, uint64_t speechFrames, double meanLogSpeechFrames, double logStreamCount);

  // The archive with both elements.
  void write(Blob& out) const override;

  uint64_t totalFrames() const { return totalFrames_; }
  uint64_t speechFrames() const { return speechFrames_; }
  double meanLogSpeechFrames() const { return meanLogSpeechFrames_; }
  double logStreamCount() const { return logStreamCount_; }
  const std::shared_ptr<kaldi::Vector<float>>& iVector() const { return mIVector; }

 private:
  uint64_t totalFrames_;
  uint64_t speechFrames_;
  double meanLogSpeechFrames_;
  double logStreamCount_;
  std::shared_ptr<kaldi::Vector<float>> mIVector;
};

}  // namespace ravix

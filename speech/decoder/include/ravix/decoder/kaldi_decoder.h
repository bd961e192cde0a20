// The decoder processor every large-vocabulary search sits behind: frames in
// (their scores as a decodable), preview, speculative and final results
// out. It keeps the frame bookkeeping, the publication rules, the
// per-utterance side data of results, endpoint features, metrics and the
// dynamic-pruning strategy; the derived decoder searches.
#pragma once

#include <boost/any.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kaldi/decoder/decodable-itf.h"
#include "kaldi/decoder/faster-decoder.h"
#include "kaldi/hmm/transition-model.h"
#include "kaldi/lat/kaldi-lattice.h"
#include "ravix/decoder/decoder_interface.h"
#include "ravix/decoder/decoding_graph_statistics.h"
#include "ravix/utterance_detection/endpoint_features.h"
#include "ravix/dynamic_pruning/dynamic_pruning_strategy.h"
#include "ravix/feproc_framework/forwarding_processor.h"
#include "ravix/metrics/minimal_upl_metrics_processor.h"
#include "ravix/primitives/audio_payload.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/processing/processor.h"
#include "ravix/util/clocks.h"
#include "ravix_export.h"

namespace kaldi {
class Trellis;
}  // namespace kaldi

namespace ravix {

class Id2phone;
class ScoreShelfAbc;

// The calling thread's CPU time as a clock: what decoder time is measured in.
RAVIX_API std::shared_ptr<const util::SteadyClock> threadCpuClock();

// Every how many decoded frames a decoder publishes a preview: the
// context's positive override (milliseconds), else the configured
// front-end frame count; never when neither is set.
RAVIX_API int32_t previewIntervalFrames(const RecognitionContext* context, const DecoderSettingsRecord& settings,
                                        const RavixFrameModel& frameModel);

// The pdf of every transition id of the model; index 0 (no transition) is
// unused.
RAVIX_API std::vector<int32_t> pdfsOfTransitionIds(const kaldi::TransitionModel& transitionModel);

// The scores of one frame as the search asks for them: by transition id,
// the score of the transition id's pdf. Given the model's pdf table
// (`pdfsOfTransitionIds`) and a shelf with a contiguous score for every pdf,
// a lookup reads the two arrays; otherwise it asks the model and the shelf.
class RAVIX_API ScoreArrayAbc2DecodableInterface : public kaldi::DecodableInterface {
 public:
  ScoreArrayAbc2DecodableInterface(ScoreShelfAbc& shelf, const kaldi::TransitionModel& transitionModel,
                                   const std::vector<int32_t>* pdfOfTransitionId = nullptr);
  float LogLikelihood(int32_t frame, int32_t transitionId) override;
  bool IsLastFrame(int32_t frame) const override { return false; }
  int32_t NumIndices() const override;

 private:
  ScoreShelfAbc& shelf_;
  const kaldi::TransitionModel& transitionModel_;
  const int32_t* pdfs_ = nullptr;
  size_t pdfCount_ = 0;
  const float* scores_ = nullptr;
};

// One input label (transition id) per decoded frame of a result.
struct Alignments {
  std::vector<int32_t> inputLabels;
  int32_t first = 0;
  int32_t second = 0;
};

class RAVIX_API KaldiDecoder
    : public SingleDecoder,
      public ForwardingProcessor<boost::shared_ptr<FramePayload>, boost::shared_ptr<LargeVocabResultPayload>,
                                 boost::shared_ptr<FramePayload>> {
 public:
  using FramePayloadPtr = boost::shared_ptr<FramePayload>;
  using ResultPtr = boost::shared_ptr<LargeVocabResultPayload>;
  using AudioChunk = std::pair<int64_t, std::shared_ptr<const AudioPayload>>;

  // Result kinds.
  static constexpr int kPreview = 0;
  static constexpr int kSpeculative = 1;
  static constexpr int kFinal = 2;

  struct FrameInformation {
    uint64_t framesDecodedTotal = 0;
    uint64_t latestFramePosition = 0;
  };
  // (last decoded frame to use, frame index of the payload that ended the
  // utterance) of a final result that ends before the last decoded frame.
  struct EndRange {
    uint64_t lastDecodedFrame = 0;
    int64_t endFrameIndex = 0;
  };

  // Refuses a required but missing id-to-phone map and a preview interval
  // of 0 decoded frames (the engine's assertion). `cpuClock` measures the
  // decoder's time per frame; the calling thread's CPU clock by default.
  KaldiDecoder(const std::string& name, std::shared_ptr<RecognitionContext> context,
               const SingleDecoderConfig& decoderConfig, const DecoderSettingsRecord& decoderSettings,
               boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
               const RavixRecognitionFrameModel& frameModel, bool id2phoneRequired,
               boost::shared_ptr<Id2phone> id2phone, boost::shared_ptr<DecodingGraphStatistics> statisticsSource,
               std::shared_ptr<const util::SteadyClock> cpuClock = threadCpuClock());
  ~KaldiDecoder() override;

  // The search's operations.
  virtual float getFrameBestCost(int frame) = 0;
  virtual void updateBeamAdjuster(float referenceCost) {}
  virtual boost::shared_ptr<kaldi::Trellis> GetTrellisPtr() = 0;
  // The set-up before the first frame: the search starts once.
  void setupComplete() override;
  // A frame payload arriving as an event ends the utterance (speculatively
  // or finally); other events go on downstream.
  void receiveForwarded(FramePayloadPtr payload) override;
  virtual const kaldi::TransitionModel* getTransitionModelPtr() const { return mTransitionModel.get(); }
  virtual bool ReachedFinal(bool useGivenFrame, uint64_t frame) = 0;
  virtual bool prepareResult(bool endOfUtterance, bool limitFrames, uint64_t frameCount) = 0;
  virtual void InitDecoding() = 0;
  virtual bool GetBestPath(kaldi::Lattice* bestPath) = 0;
  virtual void decodeFrame(int frame, kaldi::DecodableInterface& decodable, bool sessionEndFrame, bool skip) = 0;
  virtual int getNumActiveTokens() = 0;
  virtual void beforeFinalResult() {}
  virtual ResultPtr getResult(bool reachedFinal, int kind, const FrameInformation& frameInformation,
                              std::shared_ptr<const AudioPayload> audio, const boost::optional<EndRange>& endRange) = 0;
  virtual boost::shared_ptr<SubunitEndPointFeatures> getEndpointFeatures() = 0;
  virtual boost::shared_ptr<OneBestInfo> getOneBestInfo() = 0;
  virtual void extensionHook() {}

  // The processor's part of ending an utterance; derived decoders call it
  // last from their own reset.
  void reset() override;

  // What results carry and tests read.
  int previewInterval() const { return mPreviewInterval; }
  bool publishesPreviewResults() const { return mPublishPreviewResults; }
  const std::vector<AudioChunk>& audioChunks() const { return mAudioChunks; }
  const std::vector<bool>& foregroundFlags() const { return mPerFrameFlags1; }
  const std::vector<bool>& doubleFlags() const { return mPerFrameFlags2; }
  const primitives::FeatureVector& channelAdaptationFeature() const { return mChannelAdaptationFeature; }
  const boost::shared_ptr<Id2phone>& id2phone() const { return mId2phone; }
  const boost::shared_ptr<DynamicPruningStrategy>& dynamicPruningStrategy() const { return mDynamicPruningStrategy; }

 protected:
  // One frame: search it, collect its side data, maybe publish a preview.
  void process(FramePayloadPtr payload) override;
  // The session end: frames that went into no result are an error.
  void processSessionEnd() override;
  // The labels of a result, one per decoded frame of the utterance.
  boost::shared_ptr<Alignments> makeAlignments(const std::vector<int>& inputLabels) const;
  // A linear path's input labels, words and total weight.
  struct LinearPath {
    std::vector<int32_t> inputLabels;
    std::vector<int32_t> words;
    kaldi::LatticeWeight weight = kaldi::LatticeWeight::One();
  };
  static LinearPath readLinearPath(const kaldi::Lattice& path);
  // The one-best search options of a decoder configuration.
  static kaldi::FasterDecoderOptions fasterSearchOptions(const SingleDecoderConfig& config);
  // The result of a one-best path: logs the path's score for speculative
  // and final kinds, labels every decoded frame, one hypothesis of the words.
  ResultPtr makeOneBestResult(int kind, const LinearPath& path, std::shared_ptr<const AudioPayload> audio);

  DynamicPruningState mDynamicPruningState;

 private:
  void collectEndpointFeatures(FramePayload& payload);
  void publishPreview();
  void publishSpeculative();
  void publishFinal(const FramePayload& ending);
  void reportResultBuilding(int kind);
  void reportGraphStatistics();
  void emitStageEvent(const FramePayloadPtr& payload, const std::string& stage);
  std::shared_ptr<const AudioPayload> joinedAudio() const;
  FrameInformation frameInformation() const { return {mFramesDecodedTotal, mLatestFramePosition}; }

  boost::shared_ptr<DecodingGraphStatistics> mStatisticsSource;
  std::vector<AudioChunk> mAudioChunks;
  uint64_t mLatestFramePosition = 0;
  primitives::FeatureVector mChannelAdaptationFeature;
  std::vector<bool> mPerFrameFlags1;
  std::vector<bool> mPerFrameFlags2;
  bool mId2phoneRequired;
  boost::shared_ptr<Id2phone> mId2phone;
  boost::shared_ptr<DynamicPruningStrategy> mDynamicPruningStrategy;
  bool mPublishPreviewResults;
  int32_t mPreviewInterval;
  std::shared_ptr<const util::SteadyClock> mCpuClock;
  // The transition model's pdf table, read once for every frame's lookups.
  std::vector<int32_t> mPdfOfTransitionId;
};

}  // namespace ravix

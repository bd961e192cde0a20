// The engine's large-vocabulary lattice decoder: the decoder processor
// around the lattice search. Besides the search it steers the beam per
// frame (dynamic pruning, beam adjuster), hands garbage-collection prunes
// of the trellis to the recognition's task gofer, keeps the online
// determiniser that turns the trellis into lattices, decodes the scorer's
// held-back frames at a session end and posts per-frame diagnostics.
//
// Its results carry the trellis and a determiniser with its final frame
// set; the lattice constructor that follows finishes the lattice.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ravix/decoder/beam_adjuster.h"
#include "ravix/decoder/kaldi_decoder.h"
#include "ravix/decoder/lattice_faster_decoder_base.h"
#include "ravix_export.h"

namespace ravix {

class FinalScoresProvider;
class OnlineDeterminizer;
class SearchGraphTravelogueFactory;
class TaskGofer;

// The lattice search's options of one decoder's settings.
RAVIX_API kaldi::LatticeFasterDecoderConfig latticeSearchOptions(const SingleDecoderConfig& config);

class RAVIX_API RavixLatticeFasterDecoder : public KaldiDecoder {
 public:
  using Search = kaldi::LatticeFasterDecoderBase;

  struct Options {
    int32_t subunitIndex = 0;
    // The endpoint features of type 1: the search's full record, or only
    // the best token's trailing non-speech frames and the final test.
    bool fullEndpointFeatures = false;
    // Per-frame entropy and best-score events.
    bool perFrameDiagnostics = false;
    // Entropy events also without dynamic pruning.
    bool costEntropyEvents = false;
    bool noGarbageCollection = false;
    // Non-empty: the folder the final result's per-frame phone posteriors
    // are written to.
    std::string phonePosteriorLocation;
    // When set, speculative and final results carry a travelogue of it.
    boost::shared_ptr<const SearchGraphTravelogueFactory> travelogues;
  };

  // The search must be the lattice search over the decoder's graph. The
  // beam adjuster may be empty (the beam is left as it is); the scorer,
  // empty when the recognition has no session-end frames, gives those
  // frames. Throws std::invalid_argument for a lattice prune interval
  // below 1: every decoded frame is divided by it.
  RavixLatticeFasterDecoder(std::shared_ptr<RecognitionContext> context, const SingleDecoderConfig& decoderConfig,
                            const DecoderSettingsRecord& decoderSettings,
                            boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
                            const RavixRecognitionFrameModel& frameModel, boost::shared_ptr<Id2phone> id2phone,
                            boost::shared_ptr<DecodingGraphStatistics> statisticsSource,
                            boost::shared_ptr<Search> search, boost::shared_ptr<BeamAdjuster> beamAdjuster,
                            boost::shared_ptr<FinalScoresProvider> scorer, const Options& options,
                            std::shared_ptr<const util::SteadyClock> cpuClock = threadCpuClock());
  ~RavixLatticeFasterDecoder() override;

  // Hands the trellis pruning to `gofer` from the next prune on (a pending
  // one is waited for first); the recognition's gofer is the default.
  void useTaskGofer(boost::shared_ptr<TaskGofer> gofer);
  const boost::shared_ptr<TaskGofer>& taskGofer() const { return mTaskGofer; }

  void reset() override;
  boost::optional<float> getExpectedBackporchFrame() override;
  int getSubunitIndex() override { return mOptions.subunitIndex; }
  float getFrameBestCost(int frame) override;
  void updateBeamAdjuster(float referenceCost) override;
  boost::shared_ptr<kaldi::Trellis> GetTrellisPtr() override;
  bool ReachedFinal(bool useGivenFrame, uint64_t frame) override;
  bool prepareResult(bool endOfUtterance, bool limitFrames, uint64_t frameCount) override;
  void InitDecoding() override;
  // Not supported: the lattice constructor makes the best path.
  bool GetBestPath(kaldi::Lattice* bestPath) override;
  void decodeFrame(int frame, kaldi::DecodableInterface& decodable, bool sessionEndFrame, bool skip) override;
  int getNumActiveTokens() override;
  void beforeFinalResult() override;
  ResultPtr getResult(bool reachedFinal, int kind, const FrameInformation& frameInformation,
                      std::shared_ptr<const AudioPayload> audio, const boost::optional<EndRange>& endRange) override;
  boost::shared_ptr<SubunitEndPointFeatures> getEndpointFeatures() override;
  boost::shared_ptr<OneBestInfo> getOneBestInfo() override;
  void extensionHook() override;

  const boost::shared_ptr<Search>& search() const { return mSearch; }
  const Options& options() const { return mOptions; }
  const boost::shared_ptr<OnlineDeterminizer>& onlineDeterminizer() const { return mOnlineDet; }
  uint32_t sessionEndFrameCount() const { return static_cast<uint32_t>(mSessionEndFrames); }
  // The task id of the prune handed to the gofer, -1 when none is.
  int64_t pendingPruneTaskId() const { return mPendingTaskId; }

 private:
  void scheduleGarbageCollectionAt(int32_t f);
  void scheduleGarbageCollection();
  void recallPendingPrune();
  void searchFrame(int32_t f, kaldi::DecodableInterface& decodable, bool sessionEndFrame);
  void steerBeam(int32_t lastFrame, float cutoff);
  void post(boost::shared_ptr<const MetaDataElement> event);
  void publishFinalMetrics();
  void writePhonePosteriors() const;
  bool sessionEndFramesPushed() const;
  float totalCostOffset() const;
  std::string logName() const;

  boost::shared_ptr<Search> mSearch;
  Options mOptions;
  boost::shared_ptr<BeamAdjuster> mBeamAdjuster;
  boost::shared_ptr<FinalScoresProvider> mScorer;
  boost::shared_ptr<TaskGofer> mTaskGofer;
  std::vector<std::shared_ptr<const std::vector<float>>> mPhonePosteriors;
  std::future<void> mPendingPrune;
  int64_t mPendingTaskId = -1;
  boost::shared_ptr<OnlineDeterminizer> mOnlineDet;
  bool mLatticeBeamPending = false;
  float mPendingLatticeBeam = 0;
  uint64_t mSessionEndFrames = 0;
  uint32_t mPruneInterval;
};

}  // namespace ravix

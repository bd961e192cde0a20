// Several search decoders ("subunits") over the same frames, behaving
// towards the pipeline as one decoder: every frame, event, set-up,
// tear-down and session end goes to each subunit (on a worker thread of
// its own with parallelism "threads", but for the last one, each lattice
// subunit then pruning its trellis on the thread that searches it); each
// subunit's results pass its own chain (lattice construction, OOV
// handling) into the beam adjuster across subunits and the joiner, whose
// groups the result combiner turns into one result per result index.
// Besides, the multi-decoder shares the best frame cost among the
// subunits' beam adjusters and publishes partial-decoder features of the
// best hypothesis so far.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kaldi/hmm/transition-model.h"
#include "ravix/config/decoder_config.h"
#include "ravix/decoder/decoder_interface.h"
#include "ravix/decoder/kaldi_decoder.h"
#include "ravix/decoder/large_vocab_result_combiner.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/decoder/lattice_constructor.h"
#include "ravix/decoder/multi_trellis_beam_adjuster.h"
#include "ravix/decoder/partial_decoder_features.h"
#include "ravix/feproc_framework/forwarding_processor.h"
#include "ravix/feproc_framework/multi_joiner.h"
#include "ravix/feproc_framework/multi_processor.h"
#include "ravix/feproc_framework/simple_threading_processor.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "srgs/smc_registry.h"
#include "ravix_export.h"

namespace ravix {

class CompactLatticeLmRescorerFactory;
class DnnRtSource;
class Id2phone;
class SymbolTableElementsSource;

using FramePayloadPtr = boost::shared_ptr<FramePayload>;

using MultiDecoderProcessor = MultiProcessor<FramePayloadPtr, LargeVocabResultPayloadPtr, FramePayloadPtr>;

// Hands what the combiner publishes to the multi-decoder's own observers,
// as if the multi-decoder had produced it.
template <typename In, typename Out, typename Extra>
class OutputObserver : public ProcessorObserver<Out> {
 public:
  explicit OutputObserver(MultiProcessor<In, Out, Extra>* target) : mTarget(target) {}
  void receiveSessionEnd() override { mTarget->publishSessionEnd(); }
  void setupComplete() override { mTarget->setUpObservers(); }
  void signalShutdown() override { mTarget->shutDownObservers(); }

 protected:
  void process(Out payload) override { mTarget->publish(std::move(payload)); }
  void processEvent(boost::any event) override { mTarget->publishEvent(std::move(event)); }

 private:
  MultiProcessor<In, Out, Extra>* mTarget;
};

class RAVIX_API MultiDecoder : public DecoderCommonImpl, public MultiDecoderProcessor {
 public:
  static constexpr const char* kStageName = "MultiDecoder";

  // The first stage of every subunit: names the frame's passage for the
  // subunit's frame history, then passes it on (an ending frame in-band).
  class RAVIX_API HistoryResumer : public ForwardingProcessor<FramePayloadPtr, FramePayloadPtr, FramePayloadPtr> {
   public:
    HistoryResumer(std::string stageName, int32_t subunitIndex, std::shared_ptr<RecognitionContext> context);
    void receiveForwarded(FramePayloadPtr payload) override;

   protected:
    void process(FramePayloadPtr payload) override;

   private:
    void emitStage(const FramePayloadPtr& payload) const;

    std::string mStageName;
    int32_t mSubunitIndex;
  };

  struct Inputs {
    std::shared_ptr<RecognitionContext> context;
    boost::shared_ptr<const MultiDecoderConfig> config;
    DecoderSettingsRecord decoderSettings;
    boost::shared_ptr<const kaldi::TransitionModel> transitionModel;
    // Index = subunit index.
    std::vector<boost::shared_ptr<KaldiDecoder>> subDecoders;
    boost::shared_ptr<LargeVocabResultCombiner> combiner;
    // The words of results; merged OOV words are added to it.
    boost::shared_ptr<RuntimeSymbolTable> wordSymbols;
    SupplementalModelCompilerConfig compiler;
    // Empty: no lattice dumps.
    std::string latticeDumpDirectory;
    float acousticScale = 1.0f;
    int32_t nbestCount = 0;
    // One entry per subunit, empty where it rescores nothing; may be
    // shorter than the subunits.
    std::vector<boost::shared_ptr<CompactLatticeLmRescorerFactory>> rescorerFactories;
    // What a domain classifier reads, and where it writes its outputs.
    boost::shared_ptr<DnnRtSource> classifierNetworks;
    boost::shared_ptr<SymbolTableElementsSource> classifierSymbolTables;
    std::string classifierOutputDirectory;
  };

  // Builds the subunits' chains and connects them. Throws the engine's
  // assertion for a "multi-lattice" sub-decoder and std::invalid_argument
  // for an unknown parallelism strategy.
  explicit MultiDecoder(Inputs inputs);
  ~MultiDecoder() override;

  void reset() override;
  int averageActiveTokensPerFrame() override;
  int getNumSubunits() override { return static_cast<int>(mSubDecoders.size()); }
  int backlogCount() override;
  void waitUntilIdle() override { waitForWorkers(); }
  void waitForWorkers();
  // The end of an utterance (speculative or final).
  void receiveForwarded(FramePayloadPtr payload) override;

  const std::vector<boost::shared_ptr<FrameThreadingProcessor>>& workerStages() const { return mWorkerStages; }
  const std::vector<boost::shared_ptr<KaldiDecoder>>& subDecoders() const { return mSubDecoders; }

 protected:
  void beforePayload(const FramePayloadPtr& payload) override;
  void afterPayload(const FramePayloadPtr& payload) override;

 private:
  void shareBeams();
  void publishPartialDecoderFeatures(bool final);
  PartialDecoderFeatures partialDecoderFeatures(bool final) const;
  void buildChains(const Inputs& inputs);
  // The stages after lattice construction: OOV merging and the optional
  // ones the subunit's configuration asks for, in chain order.
  std::vector<boost::shared_ptr<Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr>>> resultStages(
      const Inputs& inputs, size_t subunit, bool withOptional) const;
  void connectSubunits(const std::string& parallelism);

  boost::shared_ptr<OutputObserver<FramePayloadPtr, LargeVocabResultPayloadPtr, FramePayloadPtr>> mOutputObserver;
  int32_t mBeamSharingFrequency;
  int32_t mBeamSharingFrameShift;
  std::vector<boost::shared_ptr<FrameThreadingProcessor>> mWorkerStages;
  std::vector<boost::shared_ptr<LatticeConstructionProcessor>> mChainHeads;
  std::vector<boost::shared_ptr<KaldiDecoder>> mSubDecoders;
  std::vector<boost::shared_ptr<HistoryResumer>> mResumers;
  boost::shared_ptr<Id2phone> mId2phone;
  boost::shared_ptr<MultiTrellisBeamAdjuster> mBeamAdjuster;
  boost::shared_ptr<MultiJoiner<LargeVocabResultPayloadPtr>> mJoiner;
  boost::shared_ptr<LargeVocabResultCombiner> mCombiner;
  std::vector<boost::shared_ptr<ProcessorObserver<LargeVocabResultPayloadPtr>>> mChainStages;
  int32_t mForeignWordIndexBoundary;
  bool mPublishesPartialDecoderFeatures;
  boost::shared_ptr<RuntimeSymbolTable> mWordSymbols;
  int32_t mNbestCount;
};

}  // namespace ravix

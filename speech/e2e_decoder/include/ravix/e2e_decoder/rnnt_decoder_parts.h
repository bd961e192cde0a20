// What the transducer decoder factory assembles one decoder from: the
// search core, the decoder processor, the lattice constructor and the
// processor that joins the two, each made from the inputs recorded here.
// The transducer's own search, networks and lattice building live with the
// end-to-end models; the factory reaches them only through the makers, so
// a build (or a test) decides what stands behind each.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ravix/config/decoder_config.h"
#include "ravix/config/ep_promoter_config.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class DecoderInterface;
class DynamicPruningStrategy;
class LmRescorerFactory;
class ProcessorBase;
class RecognitionContext;
class SubwordSymbolTable;
class TravelogueFactory;
class VadCollector;
namespace inference {
class Context;
struct Network;
}  // namespace inference

namespace e2e_decoder {

class RnntDecoderFactory;

// The end-point arbitrator's settings: off when `disabled`; the tensor
// names it feeds and reads (empty when not used); the voice-activity
// collector and the promoter network's inference context.
struct EpPromoterSettings {
  bool disabled = false;
  DownstreamModelSwitches switches;
  std::string jointInputLayer;
  std::string transcriptionInputLayer;
  std::string finalWordPosteriorLayer;
  std::string speechPosteriorInputLayer;
  std::string endpointResultInputLayer;
  std::string outputLayer;
  boost::shared_ptr<VadCollector> vadCollector;
  boost::shared_ptr<inference::Context> context;
};

// The transducer search core's inputs. `factory` gives the networks and
// the downstream-model switches of the decoder being built.
struct SearchCoreInputs {
  const RnntDecoderFactory* factory = nullptr;
  boost::shared_ptr<const PredictionNetworkConfig> prediction;
  boost::shared_ptr<const JointNetworkConfig> joint;
  int32_t transitionWordId = -1;
  int32_t optionalWordId = -1;
  int32_t startWordId = -1;
  int32_t wordDelimiterId = -1;
  boost::shared_ptr<const SubwordSymbolTable> subwords;
  boost::shared_ptr<LmRescorerFactory> rescorerFactory;  // may be empty
  boost::shared_ptr<const fst::SymbolTable> words;
  std::shared_ptr<RecognitionContext> context;
};

class RAVIX_API SearchCore {
 public:
  virtual ~SearchCore();
};

// When the decoder publishes previews, and every how many decoded frames.
struct PreviewSettings {
  bool publish = false;
  int32_t intervalFrames = 0;
};

// The decoder processor ("RnntDecoder") and what it is built from.
struct RnntDecoderInputs {
  boost::shared_ptr<const SingleDecoderConfig> decoderConfig;
  DecoderSettingsRecord decoderSettings;
  std::shared_ptr<RecognitionContext> context;
  boost::shared_ptr<SearchCore> searchCore;
  PreviewSettings preview;
  bool downstreamModelDefault = false;
  bool frameEntropy = false;
  // None without an end-point promoter configuration.
  boost::shared_ptr<EpPromoterSettings> promoter;
  boost::shared_ptr<DynamicPruningStrategy> dynamicPruning;
  boost::shared_ptr<DynamicPruningStrategy> rescoringDynamicPruning;
  bool partialDecoderFeatures = false;
  boost::shared_ptr<TravelogueFactory> travelogues;  // may be empty
};

// The lattice constructor ("RnntLatticeConstructor").
struct LatticeConstructorInputs {
  boost::shared_ptr<const SubwordSymbolTable> subwords;
  int32_t transitionWordId = -1;
  int32_t optionalWordId = -1;
  int32_t wordDelimiterId = -1;
  bool acousticLengthNormalization = false;
  bool graphLengthNormalization = false;
  boost::shared_ptr<const fst::SymbolTable> words;
  int32_t nBest = 1;
  std::string latticeDumpDirectory;  // empty: no dump
};

// A decoder processor: the decoder side and the processor side of one
// object.
struct DecoderProcessor {
  boost::shared_ptr<DecoderInterface> decoder;
  boost::shared_ptr<ProcessorBase> processor;
};

struct RAVIX_API RnntDecoderMakers {
  std::function<boost::shared_ptr<SearchCore>(const SearchCoreInputs&)> searchCore;
  std::function<DecoderProcessor(RnntDecoderInputs)> decoder;
  std::function<boost::shared_ptr<ProcessorBase>(const LatticeConstructorInputs&)> latticeConstructor;
  // The joining processor ("E2EDecoderAndLatticeConstructor") over the two.
  std::function<boost::shared_ptr<DecoderInterface>(const DecoderProcessor& decoder,
                                                    const boost::shared_ptr<ProcessorBase>& latticeConstructor)>
      joiner;
  // The promoter network's context ("EpPromoter").
  std::function<boost::shared_ptr<inference::Context>(const inference::Network& network, const std::string& name)>
      inferenceContext;

  // The makers of this build: the transducer's own processors are not part
  // of it, so each of the first four fails with std::runtime_error naming
  // the missing part; the inference context is the runtime's.
  static RnntDecoderMakers defaults();
};

// The joining processor of `makers` over both parts, which must exist
// (std::runtime_error, the engine assertion, otherwise).
RAVIX_API boost::shared_ptr<DecoderInterface> joinDecoderAndLatticeConstructor(
    const RnntDecoderMakers& makers, const DecoderProcessor& decoder,
    const boost::shared_ptr<ProcessorBase>& latticeConstructor);

}  // namespace e2e_decoder
}  // namespace ravix

// Turns a result's word lattice into a confusion network: time-ordered
// bins of competing words with their posteriors, by minimum-Bayes-risk
// decoding. Every token it makes gets a confusion-network arc event, which
// it posts to the recognition's meta-data stream; lattices and networks
// may be dumped for inspection.
#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix/core/id2token_map.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

// The search settings the processor reads, as the chain builder gets them
// from the configuration.
struct RAVIX_API ConfusionNetworkSettings {
  bool dumpLattices = false;                   // "search.dump_lattices"
  bool dumpSausages = false;                   // "search.dump_sausages"
  std::string latticesSaveDirectory;           // "search.lattices_save_directory"
  std::string sausagesSaveDirectory;           // "search.sausages_save_directory"
  float confusionNetworkAcousticScale = -1.0f;  // "confusion_network.acoustic_scale"; -1: unscaled
  std::string tokenMappingFilepath;            // "search.confusion_network_token_mapping_filepath"
  int32_t tokenFrameOffset = 0;                // "search.token_frame_offset_for_alignment"
  bool generatePhonemes = false;
  std::string decoderType;                     // "rnnt": a transducer decoder
  bool newCnetAndLatticeResultGen = false;     // "search.new_cnet_and_lattice_result_gen"
};

// The model's transition id to phone mapping; unusable when its index is
// negative.
struct RAVIX_API TransitionPhoneMap {
  int32_t index = -1;
  std::vector<int32_t> phoneOfTransition;  // by transition id
};

// The decoder's frame description; the product of its fifth and sixth
// values is the number of feature frames per lattice frame.
using FrameLayout = std::array<int32_t, 7>;

// Whether bins are chained in time (and the lattice n-best may insert
// words): without a usable transition-phone map, or when asked for.
RAVIX_API bool chainsBins(const boost::shared_ptr<const TransitionPhoneMap>& map, bool newResultGeneration);

// The (from, to) word-id pairs of a token-mapping file: a pair per line,
// blank lines and lines starting with '#' skipped. A line of another
// shape, or a number out of range, throws std::runtime_error "Error
// processing token mapping file, expected 1:1 integer mapping<path>".
RAVIX_API std::vector<std::pair<int32_t, int32_t>> readTokenMapping(std::istream& in, const std::string& path);

// The phones a word's transition ids spell, a phone per run of transition
// ids of one phone; transition ids the map does not know are skipped.
RAVIX_API PhonemeResult spellPhonemes(const std::vector<int32_t>& transitionIds, const TransitionPhoneMap& map,
                                      const fst::SymbolTable& phones);

class RAVIX_API Lattice2ConfusionNetworkProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "Lattice2ConfusionNetwork";

  Lattice2ConfusionNetworkProcessor(const ConfusionNetworkSettings& settings,
                                    std::shared_ptr<RecognitionContext> context,
                                    std::shared_ptr<ID2TokenMap> tokenMap, float decoderAcousticScale,
                                    const FrameLayout& frameLayout, boost::shared_ptr<const fst::SymbolTable> phoneTable,
                                    boost::shared_ptr<const TransitionPhoneMap> transitionPhoneMap);

  bool chainBins() const { return chainBins_; }

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  using Bins = std::vector<std::vector<ResultToken>>;
  using BinTimes = std::vector<std::pair<float, float>>;

  void dumpLattice(const LargeVocabResultPayload& payload) const;
  void dumpSausage(const LargeVocabResultPayload& payload, const Bins& bins) const;
  BinTimes absoluteTimes(const LargeVocabResultPayload& payload, const BinTimes& latticeTimes,
                         const std::vector<std::vector<std::pair<int32_t, float>>>& stats) const;
  int32_t subwordCount(const LargeVocabResultPayload& payload, int32_t wordId) const;
  std::string dumpName(const LargeVocabResultPayload& payload) const;

  ConfusionNetworkSettings settings_;
  std::shared_ptr<ID2TokenMap> tokenMap_;
  float mDecoderAcousticScale;
  int32_t frameFactor_;
  std::vector<std::pair<int32_t, int32_t>> tokenMapping_;
  boost::shared_ptr<const fst::SymbolTable> phoneTable_;
  boost::shared_ptr<const TransitionPhoneMap> transitionPhoneMap_;
  bool isTransducerDecoder_;
  bool chainBins_;
};

}  // namespace ravix

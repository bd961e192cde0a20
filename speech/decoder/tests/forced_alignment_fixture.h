// What the forced alignment tests share: six phones (a b c d, the
// non-speech "sil" and the blank "blk") with one emitting HMM state each,
// their phone table and phoneme symbol table, an HC transducer from
// fstcompile, hypotheses, and score frames that favour one pdf per frame.
#pragma once

#include "lattice_decoder_fixture.h"

#include "kaldi/lat/word-align-lattice-lexicon.h"
#include "ravix/decoder/forced_alignment_processor.h"
#include "ravix/fstext/prons.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/util/engine_utils.h"

namespace ravix {
namespace {

using Pron = std::vector<std::string>;

// Phone ids, which are also the phonemes' labels.
constexpr int32_t kSil = 5;
constexpr int32_t kBlank = 6;
constexpr float kFavoured = 0.0f;
constexpr float kDisfavoured = -10.0f;

const std::map<std::string, int32_t>& phoneIds() {
  static const std::map<std::string, int32_t> ids = {{"a", 1}, {"b", 2},   {"c", 3},
                                                     {"d", 4}, {"sil", 5}, {"blk", 6}};
  return ids;
}

// The forward transition of a phone (into its HMM's final state) and its
// self-loop.
int32_t forwardOf(int32_t phone) { return 2 * phone; }
int32_t selfLoopOf(int32_t phone) { return 2 * phone - 1; }

ResultToken wordToken(int32_t label, const std::vector<Pron>& prons) {
  ResultToken token;
  token.tokenId = label;
  for (const auto& pron : prons) {
    std::vector<std::pair<std::string, int32_t>> phones;
    for (const auto& symbol : pron) {
      const auto id = phoneIds().find(symbol);
      phones.emplace_back(symbol, id == phoneIds().end() ? 99 : id->second);
    }
    token.phonemes.emplace_back(phones);
  }
  return token;
}

Hypothesis hypothesisOf(std::vector<ResultToken> tokens) { return Hypothesis(std::move(tokens), 1.0f); }

// Tokens [0, 5, 7, 0]; 5 is "a b", 7 is "c d".
inline Hypothesis workedHypothesis() {
  return hypothesisOf({wordToken(0, {}), wordToken(5, {{"a", "b"}}), wordToken(7, {{"c", "d"}}), wordToken(0, {})});
}

using Times = std::vector<std::pair<float, float>>;

inline Times timesOf(const Hypothesis& hypothesis) {
  Times times;
  for (const auto& token : hypothesis.tokens) times.emplace_back(token.startFrame, token.endFrame);
  return times;
}

class ForcedAlignmentTest : public RavixLatticeFasterDecoderTest {
 protected:
  void SetUp() override {
    std::ostringstream symbols;
    symbols << "<eps> 0\n";
    for (const auto& phone : phoneIds()) symbols << phone.first << " " << phone.second << "\n";
    std::ofstream(path("phones.txt")) << symbols.str();
    std::ofstream(path("classes.txt")) << "NONSPEECH_CLASS sil\nBLANK_CLASS blk\n";
    phoneTable_ = boost::make_shared<Id2phone>(path("phones.txt"), path("classes.txt"), false);
    phonemeSymbols_.reset(fst::SymbolTable::ReadText(path("phones.txt")));
    ASSERT_TRUE(phonemeSymbols_);
    compileHc(phoneIds());
  }

  // Transition ids in, phonemes out: a phone is its forward transition
  // followed by its self-loops, from the start or after any phone.
  void compileHc(const std::map<std::string, int32_t>& phones) {
    std::ostringstream text;
    std::vector<int32_t> from = {0};
    for (const auto& phone : phones) from.push_back(phone.second);
    for (int32_t source : from) {
      for (const auto& phone : phones) {
        text << source << " " << phone.second << " " << forwardOf(phone.second) << " " << phone.second << "\n";
      }
    }
    for (const auto& phone : phones) {
      text << phone.second << " " << phone.second << " " << selfLoopOf(phone.second) << " 0\n";
    }
    for (int32_t source : from) text << source << "\n";
    std::ofstream(path("hc.txt")) << text.str();
    run("/usr/bin/fstcompile", {path("hc.txt"), path("hc.fst")});
    hc_.reset(fst::StdVectorFst::Read(path("hc.fst")));
  }

  ForcedAlignmentProcessor::Members members(int32_t decoderType = kForcedAlignmentFaster) const {
    ForcedAlignmentProcessor::Members m;
    m.phoneTable = phoneTable_;
    m.transitionModel = model_;
    m.phonemeModel = hc_;
    m.phonemeSymbols = phonemeSymbols_;
    m.decoderType = decoderType;
    m.optionalLabels = {0, kSil};
    m.latticeOptions.lattice_beam = kLatticeBeam;
    return m;
  }

  // With what word alignment needs: no dictionary words, silence alone
  // aligning as no word, and an empty runtime table.
  ForcedAlignmentProcessor::Members alignmentMembers(int32_t decoderType = kForcedAlignmentFaster) const {
    ForcedAlignmentProcessor::Members m = members(decoderType);
    m.pronsDict = boost::make_shared<srgs::PronsDict>();
    m.lexiconInfo =
        boost::make_shared<kaldi::WordAlignLatticeLexiconInfo>(std::vector<std::vector<int32_t>>{{0, 0, kSil}});
    m.runtimeSymbols = boost::make_shared<SingleThreadRuntimeSymbolTable>(nullptr);
    return m;
  }

  // One frame per phone id given, favouring that phone's pdf.
  static std::vector<CollectedScoreFrame> framesOf(const std::vector<int32_t>& phones, uint64_t firstIndex = 0) {
    std::vector<CollectedScoreFrame> frames;
    for (int32_t phone : phones) {
      std::vector<float> scores(kPhones, kDisfavoured);
      scores[static_cast<size_t>(phone - 1)] = kFavoured;
      frames.push_back({firstIndex + frames.size(), boost::make_shared<SimpleScoreShelf>(scores)});
    }
    return frames;
  }

  boost::shared_ptr<Id2phone> phoneTable_;
  boost::shared_ptr<const fst::SymbolTable> phonemeSymbols_;
  boost::shared_ptr<const fst::StdFst> hc_;
};

}  // namespace
}  // namespace ravix

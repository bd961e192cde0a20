// Word alignment of result lattices: the best path's words and frames
// against lattices whose alignment is known (written by a script), the
// unknown word's pronunciations taken from the lattice, failures counted,
// previews not reported, and the settings refused.
#include "ravix/results/token_alignment_processor.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "kaldi/hmm/hmm-topology.h"
#include "kaldi/hmm/transition-model.h"
#include "kaldi/lat/word-align-lattice-lexicon.h"
#include "port/testing/script_output.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/testing/chain_recorders.h"
#include "ravix/fstext/label_providers.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;
using Payload = LargeVocabResultPayloadPtr;
using Vocabulary = LockableRuntimeSymbolTable<boost::recursive_mutex>;
using WordTimes = std::vector<std::tuple<int32_t, float, float>>;

// The script's lexicon and lattices use the same phone ids, 1 to 14. The model built here has to
// match them, which the first test checks.
constexpr int kPhones = 14;
// The word id the script gives to "<unk>". The tests use it to sort cases into known and unknown
// words.
constexpr int32_t kUnk = 9;
// Three feature frames per lattice frame; the utterance's first frame is 100.
constexpr uint32_t kLfrFrames = 3;
// With 100 audio frames ending at 199, the utterance starts at 199 - 100 + 1 = 100. The start is
// not 0, so a result that forgot the offset would not match.
constexpr uint64_t kLastFrame = 199;
constexpr uint64_t kAudioFrames = 100;

// One-state phones 1..n: transition 2p is phone p's forward (final) one,
// 2p - 1 its self-loop.
boost::shared_ptr<const kaldi::TransitionModel> oneStatePhones(int phones) {
  using State = kaldi::HmmTopology::HmmState;
  // State 0 loops or leaves with equal probability, and state 1 is the final state, which has no
  // pdf (-1) and no way out.
  const kaldi::HmmTopology::TopologyEntry one = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  std::vector<int32_t> ids, entries;
  std::vector<kaldi::TransitionModel::Tuple> tuples;
  // Every phone points to the same topology entry, 0, and has its own pdf, p - 1. Transition ids
  // are numbered from 1 in the order of the tuples, two per tuple, so the phones must be added in
  // ascending order for 2p and 2p - 1 to hold.
  for (int p = 1; p <= phones; ++p) {
    ids.push_back(p);
    entries.push_back(0);
    tuples.push_back({p, 0, p - 1});
  }
  return boost::make_shared<const kaldi::TransitionModel>(kaldi::HmmTopology({one}, ids, entries), tuples);
}

// One lattice with two competing paths and the word times the script knows for each. Times are
// (word, start, end) in lattice frames and become absolute only in TokenAlignmentTest::absolute.
struct Case {
  std::string name;
  CompactLattice lattice;
  WordTimes best;   // lattice frames
  WordTimes other;  // the dearer path's
};

// Runs the Python script and parses the files it leaves in its output folder. The lexicon and the
// cases are plain text, one record per line, and are read once into memory.
class Reference {
 public:
  Reference() {
    // Must come first: both readers find their files through path(), which needs dir_.
    dir_ = port::testing::scriptOutput("/usr/bin/python3", std::string(RESULTS_TEST_DIR) + "/token_alignment_ref.py",
                                       {}, RESULTS_REF_CACHE);
    readLexicon();
    readCases();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::vector<std::vector<int32_t>> lexicon;
  std::vector<Case> cases;

 private:
  void readLexicon() {
    std::ifstream in(path("lexicon.txt"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      int32_t word = 0, phone = 0;
      fields >> word;
      // Kaldi's word alignment lexicon starts each entry with the word in the lattice and the word
      // to output, then the phones. Both are the same here, so the word is stored twice: a
      // one-phone word has an entry of three numbers.
      std::vector<int32_t> entry{word, word};
      while (fields >> phone) entry.push_back(phone);
      lexicon.push_back(entry);
    }
  }
  void readCases() {
    std::ifstream in(path("cases.txt"));
    std::string line;
    Case current;
    // Records build up in current: "case" starts a new one, "arc", "best" and "other" add to it,
    // and "end" stores it. A case without its "end" line is dropped.
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string kind;
      fields >> kind;
      if (kind == "case") {
        current = Case();
        fields >> current.name;
        // By the script's convention state 0 is the start and state 1 the final state. Higher
        // states are added when an arc first names them.
        current.lattice.AddState();
        current.lattice.AddState();
        current.lattice.SetStart(0);
        current.lattice.SetFinal(1, CompactLatticeWeight::One());
      } else if (kind == "arc") {
        int from = 0, to = 0;
        int32_t label = 0, id = 0;
        float graph = 0, acoustic = 0;
        fields >> from >> to >> label >> graph >> acoustic;
        // Whatever follows the two costs on the line is the arc's transition ids, one per lattice
        // frame. There may be none.
        std::vector<int32_t> ids;
        while (fields >> id) ids.push_back(id);
        while (current.lattice.NumStates() <= std::max(from, to)) current.lattice.AddState();
        current.lattice.AddArc(from, CompactLatticeArc(label, label,
                                                       CompactLatticeWeight(LatticeWeight(graph, acoustic), ids), to));
      } else if (kind == "best" || kind == "other") {
        int32_t label = 0;
        float start = 0, end = 0;
        fields >> label >> start >> end;
        (kind == "best" ? current.best : current.other).emplace_back(label, start, end);
      } else if (kind == "end") {
        cases.push_back(current);
      }
    }
  }
  std::string dir_;
};

// The static local runs the script on first use and then shares one read-only result among all
// tests in the process.
const Reference& reference() {
  static const Reference made;
  return made;
}

using Sink = test_support::PublishedRecorder<Payload>;
using test_support::MetricsRecorder;
// Holds the parts a TokenAlignmentProcessor is built from. Tests change settings_, lexicon_ or
// supplemental_ and then call run() or processor(), which build a new processor from the members
// as they are at that moment.
class TokenAlignmentTest : public ::testing::Test {
 protected:
  TokenAlignmentTest() {
    const Reference& ref = reference();
    std::unique_ptr<fst::SymbolTable> words(fst::SymbolTable::ReadText(ref.path("words.txt")));
    vocabulary_ = std::make_shared<Vocabulary>(words.get());
    phones_ = boost::make_shared<Id2phone>(ref.path("phones.txt"), ref.path("classes.txt"), false);
    lexicon_ = boost::make_shared<const kaldi::WordAlignLatticeLexiconInfo>(ref.lexicon);
    auto decoder = std::make_shared<SingleDecoderConfig>();
    // A lattice decoder and a lexicon path that is not empty are both conditions for construction,
    // as the refusal test shows. The lexicon's content comes from lexicon_, made above from the
    // script's entries.
    decoder->decoderType = "kaldi-lattice";
    settings_.decoder = decoder;
    settings_.lexiconFilepath = "lexicon.txt";
    context_->setMetricsSink(metrics_);
  }

  std::unique_ptr<TokenAlignmentProcessor> processor() const {
    const RavixFrameModel frames(25000, 10000, 16000, kLfrFrames, 1);
    auto made = std::make_unique<TokenAlignmentProcessor>(context_, settings_, model_,
                                                          RavixRecognitionFrameModel(frames), lexicon_, supplemental_,
                                                          phones_, vocabulary_);
    made->addObserver(sink_);
    return made;
  }

  // Sends one payload through a new processor and returns that same payload, which the processor
  // changes in place. Only the sink is cleared here: metrics events pile up over several runs in
  // one test, and failures() reads them all.
  Payload run(const CompactLattice& lattice, AsrResultType type = ASR_FINISHED) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->resultType = type;
    payload->resultIndex = 6;
    payload->lastFrameIndex = kLastFrame;
    payload->numAudioFramesCurrentUtterance = kAudioFrames;
    // Copied, because the cases are shared by all tests and alignment replaces the payload's
    // lattice.
    payload->lattice = boost::make_shared<CompactLattice>(lattice);
    sink_->received.clear();
    processor()->receive(payload);
    EXPECT_EQ(sink_->received.size(), 1u);
    return payload;
  }

  // The absolute frames of the words at lattice frames.
  static WordTimes absolute(const WordTimes& times) {
    WordTimes out;
    // 199 - 100 + 1 = 100. Lattice frame 2 then becomes 100 + 3 * 2 = 106.
    const float first = kLastFrame - kAudioFrames + 1;
    for (const auto& t : times) {
      out.emplace_back(std::get<0>(t), first + kLfrFrames * std::get<1>(t), first + kLfrFrames * std::get<2>(t));
    }
    return out;
  }
  // Gives an empty list unless there is exactly one hypothesis, so a missing or ambiguous
  // alignment shows up as a mismatch with the expected words.
  static WordTimes timesOf(const Payload& payload) {
    WordTimes out;
    if (!payload->nbest || payload->nbest->size() != 1) return out;
    for (const ResultToken& t : payload->nbest->front().tokens) out.emplace_back(t.tokenId, t.startFrame, t.endFrame);
    return out;
  }
  // "token_alignment_failure" of each metrics event, in order.
  std::vector<int> failures() const {
    std::vector<int> out;
    for (const auto& event : metrics_->events) {
      const auto* kv = dynamic_cast<const KeyValueMetricsEvent<IntMetricValue>*>(event.get());
      // Events of other kinds are skipped, so the result has one number per alignment report.
      if (kv == nullptr) continue;
      EXPECT_EQ(kv->getIndex(), 6);
      EXPECT_EQ(kv->getEntries().size(), 2u);
      EXPECT_EQ(kv->getEntries().back().first, "token_alignment_latency_msec");
      // -1 marks a report whose first entry has another name. It cannot be mistaken for the 0 of
      // success or the 1 of failure.
      out.push_back(kv->getEntries().front().first == "token_alignment_failure" ? kv->getEntries().front().second.get()
                                                                                 : -1);
    }
    return out;
  }

  TokenAlignmentSettings settings_;
  boost::shared_ptr<const kaldi::TransitionModel> model_ = oneStatePhones(kPhones);
  boost::shared_ptr<const Id2phone> phones_;
  boost::shared_ptr<const kaldi::WordAlignLatticeLexiconInfo> lexicon_;
  // Null unless a test sets it; only the custom word test does.
  boost::shared_ptr<const srgs::PronsDict> supplemental_;
  std::shared_ptr<Vocabulary> vocabulary_;
  std::shared_ptr<RecognitionContext> context_ = makeDefaultRecognitionContext();
  boost::shared_ptr<MetricsRecorder> metrics_ = boost::make_shared<MetricsRecorder>();
  boost::shared_ptr<Sink> sink_ = boost::make_shared<Sink>();
};

// Checks the fixture itself. If the model's numbering or the phone table drifted from the
// script's, the alignment tests would fail for reasons that have nothing to do with the processor.
TEST_F(TokenAlignmentTest, ModelAndPhonesAreTheScriptsOnes) {
  for (int p = 1; p <= kPhones; ++p) {
    EXPECT_EQ(model_->TransitionIdToPhone(2 * p), p);
    EXPECT_TRUE(model_->IsFinal(2 * p));
    EXPECT_TRUE(model_->IsSelfLoop(2 * p - 1));
  }
  EXPECT_EQ(phones_->blankId(), 14);
  EXPECT_EQ(phones_->getPhone(2), "a_B");
}

// Known words only: the best path's words at the frames the script put
// them, every token exact with posterior 1; the aligned lattice replaces
// the input.
TEST_F(TokenAlignmentTest, BestPathWordsGetTheirKnownFrames) {
  size_t checked = 0;
  for (const Case& c : reference().cases) {
    // Cases with the unknown word on their best path belong to the next test.
    if (std::any_of(c.best.begin(), c.best.end(), [](const auto& t) { return std::get<0>(t) == kUnk; })) continue;
    ++checked;
    const Payload payload = run(c.lattice);
    EXPECT_EQ(timesOf(payload), absolute(c.best)) << "case " << c.name;
    EXPECT_TRUE(payload->wordAligned) << c.name;
    ASSERT_TRUE(payload->nbest && payload->nbest->size() == 1u) << c.name;
    const Hypothesis& h = payload->nbest->front();
    EXPECT_EQ(h.posterior, 1.0f);
    for (size_t i = 0; i < h.tokens.size(); ++i) {
      const ResultToken& t = h.tokens[i];
      // Arc ids count the tokens of the hypothesis from 0, in order.
      EXPECT_EQ(t.arcId, i);
      EXPECT_TRUE(t.flagA && t.flagB);
      EXPECT_EQ(t.posterior, 1.0f);
      EXPECT_EQ(t.confidence, 1.0f);
      EXPECT_TRUE(t.phonemes.empty());
    }
    EXPECT_NE(payload->lattice->Start(), fst::kNoStateId) << c.name;
  }
  // Keeps the test from passing on nothing should the script stop writing such cases.
  EXPECT_GE(checked, 4u);
  // One report per run, each with failure 0.
  EXPECT_EQ(failures(), std::vector<int>(checked, 0));
}

// A lattice whose best path says a word the lexicon lacks: without an
// unknown-word token that path cannot be aligned and the dearer one wins;
// with one, the word gets the pronunciations met in the lattice.
TEST_F(TokenAlignmentTest, UnknownWordIsPronouncedFromTheLattice) {
  size_t checked = 0;
  for (const Case& c : reference().cases) {
    if (std::none_of(c.best.begin(), c.best.end(), [](const auto& t) { return std::get<0>(t) == kUnk; })) continue;
    ++checked;
    // Set anew for every case, because the previous round left "<unk>" behind.
    settings_.unkToken.clear();
    EXPECT_EQ(timesOf(run(c.lattice)), absolute(c.other)) << "case " << c.name;
    settings_.unkToken = "<unk>";
    // The same lattice again: with the token set, the cheaper path can be aligned and wins over
    // the other one.
    EXPECT_EQ(timesOf(run(c.lattice)), absolute(c.best)) << "case " << c.name;
  }
  EXPECT_GE(checked, 2u);
}

TEST_F(TokenAlignmentTest, MissingUnknownTokenIsWarnedAndAlignmentGoesOn) {
  test_support::ScopedLogSink log;
  settings_.unkToken = "<oov>";
  // The setting names a word the vocabulary lacks, so alignment runs as if no unknown word were
  // set. The script's first case must therefore have only known words on its best path.
  const Case& c = reference().cases.front();
  EXPECT_EQ(timesOf(run(c.lattice)), absolute(c.best));
  EXPECT_TRUE(log.sink->has("Token alignment: cannot find label for unk token: <oov>"));
}

// The failing results: unchanged, published, counted; a preview not counted.
TEST_F(TokenAlignmentTest, UnalignableLatticeLeavesThePayloadAndCountsAFailure) {
  test_support::ScopedLogSink log;
  // Word 1 said with phone 13 alone, which no entry of word 1 is.
  CompactLattice lattice;
  lattice.AddState();
  lattice.AddState();
  lattice.SetStart(0);
  lattice.SetFinal(1, CompactLatticeWeight::One());
  // For phone 13 the forward transition is 2 * 13 = 26 and the self-loop 25, so the arc is well
  // formed and only the lexicon rules it out.
  lattice.AddArc(0, CompactLatticeArc(1, 1, CompactLatticeWeight(LatticeWeight(1, 1), {26, 25}), 1));
  // Builds the payloads by hand instead of through run(), to keep the input pointers and compare
  // them afterwards.
  for (AsrResultType type : {ASR_SPECULATIVE, ASR_FINISHED, ASR_PREVIEW}) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->resultType = type;
    payload->resultIndex = 6;
    const auto input = boost::make_shared<CompactLattice>(lattice);
    // An empty list that is already set: it must stay the same object, neither replaced nor reset.
    const auto nbest = boost::make_shared<std::vector<Hypothesis>>();
    payload->lattice = input;
    payload->nbest = nbest;
    sink_->received.clear();
    processor()->receive(payload);
    ASSERT_EQ(sink_->received.size(), 1u);
    EXPECT_EQ(payload->lattice, input);
    EXPECT_EQ(payload->nbest, nbest);
    EXPECT_FALSE(payload->wordAligned);
  }
  // Three failures but two reports: the speculative and the finished result are counted, the
  // preview is not.
  EXPECT_EQ(failures(), (std::vector<int>{1, 1}));
  EXPECT_TRUE(log.sink->has(
      "WordAlignLatticeLexicon FAILED: generated empty lattice from lattice with 2 states. Skipping alignment."));
}

// The frames of the first word: 10 transition ids after an epsilon arc of 2.
TEST_F(TokenAlignmentTest, EpsilonArcAdvancesTheFramesOnly) {
  CompactLattice lattice;
  for (int s = 0; s < 3; ++s) lattice.AddState();
  lattice.SetStart(0);
  lattice.SetFinal(2, CompactLatticeWeight::One());
  // Silence for 2 ids, then a one-phone word of the script's lexicon.
  const auto& lexicon = reference().lexicon;
  // An entry of size 3 is the word twice plus one phone. The test for 0 leaves out an entry for
  // epsilon, which would give no token.
  const auto onePhone = std::find_if(lexicon.begin(), lexicon.end(),
                                    [](const std::vector<int32_t>& e) { return e[0] != 0 && e.size() == 3; });
  ASSERT_NE(onePhone, lexicon.end());
  const int32_t word = (*onePhone)[0], phone = (*onePhone)[2];
  // The forward transition comes first and nine self-loops follow, the order Kaldi uses in
  // reordered graphs. resize keeps the first id and fills up to ten.
  std::vector<int32_t> ids{2 * phone};
  ids.resize(10, 2 * phone - 1);
  // Label 0 with the two ids of phone 1: no word, but two lattice frames pass.
  lattice.AddArc(0, CompactLatticeArc(0, 0, CompactLatticeWeight(LatticeWeight(0, 0), {2, 1}), 1));
  lattice.AddArc(1, CompactLatticeArc(word, word, CompactLatticeWeight(LatticeWeight(0, 0), ids), 2));
  const Payload payload = run(lattice, ASR_PREVIEW);
  // The word covers lattice frames 2 to 12, so it starts at 100 + 3 * 2 = 106 and ends at 100 + 3
  // * 12 = 136.
  EXPECT_EQ(timesOf(payload), (WordTimes{{word, 106.0f, 136.0f}}));
  EXPECT_TRUE(failures().empty()) << "a preview is not reported";
}

// Custom words added at run time are aligned with the supplemental
// pronunciations when the compiler has no G2P of its own; one added with an
// empty text stands for no word.
TEST_F(TokenAlignmentTest, CustomWordsUseTheSupplementalPronunciations) {
  const auto zed = static_cast<int32_t>(vocabulary_->addOovSymbol("zed", srgs::COMPLETE_OOV_TOKEN));
  const auto blank = static_cast<int32_t>(vocabulary_->addOovSymbol("", srgs::COMPLETE_OOV_TOKEN));
  auto prons = boost::make_shared<srgs::PronsDict>();
  // Phone ids 6 and 12 correspond to the transitions 12, 11 and 24, 23 on the word's arc below. If
  // either side changes, the word can no longer be aligned.
  prons->addPronunciations("zed", {{{"b_B", 6}, {"c_E", 12}}});
  supplemental_ = prons;
  CompactLattice lattice;
  for (int s = 0; s < 4; ++s) lattice.AddState();
  lattice.SetStart(0);
  lattice.SetFinal(3, CompactLatticeWeight::One());
  // The empty-text word has no transition ids, so it takes no frames and must leave no token in
  // the result.
  lattice.AddArc(0, CompactLatticeArc(blank, blank, CompactLatticeWeight(LatticeWeight(0, 0), {}), 1));
  lattice.AddArc(1, CompactLatticeArc(zed, zed, CompactLatticeWeight(LatticeWeight(0, 0), {12, 11, 24, 23}), 2));
  lattice.AddArc(2, CompactLatticeArc(0, 0, CompactLatticeWeight(LatticeWeight(0, 0), {2, 1}), 3));
  // Four ids from lattice frame 0 on: 100 to 100 + 3 * 4 = 112. The silence after it adds neither
  // a token nor time to the word.
  EXPECT_EQ(timesOf(run(lattice)), (WordTimes{{zed, 100.0f, 112.0f}}));
  // With a G2P type set, the supplemental pronunciations are left out although supplemental_ is
  // still there, so the same lattice now fails.
  settings_.g2pType = "phonetisaurus";
  const Payload unaligned = run(lattice);
  EXPECT_FALSE(unaligned->wordAligned) << "the model's lexicon alone lacks the custom word";
  // The first run reports success and the second a failure.
  EXPECT_EQ(failures(), (std::vector<int>{0, 1}));
}

TEST_F(TokenAlignmentTest, SettingsThatCannotAlignAreRefused) {
  struct Refusal {
    const char* name;
    // Each change gets the settings and the lexicon by reference and spoils what its case is
    // about.
    std::function<void(TokenAlignmentSettings&, boost::shared_ptr<const kaldi::WordAlignLatticeLexiconInfo>&)> change;
    std::string text;
  };
  const std::string prefix = "TokenAlignmentProcessor: ";
  const Refusal refusals[] = {
      {"not a lattice decoder",
       [](TokenAlignmentSettings& s, auto&) {
         // Makes a new config instead of editing the current one: saved shares the same decoder
         // object, so an edit would carry over into the later cases. The path is cleared as well,
         // and the decoder message is still expected, so the decoder is checked before the
         // lexicon.
         auto faster = std::make_shared<SingleDecoderConfig>();
         faster->decoderType = "kaldi-faster";
         s.decoder = faster;
         s.lexiconFilepath.clear();
       },
       prefix + "Can only enable token alignment for lattice-based decoders (specified in search.decoder_type)"},
      {"no lexicon path", [](TokenAlignmentSettings& s, auto&) { s.lexiconFilepath.clear(); },
       prefix + "Lexicon (search.lexicon_filepath) required in order to use token alignment"},
      {"no lexicon", [](TokenAlignmentSettings&, auto& lexicon) { lexicon.reset(); },
       prefix + "Lexicon (search.lexicon_filepath) required in order to use token alignment"},
      {"phones removed", [](TokenAlignmentSettings& s, auto&) { s.latticeRemovePhones = true; },
       prefix + "Keeping phones (search.lattice_remove_phones = 0) required in order to use token alignment"},
  };
  const auto saved = settings_;
  const auto savedLexicon = lexicon_;
  for (const Refusal& r : refusals) {
    // Restores both before each change, so one refusal cannot cause the next.
    settings_ = saved;
    lexicon_ = savedLexicon;
    r.change(settings_, lexicon_);
    try {
      // Construction alone must throw; no payload is sent.
      processor();
      ADD_FAILURE() << r.name << " accepted";
    } catch (const std::logic_error& error) {
      // Compares the whole message, so any change to its wording has to be made here too.
      EXPECT_EQ(error.what(), r.text) << r.name;
    }
  }
}

}  // namespace
}  // namespace ravix

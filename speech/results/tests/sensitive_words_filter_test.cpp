// The sensitive-words filter: hypotheses kept or rejected as composing each
// with the filter FST decides (checked beside fstcompose for filters
// without "<rho>", beside a python walk of the rho semantics for the
// others), the rejection events, the metric, the list event, previews.
#include "ravix/results/sensitive_words_filter.h"

#include <fst/arcsort.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/results/nbest_list_event.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Result = boost::shared_ptr<LargeVocabResultPayload>;
using Words = std::vector<std::string>;

// Holds the shared pointers as they were emitted, so a test can check that the list going out is
// the same object that went in.
class Sink : public ProcessorObserver<Result> {
 public:
  std::vector<Result> results;

 protected:
  void process(Result payload) override { results.push_back(payload); }
  void processEvent(boost::any) override {}
};

class MetricsRecorder : public MetricsSink {
 public:
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { events.push_back(event); }
  std::vector<boost::shared_ptr<const MetricsEvent>> events;
};

// Rejection events and the list event arrive in this one stream; tests tell them apart with
// dynamic_cast.
class MetaRecorder : public MetaStreamSink {
 public:
  void add(const boost::shared_ptr<const MetaDataElement>& element) override { elements.push_back(element); }
  std::vector<boost::shared_ptr<const MetaDataElement>> elements;
};

// A filter: arcs (from, word, to) over its own symbols, and final states.
struct FilterSpec {
  // States are numbered from 0 and state 0 is the start. The number of states is not given:
  // filterOf derives it from the largest state named in the arcs and finals.
  const char* name;
  std::vector<std::tuple<int, std::string, int>> arcs;
  std::vector<int> finals;
};

// "<rho>" stays last so that leaving it out does not shift the keys of the other words. "word" is
// absent on purpose: it stands for a word the filter does not know.
const Words kFilterWords{"<eps>", "play", "bad", "music", "stop", "<rho>"};
// The key 5 is "word" here but "<rho>" in the filter's table, while the keys below 5 agree.
// Comparing labels without going through the text would therefore take "word" for "<rho>".
const Words kVocabulary{"<eps>", "play", "bad", "music", "stop", "word"};

// Every hypothesis the tests run through each filter.
const std::vector<Words> kHypotheses{{"play", "music"}, {"play", "bad"}, {"word"}, {"music"}, {"bad"}, {},
                                     {"play", "word", "stop"}, {"stop", "bad", "music"}};

// With the first filter {"play", "bad"} fails, as state 0 has no arc for "bad". The second accepts
// only in state 1, so the empty hypothesis fails. In the third, state 1 has no arcs, so a second
// known word fails while zero or one known word passes.
const std::vector<FilterSpec> kPlainFilters{
    {"NoBadWord", {{0, "play", 0}, {0, "music", 0}, {0, "stop", 0}}, {0}},
    {"StartsWithPlay", {{0, "play", 1}, {1, "music", 1}, {1, "stop", 1}, {1, "bad", 1}}, {1}},
    {"AtMostOneWord", {{0, "play", 1}, {0, "music", 1}, {0, "bad", 1}, {0, "stop", 1}}, {0, 1}},
};

// "<rho>" matches whatever word a state has no arc of its own for.
const std::vector<FilterSpec> kRhoFilters{
    {"RhoLoopWithoutBad", {{0, "<rho>", 0}}, {0}},
    {"BadLeadsNowhere", {{0, "<rho>", 0}, {0, "bad", 1}}, {0}},
    {"BadOnlyAfterPlay", {{0, "play", 1}, {0, "bad", 2}, {0, "<rho>", 0}, {1, "<rho>", 0}}, {0, 1}},
};

// Compares the filter's verdicts with two independent references, one for each group of filters.
// The context and its recorders live as long as one test, so events from several run() calls pile
// up in the same lists.
class SensitiveWordsFilterTest : public ::testing::Test {
 protected:
  // The sinks go into the shared context here, before run() builds a processor with it. The member
  // initializers have already run by then, so metrics_ and meta_ exist.
  SensitiveWordsFilterTest() {
    fst::SymbolTable words("words");
    for (const auto& word : kVocabulary) words.AddSymbol(word);
    vocabulary_ = std::make_shared<LockableRuntimeSymbolTable<boost::recursive_mutex>>(&words);
    context_->setMetricsSink(metrics_);
    context_->setMetaStreamSink(meta_);
  }

  // Turns a spec into an FST with its own symbol table. Pass withRho only for specs that use
  // "<rho>", since keptByFstcompose writes its symbol file without that entry.
  static std::shared_ptr<fst::StdVectorFst> filterOf(const FilterSpec& spec, bool withRho) {
    fst::SymbolTable symbols("filter");
    for (const auto& word : kFilterWords) {
      if (withRho || word != "<rho>") symbols.AddSymbol(word);
    }
    auto filter = std::make_shared<fst::StdVectorFst>();
    int states = 0;
    // The count is one more than the highest state number: an arc from 0 to 1 asks for 2 states.
    // The states have to exist before arcs or final weights can refer to them.
    for (const auto& arc : spec.arcs) states = std::max({states, std::get<0>(arc) + 1, std::get<2>(arc) + 1});
    for (int final : spec.finals) states = std::max(states, final + 1);
    for (int s = 0; s < states; ++s) filter->AddState();
    filter->SetStart(0);
    for (const auto& arc : spec.arcs) {
      // Find gives -1 for a word that is not in the table, so a spec may use only words from
      // kFilterWords, and "<rho>" only when withRho is true.
      const auto label = symbols.Find(std::get<1>(arc));
      filter->AddArc(std::get<0>(arc), fst::StdArc(label, label, 0.5f, std::get<2>(arc)));
    }
    // Any finite weight makes a state final. The arc and final costs here do not decide whether a
    // hypothesis is kept; they only make the weights nontrivial.
    for (int final : spec.finals) filter->SetFinal(final, 0.25f);
    // The FST stores its own copy of the table, so the local symbols may go out of scope.
    filter->SetInputSymbols(&symbols);
    filter->SetOutputSymbols(&symbols);
    // Composition needs one of the two sides sorted on the labels being matched. The sort comes
    // after the last AddArc, which could otherwise break the order again.
    fst::ArcSort(filter.get(), fst::StdILabelCompare());
    return filter;
  }

  Hypothesis hypothesis(const Words& words, uint32_t index) const {
    std::vector<ResultToken> tokens;
    float frame = 2;
    for (const auto& word : words) {
      ResultToken token;
      token.tokenId = static_cast<int32_t>(vocabulary_->Find(word));
      token.posterior = 0.5f;
      token.startFrame = frame + 0.75f;
      // Also advances frame for the next token, so it must come after startFrame is set. The
      // tokens span 2.75 to 12, 12.75 to 22, 22.75 to 32; the fractions let the tests see that
      // start frames are truncated.
      token.endFrame = frame += 10;
      tokens.push_back(token);
    }
    Hypothesis made(tokens, 0.5f);
    made.index = index;
    return made;
  }

  Result result(const std::vector<Words>& hypotheses, AsrResultType type = ASR_FINISHED) const {
    auto made = boost::make_shared<LargeVocabResultPayload>();
    made->resultType = type;
    // Both indexes have bits above the low 32: 0x500000002 reduces to 2 and 0x700000004 to 4, the
    // values the rejection events are expected to carry.
    made->utteranceIndex = 0x500000002ull;
    made->resultIndex = 0x700000004ull;
    made->nbest = boost::make_shared<std::vector<Hypothesis>>();
    // Indexes start at 10 so that a hypothesis's own index cannot be mistaken for its position in
    // the list.
    for (size_t i = 0; i < hypotheses.size(); ++i) made->nbest->push_back(hypothesis(hypotheses[i], 10 + i));
    return made;
  }

  // Expects exactly one payload out for each one in, even when the filter has rejected the whole
  // list.
  Result run(const std::shared_ptr<const fst::StdFst>& filter, const Result& payload) {
    SensitiveWordsFilter processor(filter, vocabulary_, context_);
    auto sink = boost::make_shared<Sink>();
    processor.addObserver(sink);
    processor.receive(payload);
    EXPECT_EQ(sink->results.size(), 1u);
    return sink->results.empty() ? nullptr : sink->results[0];
  }

  std::vector<Words> wordsOf(const std::vector<Hypothesis>& list) const {
    std::vector<Words> out;
    for (const auto& h : list) {
      out.emplace_back();
      for (const auto& t : h.tokens) out.back().push_back(vocabulary_->findSymbol(t.tokenId).text);
    }
    return out;
  }

  // The filter's verdict on each hypothesis, one run per hypothesis.
  std::vector<bool> keptByFilter(const std::shared_ptr<const fst::StdFst>& filter) {
    std::vector<bool> kept;
    // With a single hypothesis in the payload, an empty list afterwards means that this hypothesis
    // was rejected.
    for (const auto& words : kHypotheses) kept.push_back(!run(filter, result({words}))->nbest->empty());
    return kept;
  }

  std::string writeFile(const std::string& name, const std::string& text) const {
    const std::string path = root_.path() + "/" + name;
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before another program is given its path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static std::string symbolsText(bool withRho) {
    std::ostringstream out;
    int key = 0;
    for (const auto& word : kFilterWords) {
      // The key advances only for words that are written, which gives the same consecutive
      // numbering as AddSymbol in filterOf. The labels in the compiled acceptor and in the filter
      // must agree, because the command line composes them by number.
      if (withRho || word != "<rho>") out << word << ' ' << key++ << '\n';
    }
    return out.str();
  }

  // The hypothesis's words the filter knows, as a linear acceptor composed
  // by OpenFST's command line with the filter: kept when states remain.
  std::vector<bool> keptByFstcompose(const fst::StdFst& filter) const {
    const std::string symbols = writeFile("syms.txt", symbolsText(false));
    const std::string filterPath = root_.path() + "/filter.fst";
    EXPECT_TRUE(filter.Write(filterPath));
    std::vector<bool> kept;
    for (const auto& words : kHypotheses) {
      std::ostringstream text;
      int state = 0;
      for (const auto& word : words) {
        // fstcompile would stop at a symbol missing from its table. Skipping the word without a
        // new state makes {"play", "word", "stop"} the acceptor of "play stop".
        if (word == "word") continue;  // not in the filter's symbols
        text << state << ' ' << state + 1 << ' ' << word << ' ' << word << ' ' << -std::log(0.5f) << '\n';
        ++state;
      }
      // A line with only a state number marks that state final. For an empty hypothesis, or one of
      // unknown words, this is the whole text, "0": a single state that is both start and final.
      text << state << '\n';
      const std::string acceptor = writeFile("acceptor.txt", text.str());
      // fstconnect keeps only states on a path from the start to a final state, so a rejected
      // hypothesis leaves 0 states. The shell reports the exit code of the last command, grep, so
      // the check below confirms that the state line was printed.
      const std::string command = "fstcompile --isymbols=" + symbols + " --osymbols=" + symbols + " " + acceptor +
                                  " | fstcompose - " + filterPath + " | fstconnect | fstinfo | grep '# of states'";
      const auto out = port::testing::runProgram("/bin/sh", {"-c", command});
      EXPECT_EQ(out.code, 0) << command;
      // The space in front of the 0 matters: without it a count such as 10 would also match and be
      // read as a rejection.
      kept.push_back(out.output.find(" 0\n") == std::string::npos);
    }
    return kept;
  }

  // A python walk of the rho semantics: at each state a word follows the
  // state's arcs of that word, or its "<rho>" arcs when it has none.
  std::vector<bool> keptByRhoWalk(const FilterSpec& spec) const {
    // The spec is written into the script as Python literals. Finals 0 and 1 become set([0,1,]);
    // Python accepts the trailing comma, and an empty list would be valid too.
    std::ostringstream script;
    script << "import sys\narcs = {}\nfinals = set(" << "[";
    for (int final : spec.finals) script << final << ",";
    script << "])\n";
    for (const auto& arc : spec.arcs) {
      // setdefault with append keeps several targets for the same state and word, so the walk
      // follows a set of states, not a single one.
      script << "arcs.setdefault((" << std::get<0>(arc) << ", '" << std::get<1>(arc) << "'), []).append("
             << std::get<2>(arc) << ")\n";
    }
    script << "known = set(" << "[";
    // Words go between single quotes without escaping, so a filter word must not contain a quote
    // or a backslash.
    for (const auto& word : kFilterWords) script << "'" << word << "',";
    script << "])\n"
           << "for line in sys.stdin:\n"
           << "    states = {0}\n"
           << "    for w in line.split():\n"
           << "        if w not in known or w == '<eps>':\n"
           << "            continue\n"
           << "        states = {t for s in states for t in arcs.get((s, w), arcs.get((s, '<rho>'), []))}\n"
           << "    print('kept' if states & finals else 'rejected')\n";
    const std::string path = writeFile("walk.py", script.str());
    std::string input;
    // One line per hypothesis. The empty one becomes a blank line, for which the script still
    // prints a verdict, so the answers stay aligned with kHypotheses.
    for (const auto& words : kHypotheses) {
      for (const auto& word : words) input += word + " ";
      input += "\n";
    }
    const auto out = port::testing::runProgram("/usr/bin/python3", {path}, input);
    EXPECT_EQ(out.code, 0) << out.output;
    std::vector<bool> kept;
    std::istringstream lines(out.output);
    // An answer other than "kept" counts as a rejection. Missing lines make the vector shorter,
    // which fails the comparison in the test.
    for (std::string line; std::getline(lines, line);) kept.push_back(line == "kept");
    return kept;
  }

  // The symbol, filter, acceptor and script files share this directory under fixed names, and each
  // new write replaces the previous file. The programs therefore have to run one after another.
  port::testing::TempRoot root_{"sensitive_words"};
  std::shared_ptr<RuntimeSymbolTable> vocabulary_;
  std::shared_ptr<RecognitionContext> context_ = makeDefaultRecognitionContext();
  boost::shared_ptr<MetricsRecorder> metrics_ = boost::make_shared<MetricsRecorder>();
  boost::shared_ptr<MetaRecorder> meta_ = boost::make_shared<MetaRecorder>();
};

TEST_F(SensitiveWordsFilterTest, KeepsWhatTheCommandLineCompositionKeeps) {
  // As an example, "AtMostOneWord" rejects {"play", "word", "stop"}, which has two known words,
  // but keeps {"word"} and {}, which leave the walk at the final start state.
  for (const auto& spec : kPlainFilters) {
    const auto filter = filterOf(spec, false);
    EXPECT_EQ(keptByFilter(filter), keptByFstcompose(*filter)) << spec.name;
  }
}

TEST_F(SensitiveWordsFilterTest, RhoMatchesWhatAStateHasNoArcFor) {
  for (const auto& spec : kRhoFilters) {
    // In "BadLeadsNowhere" the word "play" takes the rho arc back to 0, but "bad" has its own arc
    // to 1, so rho is not tried. State 1 is not final and has no arcs, so both {"play", "bad"} and
    // {"stop", "bad", "music"} are rejected.
    EXPECT_EQ(keptByFilter(filterOf(spec, true)), keptByRhoWalk(spec)) << spec.name;
  }
  // A rho self-loop without an arc for "bad" lets "bad" through, as
  // OpenFST's rho matcher does.
  const auto kept = keptByFilter(filterOf(kRhoFilters[0], true));
  EXPECT_EQ(std::count(kept.begin(), kept.end(), true), static_cast<long>(kHypotheses.size()));
}

// Unknown words are skipped, so {"word"} behaves like an empty hypothesis and the verdict rests on
// state 0 alone: final in "NoBadWord", not final in "StartsWithPlay".
TEST_F(SensitiveWordsFilterTest, AHypothesisOfUnknownWordsIsKeptExactlyWhenTheStartIsFinal) {
  EXPECT_EQ(wordsOf(*run(filterOf(kPlainFilters[0], false), result({{"word"}}))->nbest),
            (std::vector<Words>{{"word"}}));
  EXPECT_TRUE(run(filterOf(kPlainFilters[1], false), result({{"word"}}))->nbest->empty());
}

TEST_F(SensitiveWordsFilterTest, RejectionsArePostedCountedAndTheRestListed) {
  const auto payload = result({{"play", "music"}, {"play", "bad"}, {"stop", "bad", "music"}});
  // Taken before the run, so that the check below can show the list was changed in place and not
  // replaced.
  const auto list = payload->nbest;
  const auto out = run(filterOf(kPlainFilters[0], false), payload);
  EXPECT_EQ(out->nbest, list) << "the same list object";
  EXPECT_EQ(wordsOf(*out->nbest), (std::vector<Words>{{"play", "music"}}));
  EXPECT_EQ(out->nbest->at(0).index, 10u);

  // These plain pointers stay valid because meta_ owns the elements until the test ends.
  std::vector<const NBestHypothesisFilterEvent*> rejections;
  const NbestListEvent* listEvent = nullptr;
  for (const auto& element : meta_->elements) {
    if (const auto* e = dynamic_cast<const NBestHypothesisFilterEvent*>(element.get())) rejections.push_back(e);
    if (const auto* e = dynamic_cast<const NbestListEvent*>(element.get())) listEvent = e;
  }
  ASSERT_EQ(rejections.size(), 2u);
  // Frames truncated: the first token starts at 2.75, the last ends at 22 or 32.
  EXPECT_EQ(rejections[0]->startFrame(), 2u);
  EXPECT_EQ(rejections[0]->endFrame(), 22u);
  EXPECT_EQ(rejections[1]->endFrame(), 32u);
  EXPECT_EQ(rejections[0]->utteranceIndex(), 2u);
  EXPECT_EQ(rejections[0]->resultIndex(), 4u);
  // The events carry each hypothesis's own index, 10 plus its original position, so the second and
  // third report 11 and 12 whatever has been removed before them.
  EXPECT_EQ(rejections[0]->nbestIndex(), 11);
  EXPECT_EQ(rejections[1]->nbestIndex(), 12);
  EXPECT_EQ(rejections[0]->subunitIndex(), 0);
  ASSERT_TRUE(listEvent);
  EXPECT_EQ(listEvent->name(), "SensitiveWordsFilter");
  ASSERT_EQ(listEvent->hypotheses().size(), 1u);

  // Two rejections give one metric event with the total, not one event for each.
  ASSERT_EQ(metrics_->events.size(), 1u);
  const auto* counted = dynamic_cast<const KeyValueMetricsEvent<IntMetricValue>*>(metrics_->events[0].get());
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->getIndex(), 4);
  ASSERT_EQ(counted->getEntries().size(), 1u);
  EXPECT_EQ(counted->getEntries().front().first, "sensitive_word_hyp_reject_count");
  EXPECT_EQ(counted->getEntries().front().second.get(), 2);
}

// "StartsWithPlay" has no arc from its start for "music" or "bad", and "word" is skipped, which
// ends in a start state that is not final. All three fail, yet the payload and the list event
// still go out.
TEST_F(SensitiveWordsFilterTest, AllRejectedLeavesAnEmptyListAndAnEmptyListEvent) {
  const auto out = run(filterOf(kPlainFilters[1], false), result({{"music"}, {"bad"}, {"word"}}));
  EXPECT_TRUE(out->nbest->empty());
  const auto* counted = dynamic_cast<const KeyValueMetricsEvent<IntMetricValue>*>(metrics_->events.at(0).get());
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->getEntries().front().second.get(), 3);
  const NbestListEvent* listEvent = nullptr;
  for (const auto& element : meta_->elements) {
    if (const auto* e = dynamic_cast<const NbestListEvent*>(element.get())) listEvent = e;
  }
  ASSERT_TRUE(listEvent);
  EXPECT_TRUE(listEvent->hypotheses().empty());
}

TEST_F(SensitiveWordsFilterTest, PreviewsPassUntouchedWithoutEvents) {
  // This filter would reject {"music"} in a finished result, so its survival shows that previews
  // are not filtered at all.
  const auto out = run(filterOf(kPlainFilters[1], false), result({{"music"}}, ASR_PREVIEW));
  EXPECT_EQ(wordsOf(*out->nbest), (std::vector<Words>{{"music"}}));
  EXPECT_TRUE(metrics_->events.empty());
  EXPECT_TRUE(meta_->elements.empty());
}

TEST_F(SensitiveWordsFilterTest, ARejectedSpanEndingBeforeItStartsStopsThePayload) {
  // The hypothesis contains "bad" so that it is rejected and its span is needed for the event. The
  // first start, 2.75, truncates to 2, while the last end is lowered from 22 to 1, which makes the
  // range invalid and receive() throw.
  auto payload = result({{"music", "bad"}});
  payload->nbest->at(0).tokens.back().endFrame = 1;
  SensitiveWordsFilter processor(filterOf(kPlainFilters[0], false), vocabulary_, context_);
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([&] { processor.receive(payload); }),
            "Cannot construct a Range with invalid range start: 2 end: 1");
}

TEST_F(SensitiveWordsFilterTest, TheFilterAndTheSymbolsAreRequired) {
  const auto filter = filterOf(kPlainFilters[0], false);
  // Only one argument is null in each call, so each message can be tied to its own assertion.
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([&] { SensitiveWordsFilter(nullptr, vocabulary_, context_); }),
            "assertion \"mSensitiveWordsFst\" failed at results/sensitive_words_filter:123");
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([&] { SensitiveWordsFilter(filter, nullptr, context_); }),
            "assertion \"mOutputSymbolTable\" failed at results/sensitive_words_filter:124");
}

}  // namespace
}  // namespace ravix

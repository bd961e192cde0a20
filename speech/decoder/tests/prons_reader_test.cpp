/*
 * Checks how a pronunciation reader asks its sources in order and takes the answer of the first
 * one that knows the word. The fixture turns word tables into FSTs, puts them into maps as
 * generated or fetched entries, and reads words back as phone texts. One test runs the whole chain
 * of stored, generated, fetched and on-demand pronunciations, another a single FST source with its
 * keys and log line. The last two use plain lambdas as sources to check order, appending, and
 * reading while sources are added.
 */
#include "ravix/oov_handling/prons_reader.h"

#include <fst/union.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <thread>

#include "pron_fst_fixture.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace {

using testing::PronFstTables;
using testing::SpanRecorder;
using testing::TablePronProvider;
using testing::Texts;
using Answers = std::map<std::string, Texts>;

// A client store that knows just "alpha". It notes each word before deciding, so refused words
// show up in asked as well; asked is mutable because the query is const.
class StoredProns : public srgs::StoredPronSource {
 public:
  bool getPronunciations(const std::string& word, std::vector<srgs::Pronunciation>& out) const override {
    asked.push_back(word);
    if (word != "alpha") return false;
    // The labels match the fixture's input table, where "aa[m]" is 103 and "l[m]" is 108.
    out.push_back({{"aa", 103}, {"l", 108}});
    return true;
  }
  mutable Texts asked;
};

class PronsReaderTest : public ::testing::Test {
 protected:
  // A map entry with the generated FST of each word (several words make
  // one FST transducing them all).
  fst::PronsFstInfo entryOf(const Answers& words) {
    // Built with a null sink, so preparing the entries leaves no spans in sink_ and the tests see
    // only those from later reads.
    const auto generate = tables_.tokenToFst(nullptr, boost::make_shared<TablePronProvider>(words));
    auto joined = std::make_shared<fst::StdVectorFst>();
    for (const auto& word : words) {
      const auto one = generate(word.first);
      // A new FST has no start state, which marks the first word: its FST is copied in, and those
      // of later words are joined to it by union.
      if (joined->Start() == fst::kNoStateId) {
        *joined = fst::StdVectorFst(*one);
      } else {
        fst::Union(joined.get(), *one);
      }
    }
    fst::PronsFstInfo info;
    info.nonterminalLabel = -1;
    info.fst = joined;
    return info;
  }
  // Starts from an empty list, so the returned texts are exactly what the reader added for this
  // word.
  Texts read(const srgs::PronsReader& reader, const std::string& word, bool expectFound = true) {
    std::vector<srgs::Pronunciation> prons;
    EXPECT_EQ(reader.getPronunciations(word, prons), expectFound) << word;
    Texts texts;
    for (const auto& pron : prons) texts.push_back(PronFstTables::joined(pron));
    return texts;
  }

  PronFstTables tables_;
  std::shared_ptr<SpanRecorder> sink_ = std::make_shared<SpanRecorder>();
};

// Gives each word a different answer per source, so the text that comes back shows which source
// replied.
TEST_F(PronsReaderTest, SourcesAnswerInOrderWithAliases) {
  auto generated = boost::make_shared<PronsFstMap>();
  (*generated)["beta"] = entryOf({{"beta", {"t aa"}}});
  (*generated)["alpha"] = entryOf({{"alpha", {"k k"}}});
  auto fetched = boost::make_shared<PronsFstMap>();
  (*fetched)["beta"] = entryOf({{"beta", {"s s"}}});
  (*fetched)["ns:gee"] = entryOf({{"gee", {"k ae"}}});
  (*fetched)["ns:gum"] = entryOf({{"gum", {"t ow"}}});
  // "ns:gone" has no entry in the fetched map. The alias list must carry on past it, which is why
  // "gamma" yields the texts of both "ns:gee" and "ns:gum".
  auto aliases = boost::make_shared<srgs::PronsReader::AliasMap>();
  (*aliases)["gamma"] = {"ns:gee", "ns:gone", "ns:gum"};
  const auto stored = boost::make_shared<StoredProns>();

  PronsReaderHolder holder{boost::make_shared<srgs::PronsReader>(), tables_.readerTables()};
  const auto generator = boost::make_shared<TablePronProvider>(Answers{{"delta", {"t eh l t"}}});
  const auto tokenToFst = tables_.tokenToFst(sink_, generator);
  appendPronunciationSources(holder, tokenToFst, stored, generated, fetched, aliases);
  EXPECT_EQ(holder.reader->numSources(), 4u);

  EXPECT_EQ(read(*holder.reader, "alpha"), Texts{"aa l"}) << "the client's pronunciations come first";
  // "alpha" came from the store, so no token was reconciled. This has to be checked before the
  // next read, as the recorder is never cleared.
  EXPECT_TRUE(sink_->spans().empty());
  EXPECT_EQ(read(*holder.reader, "beta"), Texts{"t aa"}) << "generated before fetched";
  EXPECT_EQ(sink_->startedLabels(), Texts{"map"});
  EXPECT_EQ(read(*holder.reader, "gamma"), (Texts{"k ae", "t ow"})) << "every alias is read";
  EXPECT_EQ(read(*holder.reader, "delta"), Texts{"t eh l t"}) << "generation last";
  EXPECT_EQ(generator->asked("delta"), 1);
  EXPECT_EQ(read(*holder.reader, "epsilon", false), Texts{});
  // The store stands first and is therefore asked for all five words, including those that a later
  // source answers.
  EXPECT_EQ(stored->asked, (Texts{"alpha", "beta", "gamma", "delta", "epsilon"}));
  EXPECT_EQ(generator->asked("beta"), 0);
  EXPECT_EQ(generator->asked("gamma"), 0);

  // Without the client's source the generated FST answers.
  PronsReaderHolder noStore{boost::make_shared<srgs::PronsReader>(), tables_.readerTables()};
  // A null store adds no source, so the count drops from four to three and "alpha" now falls
  // through to the generated "k k".
  appendPronunciationSources(noStore, tokenToFst, nullptr, generated, fetched, aliases);
  EXPECT_EQ(noStore.reader->numSources(), 3u);
  EXPECT_EQ(read(*noStore.reader, "alpha"), Texts{"k k"});
}

TEST_F(PronsReaderTest, FstSourceKeysAndSeveralTokens) {
  // The returned function refers to the map rather than copying it, so the map must outlive the
  // source. Each hit hands out a fresh copy of the FST, and an unknown key gives a null pointer.
  auto fstOf = [](const PronsFstMap& map) {
    return [&map](const std::string& key) -> ConstStdFstPtr {
      const auto found = map.find(key);
      if (found == map.end()) return nullptr;
      return ConstStdFstPtr(found->second.fst->Copy());
    };
  };
  PronsFstMap map;
  map["hello"] = entryOf({{"hello", {"h eh l ow"}}, {"low", {"l ow"}}});
  map["silent"] = fst::PronsFstInfo{-1, std::make_shared<fst::StdVectorFst>(), ""};
  const srgs::PronsReader::PronsFstSource source(tables_.readerTables(), fstOf(map), nullptr);

  test_support::ScopedLogSink log;
  std::vector<srgs::Pronunciation> prons;
  EXPECT_TRUE(source("hello", prons));
  ASSERT_EQ(prons.size(), 1u);
  // Just one token's pronunciation is returned, and the test does not depend on which of the two
  // entries comes first, so either text passes.
  const Texts first = {PronFstTables::joined(prons[0])};
  EXPECT_TRUE(first == Texts{"h eh l ow"} || first == Texts{"l ow"});
  EXPECT_EQ(log.sink->lines(),
            (std::vector<test_support::RecordingLogger::Line>{
                {2, "Prons FST for key (5-char key) transduces more than one token; arbitrarily using the first entry "
                    "in the PronunciationMap"}}));

  // Emptied here so that the later check for an empty list shows that the failed lookups appended
  // nothing.
  prons.clear();
  EXPECT_FALSE(source("silent", prons)) << "an FST without tokens";
  EXPECT_FALSE(source("absent", prons));
  // A source made without any FST function answers false instead of failing.
  const srgs::PronsReader::PronsFstSource nothing(tables_.readerTables(), {}, nullptr);
  EXPECT_FALSE(nothing("hello", prons));
  EXPECT_TRUE(prons.empty());
  EXPECT_EQ(log.sink->lines().size(), 1u) << "nothing more logged";

  // The key function is applied before the lookup.
  srgs::PronsReader reader;
  // Dropping the first letter turns "xhello" into the stored key "hello". An empty word would make
  // substr(1) throw, so this key function needs at least one character.
  reader.addSource(srgs::withKey([](const std::string& word) { return word.substr(1); }, source));
  EXPECT_TRUE(reader.getPronunciations("xhello", prons));
  // The length is counted in bytes: the accented letter takes two in UTF-8, so five letters give
  // 6.
  EXPECT_EQ(srgs::keyDescription("h\xc3\xa9llo"), "(6-char key)");
}

TEST(PronsReaderSourcesTest, SourcesAreAskedInOrderAndTheFirstThatKnowsTheWordAnswers) {
  srgs::PronsReader reader;
  std::vector<std::string> asked;
  // An entry already in the list, used to show that answers are added behind it and that a miss
  // leaves it in place.
  srgs::Pronunciation kept{{"old", 9}};
  std::vector<srgs::Pronunciation> out{kept};
  EXPECT_FALSE(reader.getPronunciations("anna", out)) << "no sources";
  // Builds a source that knows one word and logs every question. The log is shared by reference
  // among all sources, so it records the order across them; the label tells which source answered.
  const auto source = [&asked](const std::string& name, const std::string& knows, int label) {
    return [&asked, name, knows, label](const std::string& word, std::vector<srgs::Pronunciation>& prons) {
      asked.push_back(name + ":" + word);
      if (word != knows) return false;
      prons.push_back({{word, label}});
      return true;
    };
  };
  reader.addSource(source("client", "bob", 1));
  reader.addSource(source("dict", "anna", 2));
  reader.addSource(source("g2p", "anna", 3));
  EXPECT_EQ(reader.numSources(), 3u);
  ASSERT_TRUE(reader.getPronunciations("anna", out));
  EXPECT_EQ(out, (std::vector<srgs::Pronunciation>{kept, {{"anna", 2}}})) << "the answer is appended";
  // "g2p" knows "anna" too but is missing from the log, because the search stopped at "dict".
  EXPECT_EQ(asked, (std::vector<std::string>{"client:anna", "dict:anna"}));
  out = {kept};
  EXPECT_FALSE(reader.getPronunciations("carl", out));
  EXPECT_EQ(out, (std::vector<srgs::Pronunciation>{kept})) << "a word nobody knows leaves the list alone";
}

TEST(PronsReaderSourcesTest, ThreadsReadWhileSourcesAreAdded) {
  srgs::PronsReader reader;
  // This first source answers every word with one pronunciation, so a read must find exactly one
  // however many sources have been added behind it.
  reader.addSource([](const std::string& word, std::vector<srgs::Pronunciation>& prons) {
    prons.push_back({{word, 1}});
    return true;
  });
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  // Four threads with 200 reads each make the 800 hits expected below.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&reader, &found] {
      for (int i = 0; i < 200; ++i) {
        std::vector<srgs::Pronunciation> out;
        if (reader.getPronunciations("w", out) && out.size() == 1) ++found;
      }
    });
  }
  // Added from the main thread while the readers run. These sources know nothing and only make the
  // list grow, to 1 + 50 = 51.
  for (int i = 0; i < 50; ++i) reader.addSource([](const std::string&, std::vector<srgs::Pronunciation>&) { return false; });
  // Joining must come before the checks, so that the count is final and no thread still uses the
  // local reader.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(found, 800);
  EXPECT_EQ(reader.numSources(), 51u);
}

}  // namespace
}  // namespace ravix

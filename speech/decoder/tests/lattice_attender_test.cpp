// The lattice attender: its word graph beside OpenFST's own tools, the four
// network inputs and the stored embedding beside numpy and torch (a
// torch-made ONNX network whose one softmax column shows every batch of
// rows), word ids with and without the attender's vocabulary, two lattices
// in turn, and the configuration, vocabulary and network failures.
#include "ravix/decoder/lattice_attender.h"

#include <gtest/gtest.h>

#include <fst/equal.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/script_output.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/lattice_transformer_factory.h"
#include "ravix/inference/inference.h"
#include "ravix/scorer/tensilrt_feature_scorer.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/json.h"
#include "ravix/util/tensor_provider.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;
using test_support::StartsWith;
using test_support::ThrownText;
using Config = AttenderLatticeTransformerProcessorsConfig;

// The window is a setting of the attender, the width the number of columns in the stored
// embedding; that both are 3 is no link between them. The window shapes the network inputs, so it
// has to agree with the stored reference cases.
constexpr int32_t kWindow = 3;
constexpr int32_t kWidth = 3;
// These names are both the keys of the attender's tensor map and the member names in the reference
// cases.
const char* const kTensorNames[] = {"linear_lattice", "incoming_arcs", "backward_weights", "marginal_weights"};
// The missing symbol goes between this text and the next.
const std::string kMissingSymbol = "LatticeAttender's symbol table must contain \"";
const std::string kMissingSymbolEnd =
    "\". If no symbol table is specified in its config, the recognition output symbol table is used. at "
    "decoder/lattice_attender:30";

// The function-local static starts the reference script once per test process, at the first call;
// later calls return the same directory.
const std::string& References() {
  static const std::string dir = port::testing::scriptOutput(
      ATTENDER_TEST_PYTHON, std::string(ATTENDER_TEST_DIR) + "/lattice_attender_ref.py", {}, ATTENDER_REF_CACHE);
  return dir;
}

// Parses the reference file at the first call and keeps it for the whole run, so the returned
// references stay valid. The name must exist in the file, since the member is dereferenced at
// once.
const Json& Case(const std::string& name) {
  static const Json::Ptr cases = [] {
    std::ifstream in(References() + "/cases.json");
    return Json::parseStream(in);
  }();
  return *cases->getMember(name);
}

std::vector<std::vector<double>> Rows(const Json& array) {
  std::vector<std::vector<double>> rows;
  for (const auto& row : array.elements()) {
    rows.emplace_back();
    for (const auto& value : row->elements()) rows.back().push_back(value->asDouble());
  }
  return rows;
}

// Copies through RowData row by row, so it does not depend on the rows lying next to each other in
// memory.
std::vector<std::vector<double>> Rows(const LatticeAttender::Matrix& matrix) {
  std::vector<std::vector<double>> rows(matrix.NumRows());
  for (int r = 0; r < matrix.NumRows(); ++r) rows[r].assign(matrix.RowData(r), matrix.RowData(r) + matrix.NumCols());
  return rows;
}

void ExpectNear(const std::vector<std::vector<double>>& actual, const std::vector<std::vector<double>>& expected,
                double tolerance, const std::string& what) {
  // A failed ASSERT leaves only this helper, not the calling test, but it does stop the loops from
  // indexing past the shorter side.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t r = 0; r < actual.size(); ++r) {
    ASSERT_EQ(actual[r].size(), expected[r].size()) << what << " row " << r;
    for (size_t c = 0; c < actual[r].size(); ++c) {
      EXPECT_NEAR(actual[r][c], expected[r][c], tolerance) << what << " (" << r << ", " << c << ")";
    }
  }
}

// ReadText hands over a raw pointer, which the shared pointer takes into ownership; it is null if
// the file cannot be read.
std::shared_ptr<const fst::SymbolTable> ReadWords(const std::string& name) {
  return std::shared_ptr<const fst::SymbolTable>(fst::SymbolTable::ReadText(References() + "/" + name));
}

const fst::SymbolTable& RuntimeWords() {
  static const auto words = ReadWords("runtime_words.txt");
  return *words;
}

// The word must be in the table: Find returns -1 for an unknown one, which would then become an
// arc label.
int32_t Word(const std::string& text) { return static_cast<int32_t>(RuntimeWords().Find(text)); }

// Builds a compact lattice from (source, word, graph cost, acoustic cost,
// target) arcs; state 0 starts.
class LatticeBuilder {
 public:
  // Puts the word's id on both sides of the arc, so the lattice is an acceptor. The weight holds
  // the graph and acoustic costs as a pair, with the transition ids as its string.
  LatticeBuilder& arc(int from, const std::string& word, float graph, float acoustic, int to,
                      std::vector<int32_t> ids = {1}) {
    // States are added as needed, so arcs may be given in any order.
    grow(std::max(from, to));
    lattice_.AddArc(
        from, CompactLatticeArc(Word(word), Word(word), CompactLatticeWeight(LatticeWeight(graph, acoustic), ids), to));
    return *this;
  }
  LatticeBuilder& final(int state, float graph, float acoustic, std::vector<int32_t> ids = {}) {
    grow(state);
    lattice_.SetFinal(state, CompactLatticeWeight(LatticeWeight(graph, acoustic), ids));
    return *this;
  }
  // Returns a copy, so the builder can go on being used.
  CompactLattice build() const { return lattice_; }

 private:
  void grow(int state) {
    while (lattice_.NumStates() <= state) lattice_.AddState();
    // Can be set only once a state exists, hence after the loop; repeating it on later calls
    // changes nothing.
    lattice_.SetStart(0);
  }
  CompactLattice lattice_;
};

// "play", five rival words (the last unknown to the attender), a "<noise>"
// that must leave the word graph, then "now" or the end; acoustic costs
// and transition ids everywhere.
CompactLattice WindowLattice(float acousticShift = 0.0f) {
  // The shift enters unevenly, doubled on "rock" and subtracted on "folk". If acoustic costs
  // counted, the rival words would change against each other and not just move together.
  const float a = acousticShift;
  return LatticeBuilder()
      .arc(0, "play", 1.0f, 7.0f + a, 1, {1, 2})
      .arc(1, "jazz", 0.5f, 3.0f + a, 2, {3})
      .arc(1, "rock", 1.5f, 0.5f + 2 * a, 2)
      .arc(1, "pop", 2.0f, 9.0f, 2)
      .arc(1, "folk", 2.5f, 1.0f - a, 2)
      .arc(1, "soul", 3.0f, 4.0f, 2)
      .arc(2, "<noise>", 0.25f, 2.0f, 3, {4, 5})
      .arc(3, "now", 0.0f, 6.0f, 4)
      .final(2, 1.0f, 2.0f, {6})
      .final(4, 0.5f, 1.0f + a, {7, 8})
      .build();
}

// A single path of three words; with the two sentence marks it makes five tokens.
CompactLattice LinearLattice() {
  return LatticeBuilder()
      .arc(0, "play", 2.0f, 1.0f, 1)
      .arc(1, "jazz", 0.5f, 2.0f, 2)
      .arc(2, "now", 1.0f, 3.0f, 3)
      .final(3, 0.5f, 0.0f)
      .build();
}

// fst::Equal compares state by state and arc by arc, so a lattice that is equivalent but
// renumbered would fail.
void ExpectSameLattice(const CompactLattice& actual, const CompactLattice& expected) {
  EXPECT_TRUE(fst::Equal(actual, expected)) << "the lattice passes through unchanged";
}

// Gives each test its own provider and word tables, and loads the network that the reference
// script wrote. The helpers make attenders from these members and compare their tensors and stored
// embeddings with a named reference case.
class LatticeAttenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops here if the reference script gave no directory, before any path is built from it.
    ASSERT_FALSE(References().empty());
    network_ = inference::loadNetwork(References() + "/attention.onnx");
    networkConfig_ = inference::readNetworkConfig(References() + "/attention.json");
    attenderWords_ = ReadWords("attender_words.txt");
    // The table behind RuntimeWords belongs to a static, so the fixture takes a copy that it can
    // own.
    runtimeWords_.reset(RuntimeWords().Copy());
  }

  // Returns a fresh object that is not const, so a test can change a setting before it passes the
  // config on.
  boost::shared_ptr<Config> config(int32_t batch) const {
    auto made = boost::make_shared<Config>();
    made->contextWindowSize = kWindow;
    made->batchSize = batch;
    made->network = networkConfig_;
    return made;
  }

  // The attender gets a pointer to the fixture's provider, where expectEmbedding later looks for
  // what it stored.
  LatticeAttender attender(boost::shared_ptr<const Config> settings) {
    return LatticeAttender(std::move(settings), &provider_, *network_, runtimeWords_, attenderWords_);
  }

  // The tensors of the last transform beside the expected ones.
  void expectTensors(const LatticeAttender& made, const Json& expected) {
    // The count of four together with the four names rules out any further tensor.
    ASSERT_EQ(made.tensors().size(), 4u);
    for (const char* name : kTensorNames) {
      ASSERT_EQ(made.tensors().count(name), 1u) << name;
      ExpectNear(Rows(made.tensors().at(name)), Rows(*expected.getMember("tensors")->getMember(name)), 1e-6, name);
    }
  }

  // `key` is the number given to transform as its last argument; the embedding is stored under it.
  void expectEmbedding(uint64_t key, const Json& expected) {
    const auto stored = provider_.getTensor(LatticeAttender::kEmbeddingName, key, 2);
    ASSERT_TRUE(stored);
    const auto rows = Rows(*expected.getMember("embedding"));
    ASSERT_TRUE(stored->shape());
    EXPECT_EQ(*stored->shape(), (std::vector<int32_t>{static_cast<int32_t>(rows.size()), kWidth}));
    // The tolerance is 1e-5 here against 1e-6 for the inputs, since these values have also passed
    // through the network.
    ExpectNear(Rows(boost::get<LatticeAttender::Matrix>(stored->tensor())), rows, 1e-5, "embedding");
  }

  TensorProvider provider_{nullptr, {}, nullptr};
  boost::shared_ptr<inference::Network> network_;
  boost::shared_ptr<const inference::NetworkConfig> networkConfig_;
  std::shared_ptr<const fst::SymbolTable> attenderWords_;
  boost::shared_ptr<const fst::SymbolTable> runtimeWords_;
};

TEST_F(LatticeAttenderTest, StoresTheEmbeddingOfTheWordGraphBesideTorch) {
  struct Lattice {
    const char* name;
    CompactLattice lattice;
    // The window lattice has seven different words once "<noise>" is gone, and the two sentence
    // marks make nine tokens. An empty lattice leaves just the marks, so two.
    size_t tokens;
  };
  // The window case has tokens with more predecessors than the window,
  // predecessors too far back, a final state with an arc and a word the
  // attender does not know; the linear one runs 5 rows in batches of 2.
  const std::vector<Lattice> lattices = {
      {"window", WindowLattice(), 9}, {"linear", LinearLattice(), 5}, {"empty", CompactLattice(), 2}};
  // Keys count up from 40 in the order of the list, so the linear lattice is stored under 41, the
  // key read after the loop.
  uint64_t key = 40;
  for (const Lattice& c : lattices) {
    SCOPED_TRACE(c.name);
    const Json& expected = Case(c.name);
    auto made = attender(config(expected.getMember("batch")->asInt()));
    CompactLattice output;
    made.transform(c.lattice, &output, static_cast<int32_t>(key));
    ExpectSameLattice(output, c.lattice);
    EXPECT_EQ(made.tensors().at("linear_lattice").NumRows(), static_cast<int>(c.tokens));
    EXPECT_EQ(made.outputShape().at(1), kWidth);
    expectTensors(made, expected);
    expectEmbedding(key, expected);
    ++key;
  }
  // Batches of rows 0-1, 2-3 and 4: the last row's softmax column is a
  // batch of its own.
  const auto linear = provider_.getTensor(LatticeAttender::kEmbeddingName, 41, 2);
  ASSERT_TRUE(linear);
  // Softmax over a batch of a single row gives exactly 1, so this value shows that row 4 ran
  // alone.
  EXPECT_FLOAT_EQ(boost::get<LatticeAttender::Matrix>(linear->tensor())(4, 2), 1.0f);
}

TEST_F(LatticeAttenderTest, WithoutAnAttenderVocabularyTheWordIdsAreTheInputs) {
  // Neither table given: the first lattice's own words become the
  // recognition's table, and later lattices without words keep using it.
  LatticeAttender made(config(2), &provider_, *network_, nullptr, nullptr);
  CompactLattice withWords = LinearLattice();
  // The table travels with the lattice; this attender was given none of its own.
  withWords.SetOutputSymbols(&RuntimeWords());
  CompactLattice output;
  made.transform(withWords, &output, 3);
  expectTensors(made, Case("linear_word_ids"));
  expectEmbedding(3, Case("linear_word_ids"));
  // This lattice has no words attached, so the table remembered from the previous call must still
  // serve.
  made.transform(LinearLattice(), &output, 4);
  expectTensors(made, Case("linear_word_ids"));

  // A fresh attender has no remembered table, so it cannot find the sentence marks.
  LatticeAttender bare(config(2), &provider_, *network_, nullptr, nullptr);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { bare.transform(LinearLattice(), &output, 5); }),
            kMissingSymbol + "<s>" + kMissingSymbolEnd)
      << "a lattice without words has no sentence marks";
  ExpectSameLattice(output, LinearLattice());
}

TEST_F(LatticeAttenderTest, OnlyTheScaledCostsShapeTheWordGraph) {
  // With the default scales the acoustic costs do not count.
  auto made = attender(config(4));
  CompactLattice output;
  made.transform(WindowLattice(5.0f), &output, 1);
  // The acoustic shift of 5 must leave all four tensors as they were.
  expectTensors(made, Case("window"));

  auto acoustic = config(4);
  // Now the acoustic costs count too, so the marginal weights must differ from the reference.
  acoustic->amScale = 1.0f;
  auto weighted = attender(acoustic);
  weighted.transform(WindowLattice(), &output, 2);
  EXPECT_NE(Rows(weighted.tensors().at("marginal_weights")),
            Rows(*Case("window").getMember("tensors")->getMember("marginal_weights")));

  // The acceptor itself: scaled and summed costs, "<noise>" muted to
  // epsilon, "<eps>" and plain words kept.
  const fst::StdVectorFst acceptor = lattice_attention::wordAcceptor(WindowLattice(), 0.5f, 2.0f, RuntimeWords());
  // As many states as the lattice: building the acceptor does not reduce it, which reduceWordGraph
  // does separately.
  ASSERT_EQ(acceptor.NumStates(), 5);
  EXPECT_TRUE(acceptor.Properties(fst::kAcceptor, true));
  fst::ArcIterator<fst::StdVectorFst> play(acceptor, 0);
  EXPECT_EQ(play.Value().ilabel, Word("play"));
  // The graph scale comes first and the acoustic scale second: 0.5 x 1 + 2 x 7 = 14.5.
  EXPECT_FLOAT_EQ(play.Value().weight.Value(), 0.5f * 1.0f + 2.0f * 7.0f);
  fst::ArcIterator<fst::StdVectorFst> noise(acceptor, 2);
  EXPECT_EQ(noise.Value().ilabel, 0);
  // Muting changes the label only; the arc keeps its cost, 0.5 x 0.25 + 2 x 2 = 4.125.
  EXPECT_FLOAT_EQ(noise.Value().weight.Value(), 0.5f * 0.25f + 2.0f * 2.0f);
  // Final costs are scaled in the same way: 0.25 + 2 = 2.25.
  EXPECT_FLOAT_EQ(acceptor.Final(4).Value(), 0.5f * 0.5f + 2.0f * 1.0f);

  // A vocabulary without "<eps>" still mutes special words to epsilon,
  // not to an id that no FST knows.
  fst::SymbolTable noEpsilon;
  // Copies the words from id 1 on under their old ids, so the lattice's labels stay valid and only
  // the entry at 0 is left out. AvailableKey is one past the highest id.
  for (int64_t id = 1; id < RuntimeWords().AvailableKey(); ++id) noEpsilon.AddSymbol(RuntimeWords().Find(id), id);
  const fst::StdVectorFst muted = lattice_attention::wordAcceptor(WindowLattice(), 1.0f, 0.0f, noEpsilon);
  EXPECT_EQ(fst::ArcIterator<fst::StdVectorFst>(muted, 2).Value().ilabel, 0);
}

TEST_F(LatticeAttenderTest, TwoLatticesInTurnKeepTheirOwnResults) {
  auto made = attender(config(2));
  CompactLattice output;
  // Both lattices go through the same attender, so anything left over from the nine tokens of the
  // first would show in the five of the second.
  made.transform(WindowLattice(), &output, 7);
  made.transform(LinearLattice(), &output, 8);
  // The tensor map describes only the latest transform.
  expectTensors(made, Case("linear"));
  ExpectSameLattice(output, LinearLattice());
  // The window lattice's embedding in batches of 2 differs from the one
  // torch gave in batches of 4 only in its softmax column.
  const auto first = provider_.getTensor(LatticeAttender::kEmbeddingName, 7, 2);
  ASSERT_TRUE(first);
  // The first embedding is still stored under its own key, with nine rows, after the second
  // transform.
  EXPECT_EQ(*first->shape(), (std::vector<int32_t>{9, kWidth}));
  expectEmbedding(8, Case("linear"));
}

TEST_F(LatticeAttenderTest, MissingVocabularySymbolsAreNamed) {
  port::testing::TempRoot root;
  // Each call overwrites the same file, which is harmless because the table is read into memory
  // before the call returns.
  const auto table = [&root](const std::string& text) {
    const std::string path = root.path() + "/words.txt";
    std::ofstream(path) << text;
    return std::shared_ptr<const fst::SymbolTable>(fst::SymbolTable::ReadText(path));
  };
  // A missing "<unk>" is refused by the constructor, while a missing sentence mark shows up only
  // at transform.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] {
              (void)LatticeAttender(config(1), &provider_, *network_, runtimeWords_, table("<s> 1\n</s> 2\n"));
            }),
            kMissingSymbol + "<unk>" + kMissingSymbolEnd);
  // Each turn leaves out one sentence mark and keeps the other, so the message has to name the
  // right one.
  for (const std::string symbol : {"<s>", "</s>"}) {
    const std::string other = symbol == "<s>" ? "</s>" : "<s>";
    LatticeAttender made(config(1), &provider_, *network_, runtimeWords_, table("<unk> 1\n" + other + " 2\n"));
    CompactLattice output;
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { made.transform(LinearLattice(), &output, 0); }),
              kMissingSymbol + symbol + kMissingSymbolEnd);
    // The output already holds the lattice when the vocabulary check throws, so a failure here
    // does not cost the caller its input.
    ExpectSameLattice(output, LinearLattice());
  }
}

TEST_F(LatticeAttenderTest, NetworkFailuresAreLoggedAndPassedOn) {
  auto misnamed = config(2);
  // Maps one input to a name the network does not have, so that handing over the tensors fails.
  misnamed->componentNameMap["marginal_weights"] = "marginals";
  auto made = attender(misnamed);
  test_support::ScopedLogSink log;
  CompactLattice output;
  // The text comes from the inference library, so only the fact that something was thrown is
  // checked.
  EXPECT_NE(ThrownText<std::exception>([&] { made.transform(LinearLattice(), &output, 0); }), "nothing thrown");
  ExpectSameLattice(output, LinearLattice());
  EXPECT_TRUE(log.sink->has("Exception when calling TensilRt SetInput from LatticeAttender: "));
  // Nothing may be stored under the key of a failed run.
  EXPECT_FALSE(provider_.getTensor(LatticeAttender::kEmbeddingName, 0, 2));

  // A good run logs the word graph's time at DEBUG.
  auto good = attender(config(2));
  good.transform(LinearLattice(), &output, 0);
  bool timed = false;
  for (const auto& line : log.sink->lines()) {
    if (line.first == util::LOG_DEBUG && StartsWith(line.second, "LatticeAttender converted lattice to FST in ")) {
      // The time varies, so only the start and the end of the line are compared. The size check
      // keeps size() - 5 from wrapping around.
      timed = line.second.size() > 5 && line.second.compare(line.second.size() - 5, 5, " msec") == 0;
    }
  }
  EXPECT_TRUE(timed);
}

TEST_F(LatticeAttenderTest, RefusesSettingsItCannotRun) {
  // These settings are refused in the constructor, before any lattice is seen.
  auto noWindow = config(1);
  noWindow->contextWindowSize = 0;
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { (void)attender(noWindow); }),
            "LatticeAttender's context_window_size must be positive");
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { (void)attender(config(0)); }),
            "LatticeAttender's batch_size must be positive");
  EXPECT_EQ(ThrownText<std::invalid_argument>(
                [&] { (void)LatticeAttender(config(1), nullptr, *network_, runtimeWords_, attenderWords_); }),
            "LatticeAttender needs a tensor provider");
}

TEST_F(LatticeAttenderTest, TheFactoryMakesItWithAProviderAndANetwork) {
  LatticeTransformerFactory factory(nullptr, &provider_, runtimeWords_, network_, attenderWords_);
  // The factory picks the kind of transformer from the type of the config it is given.
  const auto made = factory.create(config(2));
  ASSERT_TRUE(dynamic_cast<LatticeAttender*>(made.get()));
  CompactLattice output;
  made->transform(LinearLattice(), &output, 9);
  expectEmbedding(9, Case("linear"));

  LatticeTransformerFactory withoutProvider(nullptr, nullptr, runtimeWords_, network_, attenderWords_);
  // Without a provider the factory returns null, whereas calling the constructor directly throws.
  EXPECT_FALSE(withoutProvider.create(config(2)));
}

// Random acyclic lattices over a few words, special words and epsilons
// included, with parallel paths that make them non-deterministic.
CompactLattice RandomLattice(std::mt19937& random) {
  static const char* const kWords[] = {"play", "jazz", "rock", "pop", "now", "<noise>", "<unk>", "<eps>"};
  // The word range 0 to 7 has to match the eight entries of kWords.
  std::uniform_int_distribution<int> states(4, 9), word(0, 7), skip(1, 3);
  std::uniform_real_distribution<float> cost(0.0f, 4.0f);
  const int count = states(random);
  LatticeBuilder builder;
  for (int s = 0; s + 1 < count; ++s) {
    for (int k = 0; k < 3; ++k) {
      // The target is at least s + 1, which keeps the lattice acyclic, and at most the last state:
      // with five states, a skip of 3 from state 3 ends at 4.
      const int to = std::min(count - 1, s + skip(random));
      builder.arc(s, kWords[word(random)], cost(random), cost(random), to);
    }
  }
  builder.final(count - 1, cost(random), cost(random));
  // With at least four states, count / 2 is never the last state, so there are two different final
  // states, one of them usually in mid-path.
  builder.final(count / 2, cost(random), 0.0f);
  return builder.build();
}

TEST(LatticeAttenderWordGraphTest, IsWhatOpenFstsToolsMakeOfTheSameAcceptor) {
  port::testing::TempRoot root;
  const auto path = [&root](const std::string& name) { return root.path() + "/" + name; };
  const auto run = [](const std::string& tool, const std::vector<std::string>& args) {
    const auto result = port::testing::runProgram("/usr/bin/" + tool, args, "", true);
    // Checks the exit code at every step, so a failing tool is named where it fails and not
    // through a missing file later.
    EXPECT_EQ(result.code, 0) << tool << ": " << result.output;
    return result.output;
  };
  // The fixed seed makes the trials the same from run to run.
  std::mt19937 random(17);
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    fst::StdVectorFst graph = lattice_attention::wordAcceptor(RandomLattice(random), 1.0f, 0.3f, RuntimeWords());
    // Written before reduceWordGraph changes the graph in place, so both sides start from the same
    // acceptor.
    graph.Write(path("acceptor.fst"));
    // The tools run in a fixed order, each reading the file of the one before: epsilons go first
    // so that determinization sees only words, and minimization needs a deterministic input.
    run("fstrmepsilon", {path("acceptor.fst"), path("rmeps.fst")});
    run("fstpush", {"--push_weights", "--remove_total_weight", "--delta=1e-6", path("rmeps.fst"), path("pushed.fst")});
    // This delta is 1/1024, the step to which our own weights are quantised.
    run("fstdeterminize", {"--delta=0.0009765625", path("pushed.fst"), path("det.fst")});
    run("fstminimize", {path("det.fst"), path("min.fst")});
    run("fsttopsort", {path("min.fst"), path("reference.fst")});

    lattice_attention::reduceWordGraph(&graph);
    graph.Write(path("ours.fst"));
    std::unique_ptr<fst::StdVectorFst> reference(fst::StdVectorFst::Read(path("reference.fst")));
    ASSERT_TRUE(reference);
    EXPECT_EQ(graph.NumStates(), reference->NumStates());
    // Passing true makes OpenFST compute the properties rather than report just the ones it
    // already knows. Comparing with the whole mask requires all three at once.
    EXPECT_TRUE(graph.Properties(fst::kIDeterministic | fst::kTopSorted | fst::kNoEpsilons, true) ==
                (fst::kIDeterministic | fst::kTopSorted | fst::kNoEpsilons));
    // Our weights are quantised to 1/1024, OpenFST's minimiser leaves them
    // as pushed: arc by arc they differ by at most half a step.
    EXPECT_EQ(run("fstisomorphic", {"--delta=0.001", path("ours.fst"), path("reference.fst")}), "");
    // Compares up to 200 random paths, with a seed that keeps them the same. Rounding adds up
    // along a path: with at most nine states there are eight arcs and a final weight, so 9 x
    // 1/2048, about 0.0044, which is why the delta is wider here.
    EXPECT_EQ(run("fstequivalent",
                  {"--random", "--seed=7", "--npath=200", "--delta=0.01", path("ours.fst"), path("reference.fst")}),
              "");
  }
}

}  // namespace
}  // namespace ravix

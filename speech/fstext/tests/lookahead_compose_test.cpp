#include <fst/compose.h>
#include <fst/equal.h>
#include <fst/shortest-distance.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/fstext/compose_fst.h"
#include "ravix/fstext/compose_state_tables.h"
#include "ravix/fstext/final_reach_memo.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/fstext/g_replace_fst.h"
#include "ravix/fstext/lookahead_filter.h"
#include "ravix/fstext/precompute_lookahead_matchers.h"
#include "ravix/models/model_element_caches.h"
#include "ravix/precompute_lookahead_utils/hclg_cache_wrapper.h"
#include "ravix/precompute_lookahead_utils/precompute_serialization.h"

namespace {

using fst::StdArc;
using fst::StdVectorFst;
using Accumulator = fst::DefaultAccumulator<StdArc>;
using PlainMatcher = fst::LabelLookAheadMatcher<fst::RavixHclSortedMatcher, fst::olabel_lookahead_flags, Accumulator>;
using RuntimeMatcher = fst::PrecomputeRuntimeLabelLookAheadMatcher<Accumulator>;

// A lexicon-like HCL: phones in, words out on the first arc of each word,
// epsilons after, loops back to the start; shared prefixes make the
// lookahead prune and push.
const char kHcl[] =
    "0 1 1 10 0.5\n1 2 2 0 0.25\n2 0 3 0 0\n"
    "0 3 1 11 0.75\n3 4 4 0 0\n4 0 5 0 0.5\n"
    "0 5 6 0 1\n5 0 7 12 0\n0 0\n";
// G over the words, with a word the HCL cannot produce.
const char kG[] = "0 1 10 10 1\n0 2 11 11 0.5\n1 2 12 12 0.25\n2 0 10 10 2\n2 3 13 13 0\n1 0.5\n2 1.5\n3 0\n";

class LookAheadComposeTest : public ::testing::Test {
 public:
  void SetUp() override {
    setenv("LD_LIBRARY_PATH", FST_EXTENSIONS_DIR, 1);
    if (std::string(FST_TOOL_PRELOAD).size() > 0) setenv("LD_PRELOAD", FST_TOOL_PRELOAD, 1);
    std::ofstream(path("hcl.txt")) << kHcl;
    std::ofstream(path("g.txt")) << kG;
    run("/usr/bin/fstcompile", {path("hcl.txt"), path("hcl.fst")});
    run("/usr/bin/fstcompile", {path("g.txt"), path("g.fst")});
    run("/usr/bin/fstarcsort", {"--sort_type=olabel", path("hcl.fst"), path("hcl_sorted.fst")});
    run("/usr/bin/fstconvert", {"--fst_type=olabel_lookahead", "--save_relabel_opairs=" + path("pairs.txt"),
                                path("hcl_sorted.fst"), path("hcl_la.fst")});
    run("/usr/bin/fstrelabel", {"--relabel_ipairs=" + path("pairs.txt"), path("g.fst"), path("g_relabelled.fst")});
    run("/usr/bin/fstarcsort", {"--sort_type=ilabel", path("g_relabelled.fst"), path("g_la.fst")});
    run("/usr/bin/fstcompose", {path("hcl_sorted.fst"), path("g.fst"), path("reference.fst")});
    unsetenv("LD_PRELOAD");
    g_.reset(StdVectorFst::Read(path("g_la.fst")));
    ASSERT_TRUE(g_);
  }
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }
  std::string run(const std::string& program, const std::vector<std::string>& args) const {
    const auto result = port::testing::runProgram(program, args, "", true);
    EXPECT_EQ(result.code, 0) << program << ": " << result.output;
    return result.output;
  }
  std::shared_ptr<const fst::StdFst> hcl() const {
    return ravix::readFstFile(path("hcl_la.fst"), "no_precompute", "tropical_plus", fst::FstReadOptions::READ);
  }
  // The composition expanded, written and checked against the library's
  // own composition of the unprepared operands. Log-semiring lookahead sums
  // are approximated in single precision, so pushed weights leave a small
  // difference on every pass through a cycle: such runs compare paths of
  // bounded length.
  void expectEquivalentToReference(const fst::StdFst& composed, const char* delta = "0.0001",
                                   const char* maxLength = "2147483647") {
    StdVectorFst expanded(composed);
    ASSERT_FALSE(expanded.Properties(fst::kError, false));
    expanded.Write(path("lazy.fst"));
    std::unique_ptr<StdVectorFst> reference(StdVectorFst::Read(path("reference.fst")));
    EXPECT_EQ(run("/usr/bin/fstequivalent",
                  {"--random", "--seed=7", "--npath=200", std::string("--delta=") + delta,
                   std::string("--max_length=") + maxLength, path("lazy.fst"), path("reference.fst")}),
              "");
    const auto cost = [](const StdVectorFst& f) { return fst::ShortestDistance(f).Value(); };
    EXPECT_NEAR(cost(expanded), cost(*reference), std::stof(delta));
  }

  port::testing::TempRoot root_{"lacompose"};
  std::unique_ptr<StdVectorFst> g_;
};

template <class M1>
using Options = fst::RavixLookAheadComposeOptions<M1>;

// Each accumulator's matcher over the file read for it.
template <class Accum>
void composeWith(LookAheadComposeTest* test, const fst::StdFst& la, const fst::StdFst& g, const char* delta,
                 const char* maxLength) {
  using M1 = fst::LabelLookAheadMatcher<fst::RavixHclSortedMatcher, fst::olabel_lookahead_flags, Accum>;
  Options<M1> options;
  ravix::fillLookAheadComposeOptions<M1>(la, g, &options);
  ASSERT_NE(options.matcher1, nullptr);
  EXPECT_EQ(options.matcher1->Flags(), 1760u);
  fst::ComposeFst<StdArc> composed(options.matcher1->GetFst(), options.matcher2->GetFst(), options);
  test->expectEquivalentToReference(composed, delta, maxLength);
}

TEST_F(LookAheadComposeTest, LazyCompositionEqualsTheLibrarysComposition) {
  composeWith<Accumulator>(this, *hcl(), *g_, "0.0001", "2147483647");
  const auto logPlus = ravix::readFstFile(path("hcl_la.fst"), "no_precompute", "log_plus", fst::FstReadOptions::READ);
  composeWith<fst::CacheLogAccumulator<StdArc>>(this, *logPlus, *g_, "0.005", "12");
}

// The compose state list of a composition as an HCLG cache stores it.
std::string stateList(const fst::DenseComposeStateTable<StdArc, fst::HclgFilterState, ravix::StaticComposeHCLGHash,
                                                        ravix::StaticComposeHCLGEqual>& table) {
  std::string out;
  const auto put = [&out](uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(1, 4);
  put(static_cast<uint64_t>(table.Size()), 8);
  for (int s = 0; s < table.Size(); ++s) {
    const ravix::HclgTupleFields f(table.Tuple(s));
    uint32_t bits;
    std::memcpy(&bits, &f.weight, sizeof bits);
    put(static_cast<uint32_t>(f.state1), 4);
    put(static_cast<uint32_t>(f.state2), 4);
    put(static_cast<unsigned char>(f.sequence), 1);
    put(bits, 4);
    put(static_cast<uint32_t>(f.label), 4);
  }
  return out;
}

// The composition over each kind of state table: the composition's own
// dense table, one handed in with the cached tables' hash, and a runtime
// table in front of the state list of the second; copies expand alike.
TEST_F(LookAheadComposeTest, EveryStateTableKindComposesTheSame) {
  const auto la = hcl();
  using Dense = fst::DenseComposeStateTable<StdArc, fst::HclgFilterState>;
  using Cached = fst::DenseComposeStateTable<StdArc, fst::HclgFilterState, ravix::StaticComposeHCLGHash,
                                             ravix::StaticComposeHCLGEqual>;
  using Runtime = fst::RuntimeComposeStateTable<StdArc>;
  {
    fst::RavixLookAheadComposeOptions<PlainMatcher, Dense> options;
    ravix::fillLookAheadComposeOptions<PlainMatcher>(*la, *g_, &options);
    fst::ComposeFst<StdArc> composed(options.matcher1->GetFst(), options.matcher2->GetFst(), options);
    expectEquivalentToReference(composed);
    std::unique_ptr<fst::StdFst> safe(composed.Copy(true));
    expectEquivalentToReference(*safe);
  }
  std::string list;
  int dumpedStates = 0;
  {
    fst::RavixLookAheadComposeOptions<PlainMatcher, Cached> options;
    ravix::fillLookAheadComposeOptions<PlainMatcher>(*la, *g_, &options);
    auto* table = new Cached;
    options.state_table = table;
    fst::ComposeFst<StdArc> composed(options.matcher1->GetFst(), options.matcher2->GetFst(), options);
    expectEquivalentToReference(composed);
    list = stateList(*table);
    dumpedStates = table->Size();
  }
  ASSERT_GT(dumpedStates, 1);
  std::istringstream in(list);
  const fst::StaticComposeStateTable cached(in);
  fst::RavixLookAheadComposeOptions<PlainMatcher, Runtime> options;
  ravix::fillLookAheadComposeOptions<PlainMatcher>(*la, *g_, &options);
  auto* runtime = new Runtime(&cached);
  options.state_table = runtime;
  fst::ComposeFst<StdArc> composed(options.matcher1->GetFst(), options.matcher2->GetFst(), options);
  expectEquivalentToReference(composed);
  // Every state was found among the cached ones.
  EXPECT_EQ(runtime->Size(), dumpedStates);
  EXPECT_EQ(composed.Start(), 0);
}

// Safe copies belong to one thread each and expand the same FST.
TEST_F(LookAheadComposeTest, SafeCopiesExpandFromFourThreads) {
  const auto la = hcl();
  Options<PlainMatcher> options;
  ravix::fillLookAheadComposeOptions<PlainMatcher>(*la, *g_, &options);
  fst::ComposeFst<StdArc> composed(options.matcher1->GetFst(), options.matcher2->GetFst(), options);
  std::vector<std::unique_ptr<fst::StdFst>> copies;
  for (int i = 0; i < 4; ++i) copies.emplace_back(composed.Copy(true));
  std::vector<StdVectorFst> expanded(copies.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < copies.size(); ++i) {
    threads.emplace_back([&, i] { expanded[i] = StdVectorFst(*copies[i]); });
  }
  for (auto& t : threads) t.join();
  const StdVectorFst alone(composed);
  for (const auto& e : expanded) EXPECT_TRUE(fst::Equal(e, alone));
}

TEST_F(LookAheadComposeTest, RuntimeMatcherCopiesShareItsMapAndComposeTheSame) {
  std::unique_ptr<fst::PrecomputeRuntimeOLabelLookAheadFst<Accumulator>> la(
      fst::PrecomputeRuntimeOLabelLookAheadFst<Accumulator>::Read(path("hcl_la.fst")));
  ASSERT_TRUE(la);
  ravix::PreComputeRuntimeMapWithMetrics map(ravix::newPrecomputeRuntimeMap(), 2);
  Options<RuntimeMatcher> options;
  RuntimeMatcher* attached = nullptr;
  ravix::fillLookAheadComposeOptions<RuntimeMatcher>(
      *la, *g_, true,
      [&](RuntimeMatcher& m) {
        m.precomputeMap = &map;
        m.replaceFst = g_.get();
        m.gStateKey = [](const fst::StdFst&, StdArc::StateId s) { return fst::RavixGStateKey{2, s}; };
        attached = &m;
      },
      &options);
  ASSERT_EQ(attached, options.matcher1);
  std::unique_ptr<RuntimeMatcher> copy(attached->Copy(true));
  EXPECT_EQ(copy->precomputeMap, &map);
  EXPECT_EQ(copy->replaceFst, g_.get());
  EXPECT_EQ(copy->gStateKey, attached->gStateKey);
  EXPECT_NE(copy->gStateKey, &fst::ravixPlainGStateKey);
  EXPECT_EQ(copy->Flags(), 1760u);
  fst::ComposeFst<StdArc> composed(options.matcher1->GetFst(), options.matcher2->GetFst(), options);
  expectEquivalentToReference(composed);
}

// One lookahead file, read with the matcher of each mode and accumulator.
TEST_F(LookAheadComposeTest, DecodingTypeChoosesTheMatcher) {
  using LogPlus = fst::CacheLogAccumulator<StdArc>;
  using Check = bool (*)(const fst::StdFst&);
  const auto is = [](auto* matcherType) -> Check {
    using M = std::remove_pointer_t<decltype(matcherType)>;
    return [](const fst::StdFst& f) {
      std::unique_ptr<fst::MatcherBase<StdArc>> m(f.InitMatcher(fst::MATCH_OUTPUT));
      return dynamic_cast<M*>(m.get()) != nullptr && m->Flags() == 1760u;
    };
  };
  const struct {
    const char* type;
    const char* accumulator;
    Check check;
  } cases[] = {
      {"no_precompute", "tropical_plus", is(static_cast<PlainMatcher*>(nullptr))},
      {"precompute_runtime", "tropical_plus", is(static_cast<RuntimeMatcher*>(nullptr))},
      {"precompute_serialize", "tropical_plus",
       is(static_cast<fst::SerializationLabelLookAheadMatcher<Accumulator>*>(nullptr))},
      {"precompute_runtime", "log_plus",
       is(static_cast<fst::PrecomputeRuntimeLabelLookAheadMatcher<LogPlus>*>(nullptr))},
      {"precompute_serialize", "log_plus", is(static_cast<fst::SerializationLabelLookAheadMatcher<LogPlus>*>(nullptr))},
  };
  for (const auto& c : cases) {
    const auto loaded = ravix::FstElementsFileSource().loadByHeader(path("hcl_la.fst"), c.type, c.accumulator,
                                                                    fst::FstReadOptions::READ, false, false);
    ASSERT_TRUE(loaded.fst) << c.type;
    EXPECT_EQ(loaded.fst->Type(), "olabel_lookahead");
    EXPECT_TRUE(c.check(*loaded.fst)) << c.type << " " << c.accumulator;
  }
  // The configured "open-fst" type always takes the plain matcher.
  const auto plain = ravix::FstElementsFileSource().load("open-fst", path("hcl_la.fst"), "tropical_plus",
                                                         fst::FstReadOptions::READ, false, false);
  EXPECT_TRUE(is(static_cast<PlainMatcher*>(nullptr))(*plain.fst));
}

TEST_F(LookAheadComposeTest, HclWithoutLookAheadMatcherIsRefusedAtTheModesLine) {
  std::unique_ptr<StdVectorFst> plain(StdVectorFst::Read(path("hcl_sorted.fst")));
  const struct {
    bool precompute;
    const char* text;
  } cases[] = {{false, "assertion \"this->matcher1\" failed at fstext/ravix-lookahead-filter:200"},
               {true, "assertion \"this->matcher1\" failed at fstext/ravix-lookahead-filter:210"}};
  for (const auto& c : cases) {
    Options<PlainMatcher> options;
    try {
      ravix::fillLookAheadComposeOptions<PlainMatcher>(
          *plain, *g_, c.precompute, [](PlainMatcher&) {}, &options);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    EXPECT_EQ(options.filter, nullptr);
  }
}

using Filter = fst::RavixLookAheadComposeFilter<PlainMatcher>;

// The stack over the lookahead HCL and `g`, driven by hand.
std::unique_ptr<Filter> makeFilter(const fst::StdFst& hcl, const fst::StdFst& g) {
  Options<PlainMatcher> options;
  ravix::fillLookAheadComposeOptions<PlainMatcher>(hcl, g, &options);
  return std::unique_ptr<Filter>(options.filter);
}

Filter::FilterState withSequence(signed char sequence) {
  return Filter::FilterState(
      fst::PairFilterState<fst::IntegerFilterState<signed char>, fst::WeightFilterState<fst::TropicalWeight>>(
          fst::IntegerFilterState<signed char>(sequence), fst::WeightFilterState<fst::TropicalWeight>(0.0f)),
      fst::IntegerFilterState<int>(fst::kNoLabel));
}

// Which pairs of arcs the stack lets through. HCL state 5 can only go on to
// emit the word 12; G's start state has the words 10 and 11 and is not
// final, G's state 1 has the word 12.
TEST_F(LookAheadComposeTest, BlockedAndPassedPairs) {
  const auto la = hcl();
  // A G whose start state holds only an input epsilon and is not final.
  StdVectorFst epsilonsOnly;
  epsilonsOnly.AddState();
  epsilonsOnly.AddState();
  epsilonsOnly.SetStart(0);
  epsilonsOnly.SetFinal(1, 0.0f);
  epsilonsOnly.AddArc(0, StdArc(0, 0, 0.0f, 1));
  const StdArc loopOnG(fst::kNoLabel, 0, StdArc::Weight::One(), 0);
  const struct {
    const char* what;
    const fst::StdFst* g;
    int gState;
    signed char sequence;
    StdArc hclArc;
    StdArc gArc;
    bool blocked;
  } cases[] = {
      {"epsilon-only G state blocks G's loop", &epsilonsOnly, 0, 0, StdArc(1, 0, 0.0f, 1), loopOnG, true},
      {"HCL loop after a G epsilon", g_.get(), 0, 1, StdArc(0, fst::kNoLabel, 0.0f, 0), StdArc(0, 0, 0.0f, 1), true},
      {"HCL loop first", g_.get(), 0, 0, StdArc(0, fst::kNoLabel, 0.0f, 0), StdArc(0, 0, 0.0f, 1), false},
      {"HCL epsilon output against a real G arc", g_.get(), 0, 0, StdArc(6, 0, 1.0f, 5), StdArc(3, 3, 0.0f, 1), true},
      {"no label of HCL reachable in G", g_.get(), 0, 0, StdArc(6, 0, 1.0f, 5), loopOnG, true},
      {"HCL's next word found in G", g_.get(), 1, 0, StdArc(6, 0, 1.0f, 5),
       StdArc(fst::kNoLabel, 0, StdArc::Weight::One(), 1), false},
  };
  for (const auto& c : cases) {
    auto filter = makeFilter(*la, *c.g);
    filter->SetState(0, c.gState, withSequence(c.sequence));
    StdArc hclArc = c.hclArc;
    StdArc gArc = c.gArc;
    const bool blocked = filter->FilterArc(&hclArc, &gArc) == Filter::FilterState::NoState();
    EXPECT_EQ(blocked, c.blocked) << c.what;
  }
}

// A pushed label blocks real G arcs, is consumed by the HCL arc that emits
// it, and makes a final weight Zero; a pushed weight is divided out of the
// final weight.
TEST_F(LookAheadComposeTest, PushedLabelBlocksRealArcsAndFinalWeights) {
  const auto la = hcl();
  auto filter = makeFilter(*la, *g_);
  const Filter::FilterState start = filter->Start();
  EXPECT_EQ(start.GetState2().GetState(), fst::kNoLabel);
  const Filter::FilterState pushed(start.GetState1(), fst::IntegerFilterState<int>(7));
  filter->SetState(0, 0, pushed);
  StdArc hclArc(1, 5, 0, 1);
  StdArc gArc(3, 3, 0, 1);
  EXPECT_EQ(filter->FilterArc(&hclArc, &gArc), Filter::FilterState::NoState());
  StdArc emitting(1, 7, 0, 1);
  StdArc loop(fst::kNoLabel, 0, StdArc::Weight::One(), 1);
  EXPECT_EQ(filter->FilterArc(&emitting, &loop), start);
  EXPECT_EQ(emitting.olabel, 0);
  StdArc::Weight final1 = 0.5;
  StdArc::Weight final2 = 0.25;
  filter->FilterFinal(&final1, &final2);
  EXPECT_EQ(final1, StdArc::Weight::Zero());

  const Filter::FilterState weighted(
      fst::PairFilterState<fst::IntegerFilterState<signed char>, fst::WeightFilterState<fst::TropicalWeight>>(
          fst::IntegerFilterState<signed char>(0), fst::WeightFilterState<fst::TropicalWeight>(0.25f)),
      fst::IntegerFilterState<int>(fst::kNoLabel));
  filter->SetState(0, 1, weighted);
  StdArc::Weight final3 = 0.5;
  StdArc::Weight final4 = 0.5;
  filter->FilterFinal(&final3, &final4);
  EXPECT_FLOAT_EQ(final3.Value(), 0.25f);
}

}  // namespace

namespace {

// The lookahead file carries reachability data for its output side only:
// a matcher for the input side has none, promises no lookahead and lets
// every lookahead query through.
TEST_F(LookAheadComposeTest, MatcherWithoutReachabilityDataLooksAheadNowhere) {
  std::unique_ptr<fst::PrecomputeRuntimeOLabelLookAheadFst<Accumulator>> la(
      fst::PrecomputeRuntimeOLabelLookAheadFst<Accumulator>::Read(path("hcl_la.fst")));
  ASSERT_TRUE(la);
  std::unique_ptr<RuntimeMatcher> matcher(la->InitMatcher(fst::MATCH_INPUT));
  ASSERT_TRUE(matcher);
  EXPECT_EQ(matcher->Flags(), 0u);
  EXPECT_EQ(matcher->precomputeMap, nullptr);
  EXPECT_EQ(matcher->replaceFst, nullptr);
  matcher->InitLookAheadFst(*g_);
  // Setting the current state again keeps the position of a matcher
  // (here on the output side: HCL's implicit loop, then its epsilon arc).
  std::unique_ptr<RuntimeMatcher> output(la->InitMatcher(fst::MATCH_OUTPUT));
  output->SetState(0);
  ASSERT_TRUE(output->Find(0));
  const StdArc found = output->Value();
  output->Next();
  ASSERT_FALSE(output->Done());
  const StdArc second = output->Value();
  output->SetState(0);
  EXPECT_EQ(output->Value().nextstate, second.nextstate);
  EXPECT_NE(found.nextstate, second.nextstate);
  matcher->SetState(5);
  EXPECT_TRUE(matcher->LookAheadFst(*g_, 0));
  EXPECT_TRUE(matcher->LookAheadLabel(99));
}

}  // namespace

namespace {

using SerializeMatcher = fst::SerializationLabelLookAheadMatcher<Accumulator>;
const std::vector<ravix::LmSubfstInfo> kGList = {{"g_root", "c-root", 1}};
const char kHclChecksum[] = "c-hcl";

// The recorded map written as its text and loaded back for a runtime run.
boost::shared_ptr<const ravix::PrecomputeRuntimeMap> writtenAndLoaded(
    const ravix::PrecomputeSerializationMapWrapper& recorded, const std::vector<ravix::LmSubfstInfo>& gList = kGList) {
  std::stringstream text;
  ravix::writePrecomputeMap(text, recorded);
  const ravix::PrecomputeData data = ravix::readPrecomputeDocument(text, "mem", kHclChecksum, gList);
  EXPECT_EQ(data.version, 2);
  return data.map;
}

// The lazy composition of `hcl` with G through matcher type M1 with `map`.
template <class M1, class Map>
std::unique_ptr<fst::ComposeFst<StdArc>> compositionThrough(const fst::StdFst& hcl, const fst::StdFst& g, Map* map) {
  Options<M1> options;
  ravix::fillLookAheadComposeOptions<M1>(
      hcl, g, true,
      [&](M1& m) {
        m.precomputeMap = map;
        m.replaceFst = &g;
      },
      &options);
  return std::make_unique<fst::ComposeFst<StdArc>>(options.matcher1->GetFst(), options.matcher2->GetFst(), options);
}

template <class M1, class Map>
StdVectorFst composedThrough(const fst::StdFst& hcl, const fst::StdFst& g, Map* map) {
  return StdVectorFst(*compositionThrough<M1>(hcl, g, map));
}

// The composition of `hcl` with G, copied safely and expanded from four
// threads at once, every copy recording into the same map.
template <class M1, class Map>
std::vector<StdVectorFst> composedOnThreads(const fst::StdFst& hcl, const fst::StdFst& g, Map* map) {
  const auto composed = compositionThrough<M1>(hcl, g, map);
  std::vector<std::unique_ptr<fst::ComposeFst<StdArc>>> copies;
  for (int i = 0; i < 4; ++i) copies.emplace_back(composed->Copy(true));
  std::vector<StdVectorFst> expanded(copies.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < copies.size(); ++i) {
    threads.emplace_back([&, i] { expanded[i] = StdVectorFst(*copies[i]); });
  }
  for (auto& t : threads) t.join();
  return expanded;
}

// A serialize run records every lookahead it makes; the map, written and
// loaded back, answers every lookahead of a runtime run over the same
// inputs; keys the map lacks are searched, and every run expands the FST
// the plain matcher does.
template <class Accum>
void recordAndReplay(LookAheadComposeTest* test, const char* accumulator) {
  using Plain = fst::LabelLookAheadMatcher<fst::RavixHclSortedMatcher, fst::olabel_lookahead_flags, Accum>;
  using Serialize = fst::SerializationLabelLookAheadMatcher<Accum>;
  using Runtime = fst::PrecomputeRuntimeLabelLookAheadMatcher<Accum>;
  const auto read = [&](const char* mode) {
    return ravix::readFstFile(test->path("hcl_la.fst"), mode, accumulator, fst::FstReadOptions::READ);
  };
  const auto plainHcl = read("no_precompute");
  const auto serializing = read("precompute_serialize");
  const auto runtime = read("precompute_runtime");
  ASSERT_TRUE(plainHcl && serializing && runtime);
  const StdVectorFst& g = *test->g_;
  Options<Plain> plainOptions;
  ravix::fillLookAheadComposeOptions<Plain>(*plainHcl, g, &plainOptions);
  const StdVectorFst plain(
      fst::ComposeFst<StdArc>(plainOptions.matcher1->GetFst(), plainOptions.matcher2->GetFst(), plainOptions));

  ravix::PrecomputeSerializationMapWrapper recorded(kGList, kHclChecksum);
  const StdVectorFst fromRecording = composedThrough<Serialize>(*serializing, g, &recorded);
  EXPECT_TRUE(fst::Equal(fromRecording, plain));
  const auto entries = recorded.entries();
  ASSERT_GT(entries.size(), 0u);
  EXPECT_EQ(recorded.numberObservedStatesFromGRoot(), recorded.numberObservedStates());
  uint32_t recordedCalls = 0;
  for (const auto& entry : entries) recordedCalls += entry.second.count;
  EXPECT_EQ(recordedCalls, recorded.numberObservedStates());

  const auto loaded = writtenAndLoaded(recorded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), entries.size());
  ravix::PreComputeRuntimeMapWithMetrics full(loaded, 2);
  EXPECT_TRUE(fst::Equal(composedThrough<Runtime>(*runtime, g, &full), plain));
  EXPECT_EQ(full.lookups(), recorded.numberObservedStates());
  EXPECT_EQ(full.hits(), full.lookups());

  // Half of the keys, then none: the missing ones are searched.
  auto half = ravix::newPrecomputeRuntimeMap();
  for (const auto& entry : *loaded) {
    if (entry.first.first % 2 == 0) half->insert(entry);
  }
  ASSERT_GT(half->size(), 0u);
  ASSERT_LT(half->size(), loaded->size());
  ravix::PreComputeRuntimeMapWithMetrics partial(half, 2);
  EXPECT_TRUE(fst::Equal(composedThrough<Runtime>(*runtime, g, &partial), plain));
  EXPECT_GT(partial.hits(), 0u);
  EXPECT_LT(partial.hits(), partial.lookups());
  ravix::PreComputeRuntimeMapWithMetrics empty(ravix::newPrecomputeRuntimeMap(), 2);
  EXPECT_TRUE(fst::Equal(composedThrough<Runtime>(*runtime, g, &empty), plain));
  EXPECT_EQ(empty.hits(), 0u);
  EXPECT_EQ(empty.lookups(), full.lookups());

  // Recording from four threads into one map keeps every key with the
  // answer one thread alone records.
  ravix::PrecomputeSerializationMapWrapper shared(kGList, kHclChecksum);
  for (const auto& e : composedOnThreads<Serialize>(*serializing, g, &shared)) EXPECT_TRUE(fst::Equal(e, plain));
  const auto sharedEntries = shared.entries();
  ASSERT_EQ(sharedEntries.size(), entries.size());
  for (const auto& entry : entries) {
    const auto found = sharedEntries.find(entry.first);
    ASSERT_NE(found, sharedEntries.end());
    EXPECT_EQ(found->second.count, 4 * entry.second.count);
    EXPECT_EQ(found->second.numberOfReachedPaths, entry.second.numberOfReachedPaths);
    EXPECT_EQ(found->second.firstArc, entry.second.firstArc);
    EXPECT_EQ(found->second.weight, entry.second.weight);
  }
}

TEST_F(LookAheadComposeTest, RecordedLookAheadsReplayIntoTheSameComposition) {
  recordAndReplay<Accumulator>(this, "tropical_plus");
  recordAndReplay<fst::CacheLogAccumulator<StdArc>>(this, "log_plus");
}

// G as a root calling a sub-FST through an input epsilon: lookaheads into
// the sub-FST are keyed by its own index and state, read from G's replace
// state table, and replay from the written map into the same composition.
// G as a replace FST: a root calling one sub-FST, each relabelled and
// sorted as the lookahead HCL needs; `reference.fst` becomes the library's
// composition of HCL with the flattened grammar.
struct ReplaceG {
  static constexpr int kRootLabel = 50;
  static constexpr int kSubLabel = 100;
  std::map<int, std::unique_ptr<StdVectorFst>> parts;
  std::unique_ptr<fst::GReplaceFst> g;
};

ReplaceG makeReplaceG(LookAheadComposeTest* test) {
  ReplaceG made;
  std::ofstream(test->path("root.txt")) << "0 1 10 10 1\n1 2 0 100 0\n2 3 12 12 0.25\n3 0.5\n";
  std::ofstream(test->path("sub.txt")) << "0 1 11 11 0.5\n0 2 12 12 1\n1\n2 0.25\n";
  for (const auto& [name, label] : {std::make_pair(std::string("root"), ReplaceG::kRootLabel),
                                    std::make_pair(std::string("sub"), ReplaceG::kSubLabel)}) {
    test->run("/usr/bin/fstcompile", {test->path(name + ".txt"), test->path(name + ".fst")});
    test->run("/usr/bin/fstrelabel", {"--relabel_ipairs=" + test->path("pairs.txt"), test->path(name + ".fst"),
                                      test->path(name + "_r.fst")});
    test->run("/usr/bin/fstarcsort", {"--sort_type=ilabel", test->path(name + "_r.fst"), test->path(name + "_la.fst")});
    made.parts[label].reset(StdVectorFst::Read(test->path(name + "_la.fst")));
    if (!made.parts[label]) return made;
  }
  const std::map<int, const fst::StdFst*> byLabel{{ReplaceG::kRootLabel, made.parts[ReplaceG::kRootLabel].get()},
                                                  {ReplaceG::kSubLabel, made.parts[ReplaceG::kSubLabel].get()}};
  std::vector<std::pair<int, const fst::StdFst*>> tuples;
  fst::CollectReplaceTuples(byLabel, tuples, false);
  fst::GReplaceFstOptions options(fst::CacheOptions(true, 0), ReplaceG::kRootLabel);
  options.state_table = new fst::GReplaceStateTable(tuples, ReplaceG::kRootLabel);
  made.g = std::make_unique<fst::GReplaceFst>(tuples, options);
  test->run("/usr/bin/fstreplace",
            {test->path("root.fst"), "50", test->path("sub.fst"), "100", test->path("flat.fst")});
  test->run("/usr/bin/fstcompose", {test->path("hcl_sorted.fst"), test->path("flat.fst"), test->path("reference.fst")});
  return made;
}

TEST_F(LookAheadComposeTest, LookAheadsIntoASubFstOfAReplaceGRecordAndReplay) {
  constexpr int kSubLabel = ReplaceG::kSubLabel;
  constexpr int kRootLabel = ReplaceG::kRootLabel;
  ReplaceG replace = makeReplaceG(this);
  ASSERT_TRUE(replace.g);
  auto& parts = replace.parts;
  const fst::GReplaceFst& g = *replace.g;

  using Serialize = fst::SerializationLabelLookAheadMatcher<Accumulator>;
  const auto read = [&](const char* mode) {
    return ravix::readFstFile(path("hcl_la.fst"), mode, "tropical_plus", fst::FstReadOptions::READ);
  };
  const auto plainHcl = read("no_precompute");
  const auto serializing = read("precompute_serialize");
  const auto runtime = read("precompute_runtime");
  ASSERT_TRUE(plainHcl && serializing && runtime);
  Options<PlainMatcher> plainOptions;
  ravix::fillLookAheadComposeOptions<PlainMatcher>(*plainHcl, g, &plainOptions);
  const StdVectorFst plain(
      fst::ComposeFst<StdArc>(plainOptions.matcher1->GetFst(), plainOptions.matcher2->GetFst(), plainOptions));
  expectEquivalentToReference(plain);

  // Replace indices follow the labels: the root 1, the sub-FST 2.
  const std::vector<ravix::LmSubfstInfo> gList = {{"g_root", "c-root", 1}, {"g_sub", "c-sub", 2}};
  ravix::PrecomputeSerializationMapWrapper recorded(gList, kHclChecksum);
  EXPECT_TRUE(fst::Equal(composedThrough<Serialize>(*serializing, g, &recorded), plain));
  const auto entries = recorded.entries();
  bool sawSubState = false;
  for (const auto& entry : entries) {
    for (int state = 0; state < parts[kSubLabel]->NumStates(); ++state) {
      sawSubState = sawSubState || entry.first.second == ravix::precomputeGKey(state, 2);
    }
    // Every key names a state of its own FST, never a replace id.
    bool known = false;
    for (const auto& [index, label] : {std::make_pair(1, kRootLabel), std::make_pair(2, kSubLabel)}) {
      for (int state = 0; state < parts[label]->NumStates(); ++state) {
        known = known || entry.first.second == ravix::precomputeGKey(state, index);
      }
    }
    EXPECT_TRUE(known) << entry.first.second;
  }
  EXPECT_TRUE(sawSubState);

  const auto loaded = writtenAndLoaded(recorded, gList);
  ASSERT_TRUE(loaded);
  ravix::PreComputeRuntimeMapWithMetrics full(loaded, 2);
  EXPECT_TRUE(fst::Equal(composedThrough<RuntimeMatcher>(*runtime, g, &full), plain));
  EXPECT_EQ(full.lookups(), recorded.numberObservedStates());
  EXPECT_EQ(full.hits(), full.lookups());

  // Safe copies recording from four threads at once record the same keys.
  ravix::PrecomputeSerializationMapWrapper shared(gList, kHclChecksum);
  for (const auto& e : composedOnThreads<Serialize>(*serializing, g, &shared)) EXPECT_TRUE(fst::Equal(e, plain));
  const auto sharedEntries = shared.entries();
  ASSERT_EQ(sharedEntries.size(), entries.size());
  for (const auto& entry : entries) EXPECT_EQ(sharedEntries.count(entry.first), 1u) << entry.first.second;
}

// A key the recording map cannot hold stops the composition with the
// map's assertion.
TEST_F(LookAheadComposeTest, UnrepresentableKeyStopsTheRecordingComposition) {
  const auto serializing =
      ravix::readFstFile(path("hcl_la.fst"), "precompute_serialize", "tropical_plus", fst::FstReadOptions::READ);
  const struct {
    int index;
    int64_t state;
    const char* text;
  } cases[] = {{300, 0, "assertion \"gFstIndex < 256\" failed"}, {1, -2, "assertion \"gState < largestState\" failed"}};
  for (const auto& c : cases) {
    std::vector<ravix::LmSubfstInfo> list = kGList;
    list.push_back({"lm_big", "c-big", 300});
    ravix::PrecomputeSerializationMapWrapper recorded(list, kHclChecksum);
    static thread_local fst::RavixGStateKey key;
    key = fst::RavixGStateKey{c.index, c.state};
    Options<SerializeMatcher> options;
    ravix::fillLookAheadComposeOptions<SerializeMatcher>(
        *serializing, *g_, true,
        [&](SerializeMatcher& m) {
          m.precomputeMap = &recorded;
          m.replaceFst = g_.get();
          m.gStateKey = [](const fst::StdFst&, StdArc::StateId) { return key; };
        },
        &options);
    fst::ComposeFst<StdArc> composed(options.matcher1->GetFst(), options.matcher2->GetFst(), options);
    try {
      StdVectorFst expanded(composed);
      ADD_FAILURE() << "expanded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
}

// Single lookaheads against G states made for each kind of answer. HCL
// state 5 can only emit the word 12 next and cannot end; HCL state 0 can
// emit 10, 11 or 12 and can end. The word 13 is never reachable.
class LookAheadKindTest : public LookAheadComposeTest {
 public:
  void SetUp() override {
    LookAheadComposeTest::SetUp();
    std::ofstream(path("gk.txt")) << "0 5 12 12 0.5\n0 5 13 13 0.25\n"              // 0: one reachable arc, not final
                                     "1 5 12 12 0.5\n1 5 13 13 0\n1 0.25\n"         // 1: one reachable arc, final
                                     "2 5 13 13 0\n2 0.75\n"                        // 2: nothing reachable, final
                                     "3 5 0 0 0\n"                                  // 3: epsilons only, not final
                                     "4 5 10 10 1\n4 5 13 13 0.1\n4 5 11 11 0.5\n"  // 4: two reachable arcs
                                     "5 0\n";
    run("/usr/bin/fstcompile", {"--keep_state_numbering", path("gk.txt"), path("gk.fst")});
    run("/usr/bin/fstrelabel", {"--relabel_ipairs=" + path("pairs.txt"), path("gk.fst"), path("gk_r.fst")});
    run("/usr/bin/fstarcsort", {"--sort_type=ilabel", path("gk_r.fst"), path("gk_la.fst")});
    gk_.reset(StdVectorFst::Read(path("gk_la.fst")));
    ASSERT_TRUE(gk_);
    serializing_.reset(fst::SerializationOLabelLookAheadFst<Accumulator>::Read(path("hcl_la.fst")));
    runtime_.reset(fst::PrecomputeRuntimeOLabelLookAheadFst<Accumulator>::Read(path("hcl_la.fst")));
    ASSERT_TRUE(serializing_ && runtime_);
  }
  // The position of the arc with output label `word` in G state `s`.
  int positionOf(int s, int word) const {
    int i = 0;
    for (fst::ArcIterator<StdVectorFst> a(*gk_, s); !a.Done(); a.Next(), ++i) {
      if (a.Value().olabel == word) return i;
    }
    return -1;
  }
  // The position of the first arc of G state `s` whose word HCL state
  // `hclState` can emit next.
  int firstReachable(int hclState, int s) const {
    const std::vector<int> words = hclState == 5 ? std::vector<int>{12} : std::vector<int>{10, 11, 12};
    int i = 0;
    for (fst::ArcIterator<StdVectorFst> a(*gk_, s); !a.Done(); a.Next(), ++i) {
      for (int w : words) {
        if (a.Value().olabel == w) return i;
      }
    }
    return -1;
  }
  struct Answer {
    bool passes;
    float weight;
    int prefixWord;  // -1: no prefix arc
  };
  template <class M>
  Answer lookAhead(M& matcher, int hclState, int gState) const {
    matcher.SetState(hclState);
    Answer answer;
    answer.passes = matcher.LookAheadFst(*gk_, gState);
    answer.weight = matcher.LookAheadWeight().Value();
    StdArc prefix;
    answer.prefixWord = matcher.LookAheadPrefix(&prefix) ? prefix.olabel : -1;
    return answer;
  }
  template <class M, class Map>
  std::unique_ptr<M> matcherOver(const fst::StdFst& la, Map* map) const {
    std::unique_ptr<M> m(static_cast<M*>(la.InitMatcher(fst::MATCH_OUTPUT)));
    m->precomputeMap = map;
    m->replaceFst = gk_.get();
    return m;
  }

  std::unique_ptr<StdVectorFst> gk_;
  std::unique_ptr<fst::SerializationOLabelLookAheadFst<Accumulator>> serializing_;
  std::unique_ptr<fst::PrecomputeRuntimeOLabelLookAheadFst<Accumulator>> runtime_;
};

TEST_F(LookAheadKindTest, EachKindIsRecordedAndReplayedAsTheSearchAnswers) {
  const struct {
    const char* what;
    int hclState;
    int gState;
    Answer answer;
    uint32_t kind;
    float recordedWeight;
  } cases[] = {
      {"one arc, no final: its label is pushed", 5, 0, {true, 0.0f, 12}, 1, 0.5f},
      {"one arc and a final weight: weights added", 0, 1, {true, 0.25f, -1}, 2, 0.5f},
      {"nothing reachable but the final weight", 0, 2, {true, 0.75f, -1}, 0, -1.0f},
      {"epsilons only, not final", 0, 3, {false, 0.0f, -1}, 0, -1.0f},
      {"two reachable arcs beside an unreachable one", 0, 4, {true, 0.5f, -1}, 2, 0.5f},
      {"final weight not reachable from HCL", 5, 2, {false, 0.0f, -1}, 0, -1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ravix::PrecomputeSerializationMapWrapper recorded(kGList, kHclChecksum);
    auto serialize = matcherOver<SerializeMatcher>(*serializing_, &recorded);
    const Answer searched = lookAhead(*serialize, c.hclState, c.gState);
    EXPECT_EQ(searched.passes, c.answer.passes);
    EXPECT_FLOAT_EQ(searched.weight, c.answer.weight);
    EXPECT_EQ(searched.prefixWord, c.answer.prefixWord);
    const auto entries = recorded.entries();
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = *entries.begin();
    EXPECT_EQ(entry.first, ravix::PrecomputeKey(c.hclState, ravix::precomputeGKey(c.gState, 1)));
    EXPECT_EQ(entry.second.numberOfReachedPaths, c.kind);
    EXPECT_EQ(entry.second.firstArc, c.kind == 0 ? -1 : firstReachable(c.hclState, c.gState));
    EXPECT_FLOAT_EQ(entry.second.weight, c.recordedWeight);

    ravix::PreComputeRuntimeMapWithMetrics replayed(writtenAndLoaded(recorded), 2);
    auto replay = matcherOver<RuntimeMatcher>(*runtime_, &replayed);
    const Answer answered = lookAhead(*replay, c.hclState, c.gState);
    EXPECT_EQ(replayed.hits(), 1u);
    EXPECT_EQ(answered.passes, searched.passes);
    EXPECT_FLOAT_EQ(answered.weight, searched.weight);
    EXPECT_EQ(answered.prefixWord, searched.prefixWord);
  }
}

// Entries the search would not give are taken as they are: a kind 0 entry
// leaves only the final weight; a kind 1 entry for a state whose final
// weight is reachable is a weight, not a pushed label.
TEST_F(LookAheadKindTest, ReplayTrustsTheMapsEntry) {
  const struct {
    const char* what;
    ravix::PrecomputeRuntimeData entry;
    Answer answer;
  } cases[] = {
      {"kind 0 with a reachable final weight", {-1.0f, 0, -1}, {true, 0.25f, -1}},
      {"kind 1 with a reachable final weight", {0.5f, 1, 0}, {true, 0.25f, -1}},
      {"kind 2 weight below the final weight", {0.125f, 2, 0}, {true, 0.125f, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto map = ravix::newPrecomputeRuntimeMap();
    (*map)[ravix::PrecomputeKey(0, ravix::precomputeGKey(1, 1))] = c.entry;
    ravix::PreComputeRuntimeMapWithMetrics runtimeMap(map, 2);
    auto replay = matcherOver<RuntimeMatcher>(*runtime_, &runtimeMap);
    const Answer answered = lookAhead(*replay, 0, 1);
    EXPECT_EQ(runtimeMap.hits(), 1u);
    EXPECT_EQ(answered.passes, c.answer.passes);
    EXPECT_FLOAT_EQ(answered.weight, c.answer.weight);
    EXPECT_EQ(answered.prefixWord, c.answer.prefixWord);
  }
  // A kind 1 entry where no final weight is reachable pushes the arc at
  // the recorded position.
  auto map = ravix::newPrecomputeRuntimeMap();
  (*map)[ravix::PrecomputeKey(5, ravix::precomputeGKey(0, 1))] = {0.5f, 1, positionOf(0, 13)};
  ravix::PreComputeRuntimeMapWithMetrics runtimeMap(map, 2);
  auto replay = matcherOver<RuntimeMatcher>(*runtime_, &runtimeMap);
  EXPECT_EQ(lookAhead(*replay, 5, 0).prefixWord, 13);
}

// A matcher left without its map refuses to look ahead rather than
// answering without recording or replaying.
TEST_F(LookAheadKindTest, LookAheadWithoutAMapIsRefused) {
  auto serialize = matcherOver<SerializeMatcher, ravix::PrecomputeSerializationMapWrapper>(*serializing_, nullptr);
  auto replay = matcherOver<RuntimeMatcher, ravix::PreComputeRuntimeMapWithMetrics>(*runtime_, nullptr);
  for (fst::LookAheadMatcherBase<StdArc>* m : {static_cast<fst::LookAheadMatcherBase<StdArc>*>(serialize.get()),
                                               static_cast<fst::LookAheadMatcherBase<StdArc>*>(replay.get())}) {
    m->SetState(5);
    try {
      m->LookAheadFst(*gk_, 0);
      ADD_FAILURE() << "answered";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("assertion \"precomputeMap != nullptr\" failed"), std::string::npos);
    }
  }
}

// G states that lie at one place of G's set of FSTs (the same sub-FST
// state reached through different calls) share one entry.
TEST_F(LookAheadKindTest, StatesWithOneKeyShareOneEntry) {
  ravix::PrecomputeSerializationMapWrapper recorded(kGList, kHclChecksum);
  auto serialize = matcherOver<SerializeMatcher>(*serializing_, &recorded);
  serialize->gStateKey = [](const fst::StdFst&, StdArc::StateId) { return fst::RavixGStateKey{1, 7}; };
  lookAhead(*serialize, 5, 0);
  lookAhead(*serialize, 5, 1);
  const auto entries = recorded.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, ravix::PrecomputeKey(5, ravix::precomputeGKey(7, 1)));
  EXPECT_EQ(entries.begin()->second.count, 2u);
}

// An HCL whose three branches each emit two of the words 10, 11 and 12:
// the three pairs cannot all be one interval of relabelled words, so one
// branch reaches two separate intervals. Against a G state holding all
// three words and one unreachable word, every branch answers with the
// first reachable arc and the best weight over both of its ranges, and
// replays the same.
TEST_F(LookAheadComposeTest, ReachableArcsInSeparateIntervalsAreSummed) {
  std::ofstream(path("hcl2.txt")) << "0 1 1 0 0\n0 2 2 0 0\n0 3 3 0 0\n"
                                     "1 0 4 10 0\n1 0 5 11 0\n2 0 4 11 0\n2 0 5 12 0\n3 0 4 10 0\n3 0 5 12 0\n0 0\n";
  std::ofstream(path("g2.txt")) << "0 1 10 10 3\n0 1 11 11 2\n0 1 12 12 1\n0 1 13 13 0\n1 0\n";
  if (!std::string(FST_TOOL_PRELOAD).empty()) setenv("LD_PRELOAD", FST_TOOL_PRELOAD, 1);
  run("/usr/bin/fstcompile", {path("hcl2.txt"), path("hcl2.fst")});
  run("/usr/bin/fstarcsort", {"--sort_type=olabel", path("hcl2.fst"), path("hcl2_sorted.fst")});
  run("/usr/bin/fstconvert", {"--fst_type=olabel_lookahead", "--save_relabel_opairs=" + path("pairs2.txt"),
                              path("hcl2_sorted.fst"), path("hcl2_la.fst")});
  run("/usr/bin/fstcompile", {"--keep_state_numbering", path("g2.txt"), path("g2.fst")});
  run("/usr/bin/fstrelabel", {"--relabel_ipairs=" + path("pairs2.txt"), path("g2.fst"), path("g2_r.fst")});
  run("/usr/bin/fstarcsort", {"--sort_type=ilabel", path("g2_r.fst"), path("g2_la.fst")});
  unsetenv("LD_PRELOAD");
  std::unique_ptr<StdVectorFst> g(StdVectorFst::Read(path("g2_la.fst")));
  std::unique_ptr<fst::SerializationOLabelLookAheadFst<Accumulator>> serializing(
      fst::SerializationOLabelLookAheadFst<Accumulator>::Read(path("hcl2_la.fst")));
  std::unique_ptr<fst::PrecomputeRuntimeOLabelLookAheadFst<Accumulator>> runtime(
      fst::PrecomputeRuntimeOLabelLookAheadFst<Accumulator>::Read(path("hcl2_la.fst")));
  ASSERT_TRUE(g && serializing && runtime);
  const std::vector<std::pair<int, int>> words = {{10, 11}, {11, 12}, {10, 12}};
  const float weightOf[] = {3, 2, 1};  // of the words 10, 11, 12
  bool split = false;
  for (int branch = 1; branch <= 3; ++branch) {
    SCOPED_TRACE(branch);
    const auto [a, b] = words[branch - 1];
    int first = -1;
    int i = 0;
    for (fst::ArcIterator<StdVectorFst> arc(*g, 0); !arc.Done(); arc.Next(), ++i) {
      if (first < 0 && (arc.Value().olabel == a || arc.Value().olabel == b)) first = i;
    }
    ravix::PrecomputeSerializationMapWrapper recorded(kGList, kHclChecksum);
    std::unique_ptr<SerializeMatcher> serialize(
        static_cast<SerializeMatcher*>(serializing->InitMatcher(fst::MATCH_OUTPUT)));
    serialize->precomputeMap = &recorded;
    split = split || serialize->GetData()->GetIntervalSet(branch).Size() == 2;
    serialize->SetState(branch);
    ASSERT_TRUE(serialize->LookAheadFst(*g, 0));
    const float best = std::min(weightOf[a - 10], weightOf[b - 10]);
    EXPECT_FLOAT_EQ(serialize->LookAheadWeight().Value(), best);
    const auto entries = recorded.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->second.numberOfReachedPaths, 2u);
    EXPECT_EQ(entries.begin()->second.firstArc, first);

    ravix::PreComputeRuntimeMapWithMetrics replayed(writtenAndLoaded(recorded), 2);
    std::unique_ptr<RuntimeMatcher> replay(static_cast<RuntimeMatcher*>(runtime->InitMatcher(fst::MATCH_OUTPUT)));
    replay->precomputeMap = &replayed;
    replay->SetState(branch);
    ASSERT_TRUE(replay->LookAheadFst(*g, 0));
    EXPECT_EQ(replayed.hits(), 1u);
    EXPECT_FLOAT_EQ(replay->LookAheadWeight().Value(), best);
  }
  EXPECT_TRUE(split);
}

}  // namespace

namespace {

using CachedTable = fst::DenseComposeStateTable<StdArc, fst::HclgFilterState, ravix::StaticComposeHCLGHash,
                                                ravix::StaticComposeHCLGEqual>;

// No collection: a static cache is made of states that must all stay.
constexpr size_t kNoGcLimit = size_t{1} << 20;

template <class M1, class StateTable>
std::unique_ptr<fst::HclgComposeFst> cacheComposition(
    const fst::StdFst& la, const fst::StdFst& g, StateTable* table = nullptr,
    const fst::sccache::StaticComposeCache* staticCache = nullptr,
    const fst::CacheOptions& cache = fst::CacheOptions(false, kNoGcLimit)) {
  fst::HclgComposeFstOptions<M1, StateTable> options;
  ravix::fillLookAheadComposeOptions<M1>(la, g, &options);
  options.gc = cache.gc;
  options.gc_limit = cache.gc_limit;
  options.state_table = table;
  if (staticCache) {
    options.static_cache = staticCache;
    options.static_cache_size = static_cast<int>(staticCache->size());
  }
  return std::make_unique<fst::HclgComposeFst>(options.matcher1->GetFst(), options.matcher2->GetFst(), options);
}

// The states reached from the start, read through arc iterators only
// (what a decoder does).
size_t walkArcs(const fst::StdFst& f) {
  std::vector<StdArc::StateId> queue{f.Start()};
  std::set<StdArc::StateId> seen(queue.begin(), queue.end());
  while (!queue.empty()) {
    const auto s = queue.back();
    queue.pop_back();
    for (fst::ArcIterator<fst::StdFst> arcs(f, s); !arcs.Done(); arcs.Next()) {
      if (seen.insert(arcs.Value().nextstate).second) queue.push_back(arcs.Value().nextstate);
    }
  }
  return seen.size();
}

// Both accumulators and both dense tables (the composition's own, and one
// with the cached tables' hash handed in) give the library's composition.
TEST_F(LookAheadComposeTest, CompressionCacheCompositionEqualsTheLibrarysComposition) {
  using LogPlus = fst::CacheLogAccumulator<StdArc>;
  using LogMatcher = fst::LabelLookAheadMatcher<fst::RavixHclSortedMatcher, fst::olabel_lookahead_flags, LogPlus>;
  const auto la = hcl();
  const auto logLa = ravix::readFstFile(path("hcl_la.fst"), "no_precompute", "log_plus", fst::FstReadOptions::READ);
  using Dense = fst::DenseComposeStateTable<StdArc, fst::HclgFilterState>;
  auto plain = cacheComposition<PlainMatcher, Dense>(*la, *g_);
  EXPECT_EQ(plain->Type(), "compose");
  expectEquivalentToReference(*plain);
  auto handedIn = cacheComposition<PlainMatcher, CachedTable>(*la, *g_, new CachedTable);
  expectEquivalentToReference(*handedIn);
  auto logPlus = cacheComposition<LogMatcher, Dense>(*logLa, *g_);
  expectEquivalentToReference(*logPlus, "0.005", "12");
  // Collected caches expand the same FST, arcs read through open
  // iterators included.
  for (const size_t limit : {size_t{0}, size_t{1}, size_t{1} << 20}) {
    auto collected = cacheComposition<PlainMatcher, Dense>(*la, *g_, nullptr, nullptr, fst::CacheOptions(true, limit));
    expectEquivalentToReference(*collected);
    EXPECT_EQ(walkArcs(*collected), walkArcs(*plain)) << limit;
  }
}

// Copy(false) shares the cache and its counters; Copy(true) starts from
// the cache as it was and counts on its own.
TEST_F(LookAheadComposeTest, CompressionCacheCopiesShareOrNot) {
  const auto la = hcl();
  auto composed = cacheComposition<PlainMatcher, CachedTable>(*la, *g_);
  ASSERT_NE(composed->Start(), fst::kNoStateId);
  std::unique_ptr<fst::HclgComposeFst> shared(composed->Copy(false));
  std::unique_ptr<fst::HclgComposeFst> safe(composed->Copy(true));
  EXPECT_EQ(&composed->impl(), &shared->impl());
  EXPECT_NE(&composed->impl(), &safe->impl());
  const size_t states = walkArcs(*shared);
  ASSERT_GT(states, 2u);
  EXPECT_EQ(composed->impl().expansions(), states);
  EXPECT_EQ(safe->impl().expansions(), 0u);
  // The shared copy's expansion left nothing for the original to expand.
  EXPECT_EQ(walkArcs(*composed), states);
  EXPECT_EQ(composed->impl().expansions(), states);
  EXPECT_EQ(walkArcs(*safe), states);
  EXPECT_EQ(safe->impl().expansions(), states);
  EXPECT_EQ(composed->impl().staticStatesRequested(), 0u);
  EXPECT_TRUE(fst::Equal(StdVectorFst(*safe), StdVectorFst(*composed)));
}

// A composition started from the expanded states of another (and its
// table) expands nothing itself and counts each static state once.
TEST_F(LookAheadComposeTest, CompressionCacheStartsFromStaticStates) {
  const auto la = hcl();
  auto* table = new CachedTable;
  auto first = cacheComposition<PlainMatcher, CachedTable>(*la, *g_, table);
  const StdVectorFst reference(*first);
  fst::sccache::StaticComposeCache states;
  for (int s = 0; s < table->Size(); ++s) states.push_back(first->impl().GetState(s));
  ASSERT_GT(states.size(), 1u);
  auto second = cacheComposition<PlainMatcher, CachedTable>(*la, *g_, new CachedTable(*table), &states);
  expectEquivalentToReference(*second);
  EXPECT_TRUE(fst::Equal(StdVectorFst(*second), reference));
  EXPECT_EQ(walkArcs(*second), states.size());
  EXPECT_EQ(second->impl().expansions(), 0u);
  EXPECT_EQ(second->impl().staticStatesRequested(), states.size());
}

TEST_F(LookAheadComposeTest, CompressionCacheDescribesBothOperandStates) {
  const auto la = hcl();
  auto* table = new CachedTable;
  auto composed = cacheComposition<PlainMatcher, CachedTable>(*la, *g_, table);
  const StdVectorFst expanded(*composed);
  ASSERT_GT(table->Size(), 1);
  const fst::StdFst* asFst = composed.get();
  fst::StateDescription d;
  ASSERT_TRUE(fst::DescribeState(asFst, 1, nullptr, &d));
  ASSERT_EQ(d.NumChildren(), 2u);
  EXPECT_EQ(d.GetChild(0).arcType, &fst::ComposeFstOperandSDAT::instance());
  EXPECT_EQ(d.GetChild(1).arcType, &fst::ComposeFstOperandSDAT::instance());
  fst::StateDescription untouched;
  EXPECT_FALSE(fst::DescribeState(static_cast<const fst::StdFst*>(nullptr), 0, nullptr, &untouched));
  EXPECT_FALSE(fst::DescribeState(static_cast<const fst::StdFst*>(g_.get()), 0, nullptr, &untouched));
  EXPECT_EQ(untouched.NumChildren(), 0u);
}

}  // namespace

namespace {

// HCL with a replace G in each state table kind; the G side of a state
// inside the sub-FST describes the call that reached it.
TEST_F(LookAheadComposeTest, CompressionCacheComposesAReplaceGInEveryStateTableKind) {
  const ReplaceG replace = makeReplaceG(this);
  ASSERT_TRUE(replace.g);
  const auto la = hcl();
  using Dense = fst::DenseComposeStateTable<StdArc, fst::HclgFilterState>;
  using Runtime = fst::RuntimeComposeStateTable<StdArc>;
  auto own = cacheComposition<PlainMatcher, Dense>(*la, *replace.g);
  expectEquivalentToReference(*own);
  auto* table = new CachedTable;
  auto handedIn = cacheComposition<PlainMatcher, CachedTable>(*la, *replace.g, table);
  expectEquivalentToReference(*handedIn);
  std::istringstream in(stateList(*table));
  const fst::StaticComposeStateTable cached(in);
  auto* runtime = new Runtime(&cached);
  auto fromList = cacheComposition<PlainMatcher, Runtime>(*la, *replace.g, runtime);
  expectEquivalentToReference(*fromList);
  EXPECT_EQ(runtime->Size(), table->Size());

  int inSubFst = 0;
  for (int s = 0; s < table->Size(); ++s) {
    fst::StateDescription d;
    ASSERT_TRUE(fst::DescribeState(static_cast<const fst::StdFst*>(handedIn.get()), s, nullptr, &d));
    ASSERT_EQ(d.NumChildren(), 2u);
    const fst::StateDescription& gSide = *d.GetChild(1).node;
    const bool called = table->Tuple(s).StateId2() != fst::kNoStateId &&
                        replace.g->impl().stateTuple(table->Tuple(s).StateId2()).prefix_id != 0;
    ASSERT_EQ(gSide.NumChildren(), called ? 1u : 0u) << s;
    if (!called) continue;
    ++inSubFst;
    EXPECT_EQ(gSide.GetChild(0).arcType, &fst::ReplaceFstReplacementSDAT::instance());
    EXPECT_EQ(gSide.GetChild(0).message, std::to_string(ReplaceG::kSubLabel));
  }
  EXPECT_GT(inSubFst, 0);
}

}  // namespace

namespace {

// At verbosity 2 the composition logs its life, ending with the number of
// states its table holds.
TEST_F(LookAheadComposeTest, CompressionCacheLogsItsLife) {
  const auto la = hcl();
  const int verbosity = FLAGS_v;
  FLAGS_v = 2;
  testing::internal::CaptureStderr();
  auto* table = new CachedTable;
  auto composed = cacheComposition<PlainMatcher, CachedTable>(*la, *g_, table);
  EXPECT_FALSE(composed->Properties(fst::kError, true));
  walkArcs(*composed);
  const int visited = table->Size();
  composed.reset();
  const std::string log = testing::internal::GetCapturedStderr();
  FLAGS_v = verbosity;
  for (const std::string& line : {std::string("): Begin"), std::string("): Match type: both"),
                                  std::string("): Initialized"),
                                  "): End: # of visited states: " + std::to_string(visited)}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

}  // namespace

namespace {

// Two plain FSTs through the library's sequence filter, each case an error
// composition that is still returned.
TEST(CompressionCacheComposeErrorTest, MismatchedSymbolsAndUnmatchableSidesAreErrors) {
  using M = fst::SortedMatcher<fst::StdFst>;
  using Table = fst::GenericComposeStateTable<StdArc, fst::IntegerFilterState<signed char>>;
  using Options = fst::sccache::ComposeFstOptions<M, M, fst::SequenceComposeFilter<M, M>, Table>;
  fst::SymbolTable words("words");
  words.AddSymbol("<eps>", 0);
  words.AddSymbol("ten", 10);
  fst::SymbolTable other("other");
  other.AddSymbol("<eps>", 0);
  other.AddSymbol("something", 10);
  // Two arcs, in ascending label order on the matched side or (unsorted)
  // descending.
  const auto twoArcs = [](const StdArc& low, const StdArc& high, bool sorted) {
    StdVectorFst f;
    f.AddState();
    f.AddState();
    f.SetStart(0);
    f.AddArc(0, sorted ? low : high);
    f.AddArc(0, sorted ? high : low);
    f.SetFinal(1, 0);
    return f;
  };
  const struct {
    const char* name;
    bool sorted;
    const fst::SymbolTable* rightInput;
    const char* message;
  } cases[] = {
      {"symbols", true, &other,
       "ComposeFst: output symbol table of 1st argument does not match input symbol table of 2nd argument"},
      {"unsorted", false, &words,
       "ComposeFst: 1st argument cannot match on output labels and 2nd argument cannot match on input labels "
       "(sort?)."},
      {"fine", true, &words, nullptr},
  };
  // Errors are reported, not fatal, as in the engine.
  const bool fatal = FLAGS_fst_error_fatal;
  FLAGS_fst_error_fatal = false;
  for (const auto& c : cases) {
    StdVectorFst l = twoArcs(StdArc(1, 10, 0.5f, 1), StdArc(2, 11, 0.25f, 1), c.sorted);
    StdVectorFst r = twoArcs(StdArc(10, 20, 0.5f, 1), StdArc(11, 21, 0.25f, 1), c.sorted);
    l.SetOutputSymbols(&words);
    r.SetInputSymbols(c.rightInput);
    testing::internal::CaptureStderr();
    const fst::HclgComposeFst composed(l, r, Options());
    const bool error = composed.Properties(fst::kError, true) != 0;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, c.message != nullptr) << c.name;
    if (c.message) EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
    if (!c.message) EXPECT_EQ(StdVectorFst(composed).NumStates(), 2) << c.name;
  }
  FLAGS_fst_error_fatal = fatal;
}

}  // namespace

namespace {

// Safe copies of one partly expanded composition, each expanded on its own
// thread, give the same FST.
TEST_F(LookAheadComposeTest, CompressionCacheSafeCopiesExpandFromFourThreads) {
  const auto la = hcl();
  auto composed = cacheComposition<PlainMatcher, CachedTable>(*la, *g_);
  composed->NumArcs(composed->Start());
  std::vector<std::unique_ptr<fst::HclgComposeFst>> copies;
  for (int i = 0; i < 4; ++i) copies.emplace_back(composed->Copy(true));
  std::vector<StdVectorFst> expanded(copies.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < copies.size(); ++i) {
    threads.emplace_back([&, i] { expanded[i] = StdVectorFst(*copies[i]); });
  }
  for (auto& t : threads) t.join();
  const StdVectorFst alone(*composed);
  expectEquivalentToReference(alone);
  for (const auto& e : expanded) EXPECT_TRUE(fst::Equal(e, alone));
}

}  // namespace

namespace {

using RuntimeTable = fst::RuntimeComposeStateTable<StdArc>;

const std::string kHclgCacheTool = HCLG_CACHE_TOOL;
const std::string kModelChecksum = "hcl-5d41402a";
const std::vector<ravix::LmSubfstInfo> kModelSubfsts{{"g_root", "root-aa11", 1}, {"sub", "sub-bb22", 2}};

// A float as the cache description's JSON holds it, exactly.
std::string jsonFloat(float value) {
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  std::ostringstream out;
  out << std::setprecision(9) << value;
  return out.str();
}

// The first `count` states of a composition as the description's list.
std::string statesJson(const fst::HclgComposeFst& composed, int count, bool duplicateStart) {
  std::vector<int> ids(static_cast<size_t>(count));
  std::iota(ids.begin(), ids.end(), 0);
  if (duplicateStart) ids.push_back(0);
  std::string json = "[";
  for (const int s : ids) {
    const fst::sccache::CacheState& state = *composed.impl().GetState(s);
    if (json.size() > 1) json += ",";
    json += "{\"final\":" + jsonFloat(state.final_.Value()) + ",\"arcs\":[";
    for (size_t a = 0; a < state.arcs_.size(); ++a) {
      const StdArc& arc = state.arcs_[a];
      json += (a ? ",[" : "[") + std::to_string(arc.ilabel) + "," + std::to_string(arc.olabel) + "," +
              jsonFloat(arc.weight.Value()) + "," + std::to_string(arc.nextstate) + "]";
    }
    json += "],\"record1\":" + std::to_string(state.niepsilons_) + ",\"record2\":" +
            std::to_string(state.noepsilons_) + ",\"record3\":" + std::to_string(state.flags_) + "}";
  }
  return json + "]";
}

// G over the replace pieces with a state table over loaded static data.
std::unique_ptr<fst::GReplaceFst> replaceGOver(const ReplaceG& pieces,
                                               const boost::shared_ptr<ravix::HclgReplaceStaticData>& data) {
  const std::vector<std::pair<int, const fst::StdFst*>> tuples{
      {ReplaceG::kRootLabel, pieces.parts.at(ReplaceG::kRootLabel).get()},
      {ReplaceG::kSubLabel, pieces.parts.at(ReplaceG::kSubLabel).get()}};
  fst::GReplaceFstOptions options(fst::CacheOptions(true, 0), ReplaceG::kRootLabel);
  options.state_table = new fst::GReplaceStateTable(data);
  return std::make_unique<fst::GReplaceFst>(tuples, options);
}

class HclgCacheComposeTest : public LookAheadComposeTest {
 protected:
  void SetUp() override {
    LookAheadComposeTest::SetUp();
    la_ = hcl();
  }

  // Composes HCL with a replace G from scratch, expands its first
  // `expanded` states (all when negative) and writes an HCLG cache of them
  // with the python writer: G's static data and the compose state list in
  // their stream forms, the expanded states as the composition holds them.
  // With `duplicateStart` the list ends with the start tuple again and a
  // copy of its state.
  std::string writeCache(int expanded, bool duplicateStart) {
    scratch_.reset();
    replace_ = makeReplaceG(this);
    EXPECT_TRUE(replace_.g);
    if (!replace_.g) return "";
    auto* table = new CachedTable;
    scratch_ = cacheComposition<PlainMatcher, CachedTable>(*la_, *replace_.g, table);
    if (expanded < 0) {
      StdVectorFst all(*scratch_);
      expanded = table->Size();
    }
    scratch_->Start();
    for (int s = 0; s < expanded && s < table->Size(); ++s) scratch_->NumArcs(s);
    expanded = std::min(expanded, table->Size());
    tuples_ = table->Size() + (duplicateStart ? 1 : 0);
    expanded_ = expanded + (duplicateStart ? 1 : 0);

    std::ofstream replaceOut(path("replace.bin"), std::ios::binary);
    replace_.g->impl().stateTable().dumpData()->Write(replaceOut);
    replaceOut.close();
    std::string list = stateList(*table);
    if (duplicateStart) {
      list += list.substr(12, 17);
      const uint64_t count = static_cast<uint64_t>(tuples_);
      for (int i = 0; i < 8; ++i) list[static_cast<size_t>(4 + i)] = static_cast<char>((count >> (8 * i)) & 0xff);
    }
    std::ofstream(path("compose.bin"), std::ios::binary) << list;
    std::ofstream(path("cache.json"))
        << R"({"subfsts":[["g_root","root-aa11",1],["sub","sub-bb22",2]],"checksum":")" << kModelChecksum
        << R"(","replace_stream":")" << path("replace.bin") << R"(","compose_stream":")" << path("compose.bin")
        << R"(","states":)" << statesJson(*scratch_, expanded, duplicateStart) << "}";
    // Each cache a file of its own: the init-data cache keys files by path.
    const std::string file = path("hclg" + std::to_string(++files_) + ".cache");
    run("/usr/bin/python3", {kHclgCacheTool, path("cache.json"), file});
    return file;
  }

  // The cache file through the model set's init-data cache.
  boost::shared_ptr<ravix::HclgInitData> loaded(const std::string& file) {
    const ravix::HclgCacheReader reader{file, kModelChecksum, kModelSubfsts, &registry_, &registryMutex_};
    return initData_.get(file, [&reader] {
      auto data = boost::make_shared<ravix::HclgInitData>();
      data->wrapper = reader().value;
      return data;
    });
  }

  // A composition started from the loaded cache, over a G of its own.
  std::unique_ptr<fst::HclgComposeFst> fromCache(const ravix::HclgCache& cache,
                                                 std::unique_ptr<fst::GReplaceFst>* g) {
    *g = replaceGOver(replace_, cache.replaceStaticData);
    return cacheComposition<PlainMatcher, RuntimeTable>(*la_, **g, new RuntimeTable(cache.composeTable.get()),
                                                        cache.staticCache());
  }

  // Both expanded compositions through Debian's equivalence check.
  void expectEquivalent(const fst::StdFst& cached, const fst::StdFst& scratch) {
    StdVectorFst(cached).Write(path("cached.fst"));
    StdVectorFst(scratch).Write(path("scratch.fst"));
    EXPECT_EQ(run("/usr/bin/fstequivalent", {"--random", "--seed=7", "--npath=200", "--delta=0.0001",
                                             path("cached.fst"), path("scratch.fst")}),
              "");
  }

  std::shared_ptr<const fst::StdFst> la_;
  ReplaceG replace_;
  std::unique_ptr<fst::HclgComposeFst> scratch_;
  int tuples_ = 0;
  int expanded_ = 0;
  int files_ = 0;
  ravix::HclgInitDataCache initData_;
  ravix::HclgCacheRegistry registry_;
  std::mutex registryMutex_;
};

// Started from a cache of all, some or none of the states a composition
// expanded, a composition reads the cached states without expanding them,
// counts each once, expands only the rest, and composes the same FST as
// one from scratch; a start tuple stored twice leads to its later state.
TEST_F(HclgCacheComposeTest, CompositionFromALoadedCacheEqualsOneFromScratch) {
  const struct {
    const char* name;
    int expanded;
    bool duplicateStart;
    // Static states no path leads to.
    int unreached;
  } cases[] = {
      {"every state", -1, false, 0},
      {"the first three states", 3, false, 0},
      {"no state", 0, false, 0},
      // G's root never returns to its start: the earlier copy of the
      // start state stays unvisited.
      {"the start tuple twice", -1, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = writeCache(c.expanded, c.duplicateStart);
    ASSERT_FALSE(file.empty());
    const auto data = loaded(file);
    ASSERT_TRUE(data && data->wrapper);
    EXPECT_EQ(registry_.at(file), data->wrapper);
    // Another request for the file shares the loaded cache.
    EXPECT_EQ(loaded(file), data);
    const ravix::HclgCache& cache = *data->wrapper->cache();
    ASSERT_TRUE(cache.replaceStaticData && cache.composeTable && cache.staticCache());
    ASSERT_EQ(cache.composeTable->Size(), tuples_);
    ASSERT_EQ(cache.staticCache()->size(), static_cast<size_t>(expanded_));

    std::unique_ptr<fst::GReplaceFst> g;
    auto cached = fromCache(cache, &g);
    const size_t reached = walkArcs(*cached);
    const auto requested = static_cast<size_t>(expanded_ - c.unreached);
    EXPECT_EQ(cached->impl().staticStatesRequested(), requested);
    EXPECT_EQ(cached->impl().expansions(), reached - requested);
    if (c.duplicateStart) EXPECT_EQ(cached->Start(), tuples_ - 1);
    const StdVectorFst fromScratch(*scratch_);
    EXPECT_EQ(reached, walkArcs(fromScratch));
    // New states go to the runtime table's exact part, which keeps apart
    // tuples the cached tables' equality merges: state for state equal
    // only when nothing is left to expand.
    if (c.expanded < 0 && !c.duplicateStart) EXPECT_TRUE(fst::Equal(StdVectorFst(*cached), fromScratch));
    expectEquivalent(*cached, fromScratch);
    expectEquivalentToReference(*cached);
    // Read again by the conversions above, each static state still counts
    // once; their state iteration also visited the unreached ones.
    EXPECT_EQ(cached->impl().staticStatesRequested(), static_cast<uint64_t>(expanded_));
    for (const auto* state : *cache.staticCache()) EXPECT_EQ(state->ref_count_, 0);
    registry_.clear();
  }
}

// Compositions on four threads start from one loaded cache, each with its
// own G and tables: the cache is only read, and they compose alike.
TEST_F(HclgCacheComposeTest, CompositionsOnFourThreadsShareOneLoadedCache) {
  const std::string file = writeCache(4, false);
  ASSERT_FALSE(file.empty());
  const auto data = loaded(file);
  const ravix::HclgCache& cache = *data->wrapper->cache();
  std::vector<std::unique_ptr<fst::GReplaceFst>> gs(4);
  std::vector<std::unique_ptr<fst::HclgComposeFst>> compositions;
  for (auto& g : gs) compositions.push_back(fromCache(cache, &g));
  std::vector<StdVectorFst> expanded(compositions.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < compositions.size(); ++i) {
    threads.emplace_back([&, i] {
      walkArcs(*compositions[i]);
      expanded[i] = StdVectorFst(*compositions[i]);
    });
  }
  for (auto& t : threads) t.join();
  // The same walk on this thread alone.
  std::unique_ptr<fst::GReplaceFst> ownG;
  const auto single = fromCache(cache, &ownG);
  walkArcs(*single);
  const StdVectorFst alone(*single);
  expectEquivalent(alone, *scratch_);
  for (size_t i = 0; i < compositions.size(); ++i) {
    EXPECT_TRUE(fst::Equal(expanded[i], alone)) << i;
    EXPECT_EQ(compositions[i]->impl().staticStatesRequested(), 4u) << i;
  }
}

// The final-reachability memo belongs to one reachability data: matchers
// over the same data share it, other data gets its own, and a memo outlives
// no data (a new data at a reused address starts unknown).
TEST(FinalReachMemoTest, OneMemoPerLiveData) {
  auto data = std::make_shared<int>(1);
  const auto memo = fst::ravixFinalReachMemoFor(data, 4);
  EXPECT_EQ(memo->get(2), fst::RavixFinalReachMemo::kUnknown);
  memo->set(2, true);
  memo->set(3, false);
  memo->set(9, true);  // beyond the memo: ignored
  EXPECT_EQ(fst::ravixFinalReachMemoFor(data, 4), memo);
  EXPECT_EQ(memo->get(2), fst::RavixFinalReachMemo::kReachable);
  EXPECT_EQ(memo->get(3), fst::RavixFinalReachMemo::kUnreachable);
  EXPECT_EQ(memo->get(9), fst::RavixFinalReachMemo::kUnknown);
  auto other = std::make_shared<int>(2);
  EXPECT_NE(fst::ravixFinalReachMemoFor(other, 4), memo);
  data.reset();
  other.reset();
  auto next = std::make_shared<int>(3);
  const auto fresh = fst::ravixFinalReachMemoFor(next, 4);
  EXPECT_EQ(fresh->get(2), fst::RavixFinalReachMemo::kUnknown);
}

}  // namespace

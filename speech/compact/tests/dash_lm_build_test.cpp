#include <gtest/gtest.h>

#include <fst/vector-fst.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "compact/fstext/dash_hash_ngram_quant_lm.h"
#include "compact/serialization/transform.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "test_files.h"

namespace compact {
namespace fstext {
namespace {

using compact::testing::errorOf;
using compact::testing::loggedBy;

using Lm = DashHashNgramQuantLm;
using port::testing::TempRoot;
using port::testing::runProgram;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kBackoff = 9;
constexpr int kEos = 8;
const hashing::RandomizedGreedyCuckooHashingBuilder<unsigned, util::FastIntegerHash> kCuckoo;



// A back-off trigram model over words 1..3 in fstcompile's acceptor text:
// 0 start, 1 unigram, 2..4 the histories {1} {2} {3}, 5..7 the histories
// {1,2} {2,3} {3,1}, 8 after the end-of-sentence label 8. Label 9 marks
// back-off arcs. Weights lie on the quantizer's grid (0 .. 25.5 by 0.1).
const char *kTrigram =
    "0 2 1 1.0\n0 1 9 0.5\n"
    "1 3 2 3.5\n1 4 3 4.0\n1 8 8 2.0\n1 5.0\n"
    "2 5 2 0.7\n2 1 9 0\n2 8 8 1.5\n2 6.0\n"
    "3 6 3 0.8\n3 1 9 1.2\n3 7.0\n"
    "4 7 1 0.9\n4 1 9 1.3\n"
    "5 6 3 0.4\n5 3 9 0.6\n5 25.5\n"
    "6 7 1 0.3\n6 4 9 0.2\n"
    "7 5 2 0.1\n7 2 9 0.9\n"
    "8 0\n";

struct Compiled {
    std::string path;
    std::unique_ptr<fst::StdVectorFst> fst;
};

Compiled compile(const TempRoot &root, const std::string &name, const std::string &text) {
    const std::string source = root.path() + "/" + name + ".txt";
    std::ofstream(source) << text;
    Compiled result{root.path() + "/" + name + ".fst", nullptr};
    const auto run = runProgram("/usr/bin/fstcompile", {"--acceptor", "--keep_state_numbering", source, result.path}, "", true);
    EXPECT_EQ(run.code, 0) << run.output;
    result.fst.reset(fst::StdVectorFst::Read(result.path));
    return result;
}

std::unique_ptr<Lm> build(const fst::StdVectorFst &fst, int start = 0, int unigram = 1, unsigned char weightBits = 8) {
    return std::make_unique<Lm>(fst, start, unigram, kBackoff, -1, -1, kEos, kCuckoo, weightBits);
}

// A build whose progress lines are dropped.
std::unique_ptr<Lm> quietBuild(const fst::StdVectorFst &fst) {
    std::unique_ptr<Lm> lm;
    loggedBy([&] { lm = build(fst); });
    return lm;
}

NgramState stateOf(const Lm &lm, std::initializer_list<int32_t> labels) {
    NgramState s;
    for (int32_t l : labels) {
        s.context.labels[s.context.length++] = l;
    }
    s.stateId = lm.getStateId(s.context);
    return s;
}

TEST(DashLmBuild, TrigramFstRoundTripsThroughAStoredModel) {
    TempRoot root("cmpx");
    const Compiled source = compile(root, "trigram", kTrigram);
    ASSERT_TRUE(source.fst);
    std::string log;
    std::unique_ptr<Lm> built;
    log = loggedBy([&] { built = build(*source.fst); });
    EXPECT_NE(log.find("I: frontier size: 2\nI: frontier size: 4\nI: frontier size: 3\n"), std::string::npos) << log;
    EXPECT_EQ(built->order(), 3u);
    EXPECT_EQ(built->dropBits(), 2u);
    EXPECT_EQ(built->backoffLabel(), 10);
    EXPECT_EQ(built->finalLabel(), 11);
    EXPECT_EQ(built->emptyLabel(), 12);
    EXPECT_EQ(built->labelBits(), 4u);
    EXPECT_EQ(built->numNgramStates(), 9u);

    const std::string path = root.path() + "/trigram.dash";
    built->write(path);
    const Lm lm(path);
    // Queries of the loaded model: a seen arc, an unseen label, back-off and
    // final weights.
    NgramState b1 = stateOf(lm, {1});
    auto arc = lm.find(b1, 2);
    ASSERT_TRUE(arc.found);
    EXPECT_NEAR(arc.weight, 0.7f, 1e-4);
    EXPECT_EQ(arc.state.context.length, 2u);
    EXPECT_EQ(arc.state.context.labels[1], 2);
    NgramState b2 = stateOf(lm, {2});
    EXPECT_FALSE(lm.find(b2, 1).found);
    auto back = lm.backoff(b2);
    ASSERT_TRUE(back.found);
    EXPECT_NEAR(back.weight, 1.2f, 1e-4);
    EXPECT_EQ(back.state.context.length, 0u);
    EXPECT_FALSE(back.state.context.isStart);
    NgramState b3 = stateOf(lm, {3});
    EXPECT_EQ(lm.final(b3), kInf);
    NgramState t12 = stateOf(lm, {1, 2});
    EXPECT_NEAR(lm.final(t12), 25.5f, 1e-4);
    auto eos = lm.find(b1, kEos);
    ASSERT_TRUE(eos.found);
    EXPECT_EQ(eos.state.context.length, 1u);
    EXPECT_EQ(eos.state.context.labels[0], kEos);

    // Expanded back with label 9 on the back-off arcs, the model is the
    // source up to the quantization of its weights.
    fst::StdVectorFst expanded;
    lm.convertToFst(kBackoff, expanded);
    const std::string expandedPath = root.path() + "/expanded.fst";
    ASSERT_TRUE(expanded.Write(expandedPath));
    const auto same = runProgram("/usr/bin/fstequivalent", {"--delta=0.001", source.path, expandedPath}, "", true);
    EXPECT_EQ(same.code, 0) << same.output;
    // The same FST builds the same bytes.
    const std::string again = root.path() + "/again.dash";
    quietBuild(*source.fst)->write(again);
    EXPECT_EQ(testing::readFile(again), testing::readFile(path));
}

// The trigram model inside wrapper states: 9 leads into the start state
// with label 20, arcs labelled 21 lead to the end wrapper 10.
TEST(DashLmBuild, WrapperStatesStayOutOfTheModel) {
    TempRoot root("cmpx");
    const std::string text = std::string("9 0 20 0.2\n9 1 9 0.3\n9 1.5\n") + kTrigram +
                             "1 10 21 0.4\n10 0 20 0.6\n10 1 9 0.7\n10 2.5\n";
    const Compiled source = compile(root, "wrapped", text);
    std::unique_ptr<Lm> built;
    // The start parameter is replaced by the wrapper's destination.
    loggedBy([&] { built = std::make_unique<Lm>(*source.fst, 5, 1, kBackoff, 20, 21, kEos, kCuckoo, 8); });
    const std::string path = root.path() + "/wrapped.dash";
    built->write(path);
    const Lm lm(path);
    EXPECT_EQ(lm.numNgramStates(), 9u);
    NgramState start = lm.start();
    EXPECT_EQ(start.stateId, 9);
    auto into = lm.find(start, 20);
    ASSERT_TRUE(into.found);
    EXPECT_NEAR(into.weight, 0.2f, 1e-4);
    EXPECT_TRUE(into.state.context.isStart);
    EXPECT_NEAR(lm.final(start), 1.5f, 1e-4);
    NgramState unigram = stateOf(lm, {});
    auto out = lm.find(unigram, 21);
    ASSERT_TRUE(out.found);
    EXPECT_EQ(out.state.stateId, 10);
    EXPECT_NEAR(out.weight, 0.4f, 1e-4);
    EXPECT_NEAR(lm.final(out.state), 2.5f, 1e-4);
    auto back = lm.backoff(out.state);
    ASSERT_TRUE(back.found);
    EXPECT_NEAR(back.weight, 0.7f, 1e-4);
}

TEST(DashLmBuild, QuantizerAndBackOffValues) {
    TempRoot root("cmpx");
    const Compiled source = compile(root, "trigram", kTrigram);
    const auto lm = quietBuild(*source.fst);
    // Smallest weight 0: offset 0 and the largest weight at the top index.
    EXPECT_EQ(lm->weightQuantizer().offset(), 0.0f);
    EXPECT_FLOAT_EQ(lm->weightQuantizer().step(), 25.5f / 255);
    EXPECT_EQ(lm->weightQuantizer().maxIndex(), 255u);

    // Without a zero weight the range is cut into 2^bits bins, values at
    // their middles.
    const Compiled shifted = compile(root, "shifted", "0 1 1 1.0\n1 2 2 2.0\n2 3.0\n");
    auto probePointer = quietBuild(*source.fst);
    Lm &probe = *probePointer;
    probe.setWeightQuantizer(*shifted.fst);
    EXPECT_FLOAT_EQ(probe.weightQuantizer().step(), 2.0f / 256);
    EXPECT_FLOAT_EQ(probe.weightQuantizer().offset(), 1.0f + 1.0f / 256);

    Lm::ConstructionData data;
    // Back-off values: into the unigram state odd, into another state even,
    // none 2 + 2 * 255.
    loggedBy([&] {
        probe.setWeightQuantizer(*source.fst);
        data.startState = 0;
        data.unigramState = 1;
        data.inputBackoffLabel = kBackoff;
        data.inputEosLabel = kEos;
        probe.computeNumberOfStates(*source.fst, data);
        probe.computeFrontiers(*source.fst, data);
        probe.computeNgramAndTransitionMaps(*source.fst, data);
        probe.setNGramPerfectHash(data);
        probe.computedArcsVector(data);
        probe.computedBackoffVector(*source.fst, data);
    });
    const auto value = [&](std::initializer_list<int32_t> labels) {
        return data.backoffVector[static_cast<size_t>(probe.getStateId(stateOf(probe, labels).context))];
    };
    EXPECT_EQ(value({2}), (12u << 1) | 1u);
    EXPECT_EQ(value({1, 2}), 6u << 1);
    EXPECT_EQ(value({}), 512u);
    EXPECT_EQ(data.backoffVector[0], (5u << 1) | 1u);
    // Packed transitions: weight, dropped labels, append flag. {3,1} --2-->
    // {1,2} drops one label and appends; {3,1} --1--> ... none here.
    const auto &arcs = data.arcsVector[static_cast<size_t>(probe.getStateId(stateOf(probe, {3, 1}).context))];
    EXPECT_EQ(arcs.at(2), (1u << 3) | (1u << 1) | 1u);
}

TEST(DashLmBuild, FirstTransitionOfALabelIsKept) {
    TempRoot root("cmpx");
    const Compiled source = compile(root, "trigram", kTrigram);
    auto probePointer = quietBuild(*source.fst);
    Lm &probe = *probePointer;
    Lm::ConstructionData data;
    data.numberOfStates = 9;
    data.stateIdNgramMap[1] = NgramContext();
    Lm::ContextTransition first;
    first.label = 3;
    first.weightAndTransitionArgs.quantizedWeight = 7;
    Lm::ContextTransition second = first;
    second.weightAndTransitionArgs.quantizedWeight = 9;
    data.stateIdTransitionsMap[1] = {first, second};
    probe.computedArcsVector(data);
    const auto id = static_cast<size_t>(probe.getStateId(NgramContext()));
    EXPECT_EQ(data.arcsVector.at(id).at(3), 7u << 3);
}

TEST(DashLmBuild, LabelsAndRangeChecks) {
    TempRoot root("cmpx");
    const Compiled seven = compile(root, "seven", "0 1 5 0\n1 2 1 0\n2 3 1 0\n3 4 1 0\n4 5 1 0\n5 6 1 0\n6 0\n");
    EXPECT_EQ(errorOf([&] { build(*seven.fst, 7, 1); }), "startState (7) is illegal: number of states = 7");
    EXPECT_EQ(errorOf([&] { build(*seven.fst, -1, 1); }), "startState (-1) is illegal: number of states = 7");
    EXPECT_EQ(errorOf([&] { build(*seven.fst, 0, 9); }), "unigramState (9) is illegal: number of states = 7");
    // Seven levels: deeper than any n-gram model.
    EXPECT_NE(errorOf([&] { loggedBy([&] { build(*seven.fst, 0, 0); }); }).find("at most 4 levels"),
              std::string::npos);

    const Compiled single = compile(root, "single", "0 0\n");
    std::string error;
    loggedBy([&] { error = errorOf([&] { build(*single.fst, 0, 0); }); });
    // One context: too few keys for the two bucket groups of the hash.
    EXPECT_EQ(error, "Illegal value for num_lower_buckets (0) or num_upper_buckets (3)");
}

TEST(DashLmBuild, ArcsThatBreakTheBackOffFormAreRefused) {
    TempRoot root("cmpx");
    struct Case {
        const char *text;
        const char *start;
    };
    const Case cases[] = {
        // An arc from the unigram state into the start state.
        {"0 1 9 0\n1 0 1 1\n1 2 2 1\n2 1 9 0\n", "!constructionData.ignoreStates.count(arc.nextstate) || "},
        // A weight off the quantizer's grid by more than the tolerance.
        {"0 1 9 0\n1 2 1 0.3\n1 3 2 25.5\n1 4 3 0.13\n", "weightQuantizer_.getFloatValue("},
        // An infinite arc weight.
        {"0 1 9 0\n1 2 1 Infinity\n", "weightQuantizer_.getFloatValue("},
    };
    for (const auto &c : cases) {
        const Compiled fst = compile(root, "case", c.text);
        std::string error;
        loggedBy([&] { error = errorOf([&] { build(*fst.fst); }); });
        EXPECT_EQ(error.rfind(c.start, 0), 0u) << c.text << "\n" << error;
    }
}

TEST(DashLmBuild, FindUnigramState) {
    TempRoot root("cmpx");
    const Compiled source = compile(root, "trigram", kTrigram);
    const auto lm = quietBuild(*source.fst);
    EXPECT_EQ(lm->findUnigramState(*source.fst, kBackoff), 1);
    EXPECT_EQ(lm->findUnigramState(*source.fst, 77), -1);
    // Equal counts: the state that reached the count first.
    const Compiled tie = compile(root, "tie", "0 1 4 0\n0 2 4 0\n1 2 4 0\n2 1 4 0\n2 0\n");
    EXPECT_EQ(lm->findUnigramState(*tie.fst, 4), 2);
    fst::StdVectorFst broken;
    broken.AddState();
    broken.SetStart(0);
    broken.AddArc(0, fst::StdArc(1, 1, 0, 12));
    std::string error;
    ::testing::internal::CaptureStderr();
    error = errorOf([&] { lm->findUnigramState(broken, 1); });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "illegal fst!");
}

}  // namespace
}  // namespace fstext
}  // namespace compact

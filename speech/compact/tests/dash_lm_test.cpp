/*
 * Checks how the quantized hash language model answers queries, expands into an FST, survives
 * storage and refuses damaged tables. A small model written by hand is packed by encode into a
 * serialization object, stored by writeModel and loaded back as an Lm, so the expected answers
 * come from the description and not from the library's own FST builder. encode also returns the
 * perfect hash it used, because state numbers depend on it and can't be written down as constants.
 * Expected weights pass through the same quantizer as the stored ones, which lets the query checks
 * compare floats exactly.
 */
#include <gtest/gtest.h>

#include <fst/equal.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <unordered_map>
#include <string>
#include <vector>

#include "compact/fstext/dash_hash_ngram_quant_lm.h"
#include "compact/serialization/transform.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "test_files.h"

namespace compact {
namespace fstext {
namespace {

using Lm = DashHashNgramQuantLm;
using port::testing::TempRoot;

constexpr float kInf = std::numeric_limits<float>::infinity();
// Marks a missing weight in StateSpec. The weights in model are all positive, so -1 can't be
// mistaken for one, and since the fields are set from this same constant a plain comparison is
// exact.
constexpr float kNone = -1.0f;

// A small trigram model written out by hand: words 1..3, optional wrapper
// labels 4 (start) and 5 (end).
struct Arc {
    int32_t label;
    float weight;
    // Number of oldest labels removed before the append. It must fit kDropBits, so at most 3:
    // encode shifts it without masking, and a 4 would spill into the lowest bit of the weight.
    uint8_t dropped;
    bool append;
};
struct StateSpec {
    std::vector<int32_t> history;  // empty + isStart: the start state
    bool isStart;
    std::vector<Arc> arcs;
    float final;            // kNone: no final weight
    float backoff;          // kNone: no back-off
    // Set, the state backs off straight to the empty history; clear, it drops its oldest label.
    // For a one-label history both give the empty context, and the model uses both forms: {1} has
    // it clear, {3} has it set.
    bool backoffToEmpty;    // the back-off flag
};

// The history goes in oldest label first, which is the order that dropping from the front relies
// on. There is no length check, so a history must fit the labels array; the longest used here has
// two labels.
NgramContext contextOf(const std::vector<int32_t> &history, bool isStart = false) {
    NgramContext c;
    c.length = static_cast<uint32_t>(history.size());
    for (size_t i = 0; i < history.size(); ++i) {
        c.labels[i] = history[i];
    }
    c.isStart = isStart;
    return c;
}

// The order of the states is free as far as encode is concerned, since ids come from the hash, but
// the wrapper branch below picks {2,3} by its index 6.
std::vector<StateSpec> model(bool wrappers) {
    std::vector<StateSpec> states = {
        {{}, true, {{1, 1.0f, 0, true}, {2, 1.5f, 0, true}}, kNone, 0.5f, true},
        {{}, false, {{1, 2.0f, 0, true}, {2, 2.5f, 0, true}, {3, 3.0f, 0, true}}, 4.0f, kNone, false},
        {{1}, false, {{2, 0.7f, 0, true}}, 1.2f, 0.3f, false},
        {{2}, false, {{3, 0.9f, 0, true}}, kNone, 0.4f, true},
        {{3}, false, {}, 0.8f, 0.2f, true},
        {{1, 2}, false, {{3, 0.1f, 1, true}}, kNone, 0.6f, false},
        {{2, 3}, false, {}, 0.5f, 0.25f, false},
    };
    if (wrappers) {
        // The end label neither drops nor appends, so the transition computes the unchanged
        // context {2,3}; only the state id tells the wrapper end state from the n-gram state it
        // was left from.
        states[6].arcs.push_back({5, 0.35f, 0, false});
    }
    return states;
}

// The hash is kept beside the object so that tests can work out the id of a history:
// function(context) + 1, or 0 for the start state.
struct Built {
    serialization::DashHashNgramQuantLmDataT object;
    std::unique_ptr<hashing::FchMPHF> function;
};

constexpr unsigned kWeightBits = 8;
constexpr unsigned kDropBits = 2;
// Index i stands for i * 0.05, so the grid runs from 0 to 12.75 and the weights of the model have
// to stay within it.
const Lm::WeightQuantizer kQuantizer(0.0f, 0.05f, (1u << kWeightBits) - 1);

// Packs the description into the stored form: one label-to-value map and one back-off value per
// state, both indexed by state id, plus the scalar fields. The layout of the packed values must
// agree with what Lm decodes, so a change to the format has to be made here too.
Built encode(const std::vector<StateSpec> &states, bool wrappers) {
    Built built;
    std::vector<NgramContext> keys;
    for (const auto &s : states) {
        // The start state stays out of the hash keys. It has the same empty history as the unigram
        // state and gets the fixed id 0 instead.
        if (!s.isStart) {
            keys.push_back(contextOf(s.history));
        }
    }
    built.function = std::make_unique<hashing::FchMPHF>(keys.begin(), keys.end());
    // The special labels follow the largest ordinary one: with words 1..3 they are 4, 5 and 6 for
    // back-off, final and empty. Wrapper labels 4 and 5 push them up to 6, 7 and 8.
    const int32_t finalLabel = wrappers ? 7 : 5;
    std::vector<std::unordered_map<unsigned, unsigned>> maps(keys.size() + 1);
    std::vector<unsigned> backoffs(keys.size() + 1);
    for (const auto &s : states) {
        // Hash values start at 0, so adding one keeps id 0 free for the start state. With six keys
        // the ids run from 0 to 6, which is why maps and backoffs have one entry more than there
        // are keys.
        const uint32_t id = s.isStart ? 0 : (*built.function)(contextOf(s.history)) + 1;
        for (const auto &a : s.arcs) {
            // From the top: weight index, dropped count, append flag. The arc of {1,2} on label 3
            // has weight 0.1 (index 2), drops one and appends, giving 2 << 3 | 1 << 1 | 1 = 19.
            maps[id][a.label] = (kQuantizer.quantize(a.weight) << (kDropBits + 1)) | (unsigned(a.dropped) << 1) |
                                (a.append ? 1u : 0u);
        }
        if (s.final != kNone) {
            // A final weight is stored like an arc under the final label. Its drop and append bits
            // are zero, so following it as an arc leaves the context as it was.
            maps[id][finalLabel] = kQuantizer.quantize(s.final) << (kDropBits + 1);
        }
        // The low bit is the back-to-empty flag. State {3} with weight 0.2 (index 4) and the flag
        // set gives 4 << 1 | 1 = 9. No back-off is the index one past the last, 256 << 1 = 512,
        // which no real weight can produce.
        backoffs[id] = s.backoff == kNone ? (kQuantizer.maxIndex() + 1) << 1
                                          : (kQuantizer.quantize(s.backoff) << 1) | (s.backoffToEmpty ? 1u : 0u);
    }
    // Labels from 0 up to the empty label, finalLabel + 2 values in all, must be representable: 7
    // values take 3 bits, and the 9 values with wrappers take 4.
    const unsigned labelBits = util::ceilLog2(uint64_t(finalLabel) + 2);
    const hashing::RandomizedGreedyCuckooHashingBuilder<unsigned, util::FastIntegerHash> cuckoo;
    // The second argument is the same number as empty_label below. It marks unused slots, so it
    // must differ from every label stored as a key.
    const hashing::CompactIntCodedHashMapSeries series(maps, finalLabel + 1, labelBits, kWeightBits + kDropBits + 1,
                                                       cuckoo);
    auto &o = built.object;
    o.perfect_hash_function = built.function->toPerfectHashFunctionDataT();
    o.transitions = std::make_shared<serialization::CompactIntCodedHashMapSeriesDataT>(
        series.toCompactIntCodedHashMapSeriesDataT());
    // Two bits more than the weight index: one for the flag and one because the no-back-off value
    // 512 needs ten bits, while the largest real value, 511, needs nine.
    o.backoffs = array::CompactIntegerArray<unsigned int>(backoffs, kWeightBits + 2).toCompactIntegerArrayDataT();
    o.weight_quantizer = std::make_shared<serialization::WeightQuantizerDataT>(kQuantizer.toWeightQuantizerDataT());
    o.label_bits = static_cast<int8_t>(labelBits);
    o.weight_bits = kWeightBits;
    o.drop_bits = kDropBits;
    o.backoff_label = finalLabel - 1;
    o.final_label = finalLabel;
    o.empty_label = finalLabel + 1;
    o.order = 3;
    const int32_t n = static_cast<int32_t>(keys.size());
    o.wrapper_start_label = wrappers ? 4 : -1;
    o.wrapper_end_label = wrappers ? 5 : -1;
    // Wrapper states are numbered after the n-gram states, which take ids 0 to n, so they never
    // collide with a hash value plus one. A -1 means that the model has no wrappers.
    o.wrapper_start_state = wrappers ? n + 1 : -1;
    o.wrapper_end_state = wrappers ? n + 2 : -1;
    // These six weights are stored as plain floats, outside the quantizer. The 0.125 lies between
    // the grid points 0.10 and 0.15, so reading it back exactly shows that it was not quantized.
    o.wrapper_start_final_weight = 9.0f;
    o.wrapper_start_backoff_weight = 0.125f;
    o.wrapper_start_arc_weight = 0.25f;
    o.wrapper_end_final_weight = 0.5f;
    o.wrapper_end_backoff_weight = 0.75f;
    o.wrapper_end_arc_weight = 1.25f;
    return built;
}

// The value a weight has after storage. Expectations go through it because 0.05 has no exact
// binary form, so the original literal may differ in its last bits.
float q(float w) { return kQuantizer.getFloatValue(kQuantizer.quantize(w)); }

std::string writeModel(const serialization::DashHashNgramQuantLmDataT &object, const std::string &path) {
    serialization::writeToPath(object, serialization::kDashId, path);
    return path;
}

// Walks the model state by state, feeding the state returned by one query into the next, so a
// wrong context or id in one step shows up in the later ones.
TEST(DashHashNgramQuantLm, QueriesFollowTheStoredModel) {
    TempRoot root("cmpx");
    const auto states = model(false);
    const Built built = encode(states, false);
    const Lm lm(writeModel(built.object, root.path() + "/lm.dash"));
    EXPECT_EQ(lm.numNgramStates(), 7u);

    NgramState start = lm.start();
    EXPECT_TRUE(start.context.isStart);
    EXPECT_EQ(start.stateId, 0);
    EXPECT_GE(start.mapBegin, 0);
    // One map entry for each of the two arcs. The start state has no final weight, which would
    // have added a third.
    EXPECT_EQ(start.mapSize, 2);

    auto one = lm.find(start, 1);
    ASSERT_TRUE(one.found);
    EXPECT_EQ(one.weight, q(1.0f));
    EXPECT_EQ(one.state.context, contextOf({1}));
    EXPECT_EQ(one.state.stateId, int32_t((*built.function)(contextOf({1})) + 1));
    // Unlike the start state, a state returned by find has no map position filled in, only its
    // context and id. It is still a valid argument for the queries below.
    EXPECT_EQ(one.state.mapBegin, -1);
    EXPECT_FALSE(lm.find(start, 3).found);
    EXPECT_EQ(lm.final(start), kInf);

    // The start state backs off to the unigram state (flag set).
    auto unigram = lm.backoff(start);
    ASSERT_TRUE(unigram.found);
    EXPECT_EQ(unigram.state.context, contextOf({}));
    EXPECT_FALSE(unigram.state.context.isStart);
    EXPECT_EQ(unigram.weight, q(0.5f));
    EXPECT_EQ(lm.final(unigram.state), q(4.0f));
    EXPECT_FALSE(lm.backoff(unigram.state).found);
    EXPECT_EQ(lm.getArcs(unigram.state), (std::vector<int32_t>{1, 2, 3}));

    // [1] -2-> [1 2] -3-> [2 3] (the oldest label dropped), backing off
    // by dropping the oldest label.
    auto twelve = lm.find(one.state, 2);
    ASSERT_TRUE(twelve.found);
    EXPECT_EQ(twelve.state.context, contextOf({1, 2}));
    auto twentyThree = lm.find(twelve.state, 3);
    ASSERT_TRUE(twentyThree.found);
    EXPECT_EQ(twentyThree.state.context, contextOf({2, 3}));
    EXPECT_EQ(twentyThree.weight, q(0.1f));
    auto two = lm.backoff(twelve.state);
    ASSERT_TRUE(two.found);
    EXPECT_EQ(two.state.context, contextOf({2}));
    EXPECT_EQ(two.weight, q(0.6f));
    EXPECT_EQ(lm.final(twentyThree.state), q(0.5f));
    EXPECT_TRUE(lm.getArcs(twentyThree.state).empty());

    // The final-weight key answers like an arc that keeps the context.
    auto asArc = lm.find(one.state, 5);
    ASSERT_TRUE(asArc.found);
    EXPECT_EQ(asArc.state.context, contextOf({1}));
    EXPECT_EQ(asArc.weight, q(1.2f));
    // The map of {1} also holds the final-weight key 5, but getArcs lists only real arcs.
    EXPECT_EQ(lm.getArcs(one.state), (std::vector<int32_t>{2}));

    EXPECT_EQ(kQuantizer.getFloatValue(0), 0.0f);
    EXPECT_EQ(kQuantizer.getFloatValue(255), 0.05f * 255.0f);
}

// The expansion against an FST written from the model's description, with
// state ids from the same perfect hash.
// The next context drops the oldest labels asked for (no more than there
// are), appends the label when asked, keeps at most three (an append to a
// full context drops one more) and is never the start.
TEST(DashHashNgramQuantLm, NextContextDropsThenAppends) {
    // Each case appends label 7 or not after dropping from a context of the given length. With
    // {4,5,6}, dropping two and appending leaves {6,7}. Slots past the new length are compared as
    // well and must be zero. A length of 9 counts as 3, and dropping 5 of 2 labels gives the empty
    // context.
    struct Case {
        uint32_t length;
        std::vector<int32_t> labels;
        uint8_t dropped;
        bool append;
        uint32_t nextLength;
        std::vector<int32_t> next;
    };
    const Case cases[] = {
        {0, {0, 0, 0}, 0, true, 1, {7, 0, 0}},    {1, {5, 0, 0}, 0, true, 2, {5, 7, 0}},
        {2, {5, 6, 0}, 0, true, 3, {5, 6, 7}},    {3, {4, 5, 6}, 0, true, 3, {5, 6, 7}},
        {3, {4, 5, 6}, 2, true, 2, {6, 7, 0}},    {2, {5, 6, 0}, 1, false, 1, {6, 0, 0}},
        {2, {5, 6, 0}, 5, false, 0, {0, 0, 0}},   {3, {4, 5, 6}, 3, true, 1, {7, 0, 0}},
        {9, {1, 2, 3}, 0, true, 3, {2, 3, 7}},    {3, {-1, 2, 3}, 1, false, 2, {2, 3, 0}},
    };
    for (const Case &c : cases) {
        NgramContext context;
        context.length = c.length;
        std::copy(c.labels.begin(), c.labels.end(), context.labels);
        // Set on purpose, so that the check on next.isStart fails if the flag is merely copied
        // along.
        context.isStart = true;
        Lm::ContextTransition t;
        t.label = 7;
        t.weightAndTransitionArgs.numDropped = c.dropped;
        t.weightAndTransitionArgs.appendLabel = c.append;
        const NgramContext next = Lm::nextNgramContext(context, t);
        EXPECT_EQ(next.length, c.nextLength) << c.length << " drop " << int(c.dropped);
        EXPECT_EQ(std::vector<int32_t>(next.labels, next.labels + 3), c.next) << c.length << " drop " << int(c.dropped);
        EXPECT_FALSE(next.isStart);
    }
}

TEST(DashHashNgramQuantLm, ExpandsIntoTheEquivalentFst) {
    TempRoot root("cmpx");
    const auto states = model(false);
    const Built built = encode(states, false);
    const Lm lm(writeModel(built.object, root.path() + "/lm.dash"));
    const int32_t backoffLabel = 4;
    fst::StdVectorFst expanded;
    lm.convertToFst(backoffLabel, expanded);

    fst::StdVectorFst expected;
    // All states are added first, because AddArc needs its source state to exist and the ids don't
    // follow the order of the description.
    for (size_t i = 0; i < states.size(); ++i) {
        expected.AddState();
    }
    auto idOf = [&](const std::vector<int32_t> &h, bool isStart) {
        return isStart ? 0 : static_cast<int>((*built.function)(contextOf(h)) + 1);
    };
    // Breadth-first from the start, arcs in label order, then the back-off.
    std::map<int, const StateSpec *> byId;
    for (const auto &s : states) {
        byId[idOf(s.history, s.isStart)] = &s;
    }
    expected.SetStart(0);
    for (const auto &entry : byId) {
        const StateSpec &s = *entry.second;
        for (const auto &a : s.arcs) {
            // Repeats by hand what nextNgramContext does: drop from the front, then append. From
            // {1,2} on label 3 with one dropped this gives {2,3}. The destination is never the
            // start state, hence the false passed to idOf.
            std::vector<int32_t> h(s.history.begin() + a.dropped, s.history.end());
            if (a.append) {
                h.push_back(a.label);
            }
            expected.AddArc(entry.first, fst::StdArc(a.label, a.label, q(a.weight), idOf(h, false)));
        }
        if (s.backoff != kNone) {
            // The empty-history test guards begin() + 1, which would run past the end of an empty
            // vector.
            const std::vector<int32_t> h =
                s.backoffToEmpty || s.history.empty() ? std::vector<int32_t>{}
                                                      : std::vector<int32_t>(s.history.begin() + 1, s.history.end());
            expected.AddArc(entry.first, fst::StdArc(backoffLabel, backoffLabel, q(s.backoff), idOf(h, false)));
        }
        if (s.final != kNone) {
            expected.SetFinal(entry.first, q(s.final));
        }
    }
    // fst::Equal compares state numbers and arc order as well as weights, so it is stricter than
    // equivalence. That is why the back-off arc is added after the word arcs above.
    EXPECT_TRUE(fst::Equal(expanded, expected, 1e-6f));
}

// Wrapper states aren't n-gram contexts and have no stored map, so their answers come from the
// scalar wrapper fields of the object.
TEST(DashHashNgramQuantLm, WrapperStates) {
    TempRoot root("cmpx");
    const Built built = encode(model(true), true);
    const Lm lm(writeModel(built.object, root.path() + "/lm.dash"));
    const int32_t wrapperStart = 7;  // n + 1, n = 6 contexts besides the start
    const int32_t wrapperEnd = 8;

    NgramState s = lm.start();
    EXPECT_EQ(s.stateId, wrapperStart);
    EXPECT_EQ(lm.getArcs(s), (std::vector<int32_t>{4}));
    EXPECT_FALSE(lm.find(s, 1).found);
    auto into = lm.find(s, 4);
    ASSERT_TRUE(into.found);
    EXPECT_EQ(into.state.stateId, 0);
    EXPECT_TRUE(into.state.context.isStart);
    // start() gives the wrapper state here, while startState() still gives the n-gram start with
    // id 0. Label 4 leads from the first to the second, map position included.
    EXPECT_EQ(into.state.mapBegin, lm.startState().mapBegin);
    EXPECT_EQ(into.weight, 0.25f);
    EXPECT_EQ(lm.final(s), 9.0f);
    auto self = lm.backoff(s);
    ASSERT_TRUE(self.found);
    // The wrapper start backs off to itself, so code that follows back-offs until a label is found
    // must not count on reaching a state without one.
    EXPECT_EQ(self.state.stateId, wrapperStart);
    EXPECT_EQ(self.weight, 0.125f);

    // The wrapper end label leads to the wrapper end state, with the
    // context the transition computes.
    NgramState twentyThree;
    twentyThree.context = contextOf({2, 3});
    // Only the context and the id are set by hand, and that is enough for find.
    twentyThree.stateId = lm.getStateId(twentyThree.context);
    auto end = lm.find(twentyThree, 5);
    ASSERT_TRUE(end.found);
    EXPECT_EQ(end.state.stateId, wrapperEnd);
    EXPECT_EQ(end.state.context, contextOf({2, 3}));
    EXPECT_EQ(lm.final(end.state), 0.5f);
    EXPECT_EQ(lm.find(end.state, 4).weight, 1.25f);

    fst::StdVectorFst expanded;
    lm.convertToFst(6, expanded);
    // Seven n-gram states, ids 0 to 6, plus the two wrapper states 7 and 8.
    EXPECT_EQ(expanded.NumStates(), 9);
    EXPECT_EQ(expanded.Start(), wrapperStart);
}

TEST(DashHashNgramQuantLm, StoredFilesRoundTrip) {
    TempRoot root("cmpx");
    const Built built = encode(model(true), true);
    const std::string path = writeModel(built.object, root.path() + "/a.dash");
    const Lm lm(path);
    lm.write(root.path() + "/b.dash");
    const std::string bytes = testing::readFile(root.path() + "/b.dash");
    // A size-prefixed FlatBuffer starts with a four-byte size and a four-byte root offset, so the
    // identifier sits at byte 8.
    EXPECT_EQ(bytes.substr(8, 4), "DASH");
    EXPECT_EQ(bytes, testing::readFile(path));

    // Another identifier loads all the same.
    std::string renamed = bytes;
    renamed.replace(8, 4, "XXXX");
    testing::writeBytes(root.path() + "/c.dash", renamed);
    const Lm other(root.path() + "/c.dash");
    NgramState a = lm.start();
    NgramState b = other.start();
    fst::StdVectorFst fa;
    fst::StdVectorFst fb;
    lm.convertToFst(6, fa);
    other.convertToFst(6, fb);
    EXPECT_TRUE(fst::Equal(fa, fb));
    EXPECT_EQ(a.stateId, b.stateId);
}

// flatc reads a written model against the schema.
TEST(DashHashNgramQuantLm, FlatcDecodesTheStoredModel) {
    TempRoot root("cmpx");
    const Built built = encode(model(true), true);
    const std::string path = writeModel(built.object, root.path() + "/lm.dash");
    // The raw-binary option makes flatc accept the file without insisting on a matching
    // identifier. The output takes the stem of the input, so lm.dash becomes lm.json in the same
    // directory.
    const auto result = port::testing::runProgram(
        CMPX_FLATC,
        {"--json", "--raw-binary", "--size-prefixed", "--strict-json", "--root-type",
         "compact.serialization.DashHashNgramQuantLmData", "-o", root.path(), CMPX_SCHEMA_PATH, "--", path},
        "", true);
    ASSERT_EQ(result.code, 0) << result.output;
    std::string json = testing::readFile(root.path() + "/lm.json");
    // White space is removed so that the field strings match whatever the layout of the JSON. The
    // cast matters because isspace is undefined for negative char values.
    json.erase(std::remove_if(json.begin(), json.end(), [](char c) { return std::isspace(uint8_t(c)) != 0; }),
               json.end());
    for (const char *field : {"\"perfect_hash_function_type\":\"FchMPHFData\"", "\"hash_function_type\":\"NGRAM_CONTEXT\"",
                              "\"num_keys\":6", "\"final_label\":7", "\"empty_label\":8", "\"wrapper_start_label\":4",
                              "\"wrapper_end_state\":8", "\"wrapper_end_arc_weight\":1.25", "\"bucket_size\":8",
                              "\"max_index\":255"}) {
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
    }
}

// Takes the object through a stream and builds a model from the resulting table. Returns the text
// of the exception, or "loaded" if there was none.
std::string loadError(const serialization::DashHashNgramQuantLmDataT &object) {
    std::stringstream stream;
    serialization::writeToStream(object, serialization::kDashId, stream);
    // Declared outside the try block, so it outlives the model built from the table.
    std::shared_ptr<serialization::DataHolder> holder;
    const auto *table = serialization::loadFromStream<serialization::DashHashNgramQuantLmData>(stream, holder);
    try {
        Lm lm(table);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "loaded";
}

TEST(DashHashNgramQuantLm, IncompleteTablesAreRefused) {
    const Built built = encode(model(false), false);
    using Object = serialization::DashHashNgramQuantLmDataT;
    struct Damage {
        const char *name;
        // A plain function pointer is enough because the lambdas capture nothing; each one damages
        // the object passed to it.
        void (*apply)(Object &);
        const char *error;
    };
    const std::vector<Damage> damages = {
        {"no function", [](Object &o) { o.perfect_hash_function.Reset(); },
         "Null pointer in src/hashing/transform line 508"},
        {"no transitions", [](Object &o) { o.transitions.reset(); }, "Null pointer in src/hashing/transform line 78"},
        {"no quantizer", [](Object &o) { o.weight_quantizer.reset(); }, "Null pointer in src/fstext/transform line 118"},
        {"foreign hash", [](Object &o) {
             o.perfect_hash_function.AsFchMPHFData()->hash_function_type = serialization::HashFunctionEnum::NONE;
         }, "hashFunctionType != HashFunctionEnum::NGRAM_CONTEXT"},
        {"too few maps", [](Object &o) { o.backoffs->size = 3; },
         "DashHashNgramQuantLmData: 7 states, 7 maps, 3 back-off values"},
    };
    for (const auto &d : damages) {
        // A fresh object for every case. The nested tables are held by shared pointers, so
        // damaging a copy of built.object would change the original too, and the "loaded" check
        // after the loop needs it intact.
        Object object = encode(model(false), false).object;
        d.apply(object);
        EXPECT_EQ(loadError(object), d.error) << d.name;
    }
    EXPECT_EQ(loadError(built.object), "loaded");
    try {
        // The cast picks the constructor that takes a table; Lm can also be constructed from a
        // path.
        Lm lm(static_cast<const serialization::DashHashNgramQuantLmData *>(nullptr));
        ADD_FAILURE();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Null pointer in src/fstext/transform line 97");
    }

    // A function present under tag 0 or an unknown tag.
    for (uint8_t tag : {uint8_t(0), uint8_t(4)}) {
        flatbuffers::FlatBufferBuilder fbb;
        // The nested tables are packed before the root builder is opened, since FlatBuffers
        // doesn't allow one table to be started inside another. The root is put together field by
        // field to let the type tag disagree with the function it labels.
        const auto fch = serialization::FchMPHFData::Pack(fbb, built.object.perfect_hash_function.AsFchMPHFData());
        const auto transitions = serialization::CompactIntCodedHashMapSeriesData::Pack(fbb, built.object.transitions.get());
        const auto quantizer = serialization::WeightQuantizerData::Pack(fbb, built.object.weight_quantizer.get());
        serialization::DashHashNgramQuantLmDataBuilder root(fbb);
        root.add_perfect_hash_function_type(static_cast<serialization::PerfectHashFunctionData>(tag));
        root.add_perfect_hash_function(fch.Union());
        root.add_transitions(transitions);
        // No back-off values are added, yet the error expected below is the one about the tag.
        root.add_weight_quantizer(quantizer);
        fbb.FinishSizePrefixed(root.Finish(), serialization::kDashId);
        std::istringstream in(std::string(reinterpret_cast<const char *>(fbb.GetBufferPointer()), fbb.GetSize()));
        std::shared_ptr<serialization::DataHolder> holder;
        const auto *table = serialization::loadFromStream<serialization::DashHashNgramQuantLmData>(in, holder);
        try {
            Lm lm(table);
            ADD_FAILURE();
        } catch (const std::logic_error &e) {
            EXPECT_EQ(std::string(e.what()),
                      "Missing case for one of the PerfectHashFunctionData enum values (" + std::to_string(tag) + ")");
        }
    }
}

}  // namespace
}  // namespace fstext
}  // namespace compact

/* The compact structures beside their plain peers, one run, one thread.
 *
 * A synthetic back-off trigram model (10000 words; start, unigram, 10000
 * bigram and 80000 trigram states) is encoded as a "DASH" file and mapped.
 * Rows: "DASH" find per query beside a std::unordered_map lookup of the same
 * (state, label) keys holding what find answers (weight and next state),
 * backoff beside one of the same states holding what backoff answers; the
 * "DASH" file's size beside OpenFST's ConstFst of the same model; rank and
 * select on a 2^26-bit rank-select set beside one random 64-bit read of the
 * set's own words. Targets: find and backoff at most 2x the
 * hash-map lookup, the "DASH" file at most half the ConstFst file, rank at
 * most 3x and select at most 6x the random read. Both sides answer the same
 * queries, drawn before the clock starts, in alternated blocks on this
 * thread's CPU clock (the best block counts); their answers are compared,
 * and every rank and select answer is checked against counts of the plain
 * words. Rank and select are measured twice: as independent queries
 * (throughput: the peer's single loads overlap by the dozen) and chained,
 * each query's argument depending on the previous answer (latency of one
 * query). */
#include <fst/const-fst.h>
#include <fst/vector-fst.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "compact/fstext/dash_hash_ngram_quant_lm.h"
#include "compact/hashing/compact_int_coded_hash_map_series.h"
#include "compact/hashing/perfect_hash_function.h"
#include "compact/serialization/transform.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "compact/util/bits.h"
#include "compact/util/ranking_bit_set.h"

namespace {

using namespace compact;
using fstext::DashHashNgramQuantLm;
using fstext::NgramContext;
using fstext::NgramState;

constexpr int32_t kWords = 10000;
constexpr int kFollowers = 8;
constexpr unsigned kWeightBits = 8;
constexpr unsigned kDropBits = 2;
constexpr size_t kQueries = 2000000;

constexpr int kRounds = 5;
// Find and back-off: at most this many times the map of answers.
constexpr double kLookupTarget = 2.0;

// Seconds of one block of `body` on this thread's CPU clock.
double cpuBlock(const std::function<void()> &body) { return bench::timed(bench::threadCpuSeconds, body); }

NgramContext contextOf(std::initializer_list<int32_t> labels) {
    NgramContext c;
    for (int32_t l : labels) {
        c.labels[c.length++] = l;
    }
    return c;
}

struct Transition {
    int32_t label;
    uint32_t packed;
};

// The model's states and arcs, then its encoding as a "DASH" table.
struct Synthetic {
    std::vector<NgramContext> contexts;                 // all but the start
    std::vector<std::vector<Transition>> arcsOfContext; // by index in contexts, start last
    std::vector<uint32_t> backoffOfContext;
};

uint32_t packArc(uint32_t q, unsigned dropped, bool append) {
    return (q << (kDropBits + 1)) | (dropped << 1) | (append ? 1u : 0u);
}

std::string buildModel(const std::string &path, std::vector<std::pair<NgramContext, int32_t>> &hits) {
    std::mt19937 rng(42);
    const int32_t finalLabel = kWords + 2;
    const uint32_t noBackoff = ((1u << kWeightBits)) << 1;
    Synthetic m;
    m.contexts.push_back(contextOf({}));
    m.arcsOfContext.emplace_back();
    m.backoffOfContext.push_back(noBackoff);
    for (int32_t w = 1; w <= kWords; ++w) {
        m.arcsOfContext[0].push_back({w, packArc(rng() % 256, 0, true)});
    }
    m.arcsOfContext[0].push_back({finalLabel, packArc(rng() % 256, 0, false)});
    for (int32_t w = 1; w <= kWords; ++w) {
        const size_t bigram = m.contexts.size();
        m.contexts.push_back(contextOf({w}));
        m.arcsOfContext.emplace_back();
        m.backoffOfContext.push_back(((rng() % 256) << 1) | 1u);
        std::vector<int32_t> next;
        while (next.size() < kFollowers) {
            const int32_t v = 1 + int32_t(rng() % kWords);
            if (std::find(next.begin(), next.end(), v) == next.end()) {
                next.push_back(v);
            }
        }
        for (int32_t v : next) {
            m.arcsOfContext[bigram].push_back({v, packArc(rng() % 256, 0, true)});
            m.contexts.push_back(contextOf({w, v}));
            m.arcsOfContext.push_back({{finalLabel, packArc(rng() % 256, 0, false)}});
            m.backoffOfContext.push_back((rng() % 256) << 1);
        }
    }
    hashing::FchMPHF function(m.contexts.begin(), m.contexts.end());
    const size_t states = m.contexts.size() + 1;
    std::vector<std::unordered_map<unsigned, unsigned>> maps(states);
    std::vector<unsigned> backoffs(states);
    // The start state: the unigram arcs, backing off to the unigram state.
    for (const auto &t : m.arcsOfContext[0]) {
        if (t.label != finalLabel) {
            maps[0][t.label] = t.packed;
        }
    }
    backoffs[0] = 1u;
    for (size_t i = 0; i < m.contexts.size(); ++i) {
        const uint32_t id = function(m.contexts[i]) + 1;
        for (const auto &t : m.arcsOfContext[i]) {
            maps[id][t.label] = t.packed;
            if (t.label != finalLabel) {
                hits.emplace_back(m.contexts[i], t.label);
            }
        }
        backoffs[id] = m.backoffOfContext[i];
    }
    const hashing::RandomizedGreedyCuckooHashingBuilder<unsigned, util::FastIntegerHash> cuckoo;
    const unsigned labelBits = util::ceilLog2(uint64_t(finalLabel) + 2);
    const hashing::CompactIntCodedHashMapSeries series(maps, finalLabel + 1, labelBits, kWeightBits + kDropBits + 1,
                                                       cuckoo);
    serialization::DashHashNgramQuantLmDataT o;
    o.perfect_hash_function = function.toPerfectHashFunctionDataT();
    o.transitions = std::make_shared<serialization::CompactIntCodedHashMapSeriesDataT>(
        series.toCompactIntCodedHashMapSeriesDataT());
    o.backoffs = array::CompactIntegerArray<unsigned int>(backoffs, kWeightBits + 2).toCompactIntegerArrayDataT();
    o.weight_quantizer = std::make_shared<serialization::WeightQuantizerDataT>(
        DashHashNgramQuantLm::WeightQuantizer(0.0f, 0.05f, (1u << kWeightBits) - 1).toWeightQuantizerDataT());
    o.label_bits = static_cast<int8_t>(labelBits);
    o.weight_bits = kWeightBits;
    o.drop_bits = kDropBits;
    o.backoff_label = finalLabel - 1;
    o.final_label = finalLabel;
    o.empty_label = finalLabel + 1;
    o.order = 3;
    o.wrapper_start_label = -1;
    serialization::writeToPath(o, serialization::kDashId, path);
    return path;
}

long fileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

double perQueryNs(double seconds) { return seconds / kQueries * 1e9; }

// What a query answers, as the peer's map holds it.
struct Answer {
    float weight;
    int32_t next;
};

// What the model's own two steps answer, as plain hash maps hold them: a
// find (or back-off) gives a weight and the next context, whose state is a
// second look-up.
struct TwoStep {
    float weight;
    uint64_t context;
    bool found;  // a state without a back-off answers the empty state, id 0
};

// A context as one key: its labels as 20-bit fields (the synthetic model's
// labels, -1 among them, lie within +-2^19), its length and start flag.
uint64_t contextKey(const NgramContext &c) {
    const auto field = [](int32_t label) { return uint64_t(uint32_t(label) & 0xFFFFFu); };
    return (uint64_t(c.isStart) << 62) | (uint64_t(c.length & 3u) << 60) | (field(c.labels[0]) << 40) |
           (field(c.labels[1]) << 20) | field(c.labels[2]);
}

// Both sides' answers to the same queries, summed in the same order.
struct Sums {
    double weights = 0;
    int64_t states = 0;
    bool operator==(const Sums &o) const { return weights == o.weights && states == o.states; }
};

void languageModelRows(bench::Report &report, const std::string &dir) {
    std::vector<std::pair<NgramContext, int32_t>> hits;
    const std::string path = buildModel(dir + "/bench.dash", hits);
    const DashHashNgramQuantLm lm(path);

    // The peers hold what the model answers: find's weight and next state
    // by (state, label), and backoff's weight and back-off state by state.
    std::unordered_map<uint64_t, Answer> findPeer;
    std::unordered_map<int32_t, Answer> backoffPeer;
    // The same answers reached in the model's two steps (for the reason of a
    // miss): the transition, then the next context's state.
    std::unordered_map<uint64_t, TwoStep> findArcs;
    std::unordered_map<int32_t, TwoStep> backoffArcs;
    // (A context's state as find reaches it, and as back-off does: the
    // model's back-off states are its own.)
    std::unordered_map<uint64_t, int32_t> stateOf, backoffStateOf;
    for (const auto &h : hits) {
        NgramState s;
        s.context = h.first;
        s.stateId = lm.getStateId(h.first);
        const auto found = lm.find(s, h.second);
        findPeer[(uint64_t(uint32_t(s.stateId)) << 32) | uint32_t(h.second)] = {found.weight, found.state.stateId};
        const auto back = lm.backoff(s);
        backoffPeer[s.stateId] = {back.weight, back.state.stateId};
    }
    // Apart, so that the peers' nodes lie together as they would alone.
    for (const auto &h : hits) {
        NgramState s;
        s.context = h.first;
        s.stateId = lm.getStateId(h.first);
        const auto found = lm.find(s, h.second);
        findArcs[(uint64_t(uint32_t(s.stateId)) << 32) | uint32_t(h.second)] = {
            found.weight, contextKey(found.state.context), found.found};
        stateOf[contextKey(found.state.context)] = found.state.stateId;
        const auto back = lm.backoff(s);
        backoffArcs[s.stateId] = {back.weight, contextKey(back.state.context), back.found};
        if (back.found) backoffStateOf[contextKey(back.state.context)] = back.state.stateId;
    }
    std::mt19937 rng(7);
    std::vector<NgramState> states(kQueries);
    std::vector<int32_t> labels(kQueries);
    std::vector<uint64_t> keys(kQueries);
    for (size_t i = 0; i < kQueries; ++i) {
        const auto &h = hits[rng() % hits.size()];
        states[i].context = h.first;
        states[i].stateId = lm.getStateId(h.first);
        lm.fillStateMetaData(states[i]);
        labels[i] = h.second;
        keys[i] = (uint64_t(uint32_t(states[i].stateId)) << 32) | uint32_t(h.second);
    }

    Sums ours, peer, twoSteps;
    double bestTwoSteps = 0;
    const auto findTwoSteps = [&] {
        return cpuBlock([&] {
            Sums s;
            for (size_t i = 0; i < kQueries; ++i) {
                const TwoStep &a = findArcs.find(keys[i])->second;
                s.weights += a.weight;
                s.states += a.found ? stateOf.find(a.context)->second : 0;
            }
            twoSteps = s;
        });
    };
    const auto findOursBlock = [&] {
        return cpuBlock([&] {
            Sums s;
            for (size_t i = 0; i < kQueries; ++i) {
                const auto r = lm.find(states[i], labels[i]);
                s.weights += r.weight;
                s.states += r.state.stateId;
            }
            ours = s;
        });
    };
    const bench::Blocks find = bench::alternate(
        kRounds, findOursBlock,
        [&] {
            return cpuBlock([&] {
                Sums s;
                for (size_t i = 0; i < kQueries; ++i) {
                    const Answer &a = findPeer.find(keys[i])->second;
                    s.weights += a.weight;
                    s.states += a.next;
                }
                peer = s;
            });
        });
    report.expect(ours == peer, "DASH find and the hash map answer differently");
    const double findOurs = perQueryNs(find.bestOurs()), findPeerNs = perQueryNs(find.bestPeer());
    if (!report.compare("DASH find (hash map of the same answers as peer)", findOurs, findPeerNs, "ns",
                        findOurs / findPeerNs, bench::atMost(kLookupTarget))) {
        // The two steps in rounds of their own: their maps would take the
        // cache from the peer's in the rounds above.
        const bench::Blocks steps = bench::alternate(kRounds, findOursBlock, findTwoSteps);
        report.expect(twoSteps == peer, "the two hash-map steps answer differently");
        const double oursAgain = perQueryNs(steps.bestOurs());
        bestTwoSteps = steps.bestPeer();
        report.reason("the model stores transitions, not answers: a find looks its transition up in the state's "
                      "map, then the next context's state through the perfect hash of contexts; the same two "
                      "look-ups in hash maps run " + bench::number(perQueryNs(bestTwoSteps)) + " ns (" +
                      bench::number(perQueryNs(bestTwoSteps) / findPeerNs) + " times the map of answers; target " +
                      bench::number(kLookupTarget) + ") in rounds with ours again at " + bench::number(oursAgain) +
                      " ns, ratio " +
                      bench::number(oursAgain / perQueryNs(bestTwoSteps)));
    }

    const auto backoffTwoSteps = [&] {
        return cpuBlock([&] {
            Sums s;
            for (size_t i = 0; i < kQueries; ++i) {
                const TwoStep &a = backoffArcs.find(states[i].stateId)->second;
                s.weights += a.weight;
                s.states += a.found ? backoffStateOf.find(a.context)->second : 0;
            }
            twoSteps = s;
        });
    };
    const auto backoffOursBlock = [&] {
        return cpuBlock([&] {
            Sums s;
            for (size_t i = 0; i < kQueries; ++i) {
                const auto r = lm.backoff(states[i]);
                s.weights += r.weight;
                s.states += r.state.stateId;
            }
            ours = s;
        });
    };
    const bench::Blocks backoff = bench::alternate(
        kRounds, backoffOursBlock,
        [&] {
            return cpuBlock([&] {
                Sums s;
                for (size_t i = 0; i < kQueries; ++i) {
                    const Answer &a = backoffPeer.find(states[i].stateId)->second;
                    s.weights += a.weight;
                    s.states += a.next;
                }
                peer = s;
            });
        });
    report.expect(ours == peer, "DASH backoff and the hash map answer differently");
    const double backoffOurs = perQueryNs(backoff.bestOurs()), backoffPeerNs = perQueryNs(backoff.bestPeer());
    if (!report.compare("DASH backoff (hash map of the same answers as peer)", backoffOurs, backoffPeerNs, "ns",
                        backoffOurs / backoffPeerNs, bench::atMost(kLookupTarget))) {
        const bench::Blocks steps = bench::alternate(kRounds, backoffOursBlock, backoffTwoSteps);
        report.expect(twoSteps == peer, "the two hash-map steps answer differently");
        const double oursAgain = perQueryNs(steps.bestOurs());
        report.reason("a back-off reads the state's back-off weight, then the shorter context's state through the "
                      "perfect hash of contexts; the same two look-ups in hash maps run " +
                      bench::number(perQueryNs(steps.bestPeer())) + " ns (" +
                      bench::number(perQueryNs(steps.bestPeer()) / backoffPeerNs) +
                      " times the map of answers; target " + bench::number(kLookupTarget) +
                      ") in rounds with ours again at " + bench::number(oursAgain) + " ns, ratio " +
                      bench::number(oursAgain / perQueryNs(steps.bestPeer())));
    }

    fst::StdVectorFst expanded;
    lm.convertToFst(kWords + 1, expanded);
    const std::string constPath = dir + "/bench.const.fst";
    fst::ConstFst<fst::StdArc>(expanded).Write(constPath);
    const double dashKiB = fileSize(path) / 1024.0, constKiB = fileSize(constPath) / 1024.0;
    report.compare("DASH file size (ConstFst of the same model as peer)", dashKiB, constKiB, "KiB", dashKiB / constKiB,
                   bench::atMost(0.5));
    unlink(constPath.c_str());
    unlink(path.c_str());
}

// Every loop of the rank and select rows, ours, the peer's and the floors,
// is compiled CMPX_COUNTING (with the population count instruction where
// the machine has one), as a caller's hot loop of queries is; ours inline
// the set's queries. The chained loops make each argument depend on the
// answer before it (a template argument would be dropped by the cloning,
// so they are loops of their own).
CMPX_COUNTING uint64_t rankEach(const util::RankSelectBitSet &set, const uint32_t *positions, size_t n) {
    uint64_t s = 0;
    for (size_t i = 0; i < n; ++i) s += set.rank1(positions[i]);
    return s;
}
CMPX_COUNTING uint64_t rankChained(const util::RankSelectBitSet &set, const uint32_t *positions, size_t n) {
    uint64_t s = 0;
    for (size_t i = 0; i < n; ++i) s += set.rank1(positions[i] ^ static_cast<uint32_t>(s & 1));
    return s;
}
CMPX_COUNTING uint64_t selectEach(const util::RankSelectBitSet &set, const uint32_t *ranks, size_t n) {
    uint64_t s = 0;
    for (size_t i = 0; i < n; ++i) s += set.select1(ranks[i]);
    return s;
}
CMPX_COUNTING uint64_t selectChained(const util::RankSelectBitSet &set, const uint32_t *ranks, size_t n) {
    uint64_t s = 0;
    for (size_t i = 0; i < n; ++i) s += set.select1(ranks[i] ^ static_cast<uint32_t>(s & 1));
    return s;
}
CMPX_COUNTING uint64_t readEach(const uint64_t *words, const uint32_t *positions, size_t n) {
    uint64_t s = 0;
    for (size_t i = 0; i < n; ++i) s += words[positions[i] / 64];
    return s;
}
CMPX_COUNTING uint64_t readChained(const uint64_t *words, const uint32_t *positions, size_t n) {
    uint64_t s = 0;
    for (size_t i = 0; i < n; ++i) s += words[(positions[i] ^ static_cast<uint32_t>(s & 1)) / 64];
    return s;
}

// The least-work floors, each a loop over all queries.

// The rank directory's layout, as the set stores it: rows of a first-level
// count and the second-level counts of blocks 1 to 7.
struct RankLayout {
    const uint64_t *words = nullptr;
    uint64_t rowBits = 0, firstBits = 0;
};

// The bits from bit p under `mask`, in one load of the 8 bytes from p's byte
// (the caller knows they lie within the words).
uint64_t bitsAt(const uint64_t *words, uint64_t p, uint64_t mask) {
    uint64_t v;
    memcpy(&v, reinterpret_cast<const unsigned char *>(words) + p / 8, sizeof v);
    return (v >> (p % 8)) & mask;
}

// The two words of the position's 128-bit block, the bits below the
// position counted; with `rank`, the two counts of the rank directory that
// the position's rank adds (its row's first-level count and its block's
// second-level count, none for block 0; another cache line than the bits')
// read as stored.
CMPX_COUNTING uint64_t countBelowInBlock(const uint64_t *words, const uint32_t *positions, size_t n,
                                         const RankLayout &rank) {
    const uint64_t firstMask = (uint64_t(1) << rank.firstBits) - 1;
    uint64_t s = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = positions[i];
        const uint64_t odd = (p >> 6) & 1u;
        s += util::popcount64(words[(p / 64) & ~uint32_t(1)] & (uint64_t(0) - odd)) +
             util::popcount64(words[p / 64] & ~(~uint64_t(0) << (p % 64)));
        if (rank.words != nullptr) {
            // Block 0 reads block 1's count under a mask of no bits (a branch
            // on the block would mispredict).
            const uint64_t row = uint64_t(p / 1024) * rank.rowBits, block = (p / 128) % 8;
            const uint64_t second = row + rank.firstBits + (block + (block == 0 ? 1u : 0u) - 1) * 10;
            s += bitsAt(rank.words, row, firstMask) + bitsAt(rank.words, second, (uint64_t(0) - block) >> 54);
        }
    }
    return s;
}

// The word read, the k-th set bit located in it; with `selectWords`, the
// random reads of the select index's two entries for k first (its row's
// first position and its sample's offset from it, which ours adds), then
// the word of the answer, which waits on them as ours waits on them for the
// position where its scan starts.
struct SampleLayout {
    const uint64_t *words = nullptr;
    uint64_t rowBits = 0, firstBits = 0, secondBits = 0;
};
CMPX_COUNTING uint64_t selectInReadWord(const uint64_t *words, const uint32_t *positions, const uint32_t *ranks,
                                        size_t n, const SampleLayout &sample, const uint32_t *answers,
                                        uint64_t opaqueZero) {
    uint64_t s = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t at = positions[i];
        if (sample.words != nullptr) {
            const uint32_t t = ranks[i] - 1;
            const uint64_t rowBit = uint64_t(t / 4096) * sample.rowBits;
            const uint64_t sampleBit = rowBit + sample.firstBits +
                                       uint64_t((t / 64) % 64 == 0 ? 0 : (t / 64) % 64 - 1) * sample.secondBits;
            at = answers[i] ^ ((sample.words[rowBit / 64] + sample.words[sampleBit / 64]) & opaqueZero);
        }
        // A rank within the word's ones by a multiplication (a division here
        // would wait on the read as no part of ours does).
        const uint64_t w = words[at / 64] | 1u;
        s += util::selectInWord(w, 1 + (((ranks[i] & 63u) * util::popcount64(w)) >> 6));
    }
    return s;
}

// One rank and select row: ours and the random read over the same
// arguments, the read's words as large as the set's. `least`, when given,
// is the random read followed by the counting in the word read that the
// query cannot do without (what `leastWhat` says), timed in the same rounds:
// on a miss it is printed as the reason. `stored`, when given, is that
// least work with the reads of the stored directory entries the query
// starts from added (what `storedWhat` says), also timed in the same rounds.
void bitSetRow(bench::Report &report, const std::string &what, double target, const std::function<uint64_t()> &ours,
               const std::function<uint64_t()> &read, const std::function<uint64_t()> &least = nullptr,
               const std::string &leastWhat = "", const std::function<uint64_t()> &stored = nullptr,
               const std::string &storedWhat = "") {
    volatile uint64_t sink = 0;
    double bestLeast = 1e30, bestStored = 1e30;
    const bench::Blocks blocks = bench::alternate(
        kRounds,
        [&] {
            if (least) bestLeast = std::min(bestLeast, cpuBlock([&] { sink = sink + least(); }));
            if (stored) bestStored = std::min(bestStored, cpuBlock([&] { sink = sink + stored(); }));
            return cpuBlock([&] { sink = sink + ours(); });
        },
        [&] { return cpuBlock([&] { sink = sink + read(); }); });
    const double o = perQueryNs(blocks.bestOurs()), p = perQueryNs(blocks.bestPeer());
    if (!report.compare(what, o, p, "ns", o / p, bench::atMost(target)) && least) {
        const double l = perQueryNs(bestLeast);
        report.reason("independent queries overlap their reads only as far as the instructions waiting on them fit "
                      "the core's scheduler, and " + leastWhat + " (compiled as ours, with the population count "
                      "instruction where the machine has one) waits on every read: the random read followed by "
                      "just that runs " +
                      bench::number(l) + " ns here, " + bench::number(l / p) + " times the read alone (target " +
                      bench::number(target) + "), ratio " + bench::number(o / l) + " to ours" +
                      (stored ? "; " + storedWhat + " runs " + bench::number(perQueryNs(bestStored)) + " ns, " +
                                    bench::number(perQueryNs(bestStored) / p) + " times the read alone (target " +
                                    bench::number(target) + "), ratio " + bench::number(o / perQueryNs(bestStored)) +
                                    " to ours"
                              : std::string()));
    }
}

void bitSetRows(bench::Report &report) {
    constexpr uint32_t kBits = 1u << 26;
    std::mt19937_64 rng(3);
    std::vector<uint64_t> words(kBits / 64 + 1);
    for (auto &w : words) {
        w = rng();
    }
    words.back() = 0;  // beyond the last bit
    const util::RankSelectBitSet set(util::BitSet(words, kBits), false);
    const uint32_t ones = set.numOnes();
    std::vector<uint32_t> positions(kQueries);
    std::vector<uint32_t> ranks(kQueries);
    for (size_t i = 0; i < kQueries; ++i) {
        positions[i] = static_cast<uint32_t>(rng() % kBits);
        ranks[i] = 1 + static_cast<uint32_t>(rng() % ones);
    }
    // Every answer checked against counts of the plain words: rank as the
    // ones before the position, select as a set bit with k - 1 ones before.
    std::vector<uint32_t> before(words.size() + 1, 0);
    for (size_t w = 0; w < words.size(); ++w) before[w + 1] = before[w] + uint32_t(__builtin_popcountll(words[w]));
    const auto plainRank = [&](uint32_t p) {
        const uint64_t below = p % 64 == 0 ? 0 : words[p / 64] & (~uint64_t(0) >> (64 - p % 64));
        return before[p / 64] + uint32_t(__builtin_popcountll(below));
    };
    bool right = true;
    for (size_t i = 0; i < kQueries && right; ++i) {
        const uint32_t s = set.select1(ranks[i]);
        right = set.rank1(positions[i]) == plainRank(positions[i]) && s < kBits && ((words[s / 64] >> (s % 64)) & 1u) &&
                plainRank(s) == ranks[i] - 1;
    }
    if (!report.expect(right, "rank1 or select1 disagree with counts of the plain words")) return;
    // The stored directories, for the floors that read them as ours does.
    const util::TableView rankView = set.rankTable().view();
    const util::TableView selectView = set.onesIndex().table->view();
    const uint64_t *selectWords = selectView.words;
    const uint64_t selectRowBits = selectView.rowBits;
    const RankLayout rankLayout{rankView.words, rankView.rowBits, rankView.firstBits};
    // The rank floor reads each count in one load: the last queried row's
    // last count must leave those 8 bytes within the directory.
    const uint64_t lastCount = uint64_t(kBits / 1024 - 1) * rankView.rowBits + rankView.firstBits + 6 * 10;
    if (!report.expect(rankView.secondBits == 10 && lastCount / 8 + 8 <= rankView.bytes,
                       "the rank directory is not laid out as its floor reads it")) {
        return;
    }
    const uint64_t selectFirstBits = selectView.firstBits, selectSecondBits = selectView.secondBits;
    std::vector<uint32_t> answers(kQueries);
    for (size_t i = 0; i < kQueries; ++i) answers[i] = set.select1(ranks[i]);
    // Zero, but not known to the compiler: it makes a read wait on another.
    volatile uint64_t zeroSource = 0;
    const uint64_t opaqueZero = zeroSource;

    const SampleLayout sample{selectWords, selectRowBits, selectFirstBits, selectSecondBits};
    // The peer and the floors read the set's own words, the memory ours
    // reads, not the copy the set was built from.
    const uint64_t *bits = set.words();
    const auto read = [&] { return readEach(bits, positions.data(), kQueries); };
    bitSetRow(report, "rank1 (2^26 bits; one random read of the same words as peer)", 3.0,
        [&] { return rankEach(set, positions.data(), kQueries); }, read,
        [&] { return countBelowInBlock(bits, positions.data(), kQueries, RankLayout{}); },
        "counting the bits below the position in its 128-bit block",
        [&] { return countBelowInBlock(bits, positions.data(), kQueries, rankLayout); },
        "with the rank directory's two counts for the position added, read as stored (the directory lies apart "
        "from the bits)");
    bitSetRow(report, "select1 (2^26 bits; one random read of the same words as peer)", 6.0,
        [&] { return selectEach(set, ranks.data(), kQueries); }, read,
        [&] {
            return selectInReadWord(bits, positions.data(), ranks.data(), kQueries, SampleLayout{},
                                    answers.data(), opaqueZero);
        },
        "counting the word's bits and locating the set bit in it",
        [&] {
            return selectInReadWord(bits, positions.data(), ranks.data(), kQueries, sample, answers.data(),
                                    opaqueZero);
        },
        "the random reads of the select index's row start and sample, then of the word they lead to");
    // The same queries chained: each one's argument depends on the answer
    // before it, so every row measures the latency of one query rather than
    // how many independent ones overlap.
    const auto chainedRead = [&] { return readChained(bits, positions.data(), kQueries); };
    bitSetRow(report, "rank1 chained (2^26 bits; chained random reads as peer)", 3.0,
              [&] { return rankChained(set, positions.data(), kQueries); }, chainedRead);
    bitSetRow(report, "select1 chained (2^26 bits; chained random reads as peer)", 6.0,
              [&] { return selectChained(set, ranks.data(), kQueries); }, chainedRead);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    bench::Report report;
    languageModelRows(report, dir);
    bitSetRows(report);
    return report.exitCode();
}

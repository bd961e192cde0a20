/* The compact structures beside their plain peers, one run, one thread.
 *
 * A synthetic back-off trigram model (10000 words; start, unigram, 10000
 * bigram and 80000 trigram states) is encoded as a "DASH" file and mapped.
 * Rows: "DASH" find and backoff per query beside a std::unordered_map
 * lookup of the same (state, label) keys; the "DASH" file's size beside
 * OpenFST's ConstFst of the same model; rank and select on a 2^26-bit
 * rank-select set beside one random 64-bit read from an array of the same
 * size. Targets: find at most 2x the hash-map lookup, the "DASH" file at
 * most half the ConstFst file, rank at most 3x and select at most 6x the
 * random read. Inputs are drawn before the clock starts. Rank and select
 * are measured twice: as independent queries (throughput: the peer's single
 * loads overlap by the dozen) and chained, each query's argument depending
 * on the previous answer (latency of one query). */
#include <fst/const-fst.h>
#include <fst/vector-fst.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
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

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double bestOf(int repeats, const std::function<void()> &body) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const double start = cpuSeconds();
        body();
        best = std::min(best, cpuSeconds() - start);
    }
    return best;
}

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

void printRow(const char *name, double ours, double peer, double target, const char *unit) {
    printf("%-34s %10.2f %s  peer %10.2f %s  ratio %5.2fx  target %.1fx  %s\n", name, ours, unit, peer, unit,
           ours / peer, target, ours / peer <= target ? "met" : "MISSED");
}

void languageModelRows(const std::string &dir) {
    std::vector<std::pair<NgramContext, int32_t>> hits;
    const std::string path = buildModel(dir + "/bench.dash", hits);
    const DashHashNgramQuantLm lm(path);

    std::mt19937 rng(7);
    std::vector<NgramState> states(kQueries);
    std::vector<int32_t> labels(kQueries);
    std::vector<uint64_t> keys(kQueries);
    std::unordered_map<uint64_t, float> peer;
    for (const auto &h : hits) {
        NgramState s;
        s.context = h.first;
        s.stateId = lm.getStateId(h.first);
        peer[(uint64_t(uint32_t(s.stateId)) << 32) | uint32_t(h.second)] = float(rng() % 256) * 0.05f;
    }
    for (size_t i = 0; i < kQueries; ++i) {
        const auto &h = hits[rng() % hits.size()];
        states[i].context = h.first;
        states[i].stateId = lm.getStateId(h.first);
        lm.fillStateMetaData(states[i]);
        labels[i] = h.second;
        keys[i] = (uint64_t(uint32_t(states[i].stateId)) << 32) | uint32_t(h.second);
    }
    volatile float sink = 0;
    const double find = bestOf(3, [&] {
        float s = 0;
        for (size_t i = 0; i < kQueries; ++i) {
            s += lm.find(states[i], labels[i]).weight;
        }
        sink = sink + s;
    });
    const double lookup = bestOf(3, [&] {
        float s = 0;
        for (size_t i = 0; i < kQueries; ++i) {
            s += peer.find(keys[i])->second;
        }
        sink = sink + s;
    });
    const double backoff = bestOf(3, [&] {
        float s = 0;
        for (size_t i = 0; i < kQueries; ++i) {
            s += lm.backoff(states[i]).weight;
        }
        sink = sink + s;
    });
    printRow("DASH find", find / kQueries * 1e9, lookup / kQueries * 1e9, 2.0, "ns");
    printRow("DASH backoff (hash map as peer)", backoff / kQueries * 1e9, lookup / kQueries * 1e9, 2.0, "ns");

    fst::StdVectorFst expanded;
    lm.convertToFst(kWords + 1, expanded);
    const std::string constPath = dir + "/bench.const.fst";
    fst::ConstFst<fst::StdArc>(expanded).Write(constPath);
    printRow("DASH file size", fileSize(path) / 1024.0, fileSize(constPath) / 1024.0, 0.5, "KiB");
    unlink(constPath.c_str());
    unlink(path.c_str());
}

void bitSetRows() {
    constexpr uint32_t kBits = 1u << 26;
    std::mt19937_64 rng(3);
    std::vector<uint64_t> words(kBits / 64 + 1);
    for (auto &w : words) {
        w = rng();
    }
    const util::RankSelectBitSet set(util::BitSet(words, kBits), false);
    const uint32_t ones = set.numOnes();
    std::vector<uint32_t> positions(kQueries);
    std::vector<uint32_t> ranks(kQueries);
    for (size_t i = 0; i < kQueries; ++i) {
        positions[i] = static_cast<uint32_t>(rng() % kBits);
        ranks[i] = 1 + static_cast<uint32_t>(rng() % ones);
    }
    volatile uint64_t sink = 0;
    const double rank = bestOf(3, [&] {
        uint64_t s = 0;
        for (size_t i = 0; i < kQueries; ++i) {
            s += set.rank1(positions[i]);
        }
        sink = sink + s;
    });
    const double select = bestOf(3, [&] {
        uint64_t s = 0;
        for (size_t i = 0; i < kQueries; ++i) {
            s += set.select1(ranks[i]);
        }
        sink = sink + s;
    });
    const double read = bestOf(3, [&] {
        uint64_t s = 0;
        for (size_t i = 0; i < kQueries; ++i) {
            s += words[positions[i] / 64];
        }
        sink = sink + s;
    });
    printRow("rank1 (2^26 bits)", rank / kQueries * 1e9, read / kQueries * 1e9, 3.0, "ns");
    printRow("select1 (2^26 bits)", select / kQueries * 1e9, read / kQueries * 1e9, 6.0, "ns");

    // The same queries chained: each one's argument depends on the answer
    // before it, so every row measures the latency of one query rather than
    // how many independent ones overlap.
    const double rankChained = bestOf(3, [&] {
        uint64_t s = 0;
        for (size_t i = 0; i < kQueries; ++i) {
            s += set.rank1(positions[i] ^ static_cast<uint32_t>(s & 1));
        }
        sink = sink + s;
    });
    const double selectChained = bestOf(3, [&] {
        uint64_t s = 0;
        for (size_t i = 0; i < kQueries; ++i) {
            s += set.select1(ranks[i] ^ static_cast<uint32_t>(s & 1));
        }
        sink = sink + s;
    });
    const double readChained = bestOf(3, [&] {
        uint64_t s = 0;
        for (size_t i = 0; i < kQueries; ++i) {
            s += words[(positions[i] ^ static_cast<uint32_t>(s & 1)) / 64];
        }
        sink = sink + s;
    });
    printRow("rank1 chained (2^26 bits)", rankChained / kQueries * 1e9, readChained / kQueries * 1e9, 3.0, "ns");
    printRow("select1 chained (2^26 bits)", selectChained / kQueries * 1e9, readChained / kQueries * 1e9, 6.0, "ns");
}

}  // namespace

int main(int argc, char **argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    languageModelRows(dir);
    bitSetRows();
    return 0;
}

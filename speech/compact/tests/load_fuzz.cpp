// Loads outside bytes as each stored record type, from a stream and from a
// mapped file, and reads every entry of whatever loads.
#include <fst/vector-fst.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>

#include "compact/array/array_union.h"
#include "compact/array/compact_integer_array.h"
#include "compact/array/encoded_arrays.h"
#include "compact/array/sparse_array.h"
#include "compact/fstext/dash_hash_ngram_quant_lm.h"
#include "compact/fstext/packed_symbol_table.h"
#include "compact/geometric/compressed_er_catalog.h"
#include "compact/geometric/nn_graph.h"
#include "compact/geometric/projection_tree.h"
#include "compact/hashing/compact_int_coded_hash_map_series.h"
#include "compact/hashing/perfect_hash_function.h"
#include "compact/serialization/transform.h"
#include "compact/util/ranking_bit_set.h"
#include "compact/util/trie_bimap.h"

namespace {

using namespace compact;

// Bounds the work per input: a few bytes can declare billions of elements, and walking them all
// would look like a hang.
constexpr uint32_t kMaxReads = 1u << 16;

template <typename A>
void readAll(const A &array) {
    // A few entries suffice; a valid record may hold billions of 0-bit ones.
    const uint32_t count = std::min<uint32_t>(array.size(), kMaxReads);
    for (uint32_t i = 0; i < count; ++i) {
        // The volatile target keeps the compiler from dropping a read whose result nobody uses,
        // and with it the memory access under test.
        volatile auto value = array.get(i);
        (void)value;
    }
}

template <typename A>
void fromStream(const std::string &bytes) {
    std::istringstream in(bytes);
    // Loading and reading share one try block, because a std::exception from either counts as a
    // proper refusal. Crashes, sanitizer reports and other exception types still end the run.
    try {
        readAll(A(in));
    } catch (const std::exception &) {
    }
}

void rankingFromStream(const std::string &bytes) {
    std::istringstream in(bytes);
    std::shared_ptr<serialization::DataHolder> holder;
    try {
        const auto *record = serialization::loadFromStream<serialization::RankingBitSetData>(in, holder);
        const util::RankingBitSet ranking(record, holder);
        volatile uint32_t sink = 0;
        // The bound is inclusive because rank(size) is a valid question, the count over the whole
        // set. An empty set is therefore still asked once.
        for (uint32_t i = 0; i <= std::min<uint32_t>(ranking.size(), kMaxReads); ++i) {
            sink = sink + ranking.rank(i);
        }
    } catch (const std::exception &) {
    }
}

// Loads a select record and answers every kind of query on it.
template <typename R, typename S>
void selectFromStream(const std::string &bytes) {
    std::istringstream in(bytes);
    std::shared_ptr<serialization::DataHolder> holder;
    try {
        const S set(serialization::loadFromStream<R>(in, holder), holder);
        volatile uint32_t sink = 0;
        // Goes past the end on purpose: for a set of 10 bits k runs from 0 to 11, so select is
        // also asked for ones that cannot exist.
        const uint32_t count = std::min<uint32_t>(set.size() + 1, kMaxReads);
        for (uint32_t k = 0; k <= count; ++k) {
            sink = sink + set.select1(k);
            // Support for selecting zeros is optional in a record, so select0 is asked only where
            // it is present.
            if (set.hasSelectZeros()) {
                sink = sink + set.select0(k);
            }
            // Resolved at compile time, so rank1 is not instantiated for the other set type.
            if constexpr (std::is_same<S, util::RankSelectBitSet>::value) {
                // Unlike the select argument, the rank position is clamped to the size, the last
                // position that makes sense.
                sink = sink + set.rank1(std::min(k, set.size()));
            }
        }
    } catch (const std::exception &) {
    }
}

// Loads a map series and looks up a few keys in each of its first maps.
void seriesFromStream(const std::string &bytes) {
    std::istringstream in(bytes);
    std::shared_ptr<serialization::DataHolder> holder;
    try {
        const hashing::CompactIntCodedHashMapSeries series(
            serialization::loadFromStream<serialization::CompactIntCodedHashMapSeriesData>(in, holder));
        volatile uint32_t sink = 0;
        // The number of maps comes from the record, so only the first 64 are visited.
        const uint32_t maps = std::min<uint32_t>(series.numMaps(), 64);
        for (uint32_t i = 0; i < maps; ++i) {
            const auto where = series.locate(i);
            for (unsigned key = 0; key < 16; ++key) {
                // Multiplying by an odd constant spreads the 16 keys over the 32-bit range, beyond
                // the stored key width in many records. The value is used even when the key is not
                // found.
                sink = sink + series.lookup(key * 2654435761u, where.first, where.second).second;
            }
            // entries() returns a vector of what it finds, so long maps are skipped to keep memory
            // use bounded.
            if (where.second < kMaxReads) {
                sink = sink + static_cast<uint32_t>(series.entries(where.first, where.second).size());
            }
        }
    } catch (const std::exception &) {
    }
}

// Loads a perfect hash function and evaluates it on a few contexts.
template <typename R, typename F>
void perfectHashFromStream(const std::string &bytes) {
    std::istringstream in(bytes);
    std::shared_ptr<serialization::DataHolder> holder;
    try {
        const F function(serialization::loadFromStream<R>(in, holder));
        volatile uint32_t sink = function.size();
        // For i = 2 the context is (2, 62, -2). Such keys need not belong to the set the function
        // was built for; the result may be arbitrary, but computing it must stay within the
        // record.
        for (int32_t i = 0; i < 64; ++i) {
            fstext::NgramContext key;
            key.length = 3;
            key.labels[0] = i;
            key.labels[1] = i * 31;
            key.labels[2] = -i;
            sink = sink + function(key);
        }
    } catch (const std::exception &) {
    }
}

// Loads a language model and walks it: arcs, back-offs and final weights of
// the states reached from the start, and the whole expansion when small.
void languageModelFromStream(const std::string &bytes) {
    std::istringstream in(bytes);
    std::shared_ptr<serialization::DataHolder> holder;
    try {
        const fstext::DashHashNgramQuantLm lm(
            serialization::loadFromStream<serialization::DashHashNgramQuantLmData>(in, holder));
        fstext::NgramState state = lm.start();
        volatile float sink = 0;
        // A fixed number of steps, since the links in a record may form a cycle.
        for (int step = 0; step < 16; ++step) {
            sink = sink + lm.final(state);
            const auto labels = lm.getArcs(state);
            // A state without arcs is left through its back-off, which also avoids a remainder by
            // zero. Otherwise the step picks the arc: step 5 with three labels takes index 2.
            auto next = labels.empty() ? lm.backoff(state) : lm.find(state, labels[step % labels.size()]);
            if (!next.found) {
                break;
            }
            state = next.state;
        }
        // Expansion visits the whole model, so it is tried only on small ones.
        if (lm.numNgramStates() < 4096) {
            fst::StdVectorFst expanded;
            lm.convertToFst(0, expanded);
        }
    } catch (const std::exception &) {
    }
}

// Records that only load from a verified root: read them from a stream first.
template <typename R, typename A>
void recordFromStream(const std::string &bytes) {
    std::istringstream in(bytes);
    std::shared_ptr<serialization::DataHolder> holder;
    try {
        // The holder goes along with the record, because these arrays are built from a raw pointer
        // into loaded data.
        readAll(A(serialization::loadFromStream<R>(in, holder), holder));
    } catch (const std::exception &) {
    }
}

void vectorsFromStream(const std::string &bytes) {
    std::istringstream in(bytes);
    std::shared_ptr<serialization::DataHolder> holder;
    try {
        const array::GeometricVectorArray vectors(
            serialization::loadFromStream<serialization::GeometricVectorArrayData>(in, holder));
        const uint32_t dimension = vectors.dimension();
        // Caps the total number of coordinates rather than vectors: dimension 100 allows 655
        // vectors. Dimension 0 is handled first because it would divide by zero.
        const uint32_t count = dimension == 0 || dimension > kMaxReads ? 0 : std::min(vectors.size(), kMaxReads / dimension);
        for (uint32_t v = 0; v < count; ++v) {
            (void)geometric::readQuantizedVector(vectors, v);
        }
    } catch (const std::exception &) {
    }
}

// Loads a trie map of whatever kind the buffer names and maps its entries
// to strings and back.
void trieMapFromStream(const std::string &bytes) {
    std::istringstream in(bytes);
    try {
        const auto map = util::TrieBiMap::loadConcreteObjectFromStream(in);
        volatile uint32_t sink = 0;
        // The extra id asks for one entry past the end. An exception there ends the loop, but by
        // then all valid ids in range have been visited.
        const uint32_t count = std::min<uint32_t>(map->size() + 1, 4096);
        for (uint32_t id = 0; id < count; ++id) {
            const uint32_t label = map->getNthLabel(id);
            const std::string key = map->find(label);
            // Looks the string up again, then uses the id itself as a label, which the map need
            // not contain.
            sink = sink + map->find(key).second + map->find(id).size();
        }
    } catch (const std::exception &) {
    }
}

// Loads a packed symbol table and maps its keys to texts and back.
void symbolTableFromStream(const std::string &bytes) {
    std::istringstream in(bytes);
    try {
        const std::unique_ptr<fstext::PackedSymbolTable> table(fstext::PackedSymbolTable::Read(in));
        volatile uint64_t sink = 0;
        // As with the trie map, one position past the last symbol is tried as well.
        const size_t count = std::min<size_t>(table->NumSymbols() + 1, 4096);
        for (size_t pos = 0; pos < count; ++pos) {
            const int64_t key = table->GetNthKey(static_cast<ssize_t>(pos));
            // Summing as unsigned lets negative keys wrap harmlessly; signed overflow would be
            // undefined and could be reported as a finding of its own.
            sink = sink + static_cast<uint64_t>(table->Find(table->FindHelper(key)));
        }
    } catch (const std::exception &) {
    }
}

// Loads a neighbour graph and searches it.
void graphFromStream(const std::string &bytes) {
    std::istringstream in(bytes);
    std::shared_ptr<serialization::DataHolder> holder;
    try {
        geometric::NNGraph graph(serialization::loadFromStream<serialization::NNGraphData>(in, holder));
        // At most 64 coordinates are supplied, so for wider points the query is shorter than the
        // points it is compared with.
        const uint32_t dimension = std::min<uint32_t>(graph.points().dimension(), 64);
        // A stored graph may ask for any number of walks of any length; the
        // work is what it asks for, so only modest ones are searched here.
        const uint64_t work = uint64_t(graph.numSearches()) * (uint64_t(std::max(graph.searchDepth(), 0)) + 1);
        if (graph.points().size() < kMaxReads && work < kMaxReads) {
            (void)graph.evaluate(std::vector<float>(dimension, 0.5f));
        }
    } catch (const std::exception &) {
    }
}

// Loads a projection tree and searches it.
void treeFromStream(const std::string &bytes) {
    std::istringstream in(bytes);
    std::shared_ptr<serialization::DataHolder> holder;
    try {
        geometric::ProjectionTree tree(serialization::loadFromStream<serialization::ProjectionTreeData>(in, holder));
        const uint32_t dimension = tree.points().dimension();
        // The query has the full dimension here, so very wide trees are skipped instead of
        // allocating a huge vector.
        if (dimension < kMaxReads) {
            (void)tree.evaluate(std::vector<float>(dimension, 0.5f));
        }
    } catch (const std::exception &) {
    }
}

// Loads a catalog, looks up its strings and searches it.
void catalogFromStream(const std::string &bytes) {
    std::istringstream in(bytes);
    try {
        geometric::CompressedErCatalog catalog(in);
        const auto &labels = *catalog.pointMap().labels;
        // Takes each of the first labels as text and looks it up in the catalog, so both
        // directions are exercised.
        for (uint32_t id = 0; id < std::min<uint32_t>(labels.size(), 256); ++id) {
            (void)catalog.find(labels.find(id));
        }
        // The catalog may hold a searcher other than a graph. The cast then gives null and the
        // work counts as 0, since the walk limits apply to graphs only.
        const auto *graph = dynamic_cast<const geometric::NNGraph *>(catalog.pointMap().geometric.get());
        const uint64_t work =
            graph == nullptr ? 0 : uint64_t(graph->numSearches()) * (uint64_t(std::max(graph->searchDepth(), 0)) + 1);
        const uint32_t dimension = catalog.pointMap().geometric->points().dimension();
        // All three limits must hold before searching: query width, number of points and, for a
        // graph, the walks it asks for.
        if (dimension < kMaxReads && catalog.pointMap().geometric->points().size() < kMaxReads && work < kMaxReads) {
            (void)catalog.evaluate(std::vector<float>(dimension, 0.5f), 3);
        }
    } catch (const std::exception &) {
    }
}

void fromFile(const std::string &bytes) {
    // mkstemp replaces the six X characters in place, so the path has to be a writable array and
    // not a literal.
    char path[] = "/tmp/cmpx_fuzz_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        return;
    }
    // A short write would leave a file other than the input, so the load is then skipped. The
    // descriptor is closed before the file is opened by name.
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (written) {
        // Catching here lets control reach the unlink below, so a refused file does not stay
        // behind in /tmp.
        try {
            readAll(array::CompactIntegerArray<unsigned int>(std::string(path)));
        } catch (const std::exception &) {
        }
    }
    ::unlink(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An empty input has no selector byte, and size - 1 below would wrap.
    if (size == 0) {
        return 0;
    }
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    // The first byte picks the loader and the rest is the record: 26 gives 26 % 24 = 2. Changing
    // the modulus or renumbering cases makes saved inputs reach different loaders.
    switch (data[0] % 24) {
    case 0: fromStream<array::CompactIntegerArray<unsigned int>>(bytes); break;
    case 1: fromStream<array::CompactIntegerArray<unsigned long long>>(bytes); break;
    case 2: fromStream<array::CompactIntegerArrayWithOffset<int>>(bytes); break;
    case 3: fromStream<array::CompactIntegerArrayWithOffset<unsigned long long>>(bytes); break;
    case 4: rankingFromStream(bytes); break;
    case 5: fromStream<array::SparseArray<float>>(bytes); break;
    case 6: fromStream<array::SparseArray<int>>(bytes); break;
    case 7: recordFromStream<serialization::EliasFanoData, array::EliasFanoArray<unsigned int>>(bytes); break;
    case 8:
        recordFromStream<serialization::FredrikssonNikitinArrayData, array::FredrikssonNikitinArray<unsigned int>>(bytes);
        break;
    case 9: recordFromStream<serialization::PforData, array::Pfor<unsigned int>>(bytes); break;
    case 10: vectorsFromStream(bytes); break;
    case 12: selectFromStream<serialization::RankSelectBitSetData, util::RankSelectBitSet>(bytes); break;
    case 13: selectFromStream<serialization::SelectingBitSetData, util::SelectingBitSet>(bytes); break;
    case 14: seriesFromStream(bytes); break;
    case 15: perfectHashFromStream<serialization::FchMPHFData, hashing::FchMPHF>(bytes); break;
    case 16:
        perfectHashFromStream<serialization::HashDisplaceCompressMPHFData, hashing::HashDisplaceCompressMPHF>(bytes);
        break;
    case 17: perfectHashFromStream<serialization::BBHashData, hashing::BBHash>(bytes); break;
    case 18: languageModelFromStream(bytes); break;
    case 19: trieMapFromStream(bytes); break;
    case 20: symbolTableFromStream(bytes); break;
    case 21: graphFromStream(bytes); break;
    case 22: treeFromStream(bytes); break;
    case 23: catalogFromStream(bytes); break;
    // Only selector 11 has no case of its own, so it alone leads to the mapped file.
    default: fromFile(bytes); break;
    }
    return 0;
}

/*
 * Maps points, and the tokenized strings they belong to, to the ids of catalog entries. A build
 * gives each distinct string one label in a trie, hands the points to a projection tree or
 * neighbour graph under those labels, and packs the entry ids into one array, with a second array
 * marking the labels that have further ids. A query runs the other way: the structure or a full
 * scan yields distances with labels, and each label used is expanded into its ids. Loaded tables
 * pass through one routine that checks the arrays against the trie before a lookup can use them.
 */
#include "compact/geometric/compressed_er_catalog.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "compact/geometric/nn_graph.h"
#include "compact/geometric/projection_tree.h"
#include "compact/serialization/transform.h"

namespace compact {
namespace geometric {
namespace {

using serialization::kGeometricUnit;
using serialization::requireNotNull;

constexpr int kLineNullGeometric = 38;
constexpr int kLineNullPointMap = 64;
constexpr int kLineNullTable = 106;
constexpr int kLineNullInitialize = 111;

// Two to the power numBits, so 8 bits give 256 bins. The result fits a 32-bit unsigned int only up
// to 31 bits.
unsigned int binsOf(unsigned int numBits) {
    return static_cast<unsigned int>(std::exp2(static_cast<double>(numBits)));
}

// The type tag stored beside the geometric table picks the concrete class. The table is checked
// for null before the switch, so the default case is left to tags that name neither structure.
std::shared_ptr<PointMap> loadPointMap(const serialization::PointMapData *data) {
    requireNotNull(data, kGeometricUnit, kLineNullPointMap);
    auto map = std::make_shared<PointMap>();
    map->bruteForceThreshold = data->brute_force_threshold();
    map->labels = std::make_shared<util::LoudsTrie>(data->labels(), nullptr);
    requireNotNull(data->geometric(), kGeometricUnit, kLineNullGeometric);
    switch (data->geometric_type()) {
    case serialization::GeometricData::NNGraphData:
        map->geometric = std::make_shared<NNGraph>(data->geometric_as_NNGraphData());
        break;
    case serialization::GeometricData::ProjectionTreeData:
        map->geometric = std::make_shared<ProjectionTree>(data->geometric_as_ProjectionTreeData());
        break;
    default:
        throw std::logic_error("Missing case for one of the GeometricData enum values (" +
                               std::to_string(static_cast<int>(data->geometric_type())) + ")");
    }
    return map;
}

std::shared_ptr<serialization::PointMapDataT> toPointMapDataT(const PointMap &map) {
    auto data = std::make_shared<serialization::PointMapDataT>();
    data->brute_force_threshold = map.bruteForceThreshold;
    data->labels = map.labels->toLoudsTrieDataT();
    // The union carries the type tag that loadPointMap switches on, so a new Geometric subclass
    // needs a case there as well.
    data->geometric = map.geometric->toGeometricDataUnion();
    return data;
}

}  // namespace

// Runs in a fixed order: the trie must exist before points can be keyed by label, and the id
// arrays are filled by walking the trie's labels. The structure comes from make, which is called
// once and takes over the points.
template <typename MakeStructure>
CompressedErCatalog CompressedErCatalog::build(const std::vector<CatalogEntry> &entries, int bruteForceThreshold,
                                               const MakeStructure &make) {
    if (entries.empty()) {
        throw std::invalid_argument("Compressed ER Catalog: cannot create catalog from empty data set.");
    }
    std::unordered_set<std::string> strings;
    for (const auto &entry : entries) {
        strings.insert(entry.tokenizedStrings.begin(), entry.tokenizedStrings.end());
    }
    auto trie = std::make_shared<util::LoudsTrie>(strings);
    std::unordered_map<unsigned int, std::vector<float>> points;
    for (const auto &entry : entries) {
        // Strings and points are paired by position, so unequal sizes would send the loop below
        // past the end of the points.
        if (entry.tokenizedStrings.size() != entry.points.size()) {
            throw std::runtime_error("Compressed ER Catalog: Tokenized Strings and Points are not the same size for " +
                                     std::to_string(entry.id));
        }
        for (size_t i = 0; i < entry.tokenizedStrings.size(); ++i) {
            const auto found = trie->find(entry.tokenizedStrings[i]);
            if (!found.first) {
                throw std::runtime_error(
                    "Compressed ER Catalog: Failed to find label in Trie during index calculation.");
            }
            // emplace keeps the first point seen for a label. If entries 7 and 9 share a string
            // but give it different points, the point from entry 7 is stored and the one from
            // entry 9 is dropped, though both ids stay reachable through the string.
            points.emplace(found.second, entry.points[i]);
        }
    }
    std::shared_ptr<Geometric> structure = make(std::move(points));

    std::unordered_map<std::string, unsigned int> firstEntry;
    std::vector<std::pair<std::string, unsigned int>> repeats;
    for (const auto &entry : entries) {
        for (const auto &s : entry.tokenizedStrings) {
            // The first entry with a string goes into the map and each later occurrence into
            // repeats, in input order. A string listed twice within one entry also counts as a
            // repeat, so that id is then returned twice.
            if (!firstEntry.emplace(s, entry.id).second) {
                repeats.emplace_back(s, entry.id);
            }
        }
    }
    // a holds the ids of label 0, then of label 1 and so on; b holds a label once for each id
    // beyond its first. If label 0 has id 10, label 1 has 11, 12 and 13, and label 2 has 14, then
    // a is 10, 11, 12, 13, 14 and b is 1, 1.
    std::vector<unsigned int> a;
    std::vector<unsigned int> b;
    for (unsigned int k = 0; k < trie->size(); ++k) {
        const std::string s = trie->find(k);
        const auto first = firstEntry.find(s);
        if (first == firstEntry.end()) {
            throw std::runtime_error(
                "Compressed ER Catalog: Failed to find token in token to id map during construction.");
        }
        a.push_back(first->second);
        // All repeats are scanned for each label, so the cost is labels times repeats. Because k
        // only rises, b comes out sorted, which group relies on to find its offset.
        for (const auto &repeat : repeats) {
            if (repeat.first == s) {
                a.push_back(repeat.second);
                b.push_back(k);
            }
        }
    }
    CompressedErCatalog catalog;
    catalog.pointMap_ = std::make_shared<PointMap>();
    catalog.pointMap_->geometric = std::move(structure);
    catalog.pointMap_->labels = std::move(trie);
    // A negative threshold wraps to a large unsigned value, -1 to 4294967295, and evaluate then
    // scans exhaustively whatever the number of points.
    catalog.pointMap_->bruteForceThreshold = static_cast<uint32_t>(bruteForceThreshold);
    catalog.entryIdsByLabel_ = std::make_shared<array::CompactIntegerArray<unsigned int>>(a);
    catalog.repeatedLabelIds_ = std::make_shared<array::CompactIntegerArray<unsigned int>>(b);
    return catalog;
}

CompressedErCatalog CompressedErCatalog::buildAsProjectionTree(const std::vector<CatalogEntry> &entries,
                                                               unsigned int numBins, int bruteForceThreshold,
                                                               float thresholdVariance, int bottomLeafGroupingLevel,
                                                               int maxNodes) {
    // The lambda captures the parameters by reference, which works because build calls it before
    // returning.
    return build(entries, bruteForceThreshold, [&](std::unordered_map<unsigned int, std::vector<float>> points) {
        return std::make_shared<ProjectionTree>(std::move(points), numBins, thresholdVariance, bottomLeafGroupingLevel,
                                                maxNodes);
    });
}

CompressedErCatalog CompressedErCatalog::buildAsNearestNeighbor(const std::vector<CatalogEntry> &entries,
                                                                unsigned int numBins, int bruteForceThreshold,
                                                                int neighborsPerPoint, int numSearches,
                                                                int searchDepth) {
    return build(entries, bruteForceThreshold, [&](std::unordered_map<unsigned int, std::vector<float>> points) {
        return std::make_shared<NNGraph>(std::move(points), numBins, neighborsPerPoint, numSearches, searchDepth);
    });
}

CompressedErCatalog CompressedErCatalog::buildAsProjectionTreeWithBits(const std::vector<CatalogEntry> &entries,
                                                                       unsigned int numBits, int bruteForceThreshold,
                                                                       float thresholdVariance,
                                                                       int bottomLeafGroupingLevel, int maxNodes) {
    return buildAsProjectionTree(entries, binsOf(numBits), bruteForceThreshold, thresholdVariance,
                                 bottomLeafGroupingLevel, maxNodes);
}

CompressedErCatalog CompressedErCatalog::buildAsNearestNeighborWithBits(const std::vector<CatalogEntry> &entries,
                                                                        unsigned int numBits, int bruteForceThreshold,
                                                                        int neighborsPerPoint, int numSearches,
                                                                        int searchDepth) {
    return buildAsNearestNeighbor(entries, binsOf(numBits), bruteForceThreshold, neighborsPerPoint, numSearches,
                                  searchDepth);
}

CompressedErCatalog::CompressedErCatalog(const std::string &path) {
    initialize(serialization::loadFromHolder<serialization::CompressedErCatalogData>(path, dataHolder_));
}

CompressedErCatalog::CompressedErCatalog(std::istream &in) {
    initialize(serialization::loadFromStream<serialization::CompressedErCatalogData>(in, dataHolder_));
}

// Leaves dataHolder_ untouched, so ownership of the table stays with the caller.
CompressedErCatalog::CompressedErCatalog(const serialization::CompressedErCatalogData *data) {
    requireNotNull(data, kGeometricUnit, kLineNullTable);
    initialize(data);
}

// The parts are loaded into locals first and moved into the members together, so a failure while
// loading one of them leaves the members as they were. The consistency check reads the members and
// therefore comes last.
void CompressedErCatalog::initialize(const serialization::CompressedErCatalogData *data) {
    requireNotNull(data, kGeometricUnit, kLineNullInitialize);
    auto map = loadPointMap(data->point_map());
    auto a = std::make_shared<array::CompactIntegerArray<unsigned int>>(data->entry_ids_by_label());
    auto b = std::make_shared<array::CompactIntegerArray<unsigned int>>(data->repeated_label_ids());
    pointMap_ = std::move(map);
    entryIdsByLabel_ = std::move(a);
    repeatedLabelIds_ = std::move(b);
    checkLoaded();
}

// Group lookups index A by label and count of repeats: a stored A that is
// not one entry per label plus one per repeat, or a B out of order or past
// the labels, would send them outside A.
void CompressedErCatalog::checkLoaded() const {
    const uint64_t labels = pointMap_->labels->size();
    const uint32_t repeats = repeatedLabelIds_->size();
    // labels is 64 bits wide, so the sum cannot wrap. In the example from build, 3 labels and 2
    // repeats require 5 entry ids.
    bool sound = entryIdsByLabel_->size() == labels + repeats;
    for (uint32_t i = 0; sound && i < repeats; ++i) {
        const uint32_t label = repeatedLabelIds_->get(i);
        // Equal neighbours are allowed, since a label with three ids appears twice in a row. A
        // falling value would make group stop counting too early.
        sound = label < labels && (i == 0 || repeatedLabelIds_->get(i - 1) <= label);
    }
    if (!sound) {
        serialization::throwInconsistent("CompressedErCatalogData: " + std::to_string(entryIdsByLabel_->size()) +
                                         " entry ids for " + std::to_string(labels) + " strings and " +
                                         std::to_string(repeats) + " repeats");
    }
}

// Every repeat of a smaller label pushes the ids of k one place further along, so they start at k
// plus the number of repeats below k. With b as 1, 1, label 2 starts at 2 + 2 = 4, which holds 14
// in the example from build.
std::vector<unsigned int> CompressedErCatalog::group(uint32_t k) const {
    const uint32_t countA = entryIdsByLabel_->size();
    const uint32_t countB = repeatedLabelIds_->size();
    uint32_t c = 0;
    while (c < countB && repeatedLabelIds_->get(c) < k) {
        ++c;
    }
    std::vector<unsigned int> ids;
    // A label past the stored ids gives an empty list. The sum is taken in 64 bits so that a large
    // k cannot wrap round to a valid index.
    if (uint64_t(k) + c >= countA) {
        return ids;
    }
    ids.push_back(entryIdsByLabel_->get(k + c));
    // Each repeat equal to k adds the next id. For label 1 in the example, c goes 0, 1, 2 while
    // positions 2 and 3 are read after position 1, giving 11, 12, 13.
    while (uint64_t(k) + c + 1 < countA && c < countB && repeatedLabelIds_->get(c) == k) {
        ids.push_back(entryIdsByLabel_->get(k + c + 1));
        ++c;
    }
    return ids;
}

std::vector<unsigned int> CompressedErCatalog::find(std::string s) {
    const auto found = pointMap_->labels->find(s);
    if (!found.first) {
        return {};
    }
    return group(found.second);
}

// Scores each stored point without using the structure's own search. Position i names both a point
// and its label id. Pairs sort by distance first, so equal distances are ordered by the smaller
// label.
Candidates CompressedErCatalog::exhaustive(const std::vector<float> &query) const {
    const auto &points = pointMap_->geometric->points();
    Candidates candidates;
    candidates.reserve(points.size());
    for (uint32_t i = 0; i < points.size(); ++i) {
        // Over the query's components, never past the point's.
        candidates.emplace_back(distance(query, points.get(i)), pointMap_->geometric->labelIds().get(i));
    }
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}

// k limits the strings considered and then the ids gathered, but a string's ids are kept together,
// so the result can be longer than k. With k = 2 and a nearest string that has three ids, all
// three are returned and the next string is not reached.
std::vector<std::pair<float, unsigned int>> CompressedErCatalog::evaluate(const std::vector<float> &query, int k) {
    const auto &points = pointMap_->geometric->points();
    const Candidates candidates = points.dimension() == 0 || points.size() <= pointMap_->bruteForceThreshold
                                      ? exhaustive(query)
                                      : pointMap_->geometric->evaluate(query);
    // A negative k turns into a very large count, so in effect the candidates are not cut off.
    const auto wanted = static_cast<size_t>(static_cast<unsigned int>(k));
    std::vector<std::pair<float, std::string>> strings;
    for (const auto &candidate : candidates) {
        strings.emplace_back(candidate.first, pointMap_->labels->find(candidate.second));
        // The test follows the push, so even k = 0 keeps the nearest string.
        if (strings.size() >= wanted) {
            break;
        }
    }
    std::vector<std::pair<float, unsigned int>> result;
    for (const auto &entry : strings) {
        const auto found = pointMap_->labels->find(entry.second);
        if (!found.first) {
            throw std::runtime_error("Compressed ER Catalog: Failed to find string and labels trie during evaluation.");
        }
        for (const unsigned int id : group(found.second)) {
            result.emplace_back(entry.first, id);
        }
        if (result.size() >= wanted) {
            break;
        }
    }
    return result;
}

// Fills the same three parts that initialize reads back, so a change to one must be matched in the
// other.
std::unique_ptr<serialization::CompressedErCatalogDataT> CompressedErCatalog::toCompressedErCatalogDataT() const {
    auto data = std::make_unique<serialization::CompressedErCatalogDataT>();
    data->point_map = toPointMapDataT(*pointMap_);
    data->entry_ids_by_label = entryIdsByLabel_->toCompactIntegerArrayDataT();
    data->repeated_label_ids = repeatedLabelIds_->toCompactIntegerArrayDataT();
    return data;
}

void CompressedErCatalog::write(const std::string &path) const {
    serialization::writeToPath(*toCompressedErCatalogDataT(), serialization::kCatalogId, path);
}

void CompressedErCatalog::write(std::ostream &out) const {
    serialization::writeToStream(*toCompressedErCatalogDataT(), serialization::kCatalogId, out);
}

}  // namespace geometric
}  // namespace compact

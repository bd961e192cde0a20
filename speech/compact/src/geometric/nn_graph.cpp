/*
 * Approximate nearest-neighbour search over a graph in which each point lists its k closest
 * points. Building compares every pair of points and stores the lists end to end in one integer
 * array. A query starts several walks at pseudo-random points, moves from neighbour to neighbour
 * for a fixed number of steps, and reports the closest point met on each walk. Distances are
 * cached in the object during a query, so two queries must not run on one graph at the same time.
 */
#include "compact/geometric/nn_graph.h"

#include <algorithm>
#include <queue>
#include <random>
#include <stdexcept>

#include "compact/serialization/transform.h"

namespace compact {
namespace geometric {
namespace {

constexpr const char *kGraphId = "NNGP";
// Stored with the graph, so a reloaded graph starts its walks at the same points as the one that
// was written.
constexpr uint32_t kBuiltSeed = 1;

using Candidate = std::pair<float, unsigned int>;

void checkArguments(size_t points, int neighborsPerPoint, int numSearches, int searchDepth) {
    if (points == 0) {
        throw std::invalid_argument("NN Graph: cannot create graph from empty data set.");
    }
    if (neighborsPerPoint <= 0) {
        throw std::invalid_argument("NN Graph: cannot create graph with zero or fewer neighbors per point.");
    }
    if (numSearches <= 0) {
        throw std::invalid_argument("NN Graph: cannot evaluate with 0 or fewer searches.");
    }
    if (searchDepth <= 0) {
        throw std::invalid_argument("NN Graph: cannot evaluate with 0 or less search_depth.");
    }
}

// Takes its own copy because sorting would break the match between vectors and ids. Sorting brings
// equal points side by side, so one pass over adjacent pairs finds them.
void checkDistinct(std::vector<std::vector<float>> sorted) {
    const size_t reference = sorted.empty() ? 0 : sorted.front().size();
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i + 1 < sorted.size() && sorted[i + 1] == sorted[i]) {
            throw std::invalid_argument("NNGraph: data may not have duplicate points.");
        }
        if (sorted[i].size() != reference) {
            throw std::invalid_argument("NNGraph: all points must have the same dimensions.");
        }
    }
}

}  // namespace

NNGraph::NNGraph(std::unordered_map<unsigned int, std::vector<float>> points, unsigned int numBins,
                 int neighborsPerPoint, int numSearches, int searchDepth) {
    checkArguments(points.size(), neighborsPerPoint, numSearches, searchDepth);
    std::vector<unsigned int> ids;
    std::vector<std::vector<float>> vectors;
    // Ids and vectors are filled in step, so a position in one names the same point in the other.
    // The neighbour lists store these positions, not the label ids.
    for (auto &entry : points) {
        ids.push_back(entry.first);
        vectors.push_back(std::move(entry.second));
    }
    auto built = std::make_unique<array::GeometricVectorArray>(vectors.cbegin(), vectors.cend(), numBins);
    const size_t reference = vectors.front().size();
    checkDistinct(vectors);
    if (reference == 0) {
        throw std::invalid_argument("NNGraph: points may not be 0 dimensional.");
    }
    const uint32_t n = static_cast<uint32_t>(vectors.size());
    // A point is not its own neighbour, so k can be at most n - 1: 5 points with 10 requested
    // neighbours get k = 4, and a single point gets k = 0 and an empty list.
    const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(neighborsPerPoint), n - 1);
    // Neighbours are chosen by the values read back from the quantized array, the same ones
    // distanceTo uses in a query, and not by the input floats.
    std::vector<std::vector<float>> dequantized(n);
    for (uint32_t i = 0; i < n; ++i) {
        dequantized[i] = built->get(i);
    }
    std::vector<unsigned int> list;
    list.reserve(size_t(n) * k);
    std::vector<Candidate> others;
    for (uint32_t i = 0; i < n; ++i) {
        others.clear();
        for (uint32_t j = 0; j < n; ++j) {
            if (j != i) {
                others.emplace_back(distance(dequantized[i], dequantized[j]), j);
            }
        }
        // Only the k smallest are put in order, nearest first, with ties going to the lower
        // position. With k = 2, the neighbours of point 3 land at positions 6 and 7 of the list.
        std::partial_sort(others.begin(), others.begin() + k, others.end());
        for (uint32_t r = 0; r < k; ++r) {
            list.push_back(others[r].second);
        }
    }
    points_ = std::move(built);
    labelIds_ = std::make_unique<array::CompactIntegerArray<unsigned int>>(ids);
    neighbors_ = std::make_shared<array::CompactIntegerArray<unsigned int>>(list);
    neighborsPerPoint_ = k;
    numSearches_ = static_cast<uint32_t>(numSearches);
    searchDepth_ = searchDepth;
    seed_ = kBuiltSeed;
}

NNGraph::NNGraph(const serialization::NNGraphData *data) {
    if (data == nullptr) {
        throw std::invalid_argument("NNGraphData: no table");
    }
    points_ = std::make_unique<array::GeometricVectorArray>(data->points());
    labelIds_ = std::make_unique<array::CompactIntegerArray<unsigned int>>(data->ids());
    neighbors_ = std::make_shared<array::CompactIntegerArray<unsigned int>>(data->neighbors());
    neighborsPerPoint_ = static_cast<uint32_t>(data->neighbors_per_point());
    numSearches_ = static_cast<uint32_t>(data->num_searches());
    searchDepth_ = data->search_depth();
    seed_ = data->seed();
    checkLoaded();
}

NNGraph::~NNGraph() = default;

// Walks follow the stored indices into the points and labels: a table
// whose lists point outside them is refused rather than read past.
void NNGraph::checkLoaded() const {
    const uint32_t points = points_->size();
    const uint64_t entries = neighbors_->size();
    // The number of lists follows from the data: 12 entries with k = 3 make 4 lists. With k = 0
    // there can be no entries, and each point counts as a possible start.
    const uint64_t lists = neighborsPerPoint_ == 0 ? points : entries / neighborsPerPoint_;
    bool sound = labelIds_->size() >= points && lists <= points &&
                 (neighborsPerPoint_ == 0 || entries % neighborsPerPoint_ == 0) &&
                 (neighborsPerPoint_ != 0 || entries == 0);
    for (uint32_t e = 0; sound && e < entries; ++e) {
        // Bounded by lists and not by points, because a walk that moves to a neighbour goes on to
        // read that neighbour's own list.
        sound = neighbors_->get(e) < lists;
    }
    if (!sound) {
        serialization::throwInconsistent("NNGraphData: " + std::to_string(entries) + " neighbours in lists of " +
                                         std::to_string(neighborsPerPoint_) + " for " + std::to_string(points) +
                                         " points and " + std::to_string(labelIds_->size()) + " labels");
    }
}

// The cache is keyed by point alone, so its values hold for one query only; evaluate clears it
// before and after. Walks that cross the same points then compute each distance once.
float NNGraph::distanceTo(const std::vector<float> &query, uint32_t point) {
    const auto cached = distanceCache_.find(point);
    if (cached != distanceCache_.end()) {
        return cached->second;
    }
    const float d = distance(query, points_->get(point));
    distanceCache_.emplace(point, d);
    return d;
}

Candidates NNGraph::evaluate(const std::vector<float> &query) {
    distanceCache_.clear();
    // Seeded afresh for each query, so the same query on the same graph gives the same walks and
    // results.
    std::mt19937 engine(seed_);
    const uint32_t k = neighborsPerPoint_;
    // A graph of one point has no lists: every walk stays at its start.
    const uint32_t count = k == 0 ? points_->size() : neighbors_->size() / k;
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> results;
    // The test on count also keeps the modulo below from dividing by zero.
    for (uint32_t walk = 0; walk < numSearches_ && count > 0; ++walk) {
        const uint32_t start = static_cast<uint32_t>(engine() % count);
        uint32_t best = start;
        float bestDistance = distanceTo(query, start);
        uint32_t previous = start;
        uint32_t current = start;
        for (int32_t step = 0; step < searchDepth_ && k > 0; ++step) {
            // The first neighbour is the default choice, even if the walk has just come from it.
            // Another one replaces it only if strictly nearer and not the previous point.
            uint32_t candidate = neighbor(current, 0);
            float candidateDistance = distanceTo(query, candidate);
            for (uint32_t r = 1; r < k; ++r) {
                const uint32_t v = neighbor(current, r);
                const float d = distanceTo(query, v);
                if (d < candidateDistance && v != previous) {
                    candidate = v;
                    candidateDistance = d;
                }
            }
            // The walk moves on even when the chosen neighbour is farther away than the current
            // point, which lets it leave a local minimum. best therefore has to remember the
            // nearest point seen.
            if (candidateDistance < bestDistance) {
                best = candidate;
                bestDistance = candidateDistance;
            }
            previous = current;
            current = candidate;
        }
        // Each walk adds one result, so a label appears more than once when several walks end with
        // the same best point.
        results.emplace(bestDistance, labelIds_->get(best));
    }
    distanceCache_.clear();
    Candidates ordered;
    ordered.reserve(results.size());
    // The queue keeps the smallest pair on top, so candidates come out by rising distance.
    while (!results.empty()) {
        ordered.push_back(results.top());
        results.pop();
    }
    return ordered;
}

std::unique_ptr<serialization::NNGraphDataT> NNGraph::toNNGraphDataT() const {
    auto data = std::make_unique<serialization::NNGraphDataT>();
    // Both constructors hold the labels in a compact integer array.
    data->ids = static_cast<const array::CompactIntegerArray<unsigned int> &>(*labelIds_).toCompactIntegerArrayDataT();
    data->points = points_->toGeometricVectorArrayDataT();
    data->neighbors = neighbors_->toCompactIntegerArrayDataT();
    data->neighbors_per_point = static_cast<int32_t>(neighborsPerPoint_);
    data->num_searches = static_cast<int32_t>(numSearches_);
    data->search_depth = searchDepth_;
    data->seed = seed_;
    return data;
}

serialization::GeometricDataUnion NNGraph::toGeometricDataUnion() const {
    serialization::GeometricDataUnion result;
    // Setting the union from the table object also records its type, which the catalog loader uses
    // to choose this class.
    result.Set(std::move(*toNNGraphDataT()));
    return result;
}

void NNGraph::write(const std::string &path) const {
    serialization::writeToPath(*toNNGraphDataT(), kGraphId, path);
}

void NNGraph::write(std::ostream &out) const {
    serialization::writeToStream(*toNNGraphDataT(), kGraphId, out);
}

}  // namespace geometric
}  // namespace compact

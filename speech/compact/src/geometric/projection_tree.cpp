/*
 * Approximate nearest-neighbour search over a binary tree that splits points by their projection
 * on a direction. Building recurses over quantized points until each leaf holds one, then flattens
 * the linked nodes breadth first into a bit-encoded tree with parallel arrays. A query keeps open
 * nodes in a heap, takes the most promising one next, and stops when its budget is spent or no
 * open node can beat the best distance. Leaves and inner nodes are numbered separately in
 * breadth-first order, and those numbers index the arrays. The heap and best distance live in the
 * object, so queries on one tree must not overlap.
 */
#include "compact/geometric/projection_tree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <queue>
#include <stdexcept>

#include "compact/serialization/transform.h"
#include "compact/util/bits.h"

namespace compact {
namespace geometric {
namespace {

constexpr const char *kTreeId = "PRJT";
constexpr int kTrials = 256;
constexpr uint32_t kThresholdComponents = 3;
// A fixed seed makes the random draws repeat from one build to the next.
constexpr unsigned kBuildSeed = 0;

using Node = ProjectionTree::TreeConstructionNode;

void checkArguments(size_t points, float thresholdVariance, int bottomLeafGroupingLevel, int maxNodes) {
    if (points == 0) {
        throw std::invalid_argument("Projection Tree: cannot create tree from empty data set.");
    }
    // The variance is the share of the points on each side of the median that the band covers, so
    // 0.5 already spans the whole range.
    if (thresholdVariance > 0.5f) {
        throw std::invalid_argument("Projection Tree: threshold_variance cannot be greater than 0.5f.");
    }
    if (thresholdVariance < 0.0f) {
        throw std::invalid_argument("Projection Tree: threshold_variance cannot be less than 0.");
    }
    if (bottomLeafGroupingLevel < 0) {
        throw std::invalid_argument("Projection Tree: bottom leaf grouping level cannot be less than 0.");
    }
    if (maxNodes < 0) {
        throw std::invalid_argument("Projection Tree: max nodes cannot be less than 0.");
    }
}

// Uniform in [0, count - 1]: the low bits of engine outputs, redrawn while
// too large.
uint32_t uniformBelow(std::mt19937 &engine, uint32_t count) {
    // For a count of 5 the width is 3 bits, so draws run from 0 to 7 and 5, 6 and 7 are thrown
    // away. A plain modulo would favour the small values.
    const unsigned width = util::ceilLog2(count);
    for (;;) {
        const uint32_t r = static_cast<uint32_t>(engine() & util::lowMask(width));
        if (r < count) {
            return r;
        }
    }
}

float dot(const std::vector<float> &point, const std::vector<float> &direction) {
    float sum = 0.0f;
    for (size_t i = 0; i < point.size() && i < direction.size(); ++i) {
        sum += point[i] * direction[i];
    }
    return sum;
}

// Needs a vector that is not all zero, or the division yields no usable direction. Callers pass
// either all ones or the difference of two unequal points.
void normalize(std::vector<float> &v) {
    float sum = 0.0f;
    for (const float x : v) {
        sum += x * x;
    }
    const float norm = std::sqrt(sum);
    for (float &x : v) {
        x /= norm;
    }
}

// score is the standard deviation of the projections; lower and upper bound the band around the
// median in which a query looks at both children.
struct Split {
    float score;
    float median;
    float lower;
    float upper;
};

// Guards against an index rounded past the end. The position must not be negative, since it is
// cast to an unsigned type.
size_t clampIndex(double at, size_t last) {
    return std::min(static_cast<size_t>(at), last);
}

// The spread of the points' projections on the direction and the band of
// the split.
Split evaluateSplit(const std::vector<std::pair<unsigned, std::vector<float>>> &set, const std::vector<float> &d,
                    float thresholdVariance) {
    std::vector<float> s;
    s.reserve(set.size());
    float sum = 0.0f;
    for (const auto &entry : set) {
        s.push_back(dot(entry.second, d));
        sum += s.back();
    }
    const float count = static_cast<float>(set.size());
    const float mean = sum / count;
    float squares = 0.0f;
    for (const float x : s) {
        squares += (x - mean) * (x - mean);
    }
    std::sort(s.begin(), s.end());
    const float m = static_cast<float>(set.size() - 1);
    const size_t last = s.size() - 1;
    // Positions in the sorted projections, with the band rounded outwards. For 4 points and a
    // variance of 0.25, m is 3 and the positions 0.75, 1.5 and 2.25 become 0, 1 and 3, so the
    // median is the lower of the two middle values.
    const float lowAt = (0.5f - thresholdVariance) * m;
    const float highAt = (thresholdVariance + 0.5f) * m;
    const float midAt = 0.5f * m;
    return Split{std::sqrt(squares / count), s[clampIndex(std::floor(midAt), last)],
                 s[clampIndex(std::floor(lowAt), last)], s[clampIndex(std::ceil(highAt), last)]};
}

// The standard heap functions keep the greatest element in front, so the comparison is reversed to
// bring the smallest priority there. Ties go to the shallower level and then the lower node, which
// makes the visiting order definite.
struct SearchOrder {
    template <typename E>
    bool operator()(const E &a, const E &b) const {
        if (a.priority != b.priority) {
            return a.priority > b.priority;
        }
        if (a.level != b.level) {
            return a.level > b.level;
        }
        return a.node > b.node;
    }
};

}  // namespace

ProjectionTree::ProjectionTree(std::unordered_map<unsigned int, std::vector<float>> points, unsigned int numBins,
                               float thresholdVariance, int bottomLeafGroupingLevel, int maxNodes) {
    checkArguments(points.size(), thresholdVariance, bottomLeafGroupingLevel, maxNodes);
    std::vector<unsigned int> ids;
    std::vector<std::vector<float>> vectors;
    for (auto &entry : points) {
        ids.push_back(entry.first);
        vectors.push_back(std::move(entry.second));
    }
    dimension_ = static_cast<uint32_t>(vectors.front().size());
    // The splits are computed from values read back from the quantized array, so they reflect the
    // precision that numBins allows and not the input floats.
    const array::GeometricVectorArray quantized(vectors.cbegin(), vectors.cend(), numBins);
    Entries working;
    working.reserve(ids.size());
    for (uint32_t i = 0; i < ids.size(); ++i) {
        working.emplace_back(ids[i], quantized.get(i));
    }
    if (dimension_ == 0) {
        throw std::invalid_argument("Projection Tree: points may not be 0 dimensional.");
    }
    std::mt19937 engine(kBuildSeed);
    maxNodes_ = maxNodes;
    flatten(buildNode(working, 0, thresholdVariance, engine), numBins, bottomLeafGroupingLevel);
}

// Returns a leaf for one point; otherwise picks a direction, divides the set at the median and
// recurses. The engine is shared by the whole recursion, so changing the order of the draws or of
// the two child calls changes the tree.
std::shared_ptr<Node> ProjectionTree::buildNode(const Entries &set, int32_t level, float thresholdVariance,
                                                std::mt19937 &engine) const {
    if (set.empty()) {
        throw std::invalid_argument("Projection Tree: recursion happened with 0 data points.");
    }
    auto node = std::make_shared<Node>();
    node->level = level;
    if (set.size() == 1) {
        node->isLeaf = true;
        node->point = set.front().second;
        node->labelId = set.front().first;
        return node;
    }
    const bool allEqual = std::all_of(set.begin(), set.end(), [&](const std::pair<unsigned, std::vector<float>> &e) {
        return e.second == set.front().second;
    });
    // Equal points have no direction between them, and the search for a differing partner in the
    // other branch would not end. Any unit vector will do here, since the ties are then dealt out
    // in turn.
    if (allEqual) {
        node->direction.assign(dimension_, 1.0f);
        normalize(node->direction);
        const Split split = evaluateSplit(set, node->direction, thresholdVariance);
        node->median = split.median;
        node->lower = split.lower;
        node->upper = split.upper;
    } else {
        // Scores are not negative, so starting at -1 lets the first trial win even with a score of
        // 0. Of all the trials, the direction with the widest spread is kept.
        float best = -1.0f;
        const uint32_t count = static_cast<uint32_t>(set.size());
        for (int trial = 0; trial < kTrials; ++trial) {
            const std::vector<float> &p = set[uniformBelow(engine, count)].second;
            const std::vector<float> *q = &p;
            // Redraws until the partner differs in value, not just in index, because duplicates
            // would give a zero direction.
            while (*q == p) {
                q = &set[uniformBelow(engine, count)].second;
            }
            std::vector<float> direction(dimension_, 0.0f);
            for (uint32_t i = 0; i < dimension_; ++i) {
                // Reversing the difference leaves the spread unchanged but swaps which side counts
                // as the first child.
                direction[i] = level == 0 ? p[i] - (*q)[i] : (*q)[i] - p[i];
            }
            normalize(direction);
            const Split split = evaluateSplit(set, direction, thresholdVariance);
            if (split.score > best) {
                best = split.score;
                node->direction = std::move(direction);
                node->median = split.median;
                node->lower = split.lower;
                node->upper = split.upper;
            }
        }
    }
    std::unordered_map<unsigned int, std::vector<float>> first;
    std::unordered_map<unsigned int, std::vector<float>> second;
    // Points on the median alternate, starting with the first side. This keeps both sides from
    // being empty: the median is a projection of the set itself, and with two or more points at
    // least one other lies at or above it. Three equal points split into two and one.
    bool tieToFirst = true;
    for (const auto &entry : set) {
        const float x = dot(entry.second, node->direction);
        const bool toFirst = x < node->median || (x == node->median && tieToFirst);
        if (x == node->median) {
            tieToFirst = !tieToFirst;
        }
        (toFirst ? first : second).emplace(entry.first, entry.second);
    }
    // The children receive their points in the map's iteration order, which decides which points
    // the later draws select.
    node->firstChild = buildNode(Entries(first.begin(), first.end()), level + 1, thresholdVariance, engine);
    node->secondChild = buildNode(Entries(second.begin(), second.end()), level + 1, thresholdVariance, engine);
    return node;
}

// Each node writes one set bit per child and then a clear bit, after a leading 10 for the entry to
// the root. A root with two leaves gives 10 110 0 0, and leaf marks 0 1 1. Arrays are appended in
// the same breadth-first order, so entry j belongs to the j-th leaf or the j-th inner node.
void ProjectionTree::flatten(const std::shared_ptr<Node> &root, unsigned int numBins, int bottomLeafGroupingLevel) {
    util::BitSetBuilder structure;
    util::BitSetBuilder leaves;
    structure.push_back(true);
    structure.push_back(false);
    int32_t deepest = 0;
    std::vector<std::vector<float>> points;
    std::vector<unsigned int> ids;
    std::vector<std::vector<float>> directions;
    std::vector<std::vector<float>> triples;
    std::deque<std::shared_ptr<Node>> queue{root};
    while (!queue.empty()) {
        const std::shared_ptr<Node> node = queue.front();
        queue.pop_front();
        deepest = std::max(deepest, node->level);
        if (node->isLeaf) {
            points.push_back(node->point);
            ids.push_back(node->labelId);
            structure.push_back(false);
            leaves.push_back(true);
            continue;
        }
        directions.push_back(node->direction);
        triples.push_back({node->lower, node->median, node->upper});
        structure.push_back(true);
        structure.push_back(true);
        structure.push_back(false);
        leaves.push_back(false);
        // Siblings are queued together and so get consecutive numbers, which is why evaluate can
        // reach the second child as first + 1.
        queue.push_back(node->firstChild);
        queue.push_back(node->secondChild);
    }
    tree_ = std::make_unique<fstext::LoudsTree>(std::make_shared<util::RankSelectBitSet>(structure, true),
                                                std::make_shared<util::RankSelectBitSet>(leaves, false));
    points_ = std::make_unique<array::GeometricVectorArray>(points.cbegin(), points.cend(), numBins);
    projections_ = std::make_unique<array::GeometricVectorArray>(directions.cbegin(), directions.cend(), numBins);
    thresholds_ = std::make_unique<array::GeometricVectorArray>(triples.cbegin(), triples.cend(), numBins);
    labelIds_ = std::make_unique<array::CompactIntegerArray<unsigned int>>(ids);
    // From this level down the search no longer projects. With a deepest level of 5 and a grouping
    // of 2, nodes at level 3 and below open both children. A value of zero or less turns
    // projections off for the whole tree.
    projectionLevels_ = deepest - bottomLeafGroupingLevel;
}

ProjectionTree::ProjectionTree(const serialization::ProjectionTreeData *data) {
    if (data == nullptr) {
        throw std::invalid_argument("ProjectionTreeData: no table");
    }
    dimension_ = data->dimensions();
    maxNodes_ = data->max_nodes();
    projectionLevels_ = data->projection_levels();
    points_ = std::make_unique<array::GeometricVectorArray>(data->points());
    projections_ = std::make_unique<array::GeometricVectorArray>(data->projections());
    thresholds_ = std::make_unique<array::GeometricVectorArray>(data->thresholds());
    tree_ = std::make_unique<fstext::LoudsTree>(data->tree());
    labelIds_ = std::make_unique<array::CompactIntegerArray<unsigned int>>(data->ids());
    checkLoaded();
}

ProjectionTree::~ProjectionTree() = default;

// The search follows the stored shape into the arrays: a shape that is not
// a full binary tree over them is refused rather than read past.
void ProjectionTree::checkLoaded() const {
    const uint32_t nodes = tree_->numNodes();
    const uint32_t leaves = tree_->numTerminals();
    const uint32_t internal = nodes - leaves;
    // A tree that is a single leaf has no inner nodes, so the dimensions of its empty projection
    // and threshold arrays are not compared.
    bool sound = points_->size() == leaves && labelIds_->size() >= leaves && points_->dimension() == dimension_ &&
                 projections_->size() == internal && (internal == 0 || projections_->dimension() == dimension_) &&
                 thresholds_->size() == internal && (internal == 0 || thresholds_->dimension() == kThresholdComponents);
    for (uint32_t node = 0; sound && node < nodes; ++node) {
        // evaluate takes two adjacent children for each node that is not a leaf, so any other
        // number of children would lead it to wrong nodes.
        sound = tree_->numChildren(node) == (tree_->isTerminal(node) ? 0u : 2u);
    }
    if (!sound) {
        serialization::throwInconsistent("ProjectionTreeData: " + std::to_string(nodes) + " nodes, " +
                                         std::to_string(leaves) + " leaves, " + std::to_string(points_->size()) +
                                         " points, " + std::to_string(projections_->size()) + " projections, " +
                                         std::to_string(thresholds_->size()) + " thresholds");
    }
}

Candidates ProjectionTree::evaluate(const std::vector<float> &query) {
    if (query.size() != dimension_) {
        throw std::invalid_argument(
            "Projection Tree: point to evaluate must have same number of dimensions as data in tree.");
    }
    // Reset here because both members keep their values from the previous query.
    searchHeap_.clear();
    bestDistance_ = FLT_MAX;
    const SearchOrder order;
    const auto push = [&](float priority, uint32_t level, uint32_t node) {
        searchHeap_.push_back(SearchEntry{priority, level, node});
        std::push_heap(searchHeap_.begin(), searchHeap_.end(), order);
    };
    push(0.0f, 0, 0);
    // Counts leaves scored and projections computed; nodes opened below the projection levels cost
    // nothing. A limit of 0 returns no candidates.
    int64_t budget = maxNodes_;
    std::priority_queue<std::pair<float, unsigned>, std::vector<std::pair<float, unsigned>>,
                        std::greater<std::pair<float, unsigned>>>
        results;
    // The front has the smallest priority, so once it exceeds the best distance, the rest of the
    // heap does too.
    while (budget > 0 && !searchHeap_.empty() && !(searchHeap_.front().priority > bestDistance_)) {
        std::pop_heap(searchHeap_.begin(), searchHeap_.end(), order);
        const SearchEntry entry = searchHeap_.back();
        searchHeap_.pop_back();
        if (tree_->isTerminal(entry.node)) {
            const uint32_t leaf = tree_->terminalId(entry.node);
            const std::vector<float> p = points_->get(leaf);
            float s = 0.0f;
            for (uint32_t i = 0; i < dimension_; ++i) {
                s += (p[i] - query[i]) * (p[i] - query[i]);
            }
            // The root is taken here because priorities are distances, while results keep the
            // square until the end.
            bestDistance_ = std::min(bestDistance_, std::sqrt(s));
            results.emplace(s, labelIds_->get(leaf));
            --budget;
            continue;
        }
        const uint32_t first = tree_->firstChild(entry.node);
        if (int64_t(entry.level) >= projectionLevels_) {
            // The smallest normal positive float puts grouped nodes ahead of any larger positive
            // bound but behind negative ones, so an opened group is searched before most far
            // sides.
            push(FLT_MIN, entry.level + 1, first);
            push(FLT_MIN, entry.level + 1, first + 1);
            continue;
        }
        // Inner nodes are numbered by subtracting the leaves that come before them: if node 1 is a
        // leaf, node 2 is inner node 1.
        const uint32_t k = entry.node - tree_->terminalId(entry.node);
        const std::vector<float> d = projections_->get(k);
        const std::vector<float> band = thresholds_->get(k);
        const float x = dot(query, d);
        // The side the query lies on gets a negative priority and the far side its distance to the
        // median. With a band of 4, 5, 6, x = 4.5 pushes the first child at -0.5 and the second at
        // 0.5, while x = 3 pushes only the first, at -2. A bound above the best distance is
        // dropped at once.
        if (!(x > band[2])) {
            const float b = x - band[1];
            if (!(b > bestDistance_)) {
                push(b, entry.level + 1, first);
            }
        }
        if (!(x < band[0])) {
            const float b = band[1] - x;
            if (!(b > bestDistance_)) {
                push(b, entry.level + 1, first + 1);
            }
        }
        --budget;
    }
    Candidates ordered;
    while (!results.empty()) {
        // Ordering by square equals ordering by distance, so the roots taken here come out in
        // rising order.
        ordered.emplace_back(std::sqrt(results.top().first), results.top().second);
        results.pop();
    }
    return ordered;
}

std::unique_ptr<serialization::ProjectionTreeDataT> ProjectionTree::toProjectionTreeDataT() const {
    auto data = std::make_unique<serialization::ProjectionTreeDataT>();
    // The limits and levels are saved with the arrays, so a loaded tree searches with the settings
    // it was built with.
    data->dimensions = dimension_;
    data->max_nodes = maxNodes_;
    data->projection_levels = projectionLevels_;
    data->tree = tree_->toLoudsTreeDataT();
    data->projections = projections_->toGeometricVectorArrayDataT();
    data->thresholds = thresholds_->toGeometricVectorArrayDataT();
    data->points = points_->toGeometricVectorArrayDataT();
    // Both constructors hold the labels in a compact integer array.
    data->ids = static_cast<const array::CompactIntegerArray<unsigned int> &>(*labelIds_).toCompactIntegerArrayDataT();
    return data;
}

serialization::GeometricDataUnion ProjectionTree::toGeometricDataUnion() const {
    serialization::GeometricDataUnion result;
    result.Set(std::move(*toProjectionTreeDataT()));
    return result;
}

void ProjectionTree::write(const std::string &path) const {
    serialization::writeToPath(*toProjectionTreeDataT(), kTreeId, path);
}

void ProjectionTree::write(std::ostream &out) const {
    serialization::writeToStream(*toProjectionTreeDataT(), kTreeId, out);
}

}  // namespace geometric
}  // namespace compact

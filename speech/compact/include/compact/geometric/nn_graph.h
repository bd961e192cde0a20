// Points with the list of their nearest other points, searched by greedy
// walks from random starts.
#ifndef COMPACT_GEOMETRIC_NN_GRAPH_H
#define COMPACT_GEOMETRIC_NN_GRAPH_H

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "cmpx_export.h"
#include "compact/array/compact_integer_array.h"
#include "compact/geometric/geometric.h"

namespace compact {
namespace geometric {

class CMPX_EXPORT NNGraph : public Geometric {
public:
    // Points by label id; each keeps its min(neighborsPerPoint, n - 1)
    // nearest other points.
    NNGraph(std::unordered_map<unsigned int, std::vector<float>> points, unsigned int numBins, int neighborsPerPoint,
            int numSearches, int searchDepth);
    // Over a verified table whose bytes the caller keeps alive.
    explicit NNGraph(const serialization::NNGraphData *data);
    ~NNGraph() override;

    // One (distance, label id) per walk, nearest first.
    Candidates evaluate(const std::vector<float> &query) override;
    void write(const std::string &path) const override;
    void write(std::ostream &out) const override;
    serialization::GeometricDataUnion toGeometricDataUnion() const override;
    std::unique_ptr<serialization::NNGraphDataT> toNNGraphDataT() const;

    uint32_t neighborsPerPoint() const { return neighborsPerPoint_; }
    uint32_t numSearches() const { return numSearches_; }
    int32_t searchDepth() const { return searchDepth_; }
    // Neighbour r (nearest first) of point i.
    uint32_t neighbor(uint32_t i, uint32_t r) const { return neighbors_->get(i * neighborsPerPoint_ + r); }

private:
    float distanceTo(const std::vector<float> &query, uint32_t point);
    void checkLoaded() const;

    std::shared_ptr<array::CompactIntegerArray<unsigned int>> neighbors_;
    uint32_t neighborsPerPoint_ = 0;
    uint32_t numSearches_ = 0;
    int32_t searchDepth_ = 0;
    uint32_t seed_ = 0;
    std::unordered_map<uint32_t, float> distanceCache_;
};

}  // namespace geometric
}  // namespace compact

#endif

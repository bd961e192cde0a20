// Points at the leaves of a binary tree of random projections, searched
// best first across the split planes within a budget of nodes.
#ifndef COMPACT_GEOMETRIC_PROJECTION_TREE_H
#define COMPACT_GEOMETRIC_PROJECTION_TREE_H

#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "cmpx_export.h"
#include "compact/fstext/louds_tree.h"
#include "compact/geometric/geometric.h"

namespace compact {
namespace geometric {

class CMPX_EXPORT ProjectionTree : public Geometric {
public:
    // Node of the tree while it is built.
    struct TreeConstructionNode {
        bool isLeaf = false;
        int32_t level = 0;
        std::shared_ptr<TreeConstructionNode> firstChild;
        std::shared_ptr<TreeConstructionNode> secondChild;
        std::vector<float> direction;
        float median = 0.0f;
        float lower = 0.0f;
        float upper = 0.0f;
        std::vector<float> point;
        uint32_t labelId = 0;
    };

    ProjectionTree(std::unordered_map<unsigned int, std::vector<float>> points, unsigned int numBins,
                   float thresholdVariance, int bottomLeafGroupingLevel, int maxNodes);
    // Over a verified table whose bytes the caller keeps alive.
    explicit ProjectionTree(const serialization::ProjectionTreeData *data);
    ~ProjectionTree() override;

    // (distance, label id) of every leaf reached, nearest first.
    Candidates evaluate(const std::vector<float> &query) override;
    void write(const std::string &path) const override;
    void write(std::ostream &out) const override;
    serialization::GeometricDataUnion toGeometricDataUnion() const override;
    std::unique_ptr<serialization::ProjectionTreeDataT> toProjectionTreeDataT() const;

    const fstext::LoudsTree &tree() const { return *tree_; }
    int32_t projectionLevels() const { return projectionLevels_; }
    const array::GeometricVectorArray &thresholds() const { return *thresholds_; }

private:
    struct SearchEntry {
        float priority;
        uint32_t level;
        uint32_t node;
    };
    using Entries = std::vector<std::pair<unsigned int, std::vector<float>>>;

    std::shared_ptr<TreeConstructionNode> buildNode(const Entries &set, int32_t level, float thresholdVariance,
                                                    std::mt19937 &engine) const;
    void flatten(const std::shared_ptr<TreeConstructionNode> &root, unsigned int numBins, int bottomLeafGroupingLevel);
    void checkLoaded() const;

    uint32_t dimension_ = 0;
    int32_t maxNodes_ = 0;
    int32_t projectionLevels_ = 0;
    std::unique_ptr<fstext::LoudsTree> tree_;
    std::unique_ptr<array::GeometricVectorArray> projections_;
    std::unique_ptr<array::GeometricVectorArray> thresholds_;
    std::vector<SearchEntry> searchHeap_;
    float bestDistance_ = 0.0f;
};

}  // namespace geometric
}  // namespace compact

#endif

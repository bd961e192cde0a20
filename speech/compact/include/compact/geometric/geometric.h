// The common face of the structures that find the stored points nearest to
// a query point, and the point map that pairs one with its label strings.
#ifndef COMPACT_GEOMETRIC_GEOMETRIC_H
#define COMPACT_GEOMETRIC_GEOMETRIC_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cmpx_export.h"
#include "compact/array/array_union.h"
#include "compact/array/data_array.h"
#include "compact/util/louds_trie.h"
#include "compact_generated.h"

namespace compact {
namespace geometric {

// (distance, label id) candidates of a search, nearest first.
using Candidates = std::vector<std::pair<float, unsigned int>>;

class CMPX_EXPORT Geometric {
public:
    virtual ~Geometric();

    // Candidates for the query, nearest first, equal distances by label id.
    // The structure may keep scratch state: one search at a time.
    virtual Candidates evaluate(const std::vector<float> &query) = 0;
    virtual void write(const std::string &path) const = 0;
    virtual void write(std::ostream &out) const = 0;
    virtual serialization::GeometricDataUnion toGeometricDataUnion() const = 0;

    const array::DataArray<unsigned int> &labelIds() const { return *labelIds_; }
    const array::GeometricVectorArray &points() const { return *points_; }

protected:
    Geometric() = default;
    Geometric(std::unique_ptr<array::DataArray<unsigned int>> labelIds,
              std::unique_ptr<array::GeometricVectorArray> points);

    std::unique_ptr<array::DataArray<unsigned int>> labelIds_;
    std::unique_ptr<array::GeometricVectorArray> points_;
};

// Euclidean distance of two vectors of one length.
CMPX_EXPORT float distance(const std::vector<float> &a, const std::vector<float> &b);

// A search structure, the trie whose ids are its label ids, and the size up
// to which searches look at every point.
struct CMPX_EXPORT PointMap {
    std::shared_ptr<Geometric> geometric;
    std::shared_ptr<util::LoudsTrie> labels;
    uint32_t bruteForceThreshold = 0;
};

}  // namespace geometric
}  // namespace compact

#endif

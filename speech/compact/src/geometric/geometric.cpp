/*
 * Holds the ownership transfer shared by the geometric structures and the Euclidean distance they
 * are searched with.
 */
#include "compact/geometric/geometric.h"

#include <cmath>

namespace compact {
namespace geometric {

Geometric::Geometric(std::unique_ptr<array::DataArray<unsigned int>> labelIds,
                     std::unique_ptr<array::GeometricVectorArray> points)
    : labelIds_(std::move(labelIds)), points_(std::move(points)) {}

Geometric::~Geometric() = default;

float distance(const std::vector<float> &a, const std::vector<float> &b) {
    float sum = 0.0f;
    // Components beyond the shorter vector are ignored: (3, 4) against (0, 0, 9) gives 5.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

}  // namespace geometric
}  // namespace compact

// A catalog of entries, each a list of strings with one point per string:
// looked up by string, or by the points nearest to a query point.
#ifndef COMPACT_GEOMETRIC_COMPRESSED_ER_CATALOG_H
#define COMPACT_GEOMETRIC_COMPRESSED_ER_CATALOG_H

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cmpx_export.h"
#include "compact/array/compact_integer_array.h"
#include "compact/geometric/geometric.h"

namespace compact {
namespace geometric {

struct CatalogEntry {
    uint32_t id = 0;
    std::vector<std::string> tokenizedStrings;
    // Point i belongs to string i.
    std::vector<std::vector<float>> points;
};

class CMPX_EXPORT CompressedErCatalog {
public:
    static CompressedErCatalog buildAsProjectionTree(const std::vector<CatalogEntry> &entries, unsigned int numBins,
                                                     int bruteForceThreshold, float thresholdVariance,
                                                     int bottomLeafGroupingLevel, int maxNodes);
    static CompressedErCatalog buildAsNearestNeighbor(const std::vector<CatalogEntry> &entries, unsigned int numBins,
                                                      int bruteForceThreshold, int neighborsPerPoint, int numSearches,
                                                      int searchDepth);
    // The same with 2^numBits bins.
    static CompressedErCatalog buildAsProjectionTreeWithBits(const std::vector<CatalogEntry> &entries,
                                                             unsigned int numBits, int bruteForceThreshold,
                                                             float thresholdVariance, int bottomLeafGroupingLevel,
                                                             int maxNodes);
    static CompressedErCatalog buildAsNearestNeighborWithBits(const std::vector<CatalogEntry> &entries,
                                                              unsigned int numBits, int bruteForceThreshold,
                                                              int neighborsPerPoint, int numSearches, int searchDepth);

    explicit CompressedErCatalog(const std::string &path);
    explicit CompressedErCatalog(std::istream &in);
    // Over a verified table whose bytes the caller keeps alive.
    explicit CompressedErCatalog(const serialization::CompressedErCatalogData *data);

    // The ids of the entries that carry the string, once per occurrence.
    std::vector<unsigned int> find(std::string s);
    // (distance, entry id) of the entries of the nearest strings, nearest
    // first, whole groups until k pairs are reached.
    std::vector<std::pair<float, unsigned int>> evaluate(const std::vector<float> &query, int k);
    // Number of occurrences of strings in entries.
    uint32_t size() const { return entryIdsByLabel_->size(); }

    void initialize(const serialization::CompressedErCatalogData *data);
    std::unique_ptr<serialization::CompressedErCatalogDataT> toCompressedErCatalogDataT() const;
    void write(const std::string &path) const;
    void write(std::ostream &out) const;

    const PointMap &pointMap() const { return *pointMap_; }

private:
    CompressedErCatalog() = default;
    template <typename MakeStructure>
    static CompressedErCatalog build(const std::vector<CatalogEntry> &entries, int bruteForceThreshold,
                                     const MakeStructure &make);
    std::vector<unsigned int> group(uint32_t label) const;
    Candidates exhaustive(const std::vector<float> &query) const;
    void checkLoaded() const;

    std::shared_ptr<serialization::DataHolder> dataHolder_;
    std::shared_ptr<PointMap> pointMap_;
    std::shared_ptr<array::CompactIntegerArray<unsigned int>> entryIdsByLabel_;
    std::shared_ptr<array::CompactIntegerArray<unsigned int>> repeatedLabelIds_;
};

}  // namespace geometric
}  // namespace compact

#endif

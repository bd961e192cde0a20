// Column tables of diagnostic metrics: rows (utterances, results, frames,
// audio arrivals...) and named, typed columns whose cells may be absent,
// written as one JSON array per column.
#pragma once

#include <boost/optional.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API RectangularTable {
 public:
  // Rows at or beyond this index are refused with a warning.
  static constexpr int32_t kMaxRows = 1048576;

  // Monotonic nanoseconds, written as delta-coded microseconds.
  void storeTimestamp(const std::string& base, uint64_t row, int64_t ns, bool hasSubunit = false, int32_t subunit = 0);
  void storeInt(const std::string& base, uint64_t row, int64_t value, bool hasSubunit = false, int32_t subunit = 0);
  void storeDouble(const std::string& base, uint64_t row, double value, bool hasSubunit = false, int32_t subunit = 0);
  void storeString(const std::string& base, uint64_t row, const std::string& value, bool hasSubunit = false,
                   int32_t subunit = 0);
  // Whether the column holds a value at the row.
  bool has(const std::string& column, uint64_t row) const;

  // One array member per column into `object`, each of the same length:
  // the row count, or `rowLimit` when truncating a longer table.
  void writeJson(Json& object, bool truncate, int32_t rowLimit) const;
  int32_t rowCount() const { return maxRow_ + 1; }
  size_t cellsOf(const std::string& column) const;

  static std::string columnName(const std::string& base, bool hasSubunit, int32_t subunit);

 private:
  template <typename T>
  using Family = std::map<std::string, std::vector<boost::optional<T>>>;
  template <typename T>
  void store(Family<T>& family, const std::string& base, uint64_t row, T value, bool hasSubunit, int32_t subunit);

  Family<int64_t> timestamps_;
  Family<int64_t> integers_;
  Family<double> doubles_;
  Family<std::string> strings_;
  int32_t maxRow_ = -1;
};

}  // namespace ravix

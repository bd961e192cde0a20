/*
 * Stores sparse columns of timestamps, integers, doubles and strings and writes them as JSON
 * arrays of equal length. The typed store functions go through one template that builds the column
 * name, rejects rows beyond the limit, grows the column and notes the highest row across the whole
 * table. writeJson then pads shorter columns with nulls up to a row count shared by the columns.
 */
#include "ravix/metrics/rectangular_table.h"

#include <algorithm>
#include <utility>

#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr int64_t kNsPerUsec = 1000;

}  // namespace

std::string RectangularTable::columnName(const std::string& base, bool hasSubunit, int32_t subunit) {
  return hasSubunit ? base + "_subunit" + std::to_string(subunit) : base;
}

template <typename T>
void RectangularTable::store(Family<T>& family, const std::string& base, uint64_t row, T value, bool hasSubunit,
                             int32_t subunit) {
  const std::string name = columnName(base, hasSubunit, subunit);
  // The check comes before the column is touched, so a rejected row neither creates a column nor
  // raises maxRow_.
  if (row >= static_cast<uint64_t>(kMaxRows)) {
    util::logMessage(util::LOG_WARN, "Attempted to store '" + name + "' with index " + std::to_string(row));
    return;
  }
  maxRow_ = std::max(maxRow_, static_cast<int32_t>(row));
  auto& column = family[name];
  // Grows past the need so that rising rows seldom reallocate: row 5 in a new column makes 12
  // cells, so rows up to 11 then fit.
  if (row >= column.size()) column.resize(2 * static_cast<size_t>(row) + 2);
  column[row] = std::move(value);
}

void RectangularTable::storeTimestamp(const std::string& base, uint64_t row, int64_t ns, bool hasSubunit,
                                      int32_t subunit) {
  store(timestamps_, base, row, ns, hasSubunit, subunit);
}

void RectangularTable::storeInt(const std::string& base, uint64_t row, int64_t value, bool hasSubunit,
                                int32_t subunit) {
  store(integers_, base, row, value, hasSubunit, subunit);
}

void RectangularTable::storeDouble(const std::string& base, uint64_t row, double value, bool hasSubunit,
                                   int32_t subunit) {
  store(doubles_, base, row, value, hasSubunit, subunit);
}

void RectangularTable::storeString(const std::string& base, uint64_t row, const std::string& value, bool hasSubunit,
                                   int32_t subunit) {
  store(strings_, base, row, value, hasSubunit, subunit);
}

bool RectangularTable::has(const std::string& column, uint64_t row) const {
  auto holds = [&](const auto& family) {
    const auto found = family.find(column);
    return found != family.end() && row < found->second.size() && static_cast<bool>(found->second[row]);
  };
  return holds(timestamps_) || holds(integers_) || holds(doubles_) || holds(strings_);
}

// Counts allocated cells, spare ones included, so a column whose one value is in row 5 reports 12.
// Unknown names give 0.
size_t RectangularTable::cellsOf(const std::string& column) const {
  for (const auto* family : {&timestamps_, &integers_}) {
    const auto found = family->find(column);
    if (found != family->end()) return found->second.size();
  }
  const auto found = doubles_.find(column);
  if (found != doubles_.end()) return found->second.size();
  const auto text = strings_.find(column);
  return text == strings_.end() ? 0 : text->second.size();
}

void RectangularTable::writeJson(Json& object, bool truncate, int32_t rowLimit) const {
  // rowLimit counts just when truncate is set: 10 rows with a limit of 4 give 4, and 3 rows stay
  // 3.
  const int32_t rows = truncate && rowCount() >= rowLimit ? rowLimit : rowCount();
  auto cell = [](const auto& column, int32_t row) -> const auto& {
    // Returned by reference for rows past a column's end, so no cell is copied and nothing is
    // resized in this const method.
    static const typename std::decay_t<decltype(column)>::value_type absent;
    return static_cast<size_t>(row) < column.size() ? column[row] : absent;
  };
  for (const auto& item : timestamps_) {
    auto array = object.addArray(item.first);
    boost::optional<int64_t> previousUsec;
    for (int32_t row = 0; row < rows; ++row) {
      const auto& value = cell(item.second, row);
      if (!value) {
        array->appendNull();
        continue;
      }
      const int64_t usec = *value / kNsPerUsec;
      // Nanoseconds 5000900, empty, 5003100 are written as 5000, null, 3: the first value is
      // absolute and later ones count from the last filled row. Dividing before subtracting keeps
      // rounding errors from piling up when a reader sums the differences.
      array->appendInt64(previousUsec ? usec - *previousUsec : usec);
      previousUsec = usec;
    }
  }
  for (const auto& item : integers_) {
    auto array = object.addArray(item.first);
    for (int32_t row = 0; row < rows; ++row) {
      const auto& value = cell(item.second, row);
      value ? array->appendInt64(*value) : array->appendNull();
    }
  }
  for (const auto& item : doubles_) {
    auto array = object.addArray(item.first);
    for (int32_t row = 0; row < rows; ++row) {
      const auto& value = cell(item.second, row);
      value ? array->appendDouble(*value) : array->appendNull();
    }
  }
  for (const auto& item : strings_) {
    auto array = object.addArray(item.first);
    for (int32_t row = 0; row < rows; ++row) {
      const auto& value = cell(item.second, row);
      value ? array->appendString(*value) : array->appendNull();
    }
  }
}

}  // namespace ravix

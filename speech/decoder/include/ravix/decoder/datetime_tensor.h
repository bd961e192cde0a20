// The recognition's date and time as the runtime tensor networks read:
// year, month, day, hour, minute and second of the context entry
// "datetime_metadata_runtime".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ravix_export.h"

namespace ravix {

class TensorProvider;

constexpr char kDatetimeTensorName[] = "datetime_metadata_runtime";

// The six calendar fields of "date time": the date in year-month-day order
// (separators "," "-" "." "/" or a blank; the month a number or an English
// name or abbreviation), the time as hours:minutes:seconds with an optional
// fraction. Throws the date library's error for anything else.
RAVIX_API std::vector<int32_t> datetimeFields(const std::string& value);

// Registers the fields of every "datetime_metadata_runtime" entry, their
// bytes unchanged in 32-bit float elements, as one runtime tensor without
// shape. Needs the entries and the interpreter's configuration; without a
// provider it logs an error.
RAVIX_API void addDatetimeTensor(const std::vector<std::pair<std::string, std::string>>* entries,
                                 bool hasInterpreterConfiguration, TensorProvider* provider);

}  // namespace ravix

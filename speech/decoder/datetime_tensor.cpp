/*
 * Turns date and time attributes into a runtime tensor. Matching entries are parsed into six
 * integers each, joined in entry order and handed to the provider as one flat vector of floats
 * that carries the integer bits.
 */
#include "ravix/decoder/datetime_tensor.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstring>

#include "ravix/util/logging.h"
#include "ravix/util/tensor_provider.h"

namespace ravix {

namespace {}  // namespace

// Splits at the first blank and returns year, month, day, hour, minute and second. "2024-03-05
// 14:07:09" gives 2024, 3, 5, 14, 7, 9.
std::vector<int32_t> datetimeFields(const std::string& value) {
  const size_t blank = value.find(' ');
  const std::string date = value.substr(0, blank);
  const std::string time = blank == std::string::npos ? std::string() : value.substr(blank + 1);
  const boost::posix_time::ptime moment(boost::gregorian::from_simple_string(date),
                                        boost::posix_time::duration_from_string(time));
  const std::tm fields = boost::posix_time::to_tm(moment);
  // std::tm counts years from 1900 and months from 0, hence the two offsets.
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec};
}

void addDatetimeTensor(const std::vector<std::pair<std::string, std::string>>* entries,
                       bool hasInterpreterConfiguration, TensorProvider* provider) {
  if (!provider) {
    util::logMessage(util::LOG_ERROR, "No tensor provider found");
    return;
  }
  if (!entries || !hasInterpreterConfiguration) return;
  std::vector<int32_t> fields;
  for (const auto& entry : *entries) {
    if (entry.first != kDatetimeTensorName) continue;
    const std::vector<int32_t> one = datetimeFields(entry.second);
    fields.insert(fields.end(), one.begin(), one.end());
  }
  // Without a matching entry no tensor is added at all, rather than an empty one.
  if (fields.empty()) return;
  std::vector<float> values(fields.size());
  // Copies bit patterns instead of converting numbers, so a reader must take each element back as
  // an int32.
  std::memcpy(values.data(), fields.data(), fields.size() * sizeof(int32_t));
  provider->addRuntimeTensor(kDatetimeTensorName, std::move(values), boost::none);
}

}  // namespace ravix

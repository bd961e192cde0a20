/*
 * Sorts float samples into equal-width bins over a configured range and reduces vectors of numbers
 * to one figure. A config, usually read from JSON, is copied into the histogram, whose constructor
 * may shift the bounds before the bins are allocated; add() then maps each value to a bin with
 * those shifted bounds, and writeJson() reports them with the counts. The statistics hold no state
 * and are separate from the histogram; summaryStatistic() picks one by name.
 */
#include "ravix/util/histogram.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;

// Gives null for an absent key, so that fromJson() can test the pointer and keep the struct's
// default.
Json::Ptr optionalMember(const Json& object, const char* key) {
  return object.hasMember(key) ? object.getMember(key) : nullptr;
}

void requireData(const std::vector<double>& values, const char* what) {
  if (values.empty()) throw std::runtime_error(std::string("Cannot calculate ") + what + " statistic. No data.");
}

}  // namespace

HistogramConfig HistogramConfig::fromJson(const Json& object) {
  HistogramConfig config;
  if (const auto size = optionalMember(object, "size")) config.size = size->asUnsigned();
  config.min = object.getMember("min")->asFloat();
  config.max = object.getMember("max")->asFloat();
  if (const auto maxCount = optionalMember(object, "maxCount")) {
    // -1 stands for the largest count.
    config.maxCount = maxCount->asInt64() == -1 ? 4294967295u : maxCount->asUnsigned();
  }
  if (const auto jitter = optionalMember(object, "addJitterToBounds")) config.addJitterToBounds = jitter->asBool();
  if (const auto drop = optionalMember(object, "dropOutOfRange")) config.dropOutOfRange = drop->asBool();
  return config;
}

// The scale is taken from the bounds before jitter; it stays usable because jitter moves both
// bounds by the same amount and leaves the range's width as it was, up to float rounding.
Histogram::Histogram(const HistogramConfig& config)
    : mConfig(config), binsPerUnit_(static_cast<float>(config.size) / (config.max - config.min)) {
  // The size test keeps the bin-width division below from dividing by zero; a zero size is then
  // caught by the assertion.
  if (mConfig.addJitterToBounds && mConfig.size > 0) {
    std::random_device device("/dev/urandom");
    std::mt19937 generator(device());
    const uint32_t d = generator();
    // The draw is scaled to [-0.5, 0.5) and multiplied by the bin width, so the bounds move by at
    // most half a bin. With 100 bins over 0 to 10 the shift lies within 0.05 of zero.
    const double shift = (d * kTwoToMinus32 - 0.5) * ((mConfig.max - mConfig.min) / mConfig.size);
    mConfig.min = static_cast<float>(mConfig.min + shift);
    mConfig.max = static_cast<float>(mConfig.max + shift);
  }
  RAVIX_ASSERT(mConfig.min < mConfig.max);
  RAVIX_ASSERT(mConfig.size > 0);
  RAVIX_ASSERT(mConfig.maxCount > 0);
  counts_.assign(mConfig.size, 0);
}

void Histogram::add(float value) {
  // A value that is not a number has no bin.
  if (std::isnan(value)) return;
  if (value < mConfig.min) {
    if (mConfig.dropOutOfRange) return;
    value = mConfig.min;
  }
  // With 4 bins over 0 to 2 and no jitter the scale is 2, so 1.3 gives floor(2.6), bin 2. The
  // value 2.0 gives 4, which is past the end: it is dropped or counted in bin 3, depending on
  // dropOutOfRange.
  const float position = std::floor(binsPerUnit_ * (value - mConfig.min));
  // Huge and infinite positions are replaced before the cast, since converting a float that does
  // not fit the integer type is undefined.
  uint64_t index = position > 0 ? (position >= 4294967296.0f ? UINT64_MAX : static_cast<uint64_t>(position)) : 0;
  if (index >= mConfig.size) {
    if (mConfig.dropOutOfRange) return;
    index = mConfig.size - 1;
  }
  if (counts_[index] < mConfig.maxCount) ++counts_[index];
}

void Histogram::writeJson(Json& object) const {
  object.addDouble("min-value", mConfig.min);
  object.addDouble("max-value", mConfig.max);
  auto counts = object.addArray("counts");
  for (uint32_t count : counts_) counts->appendInt(static_cast<int32_t>(count));
}

double meanStatistic(const std::vector<double>& values) {
  requireData(values, "mean");
  return sumStatistic(values) / static_cast<double>(values.size());
}

// The n-th root of the product: 2 and 8 give 16 to the power 1/2, which is 4.
double geometricMeanStatistic(const std::vector<double>& values) {
  requireData(values, "geometric mean");
  return std::pow(productStatistic(values), 1.0 / static_cast<double>(values.size()));
}

double minStatistic(const std::vector<double>& values) {
  requireData(values, "min");
  return *std::min_element(values.begin(), values.end());
}

// Unlike the mean, min and last, the product and the sum accept no data and return 1 and 0.
double productStatistic(const std::vector<double>& values) {
  double product = 1.0;
  for (double v : values) product *= v;
  return product;
}

double sumStatistic(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum;
}

double lastStatistic(const std::vector<double>& values) {
  requireData(values, "last");
  return values.back();
}

double medianStatistic(const std::vector<uint64_t>& values) {
  if (values.empty()) throw std::runtime_error("Cannot calculate median statistic. No data.");
  std::vector<uint64_t> copy(values);
  const size_t middle = copy.size() / 2;
  // Places the middle element as sorting would, with nothing larger before it. For 5, 1, 9, 3 the
  // upper middle is 5, the largest of the first two is 3, and the result is 4.
  std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(middle), copy.end());
  const uint64_t upper = copy[middle];
  if (copy.size() % 2 == 1) return static_cast<double>(upper);
  const uint64_t lower = *std::max_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(middle));
  // Summed in long double: two large values must not wrap around.
  return static_cast<double>((static_cast<long double>(lower) + static_cast<long double>(upper)) * 0.5L);
}

// Names are matched exactly, including case. The median cannot be chosen here, as it takes
// integers.
double summaryStatistic(const std::string& name, const std::vector<double>& values) {
  if (name.empty() || name == "MEAN") return meanStatistic(values);
  if (name == "GEOMETRIC_MEAN") return geometricMeanStatistic(values);
  if (name == "MIN") return minStatistic(values);
  if (name == "PRODUCT") return productStatistic(values);
  if (name == "SUM") return sumStatistic(values);
  if (name == "LAST") return lastStatistic(values);
  throw std::invalid_argument("Unknown summary statistic " + name);
}

}  // namespace ravix

// Per-word statistics gathered offline for token confidence: error rate,
// percent correct, error frequency and phoneme count, each keyed by word
// id. Read once per file and shared read-only by every recognition.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

namespace ravix {

class TokenStaticData {
 public:
  TokenStaticData() = default;
  TokenStaticData(std::map<int64_t, double> wordErrRate, std::map<int64_t, double> percentCorrect,
                  std::map<int64_t, int64_t> wordErrFreq, std::map<int64_t, int16_t> phonemeCount)
      : mWordErrRate(std::move(wordErrRate)),
        mPercentCorrect(std::move(percentCorrect)),
        mWordErrFreq(std::move(wordErrFreq)),
        mPhonemeCount(std::move(phonemeCount)) {}

  // Each gives -1 for a word without that statistic.
  double wordErrRate(int64_t id) const { return lookup(mWordErrRate, id); }
  double percentCorrect(int64_t id) const { return lookup(mPercentCorrect, id); }
  double wordErrFreqAsDouble(int64_t id) const { return lookup(mWordErrFreq, id); }
  double phonemeCountAsDouble(int64_t id) const { return lookup(mPhonemeCount, id); }

  const std::map<int64_t, double> mWordErrRate;
  const std::map<int64_t, double> mPercentCorrect;
  const std::map<int64_t, int64_t> mWordErrFreq;
  const std::map<int64_t, int16_t> mPhonemeCount;

 private:
  template <typename T>
  static double lookup(const std::map<int64_t, T>& map, int64_t id) {
    const auto found = map.find(id);
    return found == map.end() ? -1.0 : static_cast<double>(found->second);
  }
};

}  // namespace ravix

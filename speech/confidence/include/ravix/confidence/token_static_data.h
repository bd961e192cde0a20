// Per-word statistics gathered offline for token confidence: error rate,
// percent correct, error frequency and phoneme count, each keyed by word
// id. Read once per file and shared read-only by every recognition.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ravix_export.h"

namespace ravix {

class Json;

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

  const std::map<int64_t, double> mWordErrRate{};
  const std::map<int64_t, double> mPercentCorrect{};
  const std::map<int64_t, int64_t> mWordErrFreq{};
  const std::map<int64_t, int16_t> mPhonemeCount{};

 private:
  template <typename T>
  static double lookup(const std::map<int64_t, T>& map, int64_t id) {
    const auto found = map.find(id);
    return found == map.end() ? -1.0 : static_cast<double>(found->second);
  }
};

// Reads a static confidence data file: JSON lines, a header
// {"object_type_name": "AsrConfidenceStaticData", "object_type_version": 1}
// then one record per word ("tok" and any of "wer", "cor", "wef",
// "nphone"); a later record of a word overwrites the values it carries.
// Every failure is a std::runtime_error naming the file.
class RAVIX_API TokenStaticDataDeserializer {
 public:
  virtual ~TokenStaticDataDeserializer();
  virtual std::shared_ptr<TokenStaticData> deserialize(const std::string& path);

 private:
  void readRecord(const Json& record);

  std::map<int64_t, double> mWordErrRate;
  std::map<int64_t, double> mPercentCorrect;
  std::map<int64_t, int64_t> mWordErrFreq;
  std::map<int64_t, int16_t> mPhonemeCount;
};

// The confidence-data cache's reader: one deserializer per file, timed.
RAVIX_API boost::shared_ptr<TokenStaticData> readTokenStaticData(const std::string& path);

}  // namespace ravix

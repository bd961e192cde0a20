// Pronunciations of words: the shared list type, the provider interface
// and the run-time extensible dictionary that partitions fill.
#pragma once

#include <boost/thread/shared_mutex.hpp>
#include <boost/unordered_map.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ravix_export.h"

namespace srgs {

// Phones in order: (symbol text, label).
using Pronunciation = std::vector<std::pair<std::string, int32_t>>;

class RAVIX_API PronProvider {
 public:
  virtual ~PronProvider();
  virtual std::vector<Pronunciation> getPronunciations(const std::string& word) = 0;
};

class RAVIX_API PronsDict {
 public:
  virtual ~PronsDict();
  // False (and `out` untouched) when the word is unknown.
  virtual bool getPronunciations(const std::string& word, std::vector<Pronunciation>& out) const;
  // Appends, then keeps each distinct pronunciation of the word once.
  void addPronunciations(const std::string& word, const std::vector<Pronunciation>& prons);

 private:
  boost::unordered_map<std::string, std::vector<Pronunciation>> dict_;
  mutable boost::shared_mutex mutex_;
};

}  // namespace srgs

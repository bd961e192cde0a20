#include "ravix/fstext/prons.h"

#include <algorithm>
#include <mutex>

namespace srgs {

PronProvider::~PronProvider() = default;
PronsDict::~PronsDict() = default;

bool PronsDict::getPronunciations(const std::string& word, std::vector<Pronunciation>& out) const {
  boost::shared_lock<boost::shared_mutex> lock(mutex_);
  const auto found = dict_.find(word);
  if (found == dict_.end()) return false;
  out = found->second;
  return true;
}

void PronsDict::addPronunciations(const std::string& word, const std::vector<Pronunciation>& prons) {
  std::unique_lock<boost::shared_mutex> lock(mutex_);
  auto& list = dict_[word];
  list.insert(list.end(), prons.begin(), prons.end());
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace srgs

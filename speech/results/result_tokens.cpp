/*
 * Keeps a phoneme sequence as parallel symbol and id lists that can be joined or cut by duration,
 * and defines an order for result tokens.
 */
#include "ravix/results/result_tokens.h"

namespace ravix {

PhonemeResult::PhonemeResult(const std::vector<std::pair<std::string, int32_t>>& phones) {
  symbols_.reserve(phones.size());
  ids_.reserve(phones.size());
  for (const auto& phone : phones) {
    symbols_.push_back(phone.first);
    ids_.push_back(phone.second);
  }
}

PhonemeResult::~PhonemeResult() = default;

void PhonemeResult::append(const PhonemeResult& other) {
  symbols_.insert(symbols_.end(), other.symbols_.begin(), other.symbols_.end());
  ids_.insert(ids_.end(), other.ids_.begin(), other.ids_.end());
}

std::vector<PhonemeResult> PhonemeResult::split(const std::vector<uint32_t>& durations) const {
  std::vector<PhonemeResult> parts(durations.size());
  if (durations.empty()) return parts;
  uint64_t total = 0;
  for (uint32_t d : durations) total += d;
  // When the durations sum to zero, each part counts as one unit, which avoids a division by zero.
  const bool equal = total == 0;
  if (equal) total = durations.size();
  uint64_t elapsed = 0;
  size_t from = 0;
  for (size_t i = 0; i < durations.size(); ++i) {
    elapsed += equal ? 1 : durations[i];
    // Cutting at the running sum keeps rounding from piling up. Five phones with durations 1, 1
    // and 2 are cut at 1, 2 and 5, giving parts of 1, 1 and 3.
    const size_t to = i + 1 == durations.size() ? ids_.size() : static_cast<size_t>(ids_.size() * elapsed / total);
    parts[i].symbols_.assign(symbols_.begin() + from, symbols_.begin() + to);
    parts[i].ids_.assign(ids_.begin() + from, ids_.begin() + to);
    from = to;
  }
  return parts;
}

// Equal scores fall back to the token id, which keeps the order repeatable.
bool tokenOrder(const ResultToken& a, const ResultToken& b) {
  if (a.negLogPosterior != b.negLogPosterior) return a.negLogPosterior < b.negLogPosterior;
  return a.tokenId < b.tokenId;
}

}  // namespace ravix

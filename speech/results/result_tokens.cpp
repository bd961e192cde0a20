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

bool tokenOrder(const ResultToken& a, const ResultToken& b) {
  if (a.negLogPosterior != b.negLogPosterior) return a.negLogPosterior < b.negLogPosterior;
  return a.tokenId < b.tokenId;
}

}  // namespace ravix

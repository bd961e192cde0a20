// Whether the final label is reachable from each HCL state, as the label
// reachability data of a lookahead HCL answers it: a fact of the state alone,
// asked for in nearly every lookahead of a precompute replay. One memo per
// reachability data, shared by every matcher over it (and their copies on
// other threads), filled as states are asked for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ravix_export.h"

namespace fst {

class RAVIX_API RavixFinalReachMemo {
 public:
  enum : int8_t { kUnknown = -1, kUnreachable = 0, kReachable = 1 };

  explicit RavixFinalReachMemo(size_t states);

  size_t size() const { return mSize; }
  // kUnknown for a state never recorded or beyond the memo.
  int8_t get(size_t state) const {
    return state < mSize ? mKnown[state].load(std::memory_order_relaxed) : int8_t(kUnknown);
  }
  // Every writer of a state writes the same answer.
  void set(size_t state, bool reachable) {
    if (state < mSize) mKnown[state].store(reachable ? kReachable : kUnreachable, std::memory_order_relaxed);
  }

 private:
  size_t mSize;
  std::unique_ptr<std::atomic<int8_t>[]> mKnown;
};

// The memo of the reachability data `data` (at least `states` long), made on
// first use and kept while the data lives.
RAVIX_API std::shared_ptr<RavixFinalReachMemo> ravixFinalReachMemoFor(const std::shared_ptr<const void>& data,
                                                                       size_t states);

}  // namespace fst

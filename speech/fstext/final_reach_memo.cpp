/*
 * Hands out shared tables of one atomic byte per state, so that callers holding the same live data
 * share one table. A process-wide list, guarded by a mutex, ties each table to its data by a weak
 * reference and thus does not keep the data alive. Each request also rebuilds the list without
 * expired entries.
 */
#include "ravix/fstext/final_reach_memo.h"

#include <mutex>
#include <utility>
#include <vector>

namespace fst {

RavixFinalReachMemo::RavixFinalReachMemo(size_t states)
    : mSize(states), mKnown(new std::atomic<int8_t>[states]) {
  for (size_t i = 0; i < states; ++i) mKnown[i].store(kUnknown, std::memory_order_relaxed);
}

namespace {

struct MemoEntry {
  std::weak_ptr<const void> data;
  std::shared_ptr<RavixFinalReachMemo> memo;
};

std::mutex gMemoMutex;
std::vector<MemoEntry> gMemos;

bool sameOwner(const std::weak_ptr<const void>& a, const std::shared_ptr<const void>& b) {
  // Compares ownership rather than addresses, so a reused address does not count as the same data.
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::shared_ptr<RavixFinalReachMemo> ravixFinalReachMemoFor(const std::shared_ptr<const void>& data, size_t states) {
  std::lock_guard<std::mutex> lock(gMemoMutex);
  // Memos of data no longer alive go; their addresses may be reused.
  std::vector<MemoEntry> live;
  std::shared_ptr<RavixFinalReachMemo> found;
  for (auto& entry : gMemos) {
    if (entry.data.expired()) continue;
    // A table of 100 states serves a request for 80, but one for 120 gets a new table.
    if (!found && sameOwner(entry.data, data) && entry.memo->size() >= states) found = entry.memo;
    live.push_back(std::move(entry));
  }
  if (!found) {
    found = std::make_shared<RavixFinalReachMemo>(states);
    live.push_back(MemoEntry{data, found});
  }
  gMemos = std::move(live);
  return found;
}

}  // namespace fst

// A stage's recent payloads kept for reuse: a payload whose every reader
// has let go (only this keeper still holds it) is handed out again with
// its storage as it was, so that a stage publishing a vector per frame
// allocates only while readers hold on to earlier ones. The caller
// overwrites what it takes before publishing it.
//
// One stage takes from its keeper on its own thread; readers may let go
// of payloads on any thread. A payload is only taken once its count has
// dropped to the keeper's own reference, which the readers' releases make
// visible (acquire) before its storage is written again. Payloads handed
// out from here must not be watched through weak pointers.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <utility>
#include <vector>

namespace ravix {
namespace primitives {

template <typename T>
class ReusedPayloads {
 public:
  // Enough for the frames the stages after one hold at once (a start
  // detector's window of a few tens of frames); beyond that a payload is
  // made afresh and replaces the oldest kept one.
  static constexpr size_t kDefaultSlots = 32;

  explicit ReusedPayloads(size_t slots = kDefaultSlots) : slots_(slots == 0 ? 1 : slots) {}

  // A payload held by no reader, else one `make()` returns (kept for later
  // frames in place of the oldest one). Readers mostly let go in the order
  // the payloads were made, so the search starts at the oldest.
  template <typename Make>
  boost::shared_ptr<T> take(Make&& make) {
    const size_t count = slots_.size();
    for (size_t i = 0; i < count; ++i) {
      const size_t at = (oldest_ + i) % count;
      const boost::shared_ptr<T>& kept = slots_[at];
      if (!kept || kept.use_count() != 1) continue;
      oldest_ = (at + 1) % count;
      return kept;
    }
    boost::shared_ptr<T> fresh = std::forward<Make>(make)();
    slots_[oldest_] = fresh;
    oldest_ = (oldest_ + 1) % count;
    return fresh;
  }

  // Lets go of every kept payload (readers keep theirs).
  void clear() {
    for (boost::shared_ptr<T>& kept : slots_) kept.reset();
    oldest_ = 0;
  }

 private:
  std::vector<boost::shared_ptr<T>> slots_;
  size_t oldest_ = 0;
};

}  // namespace primitives
}  // namespace ravix

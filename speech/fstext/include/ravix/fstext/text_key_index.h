// A text-to-key index that only grows: open addressing with each slot's
// full hash kept beside its key, so a lookup of an absent text rarely
// touches any stored text (a plain symbol table compares the texts of the
// slots on its probe path). The index owns copies of its texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ravix {

class TextKeyIndex {
 public:
  static constexpr int64_t kAbsent = -1;  // fst::kNoSymbol

  TextKeyIndex() = default;
  TextKeyIndex(const TextKeyIndex& other) { *this = other; }
  TextKeyIndex& operator=(const TextKeyIndex& other) {
    if (this == &other) return *this;
    texts_ = other.texts_;
    order_ = other.order_;
    // The copied texts live at new addresses: the slots are laid again.
    slots_.assign(other.slots_.size(), Slot{});
    mask_ = other.mask_;
    for (size_t i = 0; i < texts_.size(); ++i) place(hashOf(texts_[i]), order_[i], &texts_[i]);
    return *this;
  }

  // The key of `text`, or kAbsent.
  int64_t find(std::string_view text) const {
    if (slots_.empty()) return kAbsent;
    const size_t hash = hashOf(text);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (!slot.text) return kAbsent;
      if (slot.hash == hash && *slot.text == text) return slot.key;
    }
  }

  // Records `text` under `key`; a text already present keeps its key.
  void insert(std::string_view text, int64_t key) {
    if (find(text) != kAbsent) return;
    if ((texts_.size() + 1) * 2 > slots_.size()) grow();
    texts_.emplace_back(text);
    order_.push_back(key);
    place(hashOf(texts_.back()), key, &texts_.back());
  }

  size_t size() const { return texts_.size(); }

 private:
  struct Slot {
    size_t hash = 0;
    int64_t key = kAbsent;
    const std::string* text = nullptr;
  };
  static constexpr size_t kFirstSlots = 64;

  static size_t hashOf(std::string_view text) { return std::hash<std::string_view>()(text); }

  void place(size_t hash, int64_t key, const std::string* text) {
    size_t i = hash & mask_;
    while (slots_[i].text) i = (i + 1) & mask_;
    slots_[i] = Slot{hash, key, text};
  }

  void grow() {
    std::vector<Slot> previous = std::move(slots_);
    slots_.assign(previous.empty() ? kFirstSlots : previous.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const auto& slot : previous) {
      if (slot.text) place(slot.hash, slot.key, slot.text);
    }
  }

  std::deque<std::string> texts_;  // stable addresses as it grows
  std::vector<int64_t> order_;     // keys in the order of texts_
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

}  // namespace ravix

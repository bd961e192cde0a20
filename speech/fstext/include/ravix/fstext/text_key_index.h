// The symbols a table adds at run time, indexed both ways (text to key,
// key to text) so that lookups from any number of threads take no lock
// while one thread at a time adds (the caller serialises the writers).
//
// Lookups are bound by memory latency, so a text slot holds what a lookup
// needs in 32 bytes: a tag (bits of the hash and the text's length), the
// key, and the text itself when it is short (else a pointer to it). A
// lookup of a short word, found or not, touches one slot's cache line, and
// hashes and compares the word as two machine words.
//
// How readers stay safe without a lock:
// - Each symbol is an immutable entry (hash, key, text) in a deque, whose
//   elements never move; the writer fills an entry completely before any
//   slot points at it.
// - A slot is written once, by the writer, before it is published: its
//   other fields first, then its tag (a key slot: its entry pointer) with
//   release order. A reader loads that with acquire order and reads the
//   other fields only after seeing it set, so it sees them complete.
// - A full slot array is never grown in place: the writer lays every slot
//   into a new, larger array and then publishes that array (release). A
//   reader keeps probing whichever array it loaded; arrays replaced are
//   kept until the index dies (at most as much again as the live ones), so
//   no reader ever holds a freed array.
// - The key side maps a key to the entry whose text the table reports for
//   it; rebinding a key replaces that pointer in one atomic store.
// A reader therefore sees every symbol whose insertion happened before its
// lookup, and of a symbol being inserted meanwhile either all or nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ravix {

class TextKeyIndex {
 public:
  static constexpr int64_t kAbsent = -1;  // fst::kNoSymbol

 private:
  static constexpr size_t kInline = 16;
  static constexpr uint32_t kOutOfLine = 0xFF;
  static constexpr uint32_t kSet = 0x80000000u;  // no tag of a filled slot is 0
  static constexpr size_t kFirstSlots = 64;

  struct Entry {
    size_t hash;
    int64_t key;
    std::string text;
  };
  struct alignas(32) TextSlot {
    std::atomic<uint32_t> tag{0};  // kSet | 23 bits of the hash << 8 | length or kOutOfLine
    uint32_t entry = 0;            // the entry's position, for the writer
    int64_t key = kAbsent;
    union {
      uint64_t packed[2];  // a short text, zero-padded
      const Entry* longer;
    };
  };
  static_assert(sizeof(TextSlot) == 32, "two slots to a cache line");
  struct KeySlot {
    int64_t key = 0;
    std::atomic<const Entry*> entry{nullptr};
  };
  template <class Slot>
  struct Table {
    explicit Table(size_t count) : mask(count - 1), slots(new Slot[count]) {}
    size_t size() const { return mask + 1; }
    size_t mask;
    std::unique_ptr<Slot[]> slots;
  };
  using TextTable = Table<TextSlot>;
  using KeyTable = Table<KeySlot>;
  // Every array is at most half full, so probes stay short and always end.
  template <class Slot>
  struct Tables {
    std::atomic<const Table<Slot>*> live{nullptr};
    std::vector<std::unique_ptr<Table<Slot>>> all;  // the live one last
    size_t used = 0;
  };

 public:
  TextKeyIndex() = default;
  // The other index must not change meanwhile (its writer is held off).
  TextKeyIndex(const TextKeyIndex& other) { copyFrom(other); }
  TextKeyIndex& operator=(const TextKeyIndex& other) {
    if (this != &other) {
      clear();
      copyFrom(other);
    }
    return *this;
  }

  // The key of `text`, or kAbsent. Safe beside a writer.
  int64_t find(std::string_view text) const {
    const TextSlot* slot = findSlot(textTables_.live.load(std::memory_order_acquire), text);
    return slot ? slot->key : kAbsent;
  }

  // The text bound to `key`, or null. Safe beside a writer; the text lives
  // as long as the index.
  const std::string* text(int64_t key) const {
    const KeyTable* table = keyTables_.live.load(std::memory_order_acquire);
    if (!table) return nullptr;
    for (size_t i = hashKey(key) & table->mask;; i = (i + 1) & table->mask) {
      const KeySlot& slot = table->slots[i];
      const Entry* entry = slot.entry.load(std::memory_order_acquire);
      if (!entry) return nullptr;
      if (slot.key == key) return &entry->text;
    }
  }

  // Records `text` under `key` (a text already present keeps its key) and
  // binds `key` to it. Writers only, one at a time.
  void insert(std::string_view text, int64_t key) {
    if (findSlot(liveText(), text)) return;
    entries_.push_back(Entry{hashText(text), key, std::string(text)});
    const Entry& entry = entries_.back();
    placeText(entry, static_cast<uint32_t>(entries_.size() - 1));
    bindEntry(key, &entry);
  }

  // Binds `key` to the recorded `text` (nothing happens for a text never
  // inserted). Writers only.
  void bind(int64_t key, std::string_view text) {
    if (const TextSlot* slot = findSlot(liveText(), text)) bindEntry(key, &entries_[slot->entry]);
  }

  // Writers only (readers may not see the latest count).
  size_t size() const { return entries_.size(); }

 private:
  // A short text as two zero-padded words: hashed and compared as such,
  // with a few instructions and no call.
  struct Packed {
    // `text` is at most kInline bytes.
    explicit Packed(std::string_view text) {
      if (!text.empty()) std::memcpy(words, text.data(), text.size());
    }
    uint64_t words[2] = {0, 0};
  };
  static size_t hashText(std::string_view text) {
    if (text.size() > kInline) return std::hash<std::string_view>()(text);
    return hashPacked(Packed(text), text.size());
  }
  static size_t hashPacked(const Packed& packed, size_t length) {
    uint64_t mixed = (packed.words[0] ^ length) * 0x9E3779B97F4A7C15ull;
    mixed ^= (packed.words[1] + (mixed >> 29)) * 0xC2B2AE3D27D4EB4Full;
    mixed ^= mixed >> 32;
    mixed *= 0x165667B19E3779F9ull;
    return static_cast<size_t>(mixed ^ (mixed >> 29));
  }
  static uint32_t tagOf(size_t hash, size_t length) {
    const uint32_t high = static_cast<uint32_t>(hash >> (8 * sizeof(size_t) - 23));
    return kSet | high << 8 | (length <= kInline ? static_cast<uint32_t>(length) : kOutOfLine);
  }
  static size_t hashKey(int64_t key) {
    // A multiplicative mix, so consecutive keys spread over the slots.
    uint64_t mixed = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(mixed ^ (mixed >> 32));
  }

  static const TextSlot* findSlot(const TextTable* table, std::string_view text) {
    if (!table) return nullptr;
    if (text.size() > kInline) return findLonger(*table, text);
    const Packed packed(text);
    const size_t hash = hashPacked(packed, text.size());
    const uint32_t tag = tagOf(hash, text.size());
    for (size_t i = hash & table->mask;; i = (i + 1) & table->mask) {
      const TextSlot& slot = table->slots[i];
      const uint32_t seen = slot.tag.load(std::memory_order_acquire);
      if (seen == 0) return nullptr;
      if (seen == tag && slot.packed[0] == packed.words[0] && slot.packed[1] == packed.words[1]) return &slot;
    }
  }
  static const TextSlot* findLonger(const TextTable& table, std::string_view text) {
    const size_t hash = hashText(text);
    const uint32_t tag = tagOf(hash, text.size());
    for (size_t i = hash & table.mask;; i = (i + 1) & table.mask) {
      const TextSlot& slot = table.slots[i];
      const uint32_t seen = slot.tag.load(std::memory_order_acquire);
      if (seen == 0) return nullptr;
      if (seen == tag && slot.longer->text == text) return &slot;
    }
  }
  const TextTable* liveText() const { return textTables_.all.empty() ? nullptr : textTables_.all.back().get(); }

  // The writer's view of the live table, made room for one more slot.
  template <class Slot, class Filled, class Lay>
  Table<Slot>* roomForOne(Tables<Slot>& tables, const Filled& filled, const Lay& lay) {
    Table<Slot>* live = tables.all.empty() ? nullptr : tables.all.back().get();
    if (live && (tables.used + 1) * 2 <= live->size()) return live;
    auto grown = std::make_unique<Table<Slot>>(live ? live->size() * 2 : kFirstSlots);
    if (live) {
      for (size_t i = 0; i < live->size(); ++i) {
        if (filled(live->slots[i])) lay(*grown, live->slots[i]);
      }
    }
    Table<Slot>* raw = grown.get();
    tables.all.push_back(std::move(grown));
    tables.live.store(raw, std::memory_order_release);
    return raw;
  }

  void placeText(const Entry& entry, uint32_t position) {
    const auto filled = [](const TextSlot& slot) { return slot.tag.load(std::memory_order_relaxed) != 0; };
    const auto lay = [this](TextTable& to, const TextSlot& from) {
      const Entry& moved = entries_[from.entry];
      layText(to, moved, from.entry);
    };
    layText(*roomForOne(textTables_, filled, lay), entry, position);
    ++textTables_.used;
  }
  static void layText(TextTable& table, const Entry& entry, uint32_t position) {
    size_t i = entry.hash & table.mask;
    while (table.slots[i].tag.load(std::memory_order_relaxed) != 0) i = (i + 1) & table.mask;
    TextSlot& slot = table.slots[i];
    slot.entry = position;
    slot.key = entry.key;
    if (entry.text.size() <= kInline) {
      const Packed packed(entry.text);
      slot.packed[0] = packed.words[0];
      slot.packed[1] = packed.words[1];
    } else {
      slot.longer = &entry;
    }
    slot.tag.store(tagOf(entry.hash, entry.text.size()), std::memory_order_release);
  }

  void bindEntry(int64_t key, const Entry* entry) {
    KeyTable* live = keyTables_.all.empty() ? nullptr : keyTables_.all.back().get();
    if (live) {
      for (size_t i = hashKey(key) & live->mask;; i = (i + 1) & live->mask) {
        KeySlot& slot = live->slots[i];
        if (!slot.entry.load(std::memory_order_relaxed)) break;
        if (slot.key == key) {
          slot.entry.store(entry, std::memory_order_release);
          return;
        }
      }
    }
    const auto filled = [](const KeySlot& slot) { return slot.entry.load(std::memory_order_relaxed) != nullptr; };
    const auto lay = [](KeyTable& to, const KeySlot& from) {
      layKey(to, from.key, from.entry.load(std::memory_order_relaxed));
    };
    layKey(*roomForOne(keyTables_, filled, lay), key, entry);
    ++keyTables_.used;
  }
  static void layKey(KeyTable& table, int64_t key, const Entry* entry) {
    size_t i = hashKey(key) & table.mask;
    while (table.slots[i].entry.load(std::memory_order_relaxed)) i = (i + 1) & table.mask;
    table.slots[i].key = key;
    table.slots[i].entry.store(entry, std::memory_order_release);
  }

  // The same texts in the same order, and every key bound to the same text.
  void copyFrom(const TextKeyIndex& other) {
    for (const Entry& entry : other.entries_) insert(entry.text, entry.key);
    const KeyTable* keys = other.keyTables_.live.load(std::memory_order_acquire);
    if (!keys) return;
    for (size_t i = 0; i < keys->size(); ++i) {
      const Entry* entry = keys->slots[i].entry.load(std::memory_order_acquire);
      if (entry) bind(keys->slots[i].key, entry->text);
    }
  }
  void clear() {
    textTables_.live.store(nullptr, std::memory_order_release);
    keyTables_.live.store(nullptr, std::memory_order_release);
    textTables_.all.clear();
    textTables_.used = 0;
    keyTables_.all.clear();
    keyTables_.used = 0;
    entries_.clear();
  }

  std::deque<Entry> entries_;  // insertion order; addresses stay put
  Tables<TextSlot> textTables_;
  Tables<KeySlot> keyTables_;
};

}  // namespace ravix

// The symbols a table adds at run time, indexed both ways (text to key,
// key to text) so that lookups from any number of threads take no lock
// while one thread at a time adds (the caller serialises the writers).
//
// Lookups are bound by memory latency, so a text slot holds what a lookup
// needs in 32 bytes: a tag (bits of the hash and the text's length), the
// key, and the text itself when it is short (else a pointer to it), and a
// byte per slot kept apart (a few bits of the hash) ends most lookups of
// a word the index lacks without touching a slot. A lookup of a short word
// found touches one slot's cache line, and hashes and compares the word as
// two machine words.
//
// How readers stay safe without a lock:
// - Each symbol is an immutable entry (hash, key, text) in a deque, whose
//   elements never move; the writer fills an entry completely before any
//   slot points at it.
// - A slot is written once, by the writer, before it is published: its
//   fields first, then its control byte, set in the word of control bytes
//   it shares with seven neighbours (a key slot: its entry pointer), with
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
  static constexpr size_t kGroupSlots = 8;  // control bytes to a word
  static_assert(kFirstSlots % kGroupSlots == 0, "whole control words");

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
  // The text side keeps apart one control byte per slot: 0 while the slot
  // is empty, else its top bit set beside 7 high bits of the hash. A table
  // of a few ten thousand words keeps them in 64 KB, which mostly stays
  // cached, so a lookup of a word the index lacks mostly ends there,
  // touching no slot. The bytes of eight neighbouring slots share a word
  // (slot i's byte at bits 8 * (i % 8) of word i / 8), which a probe reads
  // and tests at once: a word the index lacks is then told apart by one
  // branch that goes the same way almost every time, not by a branch per
  // probed slot whose way depends on how full the neighbourhood is.
  struct TextTable : Table<TextSlot> {
    explicit TextTable(size_t count)
        : Table(count), groupMask(count / kGroupSlots - 1), control(new std::atomic<uint64_t>[count / kGroupSlots]()) {}
    uint8_t controlAt(size_t i) const {
      return static_cast<uint8_t>(control[i / kGroupSlots].load(std::memory_order_relaxed) >> (8 * (i % kGroupSlots)));
    }
    // Writers only; release order, after the slot's other fields.
    void setControl(size_t i, uint8_t byte) {
      std::atomic<uint64_t>& group = control[i / kGroupSlots];
      group.store(group.load(std::memory_order_relaxed) | uint64_t{byte} << (8 * (i % kGroupSlots)),
                  std::memory_order_release);
    }
    size_t groupMask;
    std::unique_ptr<std::atomic<uint64_t>[]> control;
  };
  using KeyTable = Table<KeySlot>;
  // Every array is at most half full, so probes stay short and always end.
  template <class T>
  struct Tables {
    std::atomic<const T*> live{nullptr};
    std::vector<std::unique_ptr<T>> all;  // the live one last
    size_t used = 0;
  };

  // A short text as two zero-padded little-endian words: hashed and
  // compared as such, with a few instructions and no call. The words are
  // read straight from the text by loads of fixed width that overlap
  // inside it (never past its end): copied into place byte-wise instead,
  // the words' loads would wait for the copy's narrower stores to retire.
  struct Packed {
    // `text` is at most kInline bytes.
    explicit Packed(std::string_view text) {
      const char* at = text.data();
      const size_t length = text.size();
      if (length > kWordBytes) {
        words[0] = load64(at);
        words[1] = load64(at + length - kWordBytes) >> (8 * (2 * kWordBytes - length));
      } else if (length == kWordBytes) {
        words[0] = load64(at);
      } else if (length >= kHalfWordBytes) {
        words[0] = load32(at) | uint64_t{load32(at + length - kHalfWordBytes)} << (8 * (length - kHalfWordBytes));
      } else if (length > 0) {
        const size_t middle = length / 2;
        words[0] = byteAt(at, 0) | byteAt(at, middle) << (8 * middle) | byteAt(at, length - 1) << (8 * (length - 1));
      }
    }
    uint64_t words[2] = {0, 0};

   private:
    static constexpr size_t kWordBytes = 8;
    static constexpr size_t kHalfWordBytes = 4;
    // Little-endian whatever the machine, each compiled to one load.
    static uint64_t byteAt(const char* at, size_t i) { return static_cast<unsigned char>(at[i]); }
    static uint64_t load64(const char* at) {
      return byteAt(at, 0) | byteAt(at, 1) << 8 | byteAt(at, 2) << 16 | byteAt(at, 3) << 24 | byteAt(at, 4) << 32 |
             byteAt(at, 5) << 40 | byteAt(at, 6) << 48 | byteAt(at, 7) << 56;
    }
    static uint32_t load32(const char* at) {
      return static_cast<uint32_t>(byteAt(at, 0) | byteAt(at, 1) << 8 | byteAt(at, 2) << 16 | byteAt(at, 3) << 24);
    }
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
  static uint8_t controlOf(size_t hash) { return static_cast<uint8_t>(0x80u | hash >> (8 * sizeof(size_t) - 7)); }

  // A text being looked up, with what its probe compares.
  struct Probe {
    Probe(const TextTable* in, std::string_view looked)
        : table(in),
          text(looked),
          packed(looked.size() <= kInline ? looked : std::string_view()),
          hash(looked.size() <= kInline ? hashPacked(packed, looked.size()) : hashText(looked)),
          tag(tagOf(hash, looked.size())),
          control(controlOf(hash)) {}
    const TextTable* table;
    std::string_view text;
    Packed packed;
    size_t hash;
    uint32_t tag;
    uint8_t control;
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
    const TextSlot* slot = findSlot(Probe(textTables_.live.load(std::memory_order_acquire), text));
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
    if (findLive(text)) return;
    entries_.push_back(Entry{hashText(text), key, std::string(text)});
    const Entry& entry = entries_.back();
    placeText(entry, static_cast<uint32_t>(entries_.size() - 1));
    bindEntry(key, &entry);
  }

  // Binds `key` to the recorded `text` (nothing happens for a text never
  // inserted). Writers only.
  void bind(int64_t key, std::string_view text) {
    if (const TextSlot* slot = findLive(text)) bindEntry(key, &entries_[slot->entry]);
  }

  // Writers only (readers may not see the latest count).
  size_t size() const { return entries_.size(); }

 private:
  static size_t hashKey(int64_t key) {
    // A multiplicative mix, so consecutive keys spread over the slots.
    uint64_t mixed = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(mixed ^ (mixed >> 32));
  }

  // Linear probing from the hash's slot to the first empty one, a control
  // word at a time: the slots whose byte matches, before the first empty
  // one, are compared; bytes below the start slot in its word are masked
  // off.
  static const TextSlot* findSlot(const Probe& probe) {
    if (!probe.table) return nullptr;
    const TextTable& table = *probe.table;
    const size_t start = probe.hash & table.mask;
    const uint64_t wanted = kLowBytes * probe.control;
    uint64_t from = ~uint64_t{0} << (8 * (start % kGroupSlots));
    for (size_t group = start / kGroupSlots;; group = (group + 1) & table.groupMask, from = ~uint64_t{0}) {
      const uint64_t bytes = table.control[group].load(std::memory_order_acquire);
      const uint64_t empty = zeroBytes(bytes) & from;
      const uint64_t beforeEmpty = empty ? (empty & (~empty + 1)) - 1 : ~uint64_t{0};
      for (uint64_t candidates = zeroBytes(bytes ^ wanted) & from & beforeEmpty; candidates;
           candidates &= candidates - 1) {
        const TextSlot& slot = table.slots[group * kGroupSlots + lowestByte(candidates)];
        if (matches(slot, probe)) return &slot;
      }
      if (empty) return nullptr;
    }
  }
  static bool matches(const TextSlot& slot, const Probe& probe) {
    if (slot.tag.load(std::memory_order_relaxed) != probe.tag) return false;
    if (probe.text.size() > kInline) return slot.longer->text == probe.text;
    return slot.packed[0] == probe.packed.words[0] && slot.packed[1] == probe.packed.words[1];
  }
  // Byte tests on a control word, exact (no carry crosses a byte).
  static constexpr uint64_t kLowBytes = 0x0101010101010101ull;
  static constexpr uint64_t kLowSevenBits = 0x7F7F7F7F7F7F7F7Full;
  // The top bit of each byte of `word` that is zero.
  static uint64_t zeroBytes(uint64_t word) { return ~(((word & kLowSevenBits) + kLowSevenBits) | word | kLowSevenBits); }
  // The position of the lowest byte flagged in `bits` (top bits of bytes
  // only): the flag moved to the byte's low bit picks that byte of a
  // multiplier whose top byte then reads the position.
  static size_t lowestByte(uint64_t bits) {
    const uint64_t lowest = bits & (~bits + 1);
    return static_cast<size_t>(((lowest >> 7) * 0x0001020304050607ull) >> 56);
  }
  // The writer's lookup, in the array it writes.
  const TextSlot* findLive(std::string_view text) const { return findSlot(Probe(liveText(), text)); }
  const TextTable* liveText() const { return textTables_.all.empty() ? nullptr : textTables_.all.back().get(); }

  // The writer's view of the live table, made room for one more slot.
  template <class T, class Filled, class Lay>
  T* roomForOne(Tables<T>& tables, const Filled& filled, const Lay& lay) {
    T* live = tables.all.empty() ? nullptr : tables.all.back().get();
    if (live && (tables.used + 1) * 2 <= live->size()) return live;
    auto grown = std::make_unique<T>(live ? live->size() * 2 : kFirstSlots);
    if (live) {
      for (size_t i = 0; i < live->size(); ++i) {
        if (filled(*live, i)) lay(*grown, live->slots[i]);
      }
    }
    T* raw = grown.get();
    tables.all.push_back(std::move(grown));
    tables.live.store(raw, std::memory_order_release);
    return raw;
  }

  void placeText(const Entry& entry, uint32_t position) {
    const auto filled = [](const TextTable& table, size_t i) {
      return table.controlAt(i) != 0;
    };
    const auto lay = [this](TextTable& to, const TextSlot& from) {
      const Entry& moved = entries_[from.entry];
      layText(to, moved, from.entry);
    };
    layText(*roomForOne(textTables_, filled, lay), entry, position);
    ++textTables_.used;
  }
  static void layText(TextTable& table, const Entry& entry, uint32_t position) {
    size_t i = entry.hash & table.mask;
    while (table.controlAt(i) != 0) i = (i + 1) & table.mask;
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
    slot.tag.store(tagOf(entry.hash, entry.text.size()), std::memory_order_relaxed);
    table.setControl(i, controlOf(entry.hash));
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
    const auto filled = [](const KeyTable& table, size_t i) {
      return table.slots[i].entry.load(std::memory_order_relaxed) != nullptr;
    };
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
  Tables<TextTable> textTables_;
  Tables<KeyTable> keyTables_;
};

}  // namespace ravix

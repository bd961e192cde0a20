/*
 * Keeps bounded histories inside byte blocks owned by the caller, writing every number low byte
 * first at fixed offsets. An add function finds the entry for a network, or opens one at the end
 * by shifting out the oldest of four, and then appends a letter or a timed event to it. The counts
 * live in the block itself, so a zeroed block is a valid empty history and no other state is kept
 * between calls. There is no locking; callers must not change one block from two threads at once.
 */
#include "history.h"

#include <sys/time.h>

#include <cstring>

#include "ujo_log.h"

namespace lurex {

namespace {

constexpr const char *kTag = "lurexd";
constexpr size_t kNetworks = 4;
// With 288 letters from byte 12, the closing zero lands on byte 300, just clear of the 16-bit
// count at 302. In an RSSI entry it lands on 320, before the count at 322.
constexpr size_t kMaxLetters = 288;
constexpr size_t kIdOffset = 4;

// Letter history.
constexpr size_t kLetterEntry = 304, kLetterIdRoom = 8, kLetterText = 12, kLetterCount = 302, kLetterEntries = 1216;
// RSSI history.
constexpr size_t kRssiEntry = 328, kRssiIdRoom = 12, kRssiStart = 16, kRssiEnd = 24, kRssiText = 32,
                 kRssiCount = 322, kRssiEntries = 1312;
// Event histories.
constexpr size_t kEventSize = 16, kEventLetter = 8, kEvents = 8, kEventCount = 128;
// 32 events of 16 bytes starting at byte 16 end at 528, where their count sits. Four entries of
// 536 bytes end at 2144, where the entry count sits.
constexpr size_t kNetEntry = 536, kNetIdRoom = 12, kNetEvents = 16, kNetMaxEvents = 32, kNetEventCount = 528,
                 kNetEntries = 2144;

uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
void put16(uint8_t *p, size_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The entry count of a block, as stored (8 or 16 bits).
struct Count {
    uint8_t *at;
    bool wide;
    size_t get() const { return wide ? get16(at) : at[0]; }
    void set(size_t n) const {
        if (wide) put16(at, n);
        else at[0] = uint8_t(n);
    }
};

bool sameId(const uint8_t *field, size_t room, const char *id) {
    // The stored id must also end where this one ends, so "ab" does not match a stored "abc".
    const size_t length = strnlen(id, LUREX_NETWORK_ID_LEN);
    return length <= room && std::memcmp(field, id, length) == 0 && (length == room || field[length] == 0);
}

// A fresh entry at the end, dropping the oldest of four; returns it.
uint8_t *openEntry(uint8_t *block, size_t entrySize, const Count &count, const lurexConnection_t &c) {
    size_t n = count.get();
    if (n > kNetworks) n = kNetworks;  // a corrupt count: keep what the block holds
    if (n == kNetworks) {
        // The ranges overlap, hence memmove. Entries A B C D become B C D, and the new one goes
        // fourth.
        std::memmove(block, block + entrySize, entrySize * (kNetworks - 1));
        n = kNetworks - 1;
    }
    uint8_t *entry = block + n * entrySize;
    // After a shift this slot still holds the old last entry. Zeroing it also sets its inner count
    // to 0 and ends the id.
    std::memset(entry, 0, entrySize);
    put32(entry, c.interfaceType);
    // The id has at most 7 characters: it fits every entry's room.
    std::memcpy(entry + kIdOffset, c.networkId, strnlen(c.networkId, LUREX_NETWORK_ID_LEN - 1));
    count.set(n + 1);
    return entry;
}

// Appends to a letter run of at most 288, dropping its oldest when full.
void appendLetter(uint8_t *text, uint8_t *countField, char letter) {
    size_t n = get16(countField);
    if (n > kMaxLetters) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: Failure restoring metadata correctly", "history.cpp", __LINE__);
        return;
    }
    if (n == kMaxLetters) {
        // Moves 287 letters down by one, so the new letter takes the last place.
        std::memmove(text, text + 1, kMaxLetters - 1);
        --n;
    }
    text[n++] = uint8_t(letter);
    text[n] = 0;
    put16(countField, n);
}

// The last entry when it holds the connection's network, else null.
uint8_t *lastEntryFor(uint8_t *block, size_t entrySize, const Count &count, size_t idRoom, const lurexConnection_t &c) {
    // Looks at the last entry alone, so joining A, B and A again gives three entries in order of
    // time. On a count above four it returns null, and openEntry then brings the count back into
    // range.
    const size_t n = count.get();
    if (n == 0 || n > kNetworks) return nullptr;
    uint8_t *last = block + (n - 1) * entrySize;
    return sameId(last + kIdOffset, idRoom, c.networkId) ? last : nullptr;
}

}  // namespace

uint64_t nowMs() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_usec) / 1000;
}

// Returns the count as stored, without limiting it to four.
size_t letterEntries(const uint8_t *block, bool wideCount) {
    return wideCount ? get16(block + kLetterEntries) : block[kLetterEntries];
}

void addLetter(uint8_t *block, bool wideCount, const lurexConnection_t &c, char letter) {
    const Count count{block + kLetterEntries, wideCount};
    uint8_t *entry = lastEntryFor(block, kLetterEntry, count, kLetterIdRoom, c);
    if (!entry) entry = openEntry(block, kLetterEntry, count, c);
    appendLetter(entry + kLetterText, entry + kLetterCount, letter);
}

void addRssiLetter(uint8_t *block, const lurexConnection_t &c, char letter, uint64_t now) {
    const Count count{block + kRssiEntries, false};
    uint8_t *entry = lastEntryFor(block, kRssiEntry, count, kRssiIdRoom, c);
    if (!entry) {
        entry = openEntry(block, kRssiEntry, count, c);
        // The start time is set once, when the entry opens; the end time below moves with each
        // letter.
        put64(entry + kRssiStart, now);
    }
    put64(entry + kRssiEnd, now);
    appendLetter(entry + kRssiText, entry + kRssiCount, letter);
}

namespace {

// Appends {time, letter} to `max` events with their 16-bit count.
void appendEvent(uint8_t *events, uint8_t *countField, size_t max, uint64_t time, char letter) {
    size_t n = get16(countField);
    // An oversized count is cut to the maximum and the event still goes in, unlike appendLetter,
    // which refuses the letter.
    if (n > max) n = max;
    if (n == max) {
        std::memmove(events, events + kEventSize, kEventSize * (max - 1));
        --n;
    }
    uint8_t *event = events + n * kEventSize;
    // Clears the seven bytes after the letter, which would otherwise keep parts of an older event.
    std::memset(event, 0, kEventSize);
    put64(event, time);
    event[kEventLetter] = uint8_t(letter);
    put16(countField, n + 1);
}

}  // namespace

void addEvent(uint8_t *block, uint64_t time, char letter) {
    appendEvent(block, block + kEventCount, kEvents, time, letter);
}

void addNetworkEvent(uint8_t *block, const lurexConnection_t &c, uint64_t time, char letter) {
    const Count count{block + kNetEntries, false};
    uint8_t *entry = nullptr;
    // Limits the search to the four entries the block has room for, whatever the stored count
    // says. Since the search covers them all, joining A, B and A again gives two entries here.
    const size_t n = count.get() < kNetworks ? count.get() : kNetworks;
    for (size_t i = 0; i < n && !entry; ++i)
        if (sameId(block + i * kNetEntry + kIdOffset, kNetIdRoom, c.networkId)) entry = block + i * kNetEntry;
    if (!entry) entry = openEntry(block, kNetEntry, count, c);
    appendEvent(entry + kNetEvents, entry + kNetEventCount, kNetMaxEvents, time, letter);
}

}  // namespace lurex

/*
 * Loads a binary symbol table and answers queries both ways, from text to label and from label to
 * text. read() loads the whole file and hands it to parse(), which walks it with a Cursor in the
 * fixed field order and copies the contents into the table. All offsets and slots are validated
 * there, which lets lookup() and text() index without further checks. A lookup hashes the text by
 * the rule of the file's version and then probes the slot array.
 */
#include "ravix/tokenizer/flat_symbol_table.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <murmurhash.h>

namespace zarn {

namespace {

// Both constants take part in choosing slots, so they must equal those used when the file was
// built; otherwise lookups would miss symbols that are present.
constexpr uint32_t kGoldenRatio = 0x9e3779b9u;
constexpr uint32_t kMurmurSeed = 0xc70f6907u;

// Little-endian fields from the file's bytes, each checked against its end.
class Cursor {
 public:
  // Keeps references only, so both strings must outlive the cursor.
  Cursor(const std::string& bytes, const std::string& path) : mBytes(bytes), mPath(path) {}

  template <typename T>
  T take() {
    need(sizeof(T));
    uint64_t value = 0;
    // The cast to uint8_t stops bytes from 0x80 up from being sign-extended over the higher ones.
    // Bytes 05 01 00 00 give 5 + (1 << 8) = 261, whatever the machine's byte order.
    for (size_t i = 0; i < sizeof(T); ++i) value |= uint64_t(static_cast<uint8_t>(mBytes[mPos + i])) << (8 * i);
    mPos += sizeof(T);
    return static_cast<T>(value);
  }

  void takeBytes(std::vector<char>& out, size_t count) {
    need(count);
    out.assign(mBytes.begin() + static_cast<std::ptrdiff_t>(mPos),
               mBytes.begin() + static_cast<std::ptrdiff_t>(mPos + count));
    mPos += count;
  }

  void takeInts(std::vector<int32_t>& out, size_t count) {
    // Checked before reserving, so a huge count in a short file costs nothing.
    need(count * sizeof(int32_t));
    out.resize(count);
    for (auto& value : out) value = take<int32_t>();
  }

  [[noreturn]] void malformed(const std::string& what) const {
    throw std::runtime_error("FlatSymbolTable [" + mPath + "] is malformed: " + what);
  }

 private:
  void need(size_t count) const {
    // The position never passes the end, so this subtraction cannot wrap, whereas mPos + count
    // could for a huge count.
    if (count > mBytes.size() - mPos) malformed("the file ends early");
  }

  const std::string& mBytes;
  const std::string& mPath;
  size_t mPos = 0;
};

// Must run before a length is cast to size_t, where -1 would turn into an enormous count.
int32_t nonNegative(Cursor& cursor, int32_t value, const char* what) {
  if (value < 0) cursor.malformed(std::string("negative ") + what);
  return value;
}

}  // namespace

std::shared_ptr<FlatSymbolTable> FlatSymbolTable::read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("FlatSymbolTable not provided");
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return parse(bytes, path);
}

std::shared_ptr<FlatSymbolTable> FlatSymbolTable::parse(const std::string& bytes, const std::string& path) {
  Cursor cursor(bytes, path);
  const uint8_t magic = cursor.take<uint8_t>();
  if (magic != kMagic) {
    throw std::runtime_error("Magic word received [" + std::to_string(magic) + "] does not match [" +
                             std::to_string(kMagic) + "] expected of this class.");
  }
  const uint8_t version = cursor.take<uint8_t>();
  if (version > kLatestVersion) {
    throw std::runtime_error("Unknown version [" + std::to_string(version) +
                             "] of FlatSymbolTable. This build has knowledge of only upto version [" +
                             std::to_string(kLatestVersion) + "].");
  }
  if (version == 0) throw std::runtime_error("Unknown version " + std::to_string(version) + ".");
  std::shared_ptr<FlatSymbolTable> table(new FlatSymbolTable());
  table->mVersion = version;
  const int32_t textLength = nonNegative(cursor, cursor.take<int32_t>(), "text block length");
  const int32_t count = nonNegative(cursor, cursor.take<int32_t>(), "symbol count");
  table->mFirstLabel = cursor.take<int64_t>();
  cursor.takeBytes(table->mText, static_cast<size_t>(textLength));
  cursor.takeInts(table->mOffsets, static_cast<size_t>(count));
  const int32_t mask = nonNegative(cursor, cursor.take<int32_t>(), "hash mask");
  const uint32_t slotCount = static_cast<uint32_t>(mask) + 1;
  // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4 and is
  // refused. Both the masking and the probe sequence depend on this.
  if ((slotCount & (slotCount - 1)) != 0) cursor.malformed("the slot count is not a power of two");
  table->mHashMask = static_cast<uint32_t>(mask);
  cursor.takeInts(table->mSlots, slotCount);
  // Every text must end inside the block, and every slot name a symbol.
  for (int32_t offset : table->mOffsets) {
    // Finding a NUL between the offset and the end of the block guarantees that strlen on this
    // text stays inside it. With an empty block, any offset is refused.
    if (offset < 0 || offset >= textLength ||
        std::memchr(table->mText.data() + offset, '\0', static_cast<size_t>(textLength - offset)) == nullptr) {
      cursor.malformed("a symbol text lies outside the text block");
    }
  }
  for (int32_t slot : table->mSlots) {
    // -1 marks an empty slot and is the only negative value allowed.
    if (slot < -1 || slot >= count) cursor.malformed("a slot names no symbol");
  }
  return table;
}

uint32_t FlatSymbolTable::hash(const std::string& text) const {
  if (mVersion == 1) {
    uint32_t h = 0;
    // Bytes are taken as unsigned so that non-ASCII text hashes the same whether or not char is
    // signed. The sum wraps at 32 bits by design of unsigned arithmetic.
    for (unsigned char b : text) h ^= b + kGoldenRatio + (h << 6) + (h >> 2);
    return h;
  }
  uint32_t out[1] = {0};
  lmmh_x86_32(text.data(), static_cast<unsigned>(text.size()), kMurmurSeed, out);
  return out[0];
}

// The mask keeps the low bits of the hash: with 8 slots the mask is 7, and hash 45 lands in slot
// 5.
uint32_t FlatSymbolTable::homeSlot(const std::string& text) const { return hash(text) & mHashMask; }

int32_t FlatSymbolTable::lookup(const std::string& text) const {
  uint32_t slot = homeSlot(text);
  // Steps of +1, +2, +3... visit every slot of a power-of-two table within
  // that many probes, so a full table without the text ends there too.
  for (uint32_t k = 0; k <= mHashMask; ++k) {
    const int32_t index = mSlots[slot];
    // An empty slot on the probe path ends the search, so the file must have been filled using
    // this same sequence of steps.
    if (index == -1) return -1;
    if (text.size() == std::strlen(textAt(index)) && text == textAt(index)) {
      // The label's low 32 bits (the sum wraps rather than overflows).
      return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(index) + static_cast<uint64_t>(mFirstLabel)));
    }
    // From slot 5 with mask 7 the path is 5, 6, 0, 3, 7, 4, 2, 1, which touches all eight slots
    // once.
    slot = (slot + k + 1) & mHashMask;
  }
  return -1;
}

std::string FlatSymbolTable::text(int64_t label) const {
  // Unsigned subtraction lets one comparison catch both ends: with first label 100, label 99 wraps
  // to a huge index and gives an empty string, just as a label past the last symbol does.
  const uint64_t index = static_cast<uint64_t>(label) - static_cast<uint64_t>(mFirstLabel);
  if (index >= mOffsets.size()) return std::string();
  return textAt(static_cast<int32_t>(index));
}

}  // namespace zarn

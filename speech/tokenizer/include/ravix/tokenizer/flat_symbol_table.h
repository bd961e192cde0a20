// A symbol table laid out flat for lookup without building a map: the texts
// in one block, an offset per symbol, and an open-addressing slot array.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace zarn {

class RAVIX_API FlatSymbolTable {
 public:
  static constexpr uint8_t kMagic = 42;
  static constexpr uint8_t kLatestVersion = 2;

  // Reads and checks a table file; std::runtime_error when it cannot be
  // opened or is not a well-formed table.
  static std::shared_ptr<FlatSymbolTable> read(const std::string& path);
  // The same checks on a file's bytes; `name` stands for the file in errors.
  static std::shared_ptr<FlatSymbolTable> parse(const std::string& bytes, const std::string& name);

  // The label of `text`, -1 when the table does not hold it.
  int32_t lookup(const std::string& text) const;
  // The text of `label`, empty outside the table.
  std::string text(int64_t label) const;

  int version() const { return mVersion; }
  size_t size() const { return mOffsets.size(); }
  int64_t firstLabel() const { return mFirstLabel; }
  // Where hashing puts `text` first (before any probing).
  uint32_t homeSlot(const std::string& text) const;

 private:
  FlatSymbolTable() = default;
  uint32_t hash(const std::string& text) const;
  const char* textAt(int32_t index) const { return mText.data() + mOffsets[static_cast<size_t>(index)]; }

  std::vector<char> mText;
  std::vector<int32_t> mOffsets;
  int64_t mFirstLabel = 0;
  uint32_t mHashMask = 0;
  std::vector<int32_t> mSlots;
  int mVersion = 0;
};

}  // namespace zarn

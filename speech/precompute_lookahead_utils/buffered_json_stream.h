// A rapidjson input stream over an std::istream that reads it in blocks:
// rapidjson's own wrapper asks the istream for every character.
#pragma once

#include <cstddef>
#include <istream>
#include <vector>

#include <rapidjson/rapidjson.h>

namespace ravix {

class BufferedJsonStream {
 public:
  using Ch = char;
  static constexpr size_t kBlock = 1 << 16;

  explicit BufferedJsonStream(std::istream& in) : mIn(in), mBuffer(kBlock) { refill(); }

  Ch Peek() const { return mPos < mEnd ? mBuffer[mPos] : '\0'; }
  Ch Take() {
    if (mPos >= mEnd) return '\0';
    const Ch c = mBuffer[mPos++];
    ++mCount;
    if (mPos == mEnd) refill();
    return c;
  }
  size_t Tell() const { return mCount; }

  Ch* PutBegin() { RAPIDJSON_ASSERT(false); return nullptr; }
  void Put(Ch) { RAPIDJSON_ASSERT(false); }
  void Flush() { RAPIDJSON_ASSERT(false); }
  size_t PutEnd(Ch*) { RAPIDJSON_ASSERT(false); return 0; }

 private:
  void refill() {
    mPos = 0;
    mEnd = static_cast<size_t>(mIn.rdbuf()->sgetn(mBuffer.data(), static_cast<std::streamsize>(mBuffer.size())));
  }

  std::istream& mIn;
  std::vector<Ch> mBuffer;
  size_t mPos = 0;
  size_t mEnd = 0;
  size_t mCount = 0;
};

}  // namespace ravix

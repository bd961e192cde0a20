/*
 * Maps a quantized n-gram model file into memory and builds a HashNgramQuantLm over it. The reader
 * takes the header fields in file order through a bounds-checked cursor, then reads the bit arrays
 * that follow, and returns the model with a byte size. The version byte decides which fields and
 * arrays are present. Wrong types, newer versions and truncated data end in an exception.
 */
#include "ravix/fstext/hash_ngram_quant_lm.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

const std::string kStreamError = "HashNgramQuantLm: Error reading stream. ";

// Little-endian header fields, never past the mapping's end.
class HeaderCursor {
 public:
  explicit HeaderCursor(const MemoryMap& mapping) : mapping_(mapping) {}
  uint64_t read(uint32_t bytes) {
    // position_ stays within the mapping, so the subtraction cannot wrap. Callers ask for at most
    // 8 bytes, the width of the result.
    if (bytes > mapping_.size() - position_) throw std::runtime_error(kStreamError + "Truncated header.");
    uint64_t value = 0;
    // The cast to uint8_t prevents sign extension of bytes from 0x80 up. Bytes 01 02 give 0x0201,
    // which is 513.
    for (uint32_t k = 0; k < bytes; ++k) value |= uint64_t{static_cast<uint8_t>(mapping_.begin()[position_ + k])} << (8 * k);
    position_ += bytes;
    return value;
  }
  float readFloat() {
    const auto bits = static_cast<uint32_t>(read(4));
    float value = 0;
    // Copies the bit pattern; a plain conversion would turn the integer's value into a float.
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  const char* here() const { return mapping_.begin() + position_; }

 private:
  const MemoryMap& mapping_;
  uint64_t position_ = 0;
};

// Rounds up to whole bytes and then to a multiple of 8: 70 bits take 9 bytes, reported as 16.
uint64_t hashArrayBytes(const BitPacker& array) {
  const uint64_t bytes = (array.bitCount() + 7) / 8;
  return (bytes + 7) / 8 * 8;
}

}  // namespace

std::pair<boost::shared_ptr<HashNgramQuantLm>, uint64_t> HashNgramQuantLmReader::operator()() const {
  const auto started = std::chrono::steady_clock::now();
  boost::system::error_code error;
  // The overload with an error code does not throw, so a path that cannot be examined gets the
  // same message as a missing one.
  if (!boost::filesystem::exists(path_, error)) throw std::runtime_error("Failed to open HashNgramQuantLm: " + path_);
  auto model = boost::make_shared<HashNgramQuantLm>();
  // The model holds the mapping because its arrays may be views into it, so the two must live
  // equally long.
  model->mapping = mapFile(path_);
  const MemoryMap& mapping = *model->mapping;
  HeaderCursor in(mapping);
  const auto type = static_cast<uint8_t>(in.read(1));
  if (type != HashNgramQuantLm::kFileType) {
    util::logMessage(util::LOG_FATAL, kStreamError + "Wrong file type, expected to get [180] as first byte.");
    RAVIX_THROW_AT(kStreamError + "Wrong file type, expected to get [180] as first byte.");
  }
  const auto version = static_cast<uint8_t>(in.read(1));
  if (version > HashNgramQuantLm::kVersion) {
    const std::string text = kStreamError + "This binary is only aware of version upto [2] but got version [" +
                             std::to_string(version) + "].";
    util::logMessage(util::LOG_FATAL, text);
    RAVIX_THROW_AT(text);
  }
  // Versions 0 and 1 lack these 9 bytes; reading them anyway would shift every later field.
  if (version >= 2) {
    model->versionFields[0] = static_cast<int32_t>(static_cast<uint32_t>(in.read(4)));
    model->versionFields[1] = static_cast<int32_t>(static_cast<uint32_t>(in.read(4)));
    model->mNumNonterminalBits = static_cast<uint8_t>(in.read(1));
  }
  model->mWeightBits = static_cast<uint8_t>(in.read(1));
  model->mLabelBits = static_cast<uint8_t>(in.read(1));
  model->mStateBits = static_cast<uint8_t>(in.read(1));
  model->arcIdBits = static_cast<uint8_t>(in.read(1));
  model->hashIdBits = static_cast<uint8_t>(in.read(1));
  model->extraBytes[0] = static_cast<uint8_t>(in.read(1));
  model->extraBytes[1] = static_cast<uint8_t>(in.read(1));
  model->counts[0] = static_cast<uint32_t>(in.read(4));
  model->counts[1] = static_cast<uint32_t>(in.read(4));
  // Each entry takes bits of the file's arrays, so a count the file cannot
  // hold is a lie; older versions make their nonterminal array from it.
  if (uint64_t{model->counts[1]} > uint64_t{mapping.size()} * 8) {
    RAVIX_THROW_AT(kStreamError + "Entry count beyond the file.");
  }
  model->quant.minWeight = in.readFloat();
  model->quant.stepSize = in.readFloat();
  model->extraFloat = in.readFloat();

  // From here a raw pointer takes over from the header cursor. Each readFrom moves it past one
  // array, so the arrays must be read in index order.
  const char* cursor = in.here();
  const char* end = mapping.begin() + mapping.size();
  for (int k = 0; k < 4; ++k) {
    model->arrays[k].reset(new BitPacker(BitPacker::readFrom(&cursor, mapping.begin(), end)));
  }
  if (version >= 2) {
    model->arrays[4].reset(new BitPacker(BitPacker::readFrom(&cursor, mapping.begin(), end)));
  } else {
    // Older files have no fifth array, so a zero-filled one stands in and lookups need no version
    // check. One factor is widened first, so the product is computed in 64 bits.
    model->arrays[4].reset(new BitPacker(BitPacker::zeroed(uint64_t{model->mNumNonterminalBits} * model->counts[1])));
  }

  std::ostringstream text;
  // The fields are 8 bits wide and would print as characters without the conversion to unsigned.
  text << "HashNgramQuantLm mWeightBits: " << unsigned{model->mWeightBits} << ", mLabelBits: " << unsigned{model->mLabelBits}
       << ", mStateBits: " << unsigned{model->mStateBits} << ", arcIdBits: " << unsigned{model->arcIdBits}
       << ", hashIdBits: " << unsigned{model->hashIdBits} << ", mNumNonterminalBits: " << unsigned{model->mNumNonterminalBits}
       << ", quant.minWeight: " << model->quant.minWeight << ", quant.stepSize: " << model->quant.stepSize
       << " hash array size: " << hashArrayBytes(model->hashArray()) << " bytes.";
  util::logMessage(util::LOG_INFO, text.str());
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  util::logMessage(util::LOG_INFO, "Loaded HashNgramQuantLm " + path_ + " in " + std::to_string(elapsed) + " msec");
  uint64_t words = 0;
  // Counts each array in whole 64-bit words, so 100 bits count as 2 words or 16 bytes. The
  // zero-filled array of older versions is included, and a fixed 196 is added to the total.
  for (const auto& array : model->arrays) words += (array->bitCount() + 63) / 64;
  return {model, 8 * words + 196};
}

}  // namespace ravix

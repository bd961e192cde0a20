// The hash-quantized n-gram rescoring model: bit-packed state, arc, hash
// and further arrays viewed in place in a mapped file, weights quantized
// between a minimum and a step. Its users interpret the arrays.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "ravix/fstext/bit_packer.h"
#include "ravix/system/binary_io.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API HashNgramQuantLm {
 public:
  static constexpr uint8_t kFileType = 180;
  static constexpr uint8_t kVersion = 2;

  std::unique_ptr<BitPacker> arrays[5];  // the third is the hash array
  uint8_t mWeightBits = 0;
  uint8_t mLabelBits = 0;
  int32_t versionFields[2] = {0, 0};
  uint8_t mStateBits = 0;
  uint8_t arcIdBits = 0;
  uint8_t hashIdBits = 0;
  uint8_t extraBytes[2] = {0, 0};
  uint8_t mNumNonterminalBits = 1;
  uint32_t counts[2] = {0, 0};  // the second is the entry count E
  struct {
    float minWeight = 0;
    float stepSize = 0;
  } quant;
  float extraFloat = 0;
  boost::shared_ptr<MemoryMap> mapping;

  const BitPacker& hashArray() const { return *arrays[2]; }
};

// Loads a model file for the expensive-data cache: (model, memory cost).
class RAVIX_API HashNgramQuantLmReader {
 public:
  explicit HashNgramQuantLmReader(std::string path) : path_(std::move(path)) {}
  std::pair<boost::shared_ptr<HashNgramQuantLm>, uint64_t> operator()() const;

 private:
  std::string path_;
};

}  // namespace ravix

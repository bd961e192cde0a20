/*
 * Stores integers as little-endian bytes of fixed width, keeps the timing of dense table growth,
 * and instantiates the replace state table for one set of parameters. All integer reads and writes
 * go through one pair of byte-shifting helpers, so the stored form does not depend on the host's
 * byte order. A vector is a 64-bit count followed by its 32-bit elements, and must be read back in
 * that order.
 */
#include "ravix/fstext/rect_replace_state_table.h"

#include <stdexcept>
#include <string>

#include "ravix/util/logging.h"

namespace ravix {

ReplaceStateTableMetricsCollector::ReplaceStateTableMetricsCollector()
    : mMetrics(boost::make_shared<ReplaceStateTableMetrics>()) {}

// Copies the metrics object rather than sharing the pointer, so later timings in one collector do
// not show up in the other.
ReplaceStateTableMetricsCollector::ReplaceStateTableMetricsCollector(const ReplaceStateTableMetricsCollector& other)
    : mMetrics(boost::make_shared<ReplaceStateTableMetrics>(*other.mMetrics)), mStopwatch(other.mStopwatch) {}

void ReplaceStateTableMetricsCollector::endDenseTableGrow() {
  mStopwatch.stop();
  mMetrics->denseTableGrowMs = static_cast<int64_t>(mStopwatch.elapsedMsec());
}

}  // namespace ravix

namespace fst {
namespace rect_replace {

namespace {

// Lowest byte first: 0x0102 with bytes = 4 goes out as 02 01 00 00. The buffer limits bytes to 8.
void writeLittle(std::ostream& out, uint64_t value, int bytes) {
  char buffer[8];
  for (int i = 0; i < bytes; ++i) buffer[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  out.write(buffer, bytes);
}

uint64_t readLittle(std::istream& in, int bytes) {
  // Unsigned, so that a byte such as 0xff widens to 255 and does not smear sign bits over the
  // higher bytes.
  unsigned char buffer[8];
  if (!in.read(reinterpret_cast<char*>(buffer), bytes)) {
    throw std::runtime_error("RectReplaceStateTableStaticData: the stream ends early");
  }
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(buffer[i]) << (8 * i);
  return value;
}

}  // namespace

void writeInt32(std::ostream& out, int32_t value) { writeLittle(out, static_cast<uint32_t>(value), 4); }
void writeInt64(std::ostream& out, int64_t value) { writeLittle(out, static_cast<uint64_t>(value), 8); }
int32_t readInt32(std::istream& in) { return static_cast<int32_t>(static_cast<uint32_t>(readLittle(in, 4))); }
int64_t readInt64(std::istream& in) { return static_cast<int64_t>(readLittle(in, 8)); }

uint64_t readCount(std::istream& in) {
  const uint64_t count = readLittle(in, 8);
  // A large count only logs a warning and is still returned, so callers must cope with it.
  if (count > kLargeCount) {
    ravix::util::logMessage(ravix::util::LOG_WARN,
                            "Read in a large count (" + std::to_string(count) + "). File may be corrupt.");
  }
  return count;
}

void writeInt32s(std::ostream& out, const std::vector<int32_t>& values) {
  writeInt64(out, static_cast<int64_t>(values.size()));
  for (const int32_t value : values) writeInt32(out, value);
}

// Grown as values arrive, so a corrupt count costs no more memory than the
// stream holds.
std::vector<int32_t> readInt32s(std::istream& in) {
  const uint64_t count = readCount(in);
  std::vector<int32_t> values;
  for (uint64_t i = 0; i < count; ++i) values.push_back(readInt32(in));
  return values;
}

}  // namespace rect_replace

template class RectReplaceStateTable<StdArc, int, 4096, ravix::ReplaceStateTableMetricsCollector, ReplaceHash<int, int>>;

}  // namespace fst

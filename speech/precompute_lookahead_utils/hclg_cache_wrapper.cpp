/*
 * Loads a saved HCLG cache from a binary stream and refuses one whose recorded sub-FSTs or
 * checksum differ from the expected ones. HclgCacheReader opens the path, builds a wrapper holding
 * the expected values and has it read the header, three optional sections each behind a flag byte,
 * and a closing magic number. The sections fill the shared HclgCache in place, and the expanded
 * states are checked against the compose table, so the table has to come first. Failed checks
 * throw, and the registry receives a wrapper only after a complete read.
 */
#include "ravix/precompute_lookahead_utils/hclg_cache_wrapper.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "ravix/system/files.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

// These names and line numbers are only handed to throwRuntimeErrorAt as the reported location;
// they do not follow the position of the throws in this file.
constexpr const char kWrapperSource[] = "precompute_lookahead_utils/hclg_cache_wrapper";
constexpr int kMagicLine = 35;
constexpr int kVersionLine = 40;
constexpr int kTrailingMagicLine = 60;
constexpr const char kCacheSource[] = "precompute_lookahead_utils/precompute_types";
constexpr int kCacheVersionLine = 47;
constexpr int64_t kLargeCount = int64_t{1} << 40;
constexpr size_t kTextChunk = 1 << 16;
constexpr const char kTruncated[] = "Incorrect format or corrupted input stream for reading HclgCacheWrapper.";

// Builds the value from the lowest byte up, whatever the host's byte order: 2C 01 00 00 gives 44 +
// (1 << 8) = 300. `bytes` may be at most 8, the buffer's size.
uint64_t readCacheLittle(std::istream& in, int bytes) {
  unsigned char buffer[8];
  if (!in.read(reinterpret_cast<char*>(buffer), bytes)) throw std::runtime_error(kTruncated);
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(buffer[i]) << (8 * i);
  return value;
}

int32_t readCacheInt32(std::istream& in) { return static_cast<int32_t>(static_cast<uint32_t>(readCacheLittle(in, 4))); }
int64_t readCacheInt64(std::istream& in) { return static_cast<int64_t>(readCacheLittle(in, 8)); }
uint8_t readByte(std::istream& in) { return static_cast<uint8_t>(readCacheLittle(in, 1)); }

// The four bytes are the float's bit pattern, so they are copied, not converted: 0x3F800000
// becomes 1.0.
float readFloat(std::istream& in) {
  const auto bits = static_cast<uint32_t>(readCacheLittle(in, 4));
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

int64_t readCount(std::istream& in) {
  const int64_t count = readCacheInt64(in);
  // A huge count only logs a warning; the callers' loops then stop when an element read hits the
  // end of the stream and throws.
  checkReadCount(count);
  if (count < 0) throw std::runtime_error("HclgCacheWrapper: negative count " + std::to_string(count));
  return count;
}

// A length-prefixed text, read in chunks so that a corrupt length cannot
// allocate more than the stream holds.
std::string readText(std::istream& in) {
  const int32_t length = readCacheInt32(in);
  if (length < 0) throw std::runtime_error("HclgCacheWrapper: negative text length " + std::to_string(length));
  std::string text;
  for (size_t left = static_cast<size_t>(length); left > 0;) {
    const size_t chunk = std::min(left, kTextChunk);
    const size_t old = text.size();
    text.resize(old + chunk);
    if (!in.read(&text[old], static_cast<std::streamsize>(chunk))) throw std::runtime_error(kTruncated);
    left -= chunk;
  }
  return text;
}

// Order counts: the same entries in another sequence do not match.
bool sameSubfsts(const std::vector<LmSubfstInfo>& a, const std::vector<LmSubfstInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].checksum != b[i].checksum || a[i].replaceFstIndex != b[i].replaceFstIndex) {
      return false;
    }
  }
  return true;
}

}  // namespace

void checkReadCount(int64_t count) {
  if (count > kLargeCount) {
    util::logMessage(util::LOG_WARN, "Read in a large count (" + std::to_string(count) + "). File may be corrupt.");
  }
}

HclgCacheWrapper::HclgCacheWrapper(std::vector<LmSubfstInfo> subfsts, std::string staticChecksum,
                                   boost::shared_ptr<HclgCache> cache)
    : mSubfsts(std::move(subfsts)), mStaticChecksum(std::move(staticChecksum)), mCache(std::move(cache)) {
  // The section readers dereference mCache without a test, so it must not be null.
  if (!mCache) mCache = boost::make_shared<HclgCache>();
}

// A throw partway leaves the sections already read in mCache, so a wrapper whose read failed
// should be dropped. A zero flag byte leaves that part of the cache as it was.
std::istream& HclgCacheWrapper::read(std::istream& in) {
  readHeader(in);
  if (readByte(in) != 0) readReplaceData(in);
  if (readByte(in) != 0) readComposeTable(in);
  if (readByte(in) != 0) readExpandedStates(in);
  // A stream that ends here leaves the fresh value 0.
  uint64_t magic = 0;
  unsigned char buffer[8];
  if (in.read(reinterpret_cast<char*>(buffer), sizeof buffer)) {
    for (int i = 0; i < 8; ++i) magic |= static_cast<uint64_t>(buffer[i]) << (8 * i);
  }
  if (magic != kMagic) throwRuntimeErrorAt(kTruncated, kWrapperSource, kTrailingMagicLine);
  return in;
}

void HclgCacheWrapper::readHeader(std::istream& in) {
  uint64_t magic = 0;
  try {
    // A stream shorter than 8 bytes is reported like a wrong magic, not as a truncated one.
    magic = readCacheLittle(in, 8);
  } catch (const std::runtime_error&) {
    magic = 0;
  }
  if (magic != kMagic) {
    throwRuntimeErrorAt("Corrupted input stream for reading HclgCacheWrapper.", kWrapperSource, kMagicLine);
  }
  const int32_t version = readCacheInt32(in);
  if (version != kVersion) {
    throwRuntimeErrorAt("Version miss match for HclgCacheWrapper. Tried to read version " + std::to_string(version) +
                            " wrapper into version " + std::to_string(kVersion) + " wrapper.",
                        kWrapperSource, kVersionLine);
  }
  std::vector<LmSubfstInfo> read;
  const int64_t count = readCount(in);
  for (int64_t i = 0; i < count; ++i) {
    LmSubfstInfo info;
    info.name = readText(in);
    info.checksum = readText(in);
    info.replaceFstIndex = static_cast<uint64_t>(readCacheInt64(in));
    read.push_back(std::move(info));
  }
  // The header checks come before the first section, so a mismatch leaves mCache untouched.
  if (!sameSubfsts(read, mSubfsts)) throw std::runtime_error("Mismatched sub-fsts info, hclg_cache object ");
  const std::string checksum = readText(in);
  if (checksum != mStaticChecksum) {
    throw std::runtime_error("Mismatched Checksum. Static model checksum " + mStaticChecksum +
                             ", cache object checksum " + checksum + ".");
  }
  const int32_t cacheVersion = readCacheInt32(in);
  if (cacheVersion != HclgCache::kVersion) {
    throwRuntimeErrorAt("Version miss match for HclgCache. Tried to read version " + std::to_string(cacheVersion) +
                            " cache into version " + std::to_string(HclgCache::kVersion) + " cache.",
                        kCacheSource, kCacheVersionLine);
  }
}

void HclgCacheWrapper::readReplaceData(std::istream& in) {
  auto data = boost::make_shared<HclgReplaceStaticData>();
  data->Read(in, fst::GReplaceStateTable::kBlockSize);
  mCache->replaceStaticData = std::move(data);
}

void HclgCacheWrapper::readComposeTable(std::istream& in) {
  // Frees the old table before the new one is built, so that both are not held at once; if the
  // constructor throws, the cache has no table.
  mCache->composeTable.reset();
  mCache->composeTable = std::make_unique<fst::StaticComposeStateTable>(in);
}

void HclgCacheWrapper::readExpandedStates(std::istream& in) {
  // These point into the old expandedStates, which the next line destroys.
  mCache->staticStates.clear();
  mCache->expandedStates = std::make_unique<HclgCacheExpandedStates>();
  auto& states = *mCache->expandedStates;
  const int64_t count = readCount(in);
  for (int64_t i = 0; i < count; ++i) {
    HclgCacheExpandedState state;
    state.final_ = fst::TropicalWeight(readFloat(in));
    const int64_t arcs = readCount(in);
    for (int64_t k = 0; k < arcs; ++k) {
      // Read into locals first, since the order in which call arguments are evaluated is not fixed
      // and each read moves the stream.
      const int32_t ilabel = readCacheInt32(in);
      const int32_t olabel = readCacheInt32(in);
      const float weight = readFloat(in);
      const int32_t next = readCacheInt32(in);
      state.arcs_.emplace_back(ilabel, olabel, fst::TropicalWeight(weight), next);
    }
    state.niepsilons_ = static_cast<uint64_t>(readCacheInt64(in));
    state.noepsilons_ = static_cast<uint64_t>(readCacheInt64(in));
    state.flags_ = static_cast<uint32_t>(readCacheInt32(in));
    states.push_back(std::move(state));
  }
  checkStatesHaveTuples();
  // Addresses are taken after the last push_back, so growth cannot move a state from under its
  // pointer. expandedStates must not change while staticStates is in use.
  for (const auto& state : states) mCache->staticStates.push_back(&state);
}

// A composition numbers its new states after the compose table's tuples:
// an expanded state without a tuple, or an arc to one, would stand for a
// state the composition gives another meaning.
void HclgCacheWrapper::checkStatesHaveTuples() const {
  // Without a compose table there are 0 tuples, so any expanded state is refused.
  const int64_t tuples = mCache->composeTable ? mCache->composeTable->Size() : 0;
  const auto& states = *mCache->expandedStates;
  if (static_cast<int64_t>(states.size()) > tuples) {
    throw std::runtime_error("HclgCache: " + std::to_string(states.size()) + " expanded states but " +
                             std::to_string(tuples) + " compose state tuples.");
  }
  for (size_t s = 0; s < states.size(); ++s) {
    for (const auto& arc : states[s].arcs_) {
      // An arc may lead to a state that is not expanded yet: with 4 states and 10 tuples, targets
      // 0 to 9 pass and 10 throws.
      if (arc.nextstate < 0 || arc.nextstate >= tuples) {
        throw std::runtime_error("HclgCache: expanded state " + std::to_string(s) + " has an arc to state " +
                                 std::to_string(arc.nextstate) + ", which has no compose state tuple.");
      }
    }
  }
}

HclgCacheReader::Result HclgCacheReader::operator()() const {
  util::Stopwatch stopwatch(true);
  auto wrapper = boost::make_shared<HclgCacheWrapper>(subfsts, staticChecksum, boost::make_shared<HclgCache>());
  const auto in = ravix::read(path, std::ios::in | std::ios::binary);
  wrapper->read(*in);
  // Reached only after a full read, so a failed load leaves an earlier entry for this path in
  // place.
  if (registry != nullptr) {
    // Declared outside the inner if so that the lock lasts through the assignment. Without a
    // mutex, the caller has to keep other threads off the registry.
    std::unique_lock<std::mutex> lock;
    if (registryMutex != nullptr) lock = std::unique_lock<std::mutex>(*registryMutex);
    (*registry)[path] = wrapper;
  }
  util::logMessage(util::LOG_DEBUG, "Loaded HCLG cache data " + path + " in " +
                                        std::to_string(stopwatch.elapsedMsec()) + " msec");
  Result result;
  result.value = wrapper;
  result.unit = "bytes";
  return result;
}

}  // namespace ravix

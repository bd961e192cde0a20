// The key database: the watermark band and the keys, read from the key file.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "port/port_path.h"
#include "sigmark/sigmark.h"

namespace sgmk {

// Only ensureLoaded() uses this path, and it passes it through port::path() first. load() opens
// the path it is given as it stands.
const char* const kDefaultKeyDbPath = "/system/etc/sigmark/keys";

// Shared by the whole process and empty until a getter is first called, which reads the default
// key file through ensureLoaded().
KeyDb gSgmkKeyDb;

namespace {

// 1048576 bytes. readKeyFile() asks for one byte more, so a file of exactly this size passes and a
// longer one shows itself without being read whole.
constexpr size_t kMaxFileBytes = 1 << 20;

// The whole token must be a number: *end catches trailing text, and the empty token needs its own
// check because its end is also '\0'. The last test refuses values such as 1e39, which fit a
// double but not a float. out may have been written even when the result is false.
bool parseFloat(const std::string& token, float& out) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(token.c_str(), &end);
  if (token.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) return false;
  out = static_cast<float>(value);
  return std::isfinite(out);
}

// Base 0 lets the prefix choose the radix: "16" and "0x10" are both 16, and "010" is 8. A sign is
// refused up front because strtoull would accept "-1" and wrap it to the largest 64-bit value.
bool parseSeed(const std::string& token, uint64_t& out) {
  if (token.empty() || token[0] == '-' || token[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(token.c_str(), &end, 0);
  if (*end != '\0' || errno != 0) return false;
  out = value;
  return true;
}

bool fail(std::string* error, size_t line, const std::string& why) {
  if (error) *error = "line " + std::to_string(line) + ": " + why;
  return false;
}

// The whole key file, refusing one past kMaxFileBytes.
bool readKeyFile(const std::string& path, std::string& text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  text.assign(kMaxFileBytes + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() <= kMaxFileBytes) return true;
  if (error) *error = "key file larger than " + std::to_string(kMaxFileBytes) + " bytes";
  return false;
}

}  // namespace

// The caller holds mutex_. loaded_ is set before the read, so an absent or refused file counts as
// an empty database and is not tried again until reset().
void KeyDb::ensureLoaded() {
  if (loaded_) return;
  loaded_ = true;
  std::string text;
  if (readKeyFile(port::path(kDefaultKeyDbPath), text, nullptr)) parseLocked(text, nullptr);
}

uint32_t KeyDb::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  return static_cast<uint32_t>(keys_.size());
}

float KeyDb::value(unsigned index) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  return index < 2 ? band_[index] : 0.0f;
}

float KeyDb::threshold() {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  return threshold_;
}

// The pointer leads into keys_ and outlives the lock: the next load(), parse() or reset() makes it
// dangle.
const Key* KeyDb::find(const std::string& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  for (const Key& key : keys_)
    if (key.hash == hash) return &key;
  return nullptr;
}

bool KeyDb::load(const std::string& path, std::string* error) {
  std::string text;
  // Read before the lock is taken, so getters on other threads don't wait for the disk.
  const bool read = readKeyFile(path, text, error);
  std::lock_guard<std::mutex> lock(mutex_);
  // Set even when the read failed; otherwise the next getter would fill the database from the
  // default file.
  loaded_ = true;
  if (read) return parseLocked(text, error);
  keys_.clear();
  band_[0] = band_[1] = 0.0f;
  threshold_ = kDefaultThreshold;
  return false;
}

bool KeyDb::parse(const std::string& text, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  loaded_ = true;
  return parseLocked(text, error);
}

void KeyDb::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  loaded_ = false;
  keys_.clear();
  band_[0] = band_[1] = 0.0f;
  threshold_ = kDefaultThreshold;
}

// The caller holds mutex_. Entries gather in locals and reach the members only after the last line
// has passed, so each early return leaves the cleared state.
bool KeyDb::parseLocked(const std::string& text, std::string* error) {
  // A refused file leaves no keys: half a key set would match wrongly.
  keys_.clear();
  band_[0] = band_[1] = 0.0f;
  threshold_ = kDefaultThreshold;
  std::vector<Key> keys;
  float band[2] = {0.0f, 0.0f};
  bool haveBand = false;
  float threshold = kDefaultThreshold;
  std::istringstream lines(text);
  std::string line;
  for (size_t number = 1; std::getline(lines, line); ++number) {
    // The cut is made wherever the '#' stands, even inside a word: "key a#b 1" becomes "key a" and
    // is refused.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string token; words >> token;) tokens.push_back(token);
    if (tokens.empty()) continue;
    const std::string& what = tokens[0];
    if (what == "band") {
      if (tokens.size() != 3) return fail(error, number, "band takes a low and a high frequency");
      if (haveBand) return fail(error, number, "band given twice");
      if (!parseFloat(tokens[1], band[0]) || !parseFloat(tokens[2], band[1]) || band[0] < 0.0f || band[0] >= band[1])
        return fail(error, number, "band needs 0 <= low < high");
      haveBand = true;
    } else if (what == "threshold") {
      // Unlike band, threshold may be repeated, and the last one counts.
      if (tokens.size() != 2 || !parseFloat(tokens[1], threshold)) return fail(error, number, "threshold takes a number");
    } else if (what == "key") {
      Key key;
      if (tokens.size() != 3 || !parseSeed(tokens[2], key.seed)) return fail(error, number, "key takes a hash and a seed");
      key.hash = tokens[1];
      for (const Key& other : keys)
        if (other.hash == key.hash) return fail(error, number, "key hash '" + key.hash + "' given twice");
      keys.push_back(key);
    } else {
      return fail(error, number, "unknown entry '" + what + "'");
    }
  }
  // Checked after the loop so that the band may stand below the keys. A band without keys is
  // accepted.
  if (!keys.empty() && !haveBand) return fail(error, 0, "keys without a band");
  keys_ = std::move(keys);
  band_[0] = band[0];
  band_[1] = band[1];
  threshold_ = threshold;
  return true;
}

// Bin k of a type-II DCT of size N lies at k * rate / (2 * N) Hz, so 3000 Hz with N = 400 at 16000
// Hz gives 150. The negated comparison also sends NaN to 0, and anything from half the sample rate
// up is held at dctSize.
uint32_t convertFrequencyToDCTBin(float frequency, uint32_t dctSize, uint32_t sampleRate) {
  if (sampleRate == 0 || !(frequency > 0.0f)) return 0;
  const double bin = std::round(static_cast<double>(frequency) * 2.0 * dctSize / sampleRate);
  return bin >= dctSize ? dctSize : static_cast<uint32_t>(bin);
}

// A linear congruential generator whose products wrap modulo 2^64 by design. The sign comes from
// the top bit, as the low bits of such a generator repeat after short periods. Audio is marked
// with the same sequence, so changing a constant or the bit would stop existing marks from
// matching.
std::vector<float> keyPattern(uint64_t seed, uint32_t length) {
  std::vector<float> pattern(length);
  uint64_t state = seed;
  for (float& value : pattern) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    value = (state >> 63) != 0 ? 1.0f : -1.0f;
  }
  return pattern;
}

}  // namespace sgmk

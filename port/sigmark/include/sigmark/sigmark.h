// libsigmark: the audio watermark decoder the speech engine asks whether a
// keyword carried a watermark.
//
// A key is a key hash (its name) and a seed. The seed gives a pattern of +1
// and -1, one value per DCT bin of the watermark band; marked audio carries
// more energy in the bins of +1 than in those of -1. Every pushed frame's
// band (log magnitudes, mean removed) is correlated with each configured
// key's pattern; a key's watermark score at a frame is the mean correlation
// over the signal window ending there, its SNR score that mean over the
// spread of the correlations in the noise window that ends a gap before it.
//
// The keys and the band come from the key file, a device setting
// (kDefaultKeyDbPath under PORT_ROOT), read by the global key database
// gSgmkKeyDb on first use.
#ifndef SIGMARK_SIGMARK_H
#define SIGMARK_SIGMARK_H

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sigmark_export.h"

namespace sgmk {

// Return codes of the decoder's calls.
enum Code : int {
  kOk = 0,
  kError = 1,
  kInvalid = 2,     // bad argument: band length, unknown key hash, empty range
  kAgain = 3,       // the range reaches past the last pushed frame
  kOutOfRange = 4,  // the range starts before the kept history
};

SIGMARK_EXPORT extern const char* const kDefaultKeyDbPath;

struct SIGMARK_EXPORT DecoderConfig {
  uint32_t sampleRate = 0;
  uint32_t dctSize = 0;
  uint32_t extractionsPerFrame = 0;
  uint32_t noiseScoreLength = 0;   // frames
  uint32_t signalScoreLength = 0;  // frames
  uint32_t gapLength = 0;          // frames
  std::vector<std::string> keyHashes;
  uint32_t wakewordMatchHistory = 0;  // frames kept for range queries
};

struct SIGMARK_EXPORT DecoderResult {
  std::string keyHash;
  float watermarkScore = 0.0f;
  float snrScore = 0.0f;
  int32_t reserved = 0;
  uint64_t sampleIndex = 0;  // end sample of the frame where the score peaked
};

struct SIGMARK_EXPORT Key {
  std::string hash;
  uint64_t seed = 0;
};

// The key file, one entry a line ('#' starts a comment):
//   band <low Hz> <high Hz>     once, 0 <= low < high
//   threshold <score>           optional, the score a match needs (default 0.15)
//   key <hash> <seed>           one or more, hashes distinct
class SIGMARK_EXPORT KeyDb {
 public:
  static constexpr float kDefaultThreshold = 0.15f;

  // The number of keys loaded (0 when the file is missing or refused); the
  // first use reads the key file.
  uint32_t count();
  // values(0) and values(1): the band's lower and upper frequency in Hz.
  float value(unsigned index);
  float threshold();
  // The key of that hash, or null.
  const Key* find(const std::string& hash);

  // Reads `path` (a host path); on a refused file the database is emptied
  // and `error` tells why. Returns whether it was taken.
  bool load(const std::string& path, std::string* error = nullptr);
  // Parses key file text into this database, same rules.
  bool parse(const std::string& text, std::string* error = nullptr);
  // Forgets what was read, so the next use reads the key file again.
  void reset();

 private:
  void ensureLoaded();
  bool parseLocked(const std::string& text, std::string* error);

  std::mutex mutex_;
  bool loaded_ = false;
  float band_[2] = {0.0f, 0.0f};
  float threshold_ = kDefaultThreshold;
  std::vector<Key> keys_;
};

SIGMARK_EXPORT extern KeyDb gSgmkKeyDb;

// The DCT bin (of `dctSize` bins over 0 .. rate/2) that holds `frequency`,
// clamped to [0, dctSize].
SIGMARK_EXPORT uint32_t convertFrequencyToDCTBin(float frequency, uint32_t dctSize, uint32_t sampleRate);

// The +1/-1 pattern of a seed over `length` band bins: bit 63 of the
// state of the 64-bit linear congruential generator
// s <- s * 6364136223846793005 + 1442695040888963407 (first step applied to
// the seed itself), 1 giving +1.
SIGMARK_EXPORT std::vector<float> keyPattern(uint64_t seed, uint32_t length);

// Sees every call before the decoder does; tests record calls and script
// answers with it. Returning a code (>= 0) answers the call with it and
// skips the decoder's own work; -1 lets the decoder work.
class SIGMARK_EXPORT Hook {
 public:
  virtual ~Hook();
  virtual int onPush(const float* band, uint32_t length, uint32_t endIndex);
  virtual int onQuery(uint32_t begin, uint32_t end, float snrThreshold, const std::string& keyHash,
                      bool& strong, bool& found, DecoderResult& detection);
};
// Installs `hook` for every decoder (null removes it); the caller keeps it alive.
SIGMARK_EXPORT void setHook(Hook* hook);

class SIGMARK_EXPORT Decoder {
 public:
  // Keys of the configuration that the database lacks, and repeated key
  // hashes, are dropped (queries for them answer kInvalid).
  Decoder(const DecoderConfig& config, KeyDb* keyDb);

  // Takes one frame's DCT band (bins [band low, band high) of the DCT);
  // `endIndex` is the low 32 bits of the frame's last sample index. Appends
  // to `results` a result for every key found at this frame.
  int pushDctFrame(const float* band, uint32_t length, uint32_t endIndex, std::vector<DecoderResult>& results);

  // Looks for `keyHash` in the frames whose end sample lies in [begin, end]
  // (low 32 bits, taken in the epoch of the latest frame). `detection` gets
  // the frame of the best score; found says the score reached the key
  // database's threshold, strong that it was found with an SNR score of at
  // least `snrThreshold`.
  static int queryWatermarkInRange(Decoder& decoder, uint32_t begin, uint32_t end, float snrThreshold,
                                   const std::string& keyHash, bool& strong, bool& found, DecoderResult& detection);

  uint32_t bandLength() const { return bandEnd_ - bandBegin_; }

 private:
  struct Frame {
    uint64_t endIndex;
    std::vector<float> correlation;  // one per key
  };
  // Scores of key `k` at history frame `at`; false when the signal window
  // is not yet full.
  bool score(size_t k, size_t at, float& watermark, float& snr) const;
  uint64_t unwrap(uint32_t index, uint64_t reference) const;

  DecoderConfig config_;
  uint32_t bandBegin_ = 0;
  uint32_t bandEnd_ = 0;
  float threshold_ = KeyDb::kDefaultThreshold;
  std::vector<std::string> keyHashes_;
  std::vector<std::vector<float>> patterns_;
  std::deque<Frame> history_;
  size_t capacity_ = 0;
  uint64_t lastEnd_ = 0;
};

}  // namespace sgmk

#endif

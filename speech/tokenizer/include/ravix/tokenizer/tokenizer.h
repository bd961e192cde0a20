// Text tokenizers over FSTs: a text, or spans already placed in a text,
// become the n best tokenizations, each a list of token spans with a cost.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fst/fst.h>

#include "ravix_export.h"

namespace zarn {

// Offsets count labels (bytes or code points) from 0; [start, end).
struct Span {
  int32_t start = 0;
  int32_t end = 0;
  std::string text;
  bool operator==(const Span& other) const {
    return start == other.start && end == other.end && text == other.text;
  }
};

struct ScoredSpans {
  std::vector<Span> spans;
  double cost = 0;  // the path's weights summed; lower is better
};

struct ScoredString {
  std::string text;
  double cost = 0;
};

class RAVIX_API NormalizerBase {
 public:
  virtual ~NormalizerBase();
};

// Results are appended to the caller's list, at most n per call; on a
// failure (std::runtime_error) what was appended before it stays.
class RAVIX_API Tokenizer : public NormalizerBase {
 public:
  // Each tokenization's span texts joined without separator.
  virtual void Tokenize(const std::string& text, std::vector<ScoredString>* out);
  virtual void Tokenize(const std::string& text, std::vector<ScoredSpans>* out);
  virtual void Tokenize(const std::vector<Span>& spans, std::vector<ScoredSpans>* out);

 protected:
  virtual void tokenizeText(const std::string& text, std::vector<ScoredSpans>* out) = 0;
  virtual void tokenizeSpans(const std::vector<Span>& spans, std::vector<ScoredSpans>* out) = 0;
};

// Drops output labels at random, each by its keep rate. A copy starts again
// from the seed, so every tokenizer draws the same sequence.
class RAVIX_API OutputSuppressor {
 public:
  explicit OutputSuppressor(uint32_t seed) : mSeed(seed), mEngine(seed) {}
  OutputSuppressor(const OutputSuppressor& other) : mSeed(other.mSeed), mEngine(other.mSeed), mRates(other.mRates) {}
  OutputSuppressor& operator=(const OutputSuppressor&) = delete;

  // The first rate given for a label holds.
  void add(int32_t label, float keepRate) { mRates.emplace(label, keepRate); }
  // True when the arc's output `label` is to be kept (draws for labels in
  // the map only).
  bool keep(int32_t label);

  uint32_t seed() const { return mSeed; }
  const std::map<int32_t, float>& rates() const { return mRates; }
  // The generator's next state (for checking how it was seeded).
  std::minstd_rand::result_type peekEngine() const { return std::minstd_rand(mEngine)(); }

 private:
  uint32_t mSeed;
  std::minstd_rand mEngine;
  std::uniform_real_distribution<float> mDistribution{0.0f, 1.0f};
  std::map<int32_t, float> mRates;
};

// FSTs of one layer in FAR order with their keys.
struct TokenizerLayer {
  std::vector<std::shared_ptr<const fst::StdFst>> fsts;
  std::vector<std::string> keys;
};

// What every tokenizer of a factory gets a copy of.
struct TokenizerData {
  TokenizerLayer segment;
  TokenizerLayer verbal;
  TokenizerLayer present;
  std::shared_ptr<const fst::StdFst> segmentLm;
  std::shared_ptr<const fst::StdFst> verbalLm;
  std::shared_ptr<const OutputSuppressor> suppressor;  // null: nothing suppressed
  int32_t segmentStart = -1;
  int32_t segmentEnd = -1;
  int32_t verbalStart = -1;
  int32_t verbalEnd = -1;
  int32_t phi = -1;
  bool hasNegativeCost = false;
  bool removeEmptySuppressedTokens = false;
};

}  // namespace zarn

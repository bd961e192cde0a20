/*
 * Turns a stored grammar, whose arcs carry one probability per component model, into an ordinary
 * tropical FST for a given set of mixture weights. Reading takes the whole stream into memory,
 * chooses the sparse or dense arc by the type string, and checks the header and counts against the
 * bytes before the FST library parses them. Interpolating builds a mapper that scales the weights
 * to sum to one, then wraps the stored FST in a lazily mapped view that computes each cost as arcs
 * are visited. The stored grammar is never altered, so one grammar can serve several sets of
 * weights.
 */
#include "ravix/fstext/interpolated_fst.h"

#include <fst/const-fst.h>
#include <fst/vector-fst.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "ravix/fstext/fst_header_bounds.h"
#include "ravix/fstext/supplemental_record.h"
#include "ravix/util/located_error.h"

namespace fst {

namespace {

constexpr char kRangeError[] = "Interpolation weights must be in [0,1] interval.";
constexpr char kPositiveError[] = "At least one interpolation weight must be positive.";

float weightSum(const std::vector<float>& weights) {
  float sum = 0;
  for (const float w : weights) sum += w;
  return sum;
}

bool outOfRange(float w) { return w > 1 || w < 0; }

// Natural log, negated: probability 1 costs 0, 0.5 costs about 0.693, and 0 gives infinity, which
// is the tropical Zero, so such an arc can't be taken.
float cost(float probability) { return -std::log(probability); }

}  // namespace

const DensePowerWeight& DensePowerWeight::Zero() {
  static const DensePowerWeight zero({}, 0);
  return zero;
}

const DensePowerWeight& DensePowerWeight::One() {
  static const DensePowerWeight one({}, 1);
  return one;
}

// The NaN default is what Member() rejects; it also makes this weight unequal to everything under
// operator==, itself included.
const DensePowerWeight& DensePowerWeight::NoWeight() {
  static const DensePowerWeight none({}, std::numeric_limits<float>::quiet_NaN());
  return none;
}

// The string is allocated once and never freed, so the reference stays valid even while other
// statics are being destroyed.
const std::string& DensePowerWeight::Type() {
  static const std::string* const type = new std::string(RealWeight::Type() + "_dense-n");
  return *type;
}

bool DensePowerWeight::Member() const {
  if (std::isnan(default_)) return false;
  for (const float v : values_) {
    if (std::isnan(v)) return false;
  }
  return true;
}

DensePowerWeight DensePowerWeight::Quantize(float delta) const {
  std::vector<float> values;
  for (const float v : values_) values.push_back(RealWeight(v).Quantize(delta).Value());
  return DensePowerWeight(std::move(values), RealWeight(default_).Quantize(delta).Value());
}

size_t DensePowerWeight::Hash() const {
  size_t hash = RealWeight(default_).Hash();
  for (const float v : values_) hash = (hash << 5 | hash >> (8 * sizeof(size_t) - 5)) ^ RealWeight(v).Hash();
  return hash;
}

// Must mirror Write: a 64-bit count, that many floats, then the default, so two values take 8 + 2
// * 4 + 4 = 20 bytes. The loop also tests the stream, so a count larger than the data stops at the
// first failed read.
std::istream& DensePowerWeight::Read(std::istream& in) {
  values_.clear();
  uint64_t count = 0;
  ReadType(in, &count);
  for (uint64_t k = 0; k < count && in; ++k) {
    float v = 0;
    ReadType(in, &v);
    values_.push_back(v);
  }
  return ReadType(in, &default_);
}

std::ostream& DensePowerWeight::Write(std::ostream& out) const {
  WriteType(out, static_cast<uint64_t>(values_.size()));
  for (const float v : values_) WriteType(out, v);
  return WriteType(out, default_);
}

// Compares up to the longer of the two, relying on Value(k) to answer for positions past the
// shorter one's stored values.
bool operator==(const DensePowerWeight& a, const DensePowerWeight& b) {
  if (a.DefaultValue() != b.DefaultValue()) return false;
  const size_t n = std::max(a.Values().size(), b.Values().size());
  for (size_t k = 0; k < n; ++k) {
    if (a.Value(k) != b.Value(k)) return false;
  }
  return true;
}

bool ApproxEqual(const DensePowerWeight& a, const DensePowerWeight& b, float delta) {
  if (!ApproxEqual(RealWeight(a.DefaultValue()), RealWeight(b.DefaultValue()), delta)) return false;
  const size_t n = std::max(a.Values().size(), b.Values().size());
  for (size_t k = 0; k < n; ++k) {
    if (!ApproxEqual(RealWeight(a.Value(k)), RealWeight(b.Value(k)), delta)) return false;
  }
  return true;
}

namespace {

// The result is as long as the longer operand, and the defaults are combined by the same
// operation, so components that neither side stores follow it too: {0.2} with default 0.5 times
// {0.4} with default 0.25 gives {0.08} with default 0.125.
template <class Op>
DensePowerWeight componentWise(const DensePowerWeight& a, const DensePowerWeight& b, Op op) {
  std::vector<float> values(std::max(a.Values().size(), b.Values().size()));
  for (size_t k = 0; k < values.size(); ++k) values[k] = op(a.Value(k), b.Value(k));
  return DensePowerWeight(std::move(values), op(a.DefaultValue(), b.DefaultValue()));
}

}  // namespace

DensePowerWeight Plus(const DensePowerWeight& a, const DensePowerWeight& b) {
  return componentWise(a, b, [](float x, float y) { return x + y; });
}

DensePowerWeight Times(const DensePowerWeight& a, const DensePowerWeight& b) {
  return componentWise(a, b, [](float x, float y) { return x * y; });
}

std::ostream& operator<<(std::ostream& out, const DensePowerWeight& weight) {
  for (const float v : weight.Values()) out << v << ',';
  return out << weight.DefaultValue();
}

InterpolatedArcToStdArcBase::~InterpolatedArcToStdArcBase() = default;

// Weights 0.5 and 0.25 become 0.667 and 0.333. Zero weights keep their place in lambdas_, since
// arcs index it by component key. An empty list sums to 0 and throws as well.
InterpolatedArcToStdArc::InterpolatedArcToStdArc(const std::vector<float>& weights) {
  for (const float w : weights) {
    if (outOfRange(w)) throw std::runtime_error(kRangeError);
  }
  const float sum = weightSum(weights);
  if (sum == 0) throw std::runtime_error(kPositiveError);
  for (const float w : weights) lambdas_.push_back(w / sum);
}

// The mapping FST also passes each final weight through here, as an arc whose next state is
// kNoStateId.
StdArc InterpolatedArcToStdArc::operator()(const RealSparsePowerArc& arc) const {
  using Weight = RealSparsePowerArc::Weight;
  Weight::Iterator component(arc.weight);
  if (component.Done()) {
    // A final weight of Zero marks a state that is not final: it stays so
    // (every other weight without components costs nothing).
    const bool notFinal = arc.nextstate == kNoStateId && arc.weight.DefaultValue() == RealWeight::Zero();
    return StdArc(arc.ilabel, arc.olabel, notFinal ? TropicalWeight::Zero() : TropicalWeight::One(), arc.nextstate);
  }
  // Only stored components add to the mixture; the default value is not used. With lambdas 0.667
  // and 0.333, components 0.4 and 0.1 mix to 0.3, a cost of about 1.204.
  float mixture = 0;
  for (; !component.Done(); component.Next()) {
    const auto key = component.Value().first;
    // Keys come from the file and the number of weights from the caller, so they can disagree;
    // this surfaces only when the arc is visited.
    if (key >= lambdas_.size()) throw std::runtime_error("Score index out of range: " + std::to_string(key));
    mixture += lambdas_[key] * component.Value().second.Value();
  }
  return StdArc(arc.ilabel, arc.olabel, cost(mixture), arc.nextstate);
}

DenseInterpolatedArcToStdArc::DenseInterpolatedArcToStdArc(const std::vector<float>& weights) {
  const float sum = weightSum(weights);
  if (sum == 0) throw std::runtime_error(kPositiveError);
  for (size_t k = 0; k < weights.size(); ++k) {
    if (outOfRange(weights[k])) throw std::runtime_error(kRangeError);
    const float lambda = weights[k] / sum;
    // Zero weights are dropped to shorten the loop run for every arc, so each lambda carries its
    // position: 0.5, 0, 0.5 leaves the pairs (0, 0.5) and (2, 0.5).
    if (lambda > 0) lambdas_.emplace_back(static_cast<uint32_t>(k), lambda);
  }
}

StdArc DenseInterpolatedArcToStdArc::operator()(const RealDensePowerArc& arc) const {
  const DensePowerWeight& w = arc.weight;
  // Without stored values every component equals the default, and as the lambdas sum to one, so
  // does the mixture.
  float mixture = w.DefaultValue();
  if (!w.Values().empty()) {
    mixture = 0;
    for (const auto& lambda : lambdas_) mixture += lambda.second * w.Value(lambda.first);
  }
  return StdArc(arc.ilabel, arc.olabel, cost(mixture), arc.nextstate);
}

}  // namespace fst

namespace ravix {

namespace {

const char kSparseType[] = "ravix-interpolated-g-fst";
const char kDenseType[] = "ravix-dense-interpolated-g-fst";

template <class Arc>
std::shared_ptr<const fst::Fst<Arc>> readStored(const std::string& bytes, FstWeightLayout layout,
                                                const std::string& source) {
  std::istringstream stream(bytes);
  fst::FstHeader header;
  try {
    checkFstHeaderBounds(bytes.data(), bytes.size());
  } catch (const std::runtime_error&) {
    throw std::runtime_error("Reading FST: error reading FST header in " + source);
  }
  if (!header.Read(stream, "<unknown>")) throw std::runtime_error("Reading FST: error reading FST header in " + source);
  // The arc type decides how weight bytes are parsed, so a sparse file must not reach the dense
  // reader or the reverse.
  if (header.ArcType() != Arc::Type()) {
    throw std::runtime_error("Expected FST with arc type " + Arc::Type() + "; Got " + header.ArcType() + " in " + source);
  }
  // The library's constant FST keeps arcs as fixed records, which cannot
  // hold these weights' variable parts: only "vector" files carry them.
  if (header.FstType() != "vector") {
    throw std::runtime_error("Reading FST: unsupported FST type: " + header.FstType() + " in " + source);
  }
  // The library sizes what it reads from the file: the counts are checked
  // against the bytes first.
  if (!plausibleVectorFstBytes(bytes.data(), bytes.size(), layout)) {
    throw std::runtime_error("Error reading FST (after reading header) in " + source);
  }
  // The header has already been consumed from the stream; handing it over keeps the library from
  // looking for another one where the states begin.
  fst::FstReadOptions options("<unspecified>", &header);
  std::shared_ptr<const fst::Fst<Arc>> read(fst::VectorFst<Arc>::Read(stream, options));
  if (!read) throw std::runtime_error("Error reading FST (after reading header) in " + source);
  return read;
}

// The view holds its own copies of the mapper and of the FST handle, so a temporary mapper will do
// and the result may outlive the object that made it.
template <class Mapper>
std::shared_ptr<const fst::StdFst> mapped(const fst::Fst<typename Mapper::FromArc>& stored, const Mapper& mapper) {
  fst::ArcMapFstOptions options;
  options.gc = true;
  // A zero limit keeps the cache from growing with the states visited; the price is that a state
  // visited again may be mapped again.
  options.gc_limit = 0;
  return std::make_shared<fst::ArcMapFst<typename Mapper::FromArc, fst::StdArc, Mapper>>(stored, mapper, options);
}

}  // namespace

InterpolatedFst::~InterpolatedFst() = default;

std::shared_ptr<InterpolatedFst> InterpolatedFst::read(const std::string& type, std::istream& in,
                                                       const std::string& source) {
  const bool sparse = type == kSparseType;
  if (!sparse && type != kDenseType) throw std::logic_error("Bad interpolated FST type \"" + type + "\"");
  // Everything up to the end of the stream is taken, because the size checks need the full byte
  // count.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (sparse) {
    return std::make_shared<RealSparseInterpolatedFst>(
        readStored<fst::RealSparsePowerArc>(bytes, FstWeightLayout::kSparsePower, source));
  }
  return std::make_shared<RealDenseInterpolatedFst>(
      readStored<fst::RealDensePowerArc>(bytes, FstWeightLayout::kDensePower, source));
}


// Bad weights throw here, at once; a component key without a weight throws later, while the result
// is traversed.
std::shared_ptr<const fst::StdFst> RealSparseInterpolatedFst::interpolate(const std::vector<float>& weights) const {
  return mapped(*mFst, fst::InterpolatedArcToStdArc(weights));
}

std::shared_ptr<const fst::StdFst> RealDenseInterpolatedFst::interpolate(const std::vector<float>& weights) const {
  return mapped(*mFst, fst::DenseInterpolatedArcToStdArc(weights));
}

}  // namespace ravix

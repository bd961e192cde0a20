// Kaldi's lattice weights as OpenFST weights.
//
// LatticeWeightTpl<T>: a pair of costs (graph, acoustic), lower is better;
// Times adds both, Plus keeps the better weight by Compare (lower total
// first, then lower graph cost), Zero is (+inf, +inf). Division subtracts
// component-wise; a NaN or -inf result gives Zero with a warning.
//
// CompactLatticeWeightTpl<W, I>: a lattice weight and a string of
// transition ids; Times concatenates, Plus keeps the better by Compare
// (weight first, then the shorter string, then the smaller first
// differing id). Binary form: the two costs as raw floats, then the string
// length and ids as raw int32; text form "graph,acoustic" and
// "graph,acoustic,id1_id2_...".
#ifndef KALDI_LAT_LATTICE_WEIGHT_H_
#define KALDI_LAT_LATTICE_WEIGHT_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fst/adapt/openfst.h"
#include "kaldi/base/kaldi-error.h"

namespace fst {

// Holds the pair of costs with its identities, tests and binary form. The arithmetic lives in the
// free functions below, which OpenFST's generic algorithms find by argument-dependent lookup in
// namespace fst.
template <class FloatType>
class LatticeWeightTpl {
 public:
  using T = FloatType;
  using ReverseWeight = LatticeWeightTpl;

  // Value-initialises both costs to 0, so a default-built weight equals One(), not Zero().
  LatticeWeightTpl() : value1_(), value2_() {}
  LatticeWeightTpl(T a, T b) : value1_(a), value2_(b) {}

  T Value1() const { return value1_; }
  T Value2() const { return value2_; }
  void SetValue1(T f) { value1_ = f; }
  void SetValue2(T f) { value2_ = f; }

  static const LatticeWeightTpl Zero() {
    return LatticeWeightTpl(std::numeric_limits<T>::infinity(), std::numeric_limits<T>::infinity());
  }
  static const LatticeWeightTpl One() { return LatticeWeightTpl(0, 0); }
  // Built from NaN, so Member() rejects it. It also compares unequal to itself, because operator==
  // compares the floats directly; test for it with Member().
  static const LatticeWeightTpl NoWeight() {
    return LatticeWeightTpl(std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::quiet_NaN());
  }
  static const std::string &Type() {
    // The name carries the width of one cost in bytes: "lattice4" for float, "lattice8" for
    // double. OpenFST writes the weight type's name into FST headers, so changing it would make
    // existing files unreadable.
    static const std::string type = sizeof(T) == 4 ? "lattice4" : "lattice8";
    return type;
  }
  // kPath and kIdempotent hold because Plus returns one of its two arguments unchanged, and
  // kCommutative because Times merely adds.
  static constexpr uint64 Properties() { return kLeftSemiring | kRightSemiring | kCommutative | kPath | kIdempotent; }

  // Both costs finite, or both +inf (Zero).
  bool Member() const {
    if (std::isnan(value1_) || std::isnan(value2_)) return false;
    const T inf = std::numeric_limits<T>::infinity();
    if (value1_ == -inf || value2_ == -inf) return false;
    // A single infinite cost is not a member: (inf, 3) fails while (inf, inf) passes. This leaves
    // one form of Zero, which the equality tests against Zero() depend on.
    if (value1_ == inf || value2_ == inf) return value1_ == inf && value2_ == inf;
    return true;
  }
  LatticeWeightTpl Quantize(float delta = kDelta) const {
    // Infinite and NaN costs have no nearest step, so Zero and NoWeight come back unchanged.
    if (!std::isfinite(value1_) || !std::isfinite(value2_)) return *this;
    // Rounds each cost to the nearest multiple of delta. With delta 0.5, a cost of 1.3 gives
    // floor(2.6 + 0.5) = 3 steps, that is 1.5.
    return LatticeWeightTpl(std::floor(value1_ / delta + 0.5f) * delta, std::floor(value2_ / delta + 0.5f) * delta);
  }
  // Adding costs gives the same sum in either direction, so a reversed path needs no change to its
  // weights.
  ReverseWeight Reverse() const { return *this; }
  size_t Hash() const {
    size_t h1 = std::hash<T>()(value1_), h2 = std::hash<T>()(value2_);
    // The multiplier makes the hash depend on which cost is which, so swapped pairs such as (1, 2)
    // and (2, 1) do not collide by construction.
    return h1 + 103049 * h2;
  }

  std::istream &Read(std::istream &strm) {
    // The order and width of these reads must mirror Write(); nothing in the stream marks which
    // cost is which.
    ReadType(strm, &value1_);
    ReadType(strm, &value2_);
    return strm;
  }
  std::ostream &Write(std::ostream &strm) const {
    WriteType(strm, value1_);
    WriteType(strm, value2_);
    return strm;
  }

  bool operator==(const LatticeWeightTpl &other) const {
    return value1_ == other.value1_ && value2_ == other.value2_;
  }
  bool operator!=(const LatticeWeightTpl &other) const { return !(*this == other); }

 private:
  T value1_;
  T value2_;
};

// 1 when w1 is better (lower total cost, then lower graph cost), -1 when
// worse, 0 when equal.
template <class T>
inline int Compare(const LatticeWeightTpl<T> &w1, const LatticeWeightTpl<T> &w2) {
  // Two Zeros have equal infinite totals and equal graph costs, so they compare as 0. For (1, 2)
  // against (2, 1) both totals are 3, and the lower graph cost makes the first one better. A NaN
  // fails every test and also ends in 0.
  const T f1 = w1.Value1() + w1.Value2(), f2 = w2.Value1() + w2.Value2();
  if (f1 < f2) return 1;
  if (f1 > f2) return -1;
  if (w1.Value1() < w2.Value1()) return 1;
  if (w1.Value1() > w2.Value1()) return -1;
  return 0;
}

template <class T>
inline LatticeWeightTpl<T> Plus(const LatticeWeightTpl<T> &w1, const LatticeWeightTpl<T> &w2) {
  // A tie returns w1, so the result is always one of the operands and never a blend of the two.
  return Compare(w1, w2) >= 0 ? w1 : w2;
}

template <class T>
inline LatticeWeightTpl<T> Times(const LatticeWeightTpl<T> &w1, const LatticeWeightTpl<T> &w2) {
  // Infinity plus a finite cost stays infinite, so Zero annihilates without a special case.
  return LatticeWeightTpl<T>(w1.Value1() + w2.Value1(), w1.Value2() + w2.Value2());
}

template <class T>
inline LatticeWeightTpl<T> Divide(const LatticeWeightTpl<T> &w1, const LatticeWeightTpl<T> &w2,
                                  DivideType = DIVIDE_ANY) {
  // Dividing Zero by Zero computes inf - inf, which is NaN, and dividing a finite weight by Zero
  // gives -inf. Both take the warning branch below.
  const T a = w1.Value1() - w2.Value1(), b = w1.Value2() - w2.Value2();
  const T inf = std::numeric_limits<T>::infinity();
  if (std::isnan(a) || std::isnan(b) || a == -inf || b == -inf) {
    KALDI_WARN << "LatticeWeightTpl::Divide, NaN or invalid number produced. "
               << "[dividing by zero?]  Returning zero";
    return LatticeWeightTpl<T>::Zero();
  }
  // Zero divided by a finite weight is legitimate, so it gives Zero without a warning. Testing
  // either cost also turns a half-infinite pair into a proper Zero.
  if (a == inf || b == inf) return LatticeWeightTpl<T>::Zero();
  return LatticeWeightTpl<T>(a, b);
}

// Equal, or totals within delta.
template <class T>
inline bool ApproxEqual(const LatticeWeightTpl<T> &w1, const LatticeWeightTpl<T> &w2, float delta = kDelta) {
  // Needed for Zero against Zero: the difference of two infinite totals is NaN, which would fail
  // the delta test.
  if (w1.Value1() == w2.Value1() && w1.Value2() == w2.Value2()) return true;
  // Compares totals and not the separate costs, so (1, 3) and (2, 2) count as approximately equal.
  return std::fabs((w1.Value1() + w1.Value2()) - (w2.Value1() + w2.Value2())) <= delta;
}

template <class T>
inline std::ostream &operator<<(std::ostream &strm, const LatticeWeightTpl<T> &w) {
  const T inf = std::numeric_limits<T>::infinity();
  // Spells out the special values so that ParseCost() can read both infinities back. "BadNumber"
  // is for display: ParseCost() rejects it.
  auto put = [&](T v) {
    if (v == inf) strm << "Infinity";
    else if (v == -inf) strm << "-Infinity";
    else if (std::isnan(v)) strm << "BadNumber";
    else strm << v;
  };
  put(w.Value1());
  strm << FLAGS_fst_weight_separator[0];
  put(w.Value2());
  return strm;
}

namespace lattice_internal {
// Parses "Infinity", "-Infinity" or a number; false for anything else.
template <class T>
bool ParseCost(const std::string &s, T *value) {
  if (s == "Infinity" || s == "inf") {
    *value = std::numeric_limits<T>::infinity();
    return true;
  }
  if (s == "-Infinity" || s == "-inf") {
    *value = -std::numeric_limits<T>::infinity();
    return true;
  }
  std::istringstream is(s);
  double d;
  is >> d;
  // The whole text must be one number. An empty string fails to extract, and trailing characters
  // leave the stream short of its end.
  if (is.fail() || !is.eof()) return false;
  *value = static_cast<T>(d);
  return true;
}
}  // namespace lattice_internal

template <class T>
inline std::istream &operator>>(std::istream &strm, LatticeWeightTpl<T> &w) {
  std::string s;
  // Takes one token up to white space, so the text form must not contain blanks.
  strm >> s;
  const size_t sep = s.find(FLAGS_fst_weight_separator[0]);
  T a, b;
  // The separator test comes first: if it were missing, sep + 1 would wrap around to 0 and the
  // second cost would be parsed from the whole token.
  if (sep == std::string::npos || !lattice_internal::ParseCost(s.substr(0, sep), &a) ||
      !lattice_internal::ParseCost(s.substr(sep + 1), &b)) {
    // Reached at the end of input too, since s is then empty. w keeps its old value, so callers
    // must check the stream.
    strm.clear(std::ios::badbit);
    return strm;
  }
  w = LatticeWeightTpl<T>(a, b);
  return strm;
}

// Pairs a cost weight with the ids collected along a path. Costs decide which weight is better and
// strings only break ties, but Times and Divide treat the string as ordered content that must
// match exactly.
template <class WeightType, class IntType>
class CompactLatticeWeightTpl {
 public:
  using W = WeightType;
  using ReverseWeight = CompactLatticeWeightTpl;

  CompactLatticeWeightTpl() = default;
  CompactLatticeWeightTpl(const WeightType &w, const std::vector<IntType> &s) : weight_(w), string_(s) {}

  const WeightType &Weight() const { return weight_; }
  const std::vector<IntType> &String() const { return string_; }
  void SetWeight(const WeightType &w) { weight_ = w; }
  void SetString(const std::vector<IntType> &s) { string_ = s; }

  static const CompactLatticeWeightTpl Zero() { return CompactLatticeWeightTpl(WeightType::Zero(), {}); }
  static const CompactLatticeWeightTpl One() { return CompactLatticeWeightTpl(WeightType::One(), {}); }
  static const CompactLatticeWeightTpl NoWeight() { return CompactLatticeWeightTpl(WeightType::NoWeight(), {}); }
  static const std::string &Type() {
    // Appends the id width to the cost type's name: float costs with 4-byte ids give
    // "compactlattice44".
    static const std::string type = "compact" + WeightType::Type() + std::to_string(sizeof(IntType));
    return type;
  }
  // Unlike the plain lattice weight this one is not kCommutative: Times concatenates strings, so
  // the order of the operands shows in the result.
  static constexpr uint64 Properties() { return kLeftSemiring | kRightSemiring | kPath | kIdempotent; }

  bool Member() const { return weight_.Member(); }
  CompactLatticeWeightTpl Quantize(float delta = kDelta) const {
    return CompactLatticeWeightTpl(weight_.Quantize(delta), string_);
  }
  // Reversing an FST walks its paths backwards, so each string must be turned round for the
  // concatenation along a path to give the whole sequence reversed.
  ReverseWeight Reverse() const {
    std::vector<IntType> reversed(string_.rbegin(), string_.rend());
    return CompactLatticeWeightTpl(weight_, reversed);
  }
  size_t Hash() const {
    size_t h = weight_.Hash();
    // Multiplying before each addition makes the hash depend on the order of the ids as well as
    // their values.
    for (IntType i : string_) h = h * 7853 + static_cast<size_t>(i);
    return h;
  }

  std::istream &Read(std::istream &strm) {
    weight_.Read(strm);
    int32 size = 0;
    ReadType(strm, &size);
    // Also catches a failure while reading the costs, as the stream stays failed. By this point
    // weight_ may already have changed while string_ has not, so the object should not be used
    // after a failed read.
    if (strm.fail() || size < 0 || size > kMaxStringLength) {
      strm.clear(std::ios::badbit);
      return strm;
    }
    // Grown as read, so that a lying length meets the end of the stream.
    string_.clear();
    for (int32 k = 0; k < size && strm; ++k) {
      IntType i;
      ReadType(strm, &i);
      string_.push_back(i);
    }
    return strm;
  }
  std::ostream &Write(std::ostream &strm) const {
    weight_.Write(strm);
    // The length is an int32 whatever IntType is, while each id takes the width of IntType; Read()
    // expects the same layout.
    WriteType(strm, static_cast<int32>(string_.size()));
    for (IntType i : string_) WriteType(strm, i);
    return strm;
  }

  bool operator==(const CompactLatticeWeightTpl &other) const {
    return weight_ == other.weight_ && string_ == other.string_;
  }
  bool operator!=(const CompactLatticeWeightTpl &other) const { return !(*this == other); }

 private:
  // Longer strings in a file are lies.
  static constexpr int32 kMaxStringLength = 1 << 24;
  WeightType weight_;
  std::vector<IntType> string_;
};

template <class W, class I>
inline int Compare(const CompactLatticeWeightTpl<W, I> &w1, const CompactLatticeWeightTpl<W, I> &w2) {
  // The string matters only when both total and graph cost tie exactly.
  const int c = Compare(w1.Weight(), w2.Weight());
  if (c != 0) return c;
  const size_t l1 = w1.String().size(), l2 = w2.String().size();
  if (l1 > l2) return -1;  // the shorter string wins
  if (l1 < l2) return 1;
  // Equal lengths are settled at the first differing id, where the larger id ranks as better: for
  // 3_5 against 3_7 the result is -1, so Plus keeps 3_7. This gives a total order, which makes
  // Plus independent of the order of its arguments.
  for (size_t i = 0; i < l1; ++i) {
    if (w1.String()[i] < w2.String()[i]) return -1;
    if (w1.String()[i] > w2.String()[i]) return 1;
  }
  return 0;
}

template <class W, class I>
inline CompactLatticeWeightTpl<W, I> Plus(const CompactLatticeWeightTpl<W, I> &w1,
                                         const CompactLatticeWeightTpl<W, I> &w2) {
  return Compare(w1, w2) >= 0 ? w1 : w2;
}

template <class W, class I>
inline CompactLatticeWeightTpl<W, I> Times(const CompactLatticeWeightTpl<W, I> &w1,
                                          const CompactLatticeWeightTpl<W, I> &w2) {
  const W w = Times(w1.Weight(), w2.Weight());
  // Drops the strings of an impossible path. Since operator== compares strings too, a Zero that
  // kept its ids would not equal Zero().
  if (w == W::Zero()) return CompactLatticeWeightTpl<W, I>::Zero();
  // For example, (1, 2, 5_6) times (0.5, 1, 7) gives (1.5, 3, 5_6_7).
  std::vector<I> s(w1.String());
  s.insert(s.end(), w2.String().begin(), w2.String().end());
  return CompactLatticeWeightTpl<W, I>(w, s);
}

// DIVIDE_LEFT removes w2's string from the front of w1's, DIVIDE_RIGHT
// from the back; it must be there.
template <class W, class I>
inline CompactLatticeWeightTpl<W, I> Divide(const CompactLatticeWeightTpl<W, I> &w1,
                                           const CompactLatticeWeightTpl<W, I> &w2, DivideType div = DIVIDE_ANY) {
  // Zero is handled before the strings are looked at, because its string is empty and the length
  // check would reject a divisor that has ids.
  if (w1.Weight() == W::Zero()) {
    if (w2.Weight() == W::Zero()) KALDI_WARN << "Division by zero [0/0] in CompactLatticeWeightTpl";
    return CompactLatticeWeightTpl<W, I>::Zero();
  }
  if (w2.Weight() == W::Zero()) KALDI_ERR << "Error: division by zero in CompactLatticeWeightTpl::Divide()";
  const W w = Divide(w1.Weight(), w2.Weight());
  const std::vector<I> &v1 = w1.String(), &v2 = w2.String();
  // Must precede the comparisons below, which would otherwise run outside v1.
  if (v2.size() > v1.size()) KALDI_ERR << "Cannot divide, length mismatch";
  // Dividing 1_2_3 by 2_3 on the right leaves 1; dividing it by 1_2 on the left leaves 3.
  // DIVIDE_ANY, the default, falls through to the left division.
  if (div == DIVIDE_RIGHT) {
    if (!std::equal(v2.begin(), v2.end(), v1.end() - v2.size())) KALDI_ERR << "Cannot divide, data mismatch";
    return CompactLatticeWeightTpl<W, I>(w, std::vector<I>(v1.begin(), v1.end() - v2.size()));
  }
  if (!std::equal(v2.begin(), v2.end(), v1.begin())) KALDI_ERR << "Cannot divide, data mismatch";
  return CompactLatticeWeightTpl<W, I>(w, std::vector<I>(v1.begin() + v2.size(), v1.end()));
}

template <class W, class I>
inline bool ApproxEqual(const CompactLatticeWeightTpl<W, I> &w1, const CompactLatticeWeightTpl<W, I> &w2,
                        float delta = kDelta) {
  // The tolerance covers the costs only; the strings must be identical.
  return ApproxEqual(w1.Weight(), w2.Weight(), delta) && w1.String() == w2.String();
}

template <class W, class I>
inline std::ostream &operator<<(std::ostream &strm, const CompactLatticeWeightTpl<W, I> &w) {
  // The second separator is written even for an empty string, giving "1,2,", because operator>>
  // insists on finding two separators.
  strm << w.Weight() << FLAGS_fst_weight_separator[0];
  for (size_t i = 0; i < w.String().size(); ++i) {
    if (i > 0) strm << '_';
    strm << w.String()[i];
  }
  return strm;
}

template <class W, class I>
inline std::istream &operator>>(std::istream &strm, CompactLatticeWeightTpl<W, I> &w) {
  std::string s;
  strm >> s;
  const char sep = FLAGS_fst_weight_separator[0];
  // For "1.5,2,7_8" the separators are at 3 and 5, so the weight is parsed from "1.5,2" and the
  // ids from "7_8".
  const size_t first = s.find(sep), second = first == std::string::npos ? first : s.find(sep, first + 1);
  W weight;
  std::istringstream ws(s.substr(0, second));
  if (second == std::string::npos || !(ws >> weight)) {
    strm.clear(std::ios::badbit);
    return strm;
  }
  std::vector<I> ids;
  std::istringstream ids_stream(s.substr(second + 1));
  // An empty tail yields no pieces and so an empty string. Each piece must be one whole integer:
  // the empty piece in "7__8" is an error.
  for (std::string id; std::getline(ids_stream, id, '_');) {
    long long v = 0;
    std::istringstream is(id);
    if (!(is >> v) || !is.eof()) {
      strm.clear(std::ios::badbit);
      return strm;
    }
    ids.push_back(static_cast<I>(v));
  }
  // Assigned only after everything has parsed, so a malformed token leaves w untouched.
  w = CompactLatticeWeightTpl<W, I>(weight, ids);
  return strm;
}

// Kaldi's common divisor: the Plus of the weights with the longest common
// prefix of the strings.
template <class W, class I>
class CompactLatticeWeightCommonDivisorTpl {
 public:
  using Weight = CompactLatticeWeightTpl<W, I>;
  // The result's string is a prefix of both operands' strings, so each can then be divided by it
  // on the left. For 1_2_3 and 1_2_5 the common string is 1_2.
  Weight operator()(const Weight &w1, const Weight &w2) const {
    // Zero has an empty string, which would cut the common prefix to nothing, so it is passed over
    // as the neutral element.
    if (w1.Weight() == W::Zero()) return w2;
    if (w2.Weight() == W::Zero()) return w1;
    const std::vector<I> &s1 = w1.String(), &s2 = w2.String();
    size_t n = 0;
    while (n < s1.size() && n < s2.size() && s1[n] == s2[n]) ++n;
    return Weight(Plus(w1.Weight(), w2.Weight()), std::vector<I>(s1.begin(), s1.begin() + n));
  }
};

}  // namespace fst

#endif  // KALDI_LAT_LATTICE_WEIGHT_H_

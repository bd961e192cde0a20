/*
 * Checks FSTs whose arcs and final states carry several probabilities, and the standard FSTs made
 * by mixing them with a list of weights. The fixture writes one small graph in sparse form and one
 * in dense form, and beside each a text description of the same weights. The tests load the files,
 * call interpolate() and compare the resulting costs with those a Python script computes from the
 * description. Other tests cover the weight checks, the refusal of damaged or mistyped files,
 * validation, and the equality and byte form of the dense weight.
 */
#include "ravix/fstext/interpolated_fst.h"

#include <fst/const-fst.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/fstext/fst_loading.h"

namespace {

using fst::DensePowerWeight;
using fst::RealDensePowerArc;
using fst::RealSparsePowerArc;
using fst::RealWeight;
using SparseWeight = RealSparsePowerArc::Weight;

const float kInf = std::numeric_limits<float>::infinity();

// Turns the outcome into one comparable string, so tables can list success and failure side by
// side. Only exceptions derived from std::exception are caught; others reach gtest.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Callers list the keys in rising order, and a component left out is simply absent from the
// weight.
SparseWeight sparse(const std::vector<std::pair<uint32_t, float>>& components, float defaultValue = 0) {
  SparseWeight weight;
  weight.SetDefaultValue(RealWeight(defaultValue));
  for (const auto& c : components) weight.PushBack(c.first, RealWeight(c.second));
  return weight;
}

// Every arc and final cost of a standard FST, state by state, as text.
std::string costs(const fst::StdFst& graph) {
  std::ostringstream out;
  for (fst::StateIterator<fst::StdFst> s(graph); !s.Done(); s.Next()) {
    out << "s" << s.Value() << " final " << graph.Final(s.Value()).Value() << "\n";
    for (fst::ArcIterator<fst::StdFst> a(graph, s.Value()); !a.Done(); a.Next()) {
      const auto& arc = a.Value();
      out << arc.ilabel << ":" << arc.olabel << " -> " << arc.nextstate << " " << arc.weight.Value() << "\n";
    }
  }
  return out.str();
}

// The mixtures computed independently in python: each line of `spec` is
// "value,value,...;default" (dense) or "key=value,...;default" (sparse).
std::vector<float> pythonCosts(const std::string& form, const std::string& spec, const std::vector<float>& weights) {
  // The weights are printed as short decimals and parsed again as doubles, so Python's results
  // differ slightly from float arithmetic; the comparison allows for that. The script divides by
  // the sum first, so 0.2 and 0.6 act as 0.25 and 0.75. A sparse weight without components costs 0
  // whatever its default, while a dense one falls back on its default. Dense values past the last
  // weight are ignored, and a mixture of 0 costs infinity.
  std::ostringstream w;
  for (float x : weights) w << x << ",";
  const std::string script = R"(
import sys, math
try:
    import numpy
    def mix(l, v): return float(numpy.dot(numpy.array(l, dtype=numpy.float64), numpy.array(v, dtype=numpy.float64)))
except ImportError:
    def mix(l, v): return sum(a * b for a, b in zip(l, v))
form, weights = sys.argv[1], [float(x) for x in sys.argv[2].split(',') if x]
lam = [x / sum(weights) for x in weights]
for line in sys.stdin.read().split('\n'):
    if not line: continue
    comps, default = line.split(';')
    default = float(default)
    if form == 'sparse':
        pairs = [c.split('=') for c in comps.split(',') if c]
        if not pairs:
            print(0.0); continue
        x = mix([lam[int(k)] for k, _ in pairs], [float(v) for _, v in pairs])
    else:
        vals = [float(v) for v in comps.split(',') if v]
        if not vals:
            x = default
        else:
            x = mix(lam, [vals[j] if j < len(vals) else default for j in range(len(lam))])
    print(-math.log(x) if x > 0 else 'inf')
)";
  const auto result = port::testing::runProgram("/usr/bin/python3", {"-c", script, form, w.str()}, spec, true);
  EXPECT_EQ(result.code, 0) << result.output;
  std::vector<float> out;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) out.push_back(line == "inf" ? kInf : std::stof(line));
  return out;
}

class InterpolatedFstTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }

  // Three states, two components; arcs sorted by input label, the arcs'
  // weights listed in `spec` for the python check, state 2 not final.
  void writeSparse(const std::string& file) {
    // With weights 0.2 and 0.6 the first arc mixes to 0.25 * 0.5 + 0.75 * 0.25 = 0.3125, a cost of
    // about 1.163. Arcs lacking a component, or holding a zero, reach infinite cost when the other
    // weight is 0.
    fst::VectorFst<RealSparsePowerArc> graph;
    for (int s = 0; s < 3; ++s) graph.AddState();
    graph.SetStart(0);
    graph.AddArc(0, RealSparsePowerArc(1, 1, sparse({{0, 0.5f}, {1, 0.25f}}), 1));
    graph.AddArc(0, RealSparsePowerArc(2, -3, sparse({{1, 0.5f}}), 2));
    graph.AddArc(0, RealSparsePowerArc(3, -7, sparse({}, 0.5f), 1));  // no components: costs 0
    graph.AddArc(1, RealSparsePowerArc(4, -2, sparse({{0, 0.125f}}), 2));
    graph.AddArc(2, RealSparsePowerArc(5, -1, sparse({{0, 1.0f}, {1, 0.0f}}), 0));
    graph.SetFinal(1, sparse({{0, 0.25f}, {1, 0.75f}}));
    ASSERT_TRUE(graph.Write(path(file)));
    // One line per arc in state order, then one for the final weight of state 1. A change to the
    // graph above needs the same change here, in the same order. If the write fails, the ASSERT
    // returns first and this stays empty.
    sparseSpec_ = "0=0.5,1=0.25;0\n1=0.5;0\n;0.5\n0=0.125;0\n0=1,1=0;0\n0=0.25,1=0.75;0\n";
  }
  void writeDense(const std::string& file) {
    // The value lists are shorter than, equal to and longer than the two weights mostly used, so
    // both filling from the default and ignoring surplus values get tested. The second and third
    // arcs have no values at all and rest on defaults of 1 and 0.
    fst::VectorFst<RealDensePowerArc> graph;
    for (int s = 0; s < 3; ++s) graph.AddState();
    graph.SetStart(0);
    graph.AddArc(0, RealDensePowerArc(1, -3, DensePowerWeight({0.2f}, 0.1f), 1));
    graph.AddArc(0, RealDensePowerArc(2, 2, DensePowerWeight({}, 1.0f), 2));
    graph.AddArc(0, RealDensePowerArc(3, 3, DensePowerWeight({}, 0.0f), 2));
    graph.AddArc(1, RealDensePowerArc(4, -9, DensePowerWeight({0.3f, 0.6f, 0.9f}, 0.5f), 2));
    graph.SetFinal(2, DensePowerWeight({0.5f, 0.25f}, 0));
    ASSERT_TRUE(graph.Write(path(file)));
    denseSpec_ = "0.2;0.1\n;1\n;0\n0.3,0.6,0.9;0.5\n0.5,0.25;0\n";
  }

  port::testing::TempRoot root_{"interp"};
  // Empty until writeSparse or writeDense has run, so a test must call the writer before asking
  // Python for costs.
  std::string sparseSpec_, denseSpec_;
};

// The costs in the order the graph descriptions list them: arcs state by state, then
// the final weights of final states.
std::vector<float> arcThenFinalCosts(const fst::StdFst& graph) {
  std::vector<float> arcs, finals;
  for (fst::StateIterator<fst::StdFst> s(graph); !s.Done(); s.Next()) {
    for (fst::ArcIterator<fst::StdFst> a(graph, s.Value()); !a.Done(); a.Next()) arcs.push_back(a.Value().weight.Value());
    // A final weight that mixed to 0 would look like a state that is not final and be dropped,
    // leaving the lists unequal in length. The final weights in both graphs stay positive under
    // the mixtures tested.
    if (graph.Final(s.Value()) != fst::TropicalWeight::Zero()) finals.push_back(graph.Final(s.Value()).Value());
  }
  arcs.insert(arcs.end(), finals.begin(), finals.end());
  return arcs;
}

void expectCosts(const std::vector<float>& ours, const std::vector<float>& theirs) {
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t k = 0; k < ours.size(); ++k) {
    // Infinite costs are compared apart, since the difference of two infinities is not a number
    // and fits no tolerance.
    if (std::isinf(theirs[k])) {
      EXPECT_TRUE(std::isinf(ours[k])) << k;
    } else {
      EXPECT_NEAR(ours[k], theirs[k], 1e-5) << k;
    }
  }
}

TEST_F(InterpolatedFstTest, BothFormsMixTheirComponentsAsPythonDoes) {
  writeSparse("s.fst");
  writeDense("d.fst");
  ravix::FstElementsFileSource files;
  // The third argument decides whether a checksum comes back: the sparse load passes true and gets
  // one, the dense load passes false and gets an empty string.
  const auto sparseLoaded = files.loadInterpolated("ravix-interpolated-g-fst", path("s.fst"), true, true);
  const auto denseLoaded = files.loadInterpolated("ravix-dense-interpolated-g-fst", path("d.fst"), false, true);
  EXPECT_EQ(sparseLoaded.fileSize, static_cast<int64_t>(std::ifstream(path("s.fst"), std::ios::ate).tellg()));
  EXPECT_EQ(sparseLoaded.crc.size() > 0, true);
  EXPECT_EQ(denseLoaded.crc, "");
  // The sparse graph also has arcs with output labels -2 and -1, and the set must leave both out.
  // In the dense graph -9 sits on state 1, so arcs beyond the start state are covered too.
  EXPECT_EQ(*sparseLoaded.negativeOutputLabels, (std::set<int64_t>{-7, -3}));
  EXPECT_EQ(*denseLoaded.negativeOutputLabels, (std::set<int64_t>{-9, -3}));
  // Validation relies on the input-sorted property already known for the graph, so this also shows
  // that the property survives writing and reading.
  sparseLoaded.fst->validate();
  denseLoaded.fst->validate();

  for (const std::vector<float>& weights :
       std::vector<std::vector<float>>{{0.2f, 0.6f}, {0.5f, 0.5f}, {1, 0}, {0, 1}, {0.3f, 0.3f, 0.4f}}) {
    SCOPED_TRACE(weights.size() == 2 ? std::to_string(weights[0]) : "three");
    // Three weights go to the dense form only. They bring in the third value of its longest arc,
    // 0.3 * 0.3 + 0.3 * 0.6 + 0.4 * 0.9 = 0.63, and take two defaults for the arc with a single
    // value.
    if (weights.size() == 2) {
      const auto mixed = sparseLoaded.fst->interpolate(weights);
      expectCosts(arcThenFinalCosts(*mixed), pythonCosts("sparse", sparseSpec_, weights));
      EXPECT_EQ(mixed->Final(2), fst::TropicalWeight::Zero()) << "a state that is not final stays so";
      EXPECT_EQ(mixed->Final(0), fst::TropicalWeight::Zero());
    }
    const auto dense = denseLoaded.fst->interpolate(weights);
    expectCosts(arcThenFinalCosts(*dense), pythonCosts("dense", denseSpec_, weights));
    EXPECT_EQ(dense->Final(0), fst::TropicalWeight::Zero());
  }
  // The edge values the format promises, spelled out.
  const auto half = sparseLoaded.fst->interpolate({0.5f, 0.5f});
  fst::ArcIterator<fst::StdFst> second(*half, 0);
  // Arc positions count from 0, so this is the arc with component 1 alone, which mixes to 0.5 *
  // 0.5 = 0.25.
  second.Seek(1);
  EXPECT_FLOAT_EQ(second.Value().weight.Value(), -std::log(0.25f));
  const auto denseHalf = denseLoaded.fst->interpolate({0.5f, 0.5f});
  fst::ArcIterator<fst::StdFst> first(*denseHalf, 0);
  EXPECT_FLOAT_EQ(first.Value().weight.Value(), -std::log(0.5f * 0.2f + 0.5f * 0.1f));
  first.Next();
  EXPECT_EQ(first.Value().weight.Value(), 0.0f);
  first.Next();
  EXPECT_TRUE(std::isinf(first.Value().weight.Value()));
  // 0.25 / 0.5 is exactly 0.5 in binary, so even the printed texts must agree.
  EXPECT_EQ(costs(*half), costs(*sparseLoaded.fst->interpolate({0.25f, 0.25f}))) << "weights are normalised";
}

TEST_F(InterpolatedFstTest, InterpolationWeightsAreChecked) {
  writeSparse("s.fst");
  writeDense("d.fst");
  ravix::FstElementsFileSource files;
  const auto sparse = files.loadInterpolated("ravix-interpolated-g-fst", path("s.fst"), false, false).fst;
  const auto dense = files.loadInterpolated("ravix-dense-interpolated-g-fst", path("d.fst"), false, false).fst;
  const std::string range = "Interpolation weights must be in [0,1] interval.";
  const std::string positive = "At least one interpolation weight must be positive.";
  struct Case {
    std::vector<float> weights;
    // Each form has its own expected text because they differ for -0.5 and 0.5, which add up to 0:
    // the sparse form reports the range, the dense form the lack of a positive weight.
    std::string sparseError, denseError;
  } cases[] = {
      {{0, 0}, positive, positive},
      {{1.5f, 0}, range, range},
      {{2, 0.5f}, range, range},
      {{-0.5f, 0.5f}, range, positive},
      {{0.2f, 0.6f}, "no error", "no error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { sparse->interpolate(c.weights); }), c.sparseError);
    EXPECT_EQ(errorOf([&] { dense->interpolate(c.weights); }), c.denseError);
  }
  // A component past the weights fails when an arc holding it is mapped.
  const auto one = sparse->interpolate({1});
  EXPECT_EQ(errorOf([&] { fst::ArcIterator<fst::StdFst> arcs(*one, 0); }), "Score index out of range: 1");
  fst::VectorFst<RealSparsePowerArc> far;
  far.AddState();
  far.SetStart(0);
  // The leading :: is needed because the local variable named sparse hides the helper function.
  far.AddArc(0, RealSparsePowerArc(1, 1, ::sparse({{3, 0.5f}}), 0));
  ravix::RealSparseInterpolatedFst keyThree(std::make_shared<fst::VectorFst<RealSparsePowerArc>>(far));
  const auto two = keyThree.interpolate({0.5f, 0.5f});
  EXPECT_EQ(errorOf([&] { fst::ArcIterator<fst::StdFst> arcs(*two, 0); }), "Score index out of range: 3");
}

TEST_F(InterpolatedFstTest, BadFilesAndTypesAreRefused) {
  writeSparse("s.fst");
  writeDense("d.fst");
  fst::VectorFst<fst::RealArc> real;
  real.AddState();
  real.SetStart(0);
  real.Write(path("real.fst"));
  // A second FST type with the same unsupported arc type, used below to read from a stream instead
  // of a named file.
  fst::ConstFst<fst::RealArc>(real).Write(path("const.fst"));
  std::ofstream(path("junk")) << "not an FST";
  std::ifstream in(path("s.fst"), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(path("short.fst"), std::ios::binary) << whole.substr(0, whole.size() - 6);
  // A lying count of further components: far more pairs than bytes.
  std::string lying = whole;
  // Steps over the rest of the FST header after the arc type name: version, flags, properties,
  // start state, state count and arc count, 40 bytes in all. State 0 follows directly, as the
  // graph has no symbol tables.
  const size_t header = whole.find("real_^n") + 7 + 4 + 4 + 8 + 8 + 8 + 8;
  const size_t countAt = header + 4 + 4 + 4;  // state 0's final: default, first pair
  const uint64_t huge = 1ull << 60;
  // The length is passed because the number's bytes include zeros, at which a plain C string would
  // end.
  lying.replace(countAt, 8, reinterpret_cast<const char*>(&huge), 8);
  std::ofstream(path("lying.fst"), std::ios::binary) << lying;

  ravix::FstElementsFileSource files;
  const std::string s = "ravix-interpolated-g-fst", d = "ravix-dense-interpolated-g-fst";
  struct Case {
    std::string type, file, error;
  } cases[] = {
      {"ravix-g-fst", "s.fst", "Bad interpolated FST type \"ravix-g-fst\""},
      {s, "real.fst", "Expected FST with arc type real_^n; Got real in " + path("real.fst")},
      {d, "s.fst", "Expected FST with arc type real_dense-n; Got real_^n in " + path("s.fst")},
      {s, "junk", "Reading FST: error reading FST header in " + path("junk")},
      {s, "short.fst", "Error reading FST (after reading header) in " + path("short.fst")},
      {s, "lying.fst", "Error reading FST (after reading header) in " + path("lying.fst")},
      {s, "missing", "Unable to determine file size " + path("missing")},
      {s, "", "Trying to get file size from an empty filename."},
  };
  for (const auto& c : cases) {
    // An empty name is passed on as it is; path() would turn it into the temporary directory.
    EXPECT_EQ(errorOf([&] { files.loadInterpolated(c.type, c.file.empty() ? "" : path(c.file), false, false); }), c.error);
  }
  std::ifstream constIn(path("const.fst"), std::ios::binary);
  EXPECT_EQ(errorOf([&] { ravix::InterpolatedFst::read(s, constIn, "c"); }), "Expected FST with arc type real_^n; Got real in c");
  // The unchanged bytes load and mix from memory, so the refusals of the shortened and altered
  // copies come from the edits made to them.
  EXPECT_EQ(errorOf([&] {
              std::istringstream loaded(whole);
              ravix::InterpolatedFst::read(s, loaded, "x")->interpolate({1, 1});
            }),
            "no error");
  EXPECT_EQ(errorOf([&] { files.load("open-fst", path("s.fst"), "", fst::FstReadOptions::READ, false, false); }),
            "FST with arc type real_^n not supported in " + path("s.fst"));
}

TEST_F(InterpolatedFstTest, ValidationNeedsAnInputSortedFst) {
  ravix::RealDenseInterpolatedFst empty(nullptr);
  // A failed assertion arrives as an exception. rfind with position 0 tests only whether the text
  // starts this way, leaving the rest of the message free.
  EXPECT_EQ(errorOf([&] { empty.validate(); }).rfind("assertion \"mFst\" failed", 0), 0u);
  fst::VectorFst<RealDensePowerArc> unsorted;
  unsorted.AddState();
  unsorted.SetStart(0);
  unsorted.AddArc(0, RealDensePowerArc(5, 5, DensePowerWeight::One(), 0));
  // Label 2 after label 5 breaks the order, and adding the arc clears the sorted property that
  // validate() asks for.
  unsorted.AddArc(0, RealDensePowerArc(2, 2, DensePowerWeight::One(), 0));
  ravix::RealDenseInterpolatedFst stored(std::make_shared<fst::VectorFst<RealDensePowerArc>>(unsorted));
  EXPECT_EQ(errorOf([&] { stored.validate(); }).rfind("assertion \"mFst->Properties(fst::kILabelSorted, false)\" failed", 0),
            0u);
}

// Two weights are equal when they agree at every position, with the default standing in past the
// end of a list. So {0.5} with default 0.5 equals an empty list with default 0.5, while equal
// lists with defaults 0.2 and 0.3 differ further on.
TEST(DensePowerWeightTest, EqualityCountsMissingComponentsAsTheDefault) {
  struct Case {
    DensePowerWeight a, b;
    bool equal;
  } cases[] = {
      {DensePowerWeight({0.5f}, 0.5f), DensePowerWeight({}, 0.5f), true},
      {DensePowerWeight({0.5f, 0.2f}, 0.2f), DensePowerWeight({0.5f}, 0.2f), true},
      {DensePowerWeight({0.5f}, 0.2f), DensePowerWeight({0.5f}, 0.3f), false},
      {DensePowerWeight({0.1f}, 0.2f), DensePowerWeight({}, 0.2f), false},
      {DensePowerWeight::Zero(), DensePowerWeight({}, 0), true},
      {DensePowerWeight::Zero(), DensePowerWeight::One(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(c.a != c.b, !c.equal);
    std::stringstream bytes;
    c.a.Write(bytes);
    // An 8-byte count, 4 bytes per value and a 4-byte default: two values take 20 bytes.
    EXPECT_EQ(bytes.str().size(), 8 + 4 * c.a.Values().size() + 4);
    // Starts with unrelated contents, so Read must replace the old values and not add to them.
    DensePowerWeight back({9, 9, 9}, 9);
    back.Read(bytes);
    // The lists are compared directly, because the weight's own equality would accept a list that
    // lost values equal to the default.
    EXPECT_EQ(back.Values(), c.a.Values());
    EXPECT_EQ(back.DefaultValue(), c.a.DefaultValue());
  }
  EXPECT_EQ(RealDensePowerArc::Type(), "real_dense-n");
  EXPECT_EQ(RealSparsePowerArc::Type(), "real_^n");
}

}  // namespace

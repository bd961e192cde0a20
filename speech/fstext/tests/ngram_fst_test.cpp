/*
 * Tests a back-off n-gram FST read from a file, with a Python tool as the second opinion. A model
 * is written as JSON, the tool encodes it to the binary layout and RavixNgramFst::Read loads that;
 * walking the same JSON in Python predicts what the matcher should find. Further tests go through
 * arcs, counts and final weights, compare a rewritten file byte by byte, patch fields that the
 * reader must refuse, and open the file with the loader and OpenFst's own programs.
 */
#include "ravix/fstext/ngram_fst.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/fstext/fst_loading.h"

namespace {

using fst::RavixNgramFst;
using fst::RavixNgramFstMatcher;
using fst::StdArc;

const std::string kTool = std::string(FSTEXT_TEST_DIR) + "/ngram_tool.py";

// Sorted block 0..3 (3 closes it), hashed block 4..6 (6 closes it); F=2,
// H=4, G=5. State 4's labels 7, 15, 23 collide in 8 buckets, and 23's
// probes wrap past the end of the table. Label 30 is only at state 0,
// reached from state 5 through four back-offs. The closing states' records
// name a back-off state that must not show.
std::string model(int backoffLabel) {
  // A sorted record is the back-off state (-1 for none), its weight, and the arcs as label, next
  // state and weight; a hashed record has its number of buckets before the arcs. States are
  // numbered through both lists, so the first hashed record is state 4, with 8 buckets for three
  // arcs.
  return R"({"backoff_label": )" + std::to_string(backoffLabel) + R"(, "start": 0, "F": 2, "H": 4, "G": 5,
 "opaque": 3735928559,
 "sorted": [[-1, 0, [[1, 1, 1.5], [2, 1, 2.25], [5, 1, 0.5], [30, 2, 4.0]]],
            [0, 0.75, [[2, 2, 0.125], [5, 2, 1.0]]],
            [1, 0.5, [[0, 2, 3.0], [3, 4, 0.25]]],
            [0, 9.0, []]],
 "hashed": [[2, 1.25, 8, [[7, 5, 0.5], [15, 5, 1.5], [23, 5, 2.5]]],
            [4, 0.375, 4, [[9, 5, 0.75], [0, 5, 1.0]]],
            [0, 9.0, 1, []]]})";
}

class NgramFstTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }

  std::string encode(const std::string& name, int backoffLabel = 0, const std::vector<std::string>& options = {}) {
    return encodeModel(name, model(backoffLabel), options);
  }

  // Leaves name.json beside the encoded file; walk reads that JSON again, so a name has to be
  // encoded before it can be walked.
  std::string encodeModel(const std::string& name, const std::string& text, const std::vector<std::string>& options = {}) {
    std::ofstream(path(name + ".json")) << text;
    std::vector<std::string> args{kTool, "encode", path(name + ".json"), path(name)};
    args.insert(args.end(), options.begin(), options.end());
    const auto result = port::testing::runProgram("/usr/bin/python3", args, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    return path(name);
  }

  // Asks the Python tool where a label leads from a state. The answer is compared as text: next
  // state and weight with six decimals, or none, and a line end.
  std::string walk(const std::string& name, int state, int label) {
    const auto result = port::testing::runProgram(
        "/usr/bin/python3", {kTool, "walk", path(name + ".json"), std::to_string(state), std::to_string(label)}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    return result.output;
  }

  static std::string bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  port::testing::TempRoot root_{"ngramfst"};
};

TEST_F(NgramFstTest, FindFollowsBackoffChainsAsAPythonWalk) {
  const std::unique_ptr<RavixNgramFst> lm(RavixNgramFst::Read(encode("lm")));
  RavixNgramFstMatcher matcher(*lm, fst::MATCH_INPUT);
  std::unique_ptr<RavixNgramFstMatcher> copy(matcher.Copy(true));
  EXPECT_EQ(matcher.Properties(0) & fst::kError, 0u);
  for (int s = 0; s < lm->NumStates(); ++s) {
    for (int label : {-1, 0, 1, 2, 3, 5, 7, 9, 15, 23, 30, 31, 1000}) {
      std::ostringstream got;
      // The original goes first because its answer fills got, which the copy's answer is then
      // compared with.
      for (RavixNgramFstMatcher* m : {&matcher, copy.get()}) {
        m->SetState(s);
        std::ostringstream one;
        if (m->Find(label)) {
          // Done is true right after a hit while Value still holds the arc, so the arc is read
          // straight after Find, not in a loop until Done.
          EXPECT_TRUE(m->Done());
          EXPECT_EQ(m->Value().ilabel, label);
          EXPECT_EQ(m->Value().olabel, label);
          char text[64];
          std::snprintf(text, sizeof text, "%d %.6f\n", m->Value().nextstate, m->Value().weight.Value());
          one << text;
        } else {
          one << "none\n";
        }
        if (m == &matcher) got << one.str();
        else EXPECT_EQ(one.str(), got.str()) << "copy, state " << s << " label " << label;
      }
      EXPECT_EQ(got.str(), walk("lm", s, label)) << "state " << s << " label " << label;
    }
  }
  // The label four back-offs away carries all their weights.
  matcher.SetState(5);
  ASSERT_TRUE(matcher.Find(30));
  // State 5 backs off to 4, 2, 1 and then 0, whose arc for 30 weighs 4.0. The steps add 0.375,
  // 1.25, 0.5 and 0.75, which makes 6.875.
  EXPECT_FLOAT_EQ(matcher.Value().weight.Value(), 4.0f + 0.375f + 1.25f + 0.5f + 0.75f);
}

// Sorted states of many arcs, an odd and an even count, so that searches
// take every path through their halves: each label present is found with
// its own arc, each label between, before and after them is not (or is
// found at the back-off state).
TEST_F(NgramFstTest, FindSearchesLongSortedStates) {
  constexpr int kThirds = 37, kOdds = 64;
  // Makes the JSON of count arcs with weights 0, 0.25, 0.5 and so on. Quarters are exact in a
  // float, which lets the checks below compare weights for equality.
  auto arcs = [](int count, int step, int first, int next) {
    std::string text;
    for (int k = 0; k < count; ++k) {
      text += (k ? "," : "") + std::string("[") + std::to_string(first + step * k) + ", " + std::to_string(next) + ", " +
              std::to_string(0.25 * k) + "]";
    }
    return text;
  };
  // State 0 has the labels 3, 6 up to 111, state 1 the labels 1, 3 up to 127 and a back-off to
  // state 0 at 0.75. States 2 and 3 have no arcs and close the sorted and the hashed block.
  const std::string text = R"({"backoff_label": 0, "start": 0, "F": 2, "H": 3, "G": 3, "sorted": [[-1, 0, [)" +
                           arcs(kThirds, 3, 3, 1) + "]], [0, 0.75, [" + arcs(kOdds, 2, 1, 0) +
                           R"(]], [0, 9.0, []]], "hashed": [[0, 9.0, 1, []]]})";
  const std::unique_ptr<RavixNgramFst> lm(RavixNgramFst::Read(encodeModel("long", text)));
  ASSERT_TRUE(lm);
  RavixNgramFstMatcher matcher(*lm, fst::MATCH_INPUT);
  const auto third = [&](int label) { return label % 3 == 0 && label >= 3 && label <= 3 * kThirds; };
  for (int label = -1; label <= 2 * kOdds + 3; ++label) {
    matcher.SetState(0);
    ASSERT_EQ(matcher.Find(label), third(label)) << "state 0 label " << label;
    if (third(label)) {
      EXPECT_EQ(matcher.Value().nextstate, 1) << label;
      EXPECT_EQ(matcher.Value().weight.Value(), 0.25f * (label / 3 - 1)) << label;
    }
    matcher.SetState(1);
    const bool odd = label % 2 != 0 && label >= 1 && label <= 2 * kOdds - 1;
    ASSERT_EQ(matcher.Find(label), odd || third(label)) << "state 1 label " << label;
    // State 1's own arcs come before the back-off: label 9 is in both states and must give 0.25 *
    // 4 = 1.0 and next state 0, not 0.75 + 0.5 by way of state 0.
    if (odd) {
      EXPECT_EQ(matcher.Value().nextstate, 0) << label;
      EXPECT_EQ(matcher.Value().weight.Value(), 0.25f * (label / 2)) << label;
    } else if (third(label)) {
      EXPECT_EQ(matcher.Value().nextstate, 1) << label;
      // Label 6 isn't at state 1, so the back-off weight is added to that of state 0's arc: 0.75 +
      // 0.25 * 1 = 1.0.
      EXPECT_EQ(matcher.Value().weight.Value(), 0.75f + 0.25f * (label / 3 - 1)) << label;
    }
  }
}

// A state without gaps (every label from 1 to 40) is searched where its
// labels say; one repeating a label, which no search may bound that way,
// answers the first of them, as a search of the whole slice does.
TEST_F(NgramFstTest, FindInGaplessAndRepeatingStates) {
  std::string dense;
  for (int label = 1; label <= 40; ++label) {
    dense += (label > 1 ? "," : "") + std::string("[") + std::to_string(label) + ", 0, " + std::to_string(label) + "]";
  }
  const std::string gapless = R"({"backoff_label": 0, "start": 0, "F": 1, "H": 2, "G": 2, "sorted": [[-1, 0, [)" + dense +
                              R"(]], [0, 9.0, []]], "hashed": [[0, 9.0, 1, []]]})";
  const std::unique_ptr<RavixNgramFst> lm(RavixNgramFst::Read(encodeModel("gapless", gapless)));
  ASSERT_TRUE(lm);
  RavixNgramFstMatcher matcher(*lm, fst::MATCH_INPUT);
  matcher.SetState(0);
  for (int label = -1; label <= 42; ++label) {
    ASSERT_EQ(matcher.Find(label), label >= 1 && label <= 40) << label;
    if (label >= 1 && label <= 40) EXPECT_EQ(matcher.Value().weight.Value(), static_cast<float>(label)) << label;
  }
  const std::string repeating = R"({"backoff_label": 0, "start": 0, "F": 1, "H": 2, "G": 2, "sorted": [[-1, 0,
    [[1, 1, 0.5], [1, 2, 1.0], [1, 1, 1.5], [2, 2, 2.0], [5, 1, 3.0]]], [0, 9.0, []]], "hashed": [[0, 9.0, 1, []]]})";
  const std::unique_ptr<RavixNgramFst> repeats(RavixNgramFst::Read(encodeModel("repeating", repeating)));
  ASSERT_TRUE(repeats);
  RavixNgramFstMatcher second(*repeats, fst::MATCH_INPUT);
  second.SetState(0);
  ASSERT_TRUE(second.Find(1));
  EXPECT_EQ(second.Value().nextstate, 1);
  // The three arcs for label 1 weigh 0.5, 1.0 and 1.5. The weight is needed to tell the first from
  // the third, as both lead to state 1.
  EXPECT_EQ(second.Value().weight.Value(), 0.5f);
  for (const int label : {2, 5}) {
    ASSERT_TRUE(second.Find(label)) << label;
    EXPECT_EQ(second.Value().weight.Value(), label == 2 ? 2.0f : 3.0f);
  }
  EXPECT_FALSE(second.Find(3));
  EXPECT_FALSE(second.Find(6));
}

TEST_F(NgramFstTest, ArcsAreLabelSortedWithTheBackoffArcInPlace) {
  struct Case {
    int backoffLabel;
    size_t backoffPositionAtState1;  // among labels 2, 5
  } cases[] = {{0, 0}, {4, 1}, {1000, 2}};
  // The state each back-off arc leads to, or -1 where none may show: state 0 has none, and the
  // closing states 3 and 6 hide theirs although their records name state 0.
  const int backoffs[] = {-1, 0, 1, -1, 2, 4, -1};
  for (const auto& c : cases) {
    const std::unique_ptr<RavixNgramFst> lm(RavixNgramFst::Read(encode("lm" + std::to_string(c.backoffLabel), c.backoffLabel)));
    EXPECT_EQ(lm->Type(), "ravix-const-ngram-fst");
    EXPECT_EQ(lm->NumStates(), 7);
    EXPECT_TRUE(lm->Properties(fst::kExpanded, false) & fst::kExpanded);
    for (int s = 0; s < lm->NumStates(); ++s) {
      std::vector<StdArc> arcs;
      for (fst::ArcIterator<fst::StdFst> a(*lm, s); !a.Done(); a.Next()) arcs.push_back(a.Value());
      ASSERT_EQ(arcs.size(), lm->NumArcs(s)) << s;
      int found = 0;
      for (size_t i = 0; i < arcs.size(); ++i) {
        EXPECT_EQ(arcs[i].ilabel, arcs[i].olabel);
        if (i > 0) EXPECT_LE(arcs[i - 1].ilabel, arcs[i].ilabel) << "state " << s << " label " << c.backoffLabel;
        // The label alone doesn't tell the back-off arc from an own arc labelled 0. With back-off
        // label 0, state 2 has both: its own leads to 2, the back-off to 1. This is also why equal
        // neighbours pass the order check above.
        if (arcs[i].ilabel == c.backoffLabel && arcs[i].nextstate == backoffs[s]) {
          ++found;
          if (s == 1) EXPECT_EQ(i, c.backoffPositionAtState1);
        }
      }
      EXPECT_EQ(found, backoffs[s] == -1 ? 0 : 1) << "state " << s << " label " << c.backoffLabel;
    }
    // Seek lands on the same arcs as stepping.
    fst::ArcIterator<RavixNgramFst> a(*lm, 4);
    a.Seek(2);
    const StdArc third = a.Value();
    // Without the reset the two steps would go from position 2 to 4, past the last of state 4's
    // four arcs.
    a.Reset();
    a.Next();
    a.Next();
    EXPECT_EQ(a.Value().ilabel, third.ilabel);
  }
}

TEST_F(NgramFstTest, CountsFinalsAndClosingStates) {
  const std::unique_ptr<RavixNgramFst> lm(RavixNgramFst::Read(encode("lm")));
  const size_t arcs[] = {4, 3, 3, 0, 4, 3, 0};
  // Epsilons are counted among a state's own arcs: states 2 and 5 have an arc labelled 0, while
  // the back-off arcs, also labelled 0 in this model, are left out.
  const size_t epsilons[] = {0, 0, 1, 0, 0, 1, 0};
  // Final are the states with an own arc labelled 0, here 2 and 5, and the closing states 3 and 6.
  const bool finals[] = {false, false, true, true, false, true, true};
  for (int s = 0; s < 7; ++s) {
    EXPECT_EQ(lm->NumArcs(s), arcs[s]) << s;
    EXPECT_EQ(lm->NumInputEpsilons(s), epsilons[s]) << s;
    EXPECT_EQ(lm->NumOutputEpsilons(s), epsilons[s]) << s;
    EXPECT_EQ(lm->Final(s), finals[s] ? fst::TropicalWeight::One() : fst::TropicalWeight::Zero()) << s;
  }
  EXPECT_EQ(lm->GetImpl()->FindArc(4, 23).nextState, 5);
  EXPECT_EQ(lm->GetImpl()->FindArc(4, 31).label, -1);
  EXPECT_EQ(lm->GetImpl()->FindArc(3, 2).label, -1);
}

TEST_F(NgramFstTest, WritesTheLayoutByteForByte) {
  const auto file = encode("lm");
  const std::unique_ptr<RavixNgramFst> lm(RavixNgramFst::Read(file));
  std::ostringstream out;
  ASSERT_TRUE(lm->Write(out, fst::FstWriteOptions()));
  EXPECT_EQ(out.str(), bytes(file));
  const std::unique_ptr<RavixNgramFst> copy(lm->Copy(true));
  std::ostringstream again;
  ASSERT_TRUE(copy->Write(again, fst::FstWriteOptions()));
  EXPECT_EQ(again.str(), bytes(file));
}

// Field positions of the python file: the header ends at 81.
constexpr size_t kMagicAt = 85, kVersionAt = 86, kStatesAt = 91, kNgramsAt = 95, kHashStartAt = 115, kStatesOffsetAt = 123;
// Records of 12 bytes start here, with the back-off state at byte 0 and the start of the arcs at
// byte 8. A state's arcs end where the next record's begin, so a bad start in record 1 is reported
// at state 0, and one in record 5 spoils the table size of state 4.
constexpr size_t kStateRecords = 160;

TEST_F(NgramFstTest, RefusesWrongAndLyingFiles) {
  const std::string good = bytes(encode("lm"));
  uint64_t ngramOffset = 0;
  // The n-gram array's offset is the 8-byte field after the states' offset. The last case uses it
  // to reach the first arc's next state, 4 bytes into the array.
  std::memcpy(&ngramOffset, good.data() + kStatesOffsetAt + 8, 8);
  // Puts the lowest width bytes of value into a fresh copy of the good file, which relies on a
  // little-endian machine.
  auto patched = [&](size_t at, uint64_t value, size_t width) {
    std::string b = good;
    std::memcpy(&b[at], &value, width);
    return b;
  };
  // Each case damages the good file in one place. The cut at 40 falls inside the header, the one
  // at 120 among the fields after it, and 12 bytes off the end shorten the hash buckets.
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {patched(kMagicAt, 0x41, 1), "Recevied magic [A] but expected [\xC6] for RavixNgramFstImpl. This file is probably something else"},
      {patched(kVersionAt, 2, 1), "Unknown version [\x02] of RavixNgramFstImpl. This build has knowledge of only upto version [\x01]."},
      {good.substr(0, 40), "Failed to read FST header"},
      {good.substr(0, 120), "truncated fields"},
      {good.substr(0, good.size() - 12), "hash buckets beyond the end of the file"},
      {patched(kStatesOffsetAt, uint64_t{1} << 40, 8), "states beyond the end of the file"},
      {patched(kStatesOffsetAt, 144, 8), "states offset inside the header"},
      {patched(kStatesOffsetAt, 161, 8), "states offset not aligned"},
      {patched(kNgramsAt, uint64_t{1} << 31, 8), "n-gram array beyond the end of the file"},
      {patched(kStatesAt, 70000, 4), "header's state count differs"},
      {patched(kHashStartAt, 9, 4), "state ranges out of order"},
      {patched(kStateRecords, 7, 4), "back-off state outside the states at state [0]"},
      {patched(kStateRecords + 12 + 8, 1000, 4), "arc range outside its array at state [0]"},
      {patched(kStateRecords + 5 * 12 + 8, 11, 4), "hash table size not a power of two at state [4]"},
      {patched(ngramOffset + 4, 99, 4), "next state outside the states at arc [0]"},
  };
  for (const auto& c : cases) {
    std::ofstream(path("bad"), std::ios::binary) << c.bytes;
    try {
      delete RavixNgramFst::Read(path("bad"));
      ADD_FAILURE() << "read: " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what() << " / " << c.message;
    }
  }
  std::ofstream(path("v0"), std::ios::binary) << patched(kVersionAt, 0, 1);
  EXPECT_EQ(std::unique_ptr<RavixNgramFst>(RavixNgramFst::Read(path("v0")))->NumStates(), 7);
}

TEST_F(NgramFstTest, BadMatchTypeReportsError) {
  const std::unique_ptr<RavixNgramFst> lm(RavixNgramFst::Read(encode("lm")));
  const bool fatal = FLAGS_fst_error_fatal;
  // With the flag set, OpenFst ends the process on an error; cleared, the matcher can be built in
  // an error state and looked at. The old value is put back right after.
  FLAGS_fst_error_fatal = false;
  RavixNgramFstMatcher matcher(*lm, fst::MATCH_BOTH);
  FLAGS_fst_error_fatal = fatal;
  EXPECT_EQ(matcher.Type(false), fst::MATCH_NONE);
  EXPECT_NE(matcher.Properties(0) & fst::kError, 0u);
  // The caller owns the matcher returned. Matching on output works because an arc's two labels are
  // equal; 30 is found by backing off from state 1 to state 0.
  std::unique_ptr<fst::MatcherBase<StdArc>> output(lm->InitMatcher(fst::MATCH_OUTPUT));
  output->SetState(1);
  EXPECT_TRUE(output->Find(30));
  EXPECT_EQ(output->Value().nextstate, 2);
}

TEST_F(NgramFstTest, LoaderAndOpenFstToolsOpenTheFile) {
  const auto file = encode("lm");
  ravix::FstElementsFileSource files;
  const auto elements = files.load("ravix-const-ngram-fst", file, "", fst::FstReadOptions::READ, false, false);
  ASSERT_TRUE(elements.fst);
  EXPECT_EQ(elements.fst->Type(), "ravix-const-ngram-fst");
  EXPECT_EQ(elements.fileSize, bytes(file).size());
  // The header must say the FST is expanded.
  std::string unexpanded = bytes(file);
  // In OpenFst's header the 8 letters of the arc type are followed by a 4-byte version and 4-byte
  // flags, then the 64-bit properties.
  const size_t propertiesAt = unexpanded.find("standard") + 8 + 4 + 4;
  uint64_t properties = 0;
  std::memcpy(&properties, &unexpanded[propertiesAt], 8);
  ASSERT_NE(properties & fst::kExpanded, 0u);
  properties &= ~fst::kExpanded;
  std::memcpy(&unexpanded[propertiesAt], &properties, 8);
  std::ofstream(path("unexpanded"), std::ios::binary) << unexpanded;
  try {
    files.load("ravix-const-ngram-fst", path("unexpanded"), "", fst::FstReadOptions::MAP, false, false);
    ADD_FAILURE() << "loaded without the expanded property";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("assertion \"hdr.Properties() & kExpanded\" failed", 0), 0u) << e.what();
  }
  // OpenFst's programs load a shared object for an FST type they don't know, and this path lets
  // them find it.
  setenv("LD_LIBRARY_PATH", FST_EXTENSIONS_DIR, 1);
  if (std::string(FST_TOOL_PRELOAD).size() > 0) {
    setenv("LD_PRELOAD", FST_TOOL_PRELOAD, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  const auto info = port::testing::runProgram("/usr/bin/fstinfo", {file}, "", true);
  const auto printed = port::testing::runProgram("/usr/bin/fstprint", {file}, "", true);
  unsetenv("LD_PRELOAD");
  ASSERT_EQ(info.code, 0) << info.output;
  EXPECT_NE(info.output.find("ravix-const-ngram-fst"), std::string::npos) << info.output;
  std::istringstream lines(info.output);
  std::string line, arcs;
  while (std::getline(lines, line)) {
    if (line.rfind("# of arcs", 0) == 0) arcs = line.substr(line.find_last_of(' ') + 1);
  }
  // The sum over the states, back-off arcs included: 4 + 3 + 3 + 0 + 4 + 3 + 0.
  EXPECT_EQ(arcs, "17") << info.output;
  ASSERT_EQ(printed.code, 0) << printed.output;
  EXPECT_NE(printed.output.find("4\t5\t23\t23\t2.5"), std::string::npos) << printed.output;
}

}  // namespace

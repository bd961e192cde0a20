// The FST tokenizer end to end: FARs made by farcreate from fstcompile'd
// layers, n-best spans beside Debian's fstcompose + fstshortestpath over
// the same position FST and layers, both label kinds, span inputs,
// language models with phi arcs and output suppression with a fixed seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fst/vector-fst.h>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/tokenizer/tokenizer_factory.h"

namespace zarn {
namespace {

using ravix::test_support::ThrownText;

// Labels of the fixture's symbol table (bytes are their own labels).
constexpr int kWordStart = 300;
constexpr int kWordEnd = 301;
constexpr int kPhi = 302;
constexpr int kWord = 350;
const char kSymbols[] = "<eps> 0\nA 65\n<w> 300\n</w> 301\n<phi> 302\nWORD 350\n";

// Tokens over bytes: "a" (1), "b" (1.2), "ab" (0.5 + 1) between <w> and
// </w>, and a space outside any token; markers of span inputs are taken
// between tokens.
const char kWords[] =
    "0 1 0 300\n"
    "1 2 97 97 1\n2 0 0 301\n"
    "1 3 98 98 1.2\n3 0 0 301\n"
    "1 4 97 97 0.5\n4 3 98 98 1\n"
    "0 0 32 32\n"
    "0 0 300 0\n0 0 301 0\n"
    "0\n";

struct Tokenization {
  std::vector<std::string> tokens;
  double cost;
};

class TokenizerTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return root_.path() + "/" + name; }

  std::string compile(const std::string& name, const std::string& text, bool symbols = false) {
    std::ofstream(file(name + ".txt")) << text;
    std::ofstream(file("symbols.txt")) << kSymbols;
    const std::string flags = symbols ? " --isymbols=" + file("symbols.txt") + " --osymbols=" + file("symbols.txt") +
                                            " --keep_isymbols --keep_osymbols"
                                      : "";
    const std::string command =
        "fstcompile" + flags + " " + file(name + ".txt") + " | fstarcsort --sort_type=ilabel > " + file(name);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file(name);
  }

  // A FAR of the named FSTs (keys are the names) plus "syms", the FST that
  // carries the symbol table.
  std::string far(const std::vector<std::pair<std::string, std::string>>& fsts) {
    // Keys in order, as the table format wants them.
    std::map<std::string, std::string> paths{{"syms", compile("syms", "0 1 A A\n1\n", true)}};
    for (const auto& f : fsts) paths[f.first] = compile(f.first, f.second);
    std::string command = "farcreate";
    for (const auto& path : paths) command += " " + path.second;
    command += " " + file("tok.far");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file("tok.far");
  }

  std::string config(const std::string& extra, const std::string& mode = "byte") {
    std::ofstream(file("tok.json")) << R"({"tokenizer-far": "tok.far", "symbol-table-fst": "syms",
      "segment-prefix": "seg", "symbol-table-type": ")" << mode << R"(", "segment_start_token": "<w>", "segment_end_token": "</w>")"
                                    << extra << "}";
    return file("tok.json");
  }

  std::vector<ScoredSpans> spans(const NonMecabTokenizerFactory& factory, const std::string& text, int n) {
    std::unique_ptr<Tokenizer> tokenizer(factory.create(n));
    std::vector<ScoredSpans> out;
    tokenizer->Tokenize(text, &out);
    return out;
  }

  // Debian's tools over the same position FST and layers: each path's
  // tokens (output bytes between the markers) and cost.
  std::vector<Tokenization> reference(const std::string& text, const std::vector<std::string>& layers, int n) {
    std::ostringstream position;
    for (size_t i = 0; i < text.size(); ++i) {
      position << i << " " << i + 1 << " " << i + 1 << " " << int(static_cast<unsigned char>(text[i])) << "\n";
    }
    position << text.size() << "\n";
    std::ofstream(file("pos.txt")) << position.str();
    std::string command = "fstcompile " + file("pos.txt");
    for (const auto& layer : layers) command += " | fstcompose - " + layer;
    command += " | fstshortestpath --nshortest=" + std::to_string(n) + " | fstprint > " + file("best.txt");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return pathsOf(file("best.txt"));
  }

  static std::vector<Tokenization> pathsOf(const std::string& printed) {
    std::ifstream in(printed);
    std::map<int, std::vector<std::vector<double>>> arcs;  // from -> {to, out, weight}
    std::map<int, double> finals;
    std::string line;
    int start = -1;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<double> f;
      double v;
      while (fields >> v) f.push_back(v);
      if (start == -1) start = static_cast<int>(f[0]);
      if (f.size() >= 4) {
        arcs[static_cast<int>(f[0])].push_back({f[1], f[3], f.size() > 4 ? f[4] : 0.0});
      } else {
        finals[static_cast<int>(f[0])] = f.size() > 1 ? f[1] : 0.0;
      }
    }
    std::vector<Tokenization> out;
    for (const auto& first : arcs[start]) {
      Tokenization t{{}, first[2]};
      std::string token;
      bool inToken = false;
      auto take = [&](int label) {
        if (label == kWordStart) {
          if (!token.empty()) t.tokens.push_back(token);
          token.clear();
          inToken = true;
        } else if (label == kWordEnd) {
          t.tokens.push_back(token);
          token.clear();
          inToken = false;
        } else if (label == kWord) {
          token += "WORD";
        } else if (label != 0) {
          token.push_back(static_cast<char>(label));
        }
      };
      take(static_cast<int>(first[1]));
      int state = static_cast<int>(first[0]);
      while (!arcs[state].empty()) {
        const auto& arc = arcs[state][0];
        take(static_cast<int>(arc[1]));
        t.cost += arc[2];
        state = static_cast<int>(arc[0]);
      }
      if (!token.empty() || inToken) t.tokens.push_back(token);
      t.cost += finals[state];
      out.push_back(t);
    }
    return out;
  }

  static void expectSame(const std::vector<ScoredSpans>& ours, const std::vector<Tokenization>& theirs) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t k = 0; k < ours.size(); ++k) {
      std::vector<std::string> texts;
      for (const auto& span : ours[k].spans) texts.push_back(span.text);
      EXPECT_EQ(texts, theirs[k].tokens) << "path " << k;
      EXPECT_NEAR(ours[k].cost, theirs[k].cost, 1e-4) << "path " << k;
    }
  }

  port::testing::TempRoot root_{"tokenizer"};
};

TEST_F(TokenizerTest, NBestSpansEqualFstShortestPath) {
  far({{"seg_words", kWords}});
  NonMecabTokenizerFactory factory(config(""));
  ASSERT_EQ(factory.data().segment.keys, std::vector<std::string>{"seg_words"});
  // The general search (for models with negative costs) finds the same.
  NonMecabTokenizerFactory general(config(R"(, "has-negative-cost": true)"));
  for (const std::string text : {"ab b", "ab", "b a ab", "abab"}) {
    SCOPED_TRACE(text);
    for (const int n : {1, 3}) {
      const auto want = reference(text, {file("seg_words")}, n);
      expectSame(spans(factory, text, n), want);
      expectSame(spans(general, text, n), want);
    }
  }
  // Offsets of the best of "ab b": the space sits between the tokens.
  const auto best = spans(factory, "ab b", 1);
  ASSERT_EQ(best.size(), 1u);
  const std::vector<Span> want{{0, 2, "ab"}, {2, 3, " "}, {3, 4, "b"}};
  EXPECT_EQ(best[0].spans, want);
  EXPECT_NEAR(best[0].cost, 2.7, 1e-5);
}

// The layers run in order: segment, verbal (here "a" becomes "A" at a
// cost), present (here "b" may be dropped at a cost).
TEST_F(TokenizerTest, ThreeLayersComposeInOrder) {
  std::string verbal = "0 0 97 65 0.25\n0 0 97 97 0.5\n";
  std::string present = "0 0 98 0 0.75\n";
  for (const int label : {32, 65, 97, 98, kWordStart, kWordEnd}) {
    const std::string same = std::to_string(label) + " " + std::to_string(label);
    if (label != 97) verbal += "0 0 " + same + "\n";
    present += "0 0 " + same + "\n";
  }
  far({{"pres_drop", present + "0\n"}, {"seg_words", kWords}, {"verb_upper", verbal + "0\n"}});
  NonMecabTokenizerFactory factory(config(R"(, "verbal-prefix": "verb", "present-prefix": "pres")"));
  ASSERT_EQ(factory.data().verbal.keys, std::vector<std::string>{"verb_upper"});
  ASSERT_EQ(factory.data().present.keys, std::vector<std::string>{"pres_drop"});
  for (const std::string text : {"ab b", "ba"}) {
    SCOPED_TRACE(text);
    // (The fourth best of "ab b" drops either "b" at one cost: a tie.)
    expectSame(spans(factory, text, 3),
               reference(text, {file("seg_words"), file("verb_upper"), file("pres_drop")}, 3));
  }
}

TEST_F(TokenizerTest, TextsWithoutTokensAndWithoutMarkers) {
  // Every byte passes unchanged: no markers, so the text is one span.
  far({{"seg_copy", "0 0 97 97 0.25\n0 0 98 98 0.25\n0 0 195 195\n0 0 169 169\n0\n"}});
  NonMecabTokenizerFactory bytes(config(""));
  const auto whole = spans(bytes, "abba", 3);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].spans, (std::vector<Span>{{0, 4, "abba"}}));
  EXPECT_NEAR(whole[0].cost, 1.0, 1e-6);
  const auto empty = spans(bytes, "", 3);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].spans.empty());
  EXPECT_EQ(empty[0].cost, 0);
  // Text the layers do not accept has no tokenization.
  EXPECT_TRUE(spans(bytes, "abc", 3).empty());
}

TEST_F(TokenizerTest, Utf8LabelsCountCodePoints) {
  // "é" is one code point (233) where the byte kind sees two labels.
  far({{"seg_utf8", "0 1 0 300\n1 2 233 233\n2 3 97 97\n3 0 0 301\n0 0 32 32\n0\n"}});
  NonMecabTokenizerFactory factory(config("", "utf-8"));
  EXPECT_EQ(factory.labelMode(), "UNICODE");
  const auto out = spans(factory, "\xc3\xa9" "a \xc3\xa9" "a", 2);
  ASSERT_EQ(out.size(), 1u);
  const std::vector<Span> want{{0, 2, "\xc3\xa9" "a"}, {2, 3, " "}, {3, 5, "\xc3\xa9" "a"}};
  EXPECT_EQ(out[0].spans, want);
  // An invalid sequence cannot become a position FST.
  std::unique_ptr<Tokenizer> tokenizer(factory.create(1));
  std::vector<ScoredSpans> result;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { tokenizer->Tokenize(std::string("\xc3"), &result); }),
            std::string("Error in converting string [\xc3] to FST."));
}

TEST_F(TokenizerTest, LabelTextsByKind) {
  // One token writing labels 65 and 350 (both in the table) and 66.
  far({{"seg_labels", "0 1 0 300\n1 2 120 65\n2 3 0 350\n3 4 0 66\n4 5 0 301\n5\n"}});
  const std::string bytes = spans(NonMecabTokenizerFactory(config("")), "x", 1).at(0).spans.at(0).text;
  const std::string utf8 = spans(NonMecabTokenizerFactory(config("", "utf-8")), "x", 1).at(0).spans.at(0).text;
  // The byte kind uses the table only from label 256 on.
  EXPECT_EQ(bytes, "AWORDB");
  EXPECT_EQ(utf8, "AWORDB");
  // A table text for a low label: the UTF-8 kind uses it, the byte kind not.
  std::ofstream(file("low-symbols.txt")) << "<eps> 0\nalpha 65\n<w> 300\n</w> 301\n";
  std::ofstream(file("low.txt")) << "0 1 alpha alpha\n1\n";
  const std::string table = " --isymbols=" + file("low-symbols.txt") + " --osymbols=" + file("low-symbols.txt");
  const std::string command = "fstcompile" + table + " --keep_isymbols --keep_osymbols " + file("low.txt") + " " +
                              file("syms") + " && farcreate " + file("seg_labels") + " " + file("syms") + " " +
                              file("tok.far");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Label 350 has no text there: its low byte (94) or its code point.
  EXPECT_EQ(spans(NonMecabTokenizerFactory(config("")), "x", 1).at(0).spans.at(0).text, "A^B");
  EXPECT_EQ(spans(NonMecabTokenizerFactory(config("", "utf-8")), "x", 1).at(0).spans.at(0).text, "alpha\xc5\x9e" "B");
}

TEST_F(TokenizerTest, Utf8LabelsOutsideUnicodeAreRefused) {
  far({{"seg_big", "0 1 120 2097152\n1\n0 2 121 2097151\n2\n"}});
  NonMecabTokenizerFactory factory(config("", "utf-8"));
  std::unique_ptr<Tokenizer> tokenizer(factory.create(1));
  std::vector<ScoredSpans> out;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { tokenizer->Tokenize(std::string("x"), &out); }),
            "LabelsToUTF8String: Shouldn't get here [2097152].");
  EXPECT_TRUE(out.empty());
  // The largest code point the encoding takes: four bytes.
  tokenizer->Tokenize(std::string("y"), &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].spans, (std::vector<Span>{{0, 1, "\xf7\xbf\xbf\xbf"}}));
}

TEST_F(TokenizerTest, SpanInputsAreSeparatedByMarkers) {
  far({{"seg_words", kWords}});
  NonMecabTokenizerFactory factory(config(""));
  std::unique_ptr<Tokenizer> tokenizer(factory.create(2));
  std::vector<ScoredSpans> out;
  // Two spans placed at 5 and 10 of some text: each is one token at least.
  tokenizer->Tokenize(std::vector<Span>{{5, 7, "ab"}, {10, 11, "b"}}, &out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].spans, (std::vector<Span>{{5, 7, "ab"}, {10, 11, "b"}}));
  EXPECT_NEAR(out[0].cost, 2.7, 1e-5);
  EXPECT_EQ(out[1].spans, (std::vector<Span>{{5, 6, "a"}, {6, 7, "b"}, {10, 11, "b"}}));
  // One span gets no markers: "a" alone would need none either way.
  out.clear();
  tokenizer->Tokenize(std::vector<Span>{{3, 4, "a"}}, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].spans, (std::vector<Span>{{3, 4, "a"}}));
  // The joined form of a text's tokenizations.
  std::vector<ScoredString> joined;
  tokenizer->Tokenize("ab b", &joined);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].text, "ab b");
  EXPECT_NEAR(joined[0].cost, 2.7, 1e-5);
  out.clear();
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { tokenizer->Tokenize(std::vector<Span>{{0, 1, ""}}, &out); }),
            "nothing thrown");
}

// A character model after the segment layer: "b" after "a" is cheap, every
// other character backs off through phi. The checker gets the same model
// with the back-off spelled out and the markers looping at every state.
TEST_F(TokenizerTest, LanguageModelWithPhiArcs) {
  far({{"seg_words", kWords}});
  compile("lm.fst", "0 0 97 97 0.3\n0 0 98 98 2\n0 0 32 32 0.1\n0 1 97 97 0.2\n1 0 98 98 0.1\n1 0 302 302 0.5\n0\n1 0.2\n");
  std::string expanded =
      "0 0 97 97 0.3\n0 0 98 98 2\n0 0 32 32 0.1\n0 1 97 97 0.2\n1 0 98 98 0.1\n"
      "1 0 97 97 0.8\n1 1 97 97 0.7\n1 0 32 32 0.6\n0\n1 0.2\n";
  for (const int state : {0, 1}) {
    for (const int marker : {kWordStart, kWordEnd}) {
      expanded += std::to_string(state) + " " + std::to_string(state) + " " + std::to_string(marker) + " " +
                  std::to_string(marker) + "\n";
    }
  }
  const std::string reference = compile("lm-expanded.fst", expanded);
  NonMecabTokenizerFactory factory(config(R"(, "segment-lm": "lm.fst", "phi_token": "<phi>")"));
  EXPECT_EQ(factory.data().phi, kPhi);
  for (const std::string text : {"ab b", "a ab", "ba"}) {
    SCOPED_TRACE(text);
    expectSame(spans(factory, text, 3), this->reference(text, {file("seg_words"), reference}, 3));
  }
}

TEST_F(TokenizerTest, SuppressionWithAFixedSeed) {
  far({{"seg_words", kWords}});
  // "b" always goes; the space is kept by rate 1 (never in the map).
  NonMecabTokenizerFactory always(config(R"(, "output_suppression": [{"symbol": "WORD", "rate": 1},
      {"symbol": "</w>", "rate": 1.5}], "seed": 7)"));
  ASSERT_TRUE(always.data().suppressor);
  EXPECT_TRUE(always.data().suppressor->rates().empty());
  EXPECT_EQ(spans(always, "ab b", 1).at(0).spans, (std::vector<Span>{{0, 2, "ab"}, {2, 3, " "}, {3, 4, "b"}}));

  // Byte labels are no symbols of the table: suppress "b" through a word
  // the table names, written by the layer for every "b".
  const char words[] =
      "0 1 0 300\n1 2 97 97 1\n2 0 0 301\n1 3 98 350 1.2\n3 0 0 301\n0 0 32 32\n0\n";
  far({{"seg_words", words}});
  const std::string dropped = R"(, "output_suppression": [{"symbol": "WORD", "rate": 0}], "seed": 7)";
  NonMecabTokenizerFactory drop(config(dropped));
  const auto none = spans(drop, "a b", 1);
  ASSERT_EQ(none.size(), 1u);
  // The token that lost its text still covers its position.
  EXPECT_EQ(none[0].spans, (std::vector<Span>{{0, 1, "a"}, {1, 2, " "}, {2, 3, ""}}));
  NonMecabTokenizerFactory cleaned(config(dropped + R"(, "remove_empty_suppressed_tokens": true)"));
  EXPECT_EQ(spans(cleaned, "a b", 1).at(0).spans, (std::vector<Span>{{0, 1, "a"}, {1, 2, ""}, {2, 3, ""}}));
  // A space after an emptied first token goes too.
  EXPECT_EQ(spans(cleaned, "b a", 1).at(0).spans, (std::vector<Span>{{0, 1, ""}, {1, 2, ""}, {2, 3, "a"}}));
  EXPECT_EQ(spans(drop, "b a", 1).at(0).spans, (std::vector<Span>{{0, 1, ""}, {1, 2, " "}, {2, 3, "a"}}));

  // Half the words kept: every tokenizer of a factory draws the same
  // sequence from the seed, and the seed decides it.
  auto draws = [&](uint32_t seed) {
    NonMecabTokenizerFactory half(
        config(R"(, "output_suppression": [{"symbol": "WORD", "rate": 0.5}], "seed": )" + std::to_string(seed)));
    std::string kept;
    for (int round = 0; round < 2; ++round) {
      std::unique_ptr<Tokenizer> tokenizer(half.create(1));
      std::vector<ScoredString> out;
      tokenizer->Tokenize(std::string(40, 'b'), &out);
      kept += out.at(0).text + "|";
    }
    return kept;
  };
  const std::string first = draws(7);
  EXPECT_EQ(first.substr(0, first.size() / 2), first.substr(first.size() / 2));
  EXPECT_NE(first.find("WORD"), std::string::npos);
  EXPECT_NE(first.size(), 2 * (40 * 4 + 1));
  EXPECT_EQ(draws(7), first);
  EXPECT_NE(draws(8), first);
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// The factory's build: layers by key prefix in FAR order, the warnings,
// the symbol lookups, language models, suppression and special tokens.
class TokenizerFactoryBuildTest : public TokenizerTest {};

TEST_F(TokenizerFactoryBuildTest, LayersByPrefix) {
  far({{"pres_c", kWords}, {"seg_a", kWords}, {"verb_b", kWords}, {"x", kWords}});
  ::testing::internal::CaptureStderr();
  NonMecabTokenizerFactory factory(config(R"(, "verbal-prefix": "verb", "present-prefix": "presx")"));
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(factory.data().segment.keys, std::vector<std::string>{"seg_a"});
  EXPECT_EQ(factory.data().verbal.keys, std::vector<std::string>{"verb_b"});
  EXPECT_TRUE(factory.data().present.keys.empty());
  EXPECT_EQ(warnings,
            "[WARNING] Present layer was defined in config but no matching FST with prefix <presx> was found in the "
            "provided FAR file!\n");
  EXPECT_EQ(factory.data().segment.fsts.at(0)->InputSymbols(), nullptr);
  EXPECT_EQ(factory.labelMode(), "BYTE");
  EXPECT_EQ(factory.printerBuilder()->type(), "SymbolTable");
  EXPECT_EQ(factory.getName(), file("tok.json"));
  // An empty segment prefix takes every entry.
  std::ofstream(file("all.json")) << R"({"tokenizer-far": "tok.far", "symbol-table-fst": "syms"})";
  NonMecabTokenizerFactory all(file("all.json"));
  EXPECT_EQ(all.data().segment.keys, (std::vector<std::string>{"pres_c", "seg_a", "syms", "verb_b", "x"}));
  EXPECT_TRUE(all.data().verbal.fsts.empty());
  EXPECT_EQ(all.labelMode(), "UNICODE");
}

TEST_F(TokenizerFactoryBuildTest, SuppressionAndSpecialTokens) {
  far({{"seg_words", kWords}});
  NonMecabTokenizerFactory factory(config(R"(, "output_suppression": [{"symbol": "WORD", "rate": 0.2},
      {"symbol": "WORD", "rate": 0.5}, {"symbol": "<phi>", "rate": 1.0}, {"symbol": "<eps>", "rate": 0},
      {"symbol": "nothing", "rate": 0}], "seed": 0, "verbal_start_token": "</w>", "phi_token": "absent")"));
  const auto& data = factory.data();
  ASSERT_TRUE(data.suppressor);
  EXPECT_EQ(data.suppressor->rates(), (std::map<int32_t, float>{{kWord, 0.2f}}));
  // A zero seed starts the generator as a seed of 1 does.
  EXPECT_EQ(data.suppressor->peekEngine(), std::minstd_rand(1)());
  EXPECT_EQ(data.segmentStart, kWordStart);
  EXPECT_EQ(data.segmentEnd, kWordEnd);
  EXPECT_EQ(data.verbalStart, kWordEnd);
  EXPECT_EQ(data.verbalEnd, kWordEnd);
  EXPECT_EQ(data.phi, -1);
}

TEST_F(TokenizerFactoryBuildTest, FlatSymbolTableLookup) {
  far({{"seg_labels", "0 1 0 300\n1 2 120 302\n2 3 0 301\n3\n"}});
  const std::string table = file("table.bin");
  ASSERT_EQ(std::system(("python3 " TOKENIZER_TEST_DIR "/flat_table_tool.py " + table +
                         " 2 300 8 '<w>' '</w>' flat > /dev/null").c_str()),
            0);
  NonMecabTokenizerFactory factory(config(R"(, "symbol-table": {"type": "flat_symbol_table", "filepath": "table.bin"})"));
  EXPECT_EQ(factory.printerBuilder()->type(), "FlatSymbolTable");
  EXPECT_EQ(factory.data().segmentStart, kWordStart);
  EXPECT_EQ(factory.data().segmentEnd, kWordEnd);
  EXPECT_EQ(spans(factory, "x", 1).at(0).spans, (std::vector<Span>{{0, 1, "flat"}}));
}

TEST_F(TokenizerFactoryBuildTest, Refusals) {
  far({{"seg_words", kWords}});
  compile("unsorted.fst", "0 0 98 98\n0 0 97 97\n0\n");
  ASSERT_EQ(std::system(("fstcompile " + file("unsorted.fst.txt") + " > " + file("unsorted.fst")).c_str()), 0);
  std::ofstream(file("junk.far")) << "no archive";
  std::ofstream(file("bad.bin")) << std::string("\x29\x01", 2);
  struct Case {
    std::string extra, error;
  } cases[] = {
      {R"(, "segment-lm": "unsorted.fst")", "Segment LM [" + file("unsorted.fst") + "] is not ilabel sorted."},
      {R"(, "verbal-lm": "unsorted.fst")", "Verbal LM [" + file("unsorted.fst") + "] is not ilabel sorted."},
      {R"(, "symbol-table": {"type": "flat_symbol_table", "filepath": "bad.bin"})",
       "Magic word received [41] does not match [42] expected of this class."},
      {R"(, "symbol-table": {"type": "flat_symbol_table", "filepath": "none.bin"})", "FlatSymbolTable not provided"},
      {R"(, "symbol-table-fst": "seg_words")", "No symbol table found in FST seg_words"},
      {R"(, "symbol-table-fst": "elsewhere")",
       "No FST [elsewhere] in far [" + file("tok.far") + "] to take the symbol table from."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    // The later key of the same name holds.
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { NonMecabTokenizerFactory factory(config(c.extra)); }), c.error);
  }
  std::ofstream(file("junk.json")) << R"({"tokenizer-far": "junk.far"})";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { NonMecabTokenizerFactory factory(file("junk.json")); }),
            "Error loading far [" + file("junk.far") + "].");
  ::testing::internal::GetCapturedStderr();
}

struct OddBuilder : SymbolTablePrinterBuilder {
  OddBuilder() : SymbolTablePrinterBuilder("syms") {}
  std::string type() const override { return "Odd"; }
};

TEST_F(TokenizerFactoryBuildTest, CreateRefusesUnknownKinds) {
  const NonMecabTokenizerFactory odd(std::make_shared<OddBuilder>(), "BYTE", TokenizerData(), "odd");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { delete odd.create(1); }),
            "Unknown and therefore unsupported PrinterBuilder type [Odd");
  const NonMecabTokenizerFactory mode(std::make_shared<SymbolTablePrinterBuilder>("syms"), "ASCII", TokenizerData(),
                                      "mode");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { delete mode.create(1); }),
            "Shouldn't be here, config validity has been ascertained in the ctor already.");
  // The model's tokenizer asks for the best tokenization only.
  far({{"seg_words", kWords}});
  NonMecabTokenizerFactory factory(config(""));
  std::vector<ScoredSpans> out;
  factory.createTokenizer(true)->Tokenize("ab b", &out);
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace
}  // namespace zarn

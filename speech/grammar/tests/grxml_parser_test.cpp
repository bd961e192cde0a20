#include "srgs/grxml_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "srgs/parser_variants.h"

namespace srgs {
namespace {

using port::testing::runProgram;
using port::testing::TempRoot;

std::string grammar(const std::string &rules, const std::string &root = "r") {
    return "<?xml version=\"1.0\"?>\n<grammar root=\"" + root +
           "\" xmlns=\"http://www.w3.org/2001/06/grammar\" version=\"1.0\">\n" + rules + "\n</grammar>\n";
}

std::string writeFile(const TempRoot &root, const std::string &name, const std::string &content) {
    const std::string path = root.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// A symbol file with the static and the dynamic symbols of a parser table.
std::string symbolFile(const TempRoot &root, const std::string &name, const ravix::ParserSymbolTable &table) {
    std::ostringstream text;
    const auto symbols = table.getStaticSymbolTable();
    for (const auto &item : *symbols) {
        text << item.Symbol() << " " << item.Label() << "\n";
    }
    for (const auto &entry : *table.getDynamicSymbolTable()) {
        text << entry.second.symbol << " " << entry.first << "\n";
    }
    return writeFile(root, name, text.str());
}

std::string run(const std::string &tool, const std::vector<std::string> &args) {
    const auto result = runProgram(std::string(UJO_FST_BIN) + "/" + tool, args, "", true);
    return result.code == 0 ? "" : tool + " exited " + std::to_string(result.code) + ": " + result.output;
}

std::string runXmllint(const std::vector<std::string> &args) {
    const auto result = runProgram("/usr/bin/xmllint", args, "", true);
    return result.code == 0 ? "" : "xmllint: " + result.output;
}

// Our grammar against a reference compiled by fstcompile from text with the
// parser's symbols; fstequivalent compares random paths and their weights.
::testing::AssertionResult equivalentTo(const TempRoot &root, const GrxmlParser &parser, const fst::StdVectorFst &ours,
                                        const std::string &reference) {
    const std::string oursPath = root.path() + "/ours.fst";
    if (!ours.Write(oursPath)) {
        return ::testing::AssertionFailure() << "cannot write our grammar";
    }
    const std::string isyms = symbolFile(root, "in.syms", parser.tokens());
    const std::string osyms = symbolFile(root, "out.syms", parser.semantics());
    const std::string text = writeFile(root, "ref.txt", reference);
    const std::string refPath = root.path() + "/ref.fst";
    std::string failure = run("fstcompile", {"--isymbols=" + isyms, "--osymbols=" + osyms, "--keep_isymbols=false",
                                             "--keep_osymbols=false", text, refPath});
    if (failure.empty()) {
        failure = run("fstequivalent", {"--random", "--npath=300", "--delta=0.0001", oursPath, refPath});
    }
    if (!failure.empty()) {
        return ::testing::AssertionFailure() << failure;
    }
    return ::testing::AssertionSuccess();
}

struct GrammarCase {
    const char *name;
    std::string rules;
    std::string reference;  // fstcompile text over word symbols
};

TEST(GrxmlParser, CompiledGrammarsMatchTheirReferences) {
    const std::string skip = std::to_string(-std::log(0.2f));
    const std::string take = std::to_string(-std::log(0.8f));
    const std::string half = std::to_string(-std::log(0.5f));
    const std::vector<GrammarCase> cases = {
        {"two words", "<rule id=\"r\"><item>call home</item></rule>", "0 1 call call\n1 2 home home\n2\n"},
        {"weight", "<rule id=\"r\"><item weight=\"0.5\">call</item></rule>", "0 1 call call\n1 " + half + "\n"},
        {"weight zero", "<rule id=\"r\">go <item weight=\"0\">call</item></rule>", "0 1 go go\n1\n"},
        {"optional", "<rule id=\"r\">go <item repeat=\"0-1\">home</item></rule>", "0 1 go go\n1 2 home home\n1\n2\n"},
        {"exactly two", "<rule id=\"r\"><item repeat=\"2\">go</item></rule>", "0 1 go go\n1 2 go go\n2\n"},
        {"two to three", "<rule id=\"r\"><token repeat=\"2-3\">go</token></rule>",
         "0 1 go go\n1 2 go go\n2 3 go go\n2\n3\n"},
        {"repeat probability", "<rule id=\"r\"><item repeat=\"0-1\" repeat-prob=\"0.8\">go</item></rule>",
         "0 1 go go " + take + "\n0 " + skip + "\n1\n"},
        {"any number", "<rule id=\"r\">a <item repeat=\"0-\">b</item></rule>", "0 1 a a\n1 1 b b\n1\n"},
        {"five alternatives",
         "<rule id=\"r\"><one-of><item>a</item><item>b</item><item>c</item><item>d</item><item>e</item></one-of></rule>",
         "0 1 a a\n0 1 b b\n0 1 c c\n0 1 d d\n0 1 e e\n1\n"},
        {"input label", "<rule id=\"r\"><item input_label=\"new york\">NYC</item></rule>",
         "0 1 new NYC\n1 2 york <eps>\n2\n"},
        {"comments do nothing", "<rule id=\"r\"><!-- a --><item>a<!-- b --> b</item><!-- c --></rule>",
         "0 1 a a\n1 2 b b\n2\n"},
    };
    for (const GrammarCase &c : cases) {
        TempRoot root("grxml");
        const std::string document = grammar(c.rules);
        const std::string path = writeFile(root, "g.grxml", document);
        EXPECT_EQ(runXmllint({"--noout", path}), "") << c.name;
        SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
        std::istringstream in(document);
        parser.setLineNumbers(in);
        const FstPtr result = parser.grxmlFileToFst(in);
        EXPECT_TRUE(equivalentTo(root, parser, *result, c.reference)) << c.name;
    }
}

TEST(GrxmlParser, RuleMarkersTagsAndTopLevelTags) {
    TempRoot root("grxml");
    RuleMarkerGrxmlParser parser(true, false, NormalizationType::Standard);
    std::istringstream in(grammar("<tag>T1</tag><tag>T2</tag><rule id=\"r\">hello <tag>x</tag></rule>"));
    const FstPtr result = parser.grxmlFileToFst(in);
    // Symbols in order of creation: the rule's tag, its start and end
    // markers, then the top-level tags.
    EXPECT_TRUE(equivalentTo(root, parser, *result,
                             "0 1 #GRXML5 $tag:T2\n1 2 #GRXML4 $tag:T1\n2 3 #GRXML2 $rule-start:#r\n"
                             "3 4 hello hello\n4 5 #GRXML1 $tag:x\n5 6 #GRXML3 $rule-end:#r\n6\n"));
    EXPECT_EQ(parser.tokens().getDynamicSymbolTable()->size(), 5u);

    SimpleGrxmlParser silent(false, false, NormalizationType::Standard);
    std::istringstream again(grammar("<rule id=\"r\">hello <tag>x</tag></rule>"));
    const FstPtr plain = silent.grxmlFileToFst(again);
    EXPECT_TRUE(equivalentTo(root, silent, *plain, "0 1 hello hello\n1\n"));
    EXPECT_TRUE(silent.tokens().getDynamicSymbolTable()->empty());

    // Non-semantic rules get no markers.
    RuleMarkerGrxmlParser markers(true, false, NormalizationType::Standard);
    std::istringstream quiet(grammar("<rule id=\"r\" semantic=\"false\">hello</rule>"));
    const FstPtr unmarked = markers.grxmlFileToFst(quiet);
    EXPECT_TRUE(equivalentTo(root, markers, *unmarked, "0 1 hello hello\n1\n"));
}

TEST(GrxmlParser, SymbolsKeepTheirKeysAcrossGrammars) {
    SimpleGrxmlParser parser(false, false, NormalizationType::Standard);
    std::istringstream first(grammar("<rule id=\"r\">a b</rule>"));
    parser.grxmlFileToFst(first);
    std::istringstream second(grammar("<rule id=\"s\">b c</rule>", "s"));
    parser.grxmlFileToFst(second);
    const auto tokens = parser.tokens().getStaticSymbolTable();
    EXPECT_EQ(tokens->Find("<eps>"), 0);
    EXPECT_EQ(tokens->Find("a"), 1);
    EXPECT_EQ(tokens->Find("b"), 2);
    EXPECT_EQ(tokens->Find("c"), 3);
    EXPECT_EQ(tokens->Name(), "tokens");
    EXPECT_EQ(parser.semantics().getStaticSymbolTable()->Name(), "semantics");
    EXPECT_EQ(parser.rules().count("#s"), 1u);
    EXPECT_EQ(parser.rules().count("#r"), 0u) << "rules of the previous grammar are forgotten";
}

TEST(GrxmlParser, ErrorsNameTheirLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {grammar("<rule id=\"r\">\n<item weight=\"-1\">a</item></rule>"),
         "GrxmlParserExceptionSyntaxError: Invalid weight attribute (Line: 4)"},
        {grammar("<rule id=\"r\"><item repeat=\"0-1\" repeat-prob=\"1\">a</item></rule>"),
         "GrxmlParserExceptionSyntaxError: Invalid weight attribute 0"},
        {grammar("<rule id=\"r\"><item repeat=\"0-1\" repeat-prob=\"1.5\">a</item></rule>"),
         "GrxmlParserExceptionSyntaxError: Invalid weight attribute (Line: 3)"},
        {grammar("<rule id=\"r\">\n\n<one-of/></rule>"),
         "GrxmlParserExceptionSyntaxError: <one-of> must have at least one element (Line: 5)"},
        {grammar("<rule id=\"r\"><!-- only a comment --></rule>"),
         "GrxmlParserExceptionSyntaxError: <rule> must have at least one element (Line: 3)"},
        {grammar("<rule id=\"r\"><item/></rule>"),
         "GrxmlParserExceptionSyntaxError: <item> must have at least one element (Line: 3)"},
        {grammar("<rule id=\"r\">a</rule>", "nothere"), "GrxmlParserExceptionParseFailed: Root rule does not exist"},
        {"<rule id=\"r\">a</rule>", "GrxmlParserExceptionParseFailed: Root rule does not exist"},
        {grammar("<rule id=\"r\">\n<foo/></rule>"), "GrxmlParserExceptionNotSupported: Unknown element <foo> (Line: 4)"},
        {grammar("<rule id=\"r\"><item input_label=\"x\">a<tag>t</tag></item></rule>"),
         "GrxmlParserExceptionSyntaxError: Output text in <item> with child elements is not supported"},
        {grammar("<rule id=\"r\">\n<item repeat=\"x\">a</item></rule>"),
         "GrxmlParserExceptionSyntaxError: Invalid repeat attribute; can't parse repeat count (Line: 4)"},
        {grammar("<rule id=\"r\"><item repeat=\"a-3\">a</item></rule>"),
         "GrxmlParserExceptionSyntaxError: Invalid repeat attribute; start must be non-negative integer (Line: 3)"},
        {grammar("<rule id=\"r\"><item repeat=\"5-2\">a</item></rule>"),
         "GrxmlParserExceptionSyntaxError: Invalid repeat attribute; end must be an integer >= start (Line: 3)"},
        {grammar("<rule id=\"r\"><item repeat=\"300\"><item repeat=\"300\">a</item></item></rule>"),
         "GrxmlParserExceptionSyntaxError: Invalid repeat attribute; repetition too large (Line: 3)"},
        {"<grammar root=\"r\">\r\n<rule id=\"r\">\r\n<bad>a</bad></rule></grammar>",
         "GrxmlParserExceptionNotSupported: Unknown element <bad> (Line: 3)"},
        {"<grammar root=\"r\">\n<rule id=\"r\">\n<item>a</rule></grammar>",
         "GrxmlParserExceptionParseFailed: XML parse failed (Line: 3)"},
    };
    for (const auto &c : cases) {
        SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
        std::istringstream in(c.first);
        parser.setLineNumbers(in);
        try {
            parser.grxmlFileToFst(in);
            ADD_FAILURE() << c.second;
        } catch (const GrxmlParserException &e) {
            EXPECT_EQ(std::string(e.what()), c.second);
        }
    }
}

TEST(GrxmlParser, RepetitionPatterns) {
    SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
    const pugi::xml_node none;
    const std::vector<std::pair<std::string, std::pair<int32_t, int32_t>>> cases = {
        {"3", {3, 3}}, {"2-5", {2, 5}}, {"1-", {1, -1}}, {"-4", {0, 4}}, {" 7 ", {7, 7}}, {"0-", {0, -1}}};
    for (const auto &c : cases) {
        EXPECT_EQ(parser.parseRepetitionPattern(none, c.first), c.second) << c.first;
    }
}

// A stream that cannot seek: counting lines consumes it for good.
class OneWayBuffer : public std::streambuf {
public:
    explicit OneWayBuffer(std::string text) : text_(std::move(text)) { setg(&text_[0], &text_[0], &text_[0] + text_.size()); }

private:
    std::string text_;
};

TEST(GrxmlParser, LineTableAndUnseekableStreams) {
    SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
    EXPECT_EQ(parser.GetLineFromOffset(10), "");
    std::istringstream mixed("a\r\nb\n\rc\rd\n");
    parser.setLineNumbers(mixed);
    EXPECT_EQ(parser.GetLineFromOffset(0), " (Line: 1)");
    EXPECT_EQ(parser.GetLineFromOffset(3), " (Line: 2)");
    EXPECT_EQ(parser.GetLineFromOffset(6), " (Line: 3)");
    EXPECT_EQ(parser.GetLineFromOffset(8), " (Line: 4)");
    EXPECT_EQ(mixed.tellg(), 0);

    OneWayBuffer buffer(grammar("<rule id=\"r\">a</rule>"));
    std::istream oneWay(&buffer);
    try {
        parser.setLineNumbers(oneWay);
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "GrxmlParser input stream must be seekable.");
    }
}

TEST(GrxmlParser, BasePathFollowsPosixRules) {
    SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/b/c.grxml", "a/b"}, {"/c.grxml", "/"}, {"c.grxml", ""}, {"a//c.grxml", "a"}, {"//net/c.grxml", "//net"}};
    for (const auto &c : cases) {
        parser.setPath(c.first);
        EXPECT_EQ(parser.basePath(), c.second) << c.first;
    }
}

TEST(GrxmlParser, NormalizationTypeNames) {
    std::ostringstream out;
    out << NormalizationType::Standard << " " << NormalizationType::LogArcDeterminize << " "
        << NormalizationType::Unweighted << " " << static_cast<NormalizationType>(7);
    EXPECT_EQ(out.str(), "Standard LogArcDeterminize Unweighted 7");
}

}  // namespace
}  // namespace srgs

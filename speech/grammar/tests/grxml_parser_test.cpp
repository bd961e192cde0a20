/*
 * Checks that GRXML grammars turn into the expected weighted transducers, symbol tables and error
 * texts. Grammar tests wrap rule fragments in a document, convert them with a parser, and hand the
 * result to equivalentTo, which has the OpenFst command line tools compare it with a hand-written
 * reference that uses the parser's own labels. That reference can therefore be compiled only after
 * the conversion has filled the parser's symbol tables. Refusals are tested by catching the
 * exception and comparing its message, often with the line number. Files live in temporary
 * folders, and relative file references resolve against the path set on the parser. Later tests
 * cover compiled rules, dynamic references, backoff networks, and the whole parse pipeline with
 * its normalization types.
 */
#include "srgs/grxml_parser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "port/testing/child.h"
#include "port/testing/deep_input.h"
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

// The name may contain a subfolder, which has to exist already because an output stream creates no
// folders.
std::string writeFile(const TempRoot &root, const std::string &name, const std::string &content) {
    const std::string path = root.path() + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // another program or stream opens the path. Binary mode keeps the line ends exactly as the
    // test wrote them.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// A symbol file with the static and the dynamic symbols of a parser table.
std::string symbolFile(const TempRoot &root, const std::string &name, const ravix::ParserSymbolTable &table) {
    // OpenFst reads such a file as one symbol and its integer label per line, separated by blanks.
    // A symbol that itself contained a blank would break the format.
    std::ostringstream text;
    const auto symbols = table.getStaticSymbolTable();
    for (const auto &item : *symbols) {
        text << item.Symbol() << " " << item.Label() << "\n";
    }
    // The dynamic table is keyed by label and holds the symbol in its entry, so key and value are
    // swapped when written. Including these symbols lets a reference name disambiguation symbols
    // such as #GRXML1.
    for (const auto &entry : *table.getDynamicSymbolTable()) {
        text << entry.second.symbol << " " << entry.first << "\n";
    }
    return writeFile(root, name, text.str());
}

// Success gives an empty string and failure a message, so callers can test for emptiness or
// compare with "" and get the tool's output in the test report.
std::string run(const std::string &tool, const std::vector<std::string> &args) {
    const auto result = runProgram(std::string(UJO_FST_BIN) + "/" + tool, args, "", true);
    return result.code == 0 ? "" : tool + " exited " + std::to_string(result.code) + ": " + result.output;
}

// Called with --noout, xmllint prints no document and checks that the file is well formed. This
// keeps a typing error in a test grammar apart from a failure of the parser.
std::string runXmllint(const std::vector<std::string> &args) {
    const auto result = runProgram("/usr/bin/xmllint", args, "", true);
    return result.code == 0 ? "" : "xmllint: " + result.output;
}

// Our grammar against a reference compiled by fstcompile from text with the
// parser's symbols; fstequivalent compares random paths and their weights.
::testing::AssertionResult equivalentTo(const TempRoot &root, const GrxmlParser &parser, const fst::StdVectorFst &ours,
                                        const std::string &reference) {
    // File names inside the folder are fixed, so a later call with the same folder overwrites the
    // files of the earlier one. Calls must follow one another, as they do in the tests that
    // compare several grammars.
    const std::string oursPath = root.path() + "/ours.fst";
    if (!ours.Write(oursPath)) {
        return ::testing::AssertionFailure() << "cannot write our grammar";
    }
    // The tables are read after the conversion, when the parser has given labels to the words of
    // the grammar. A reference word that the grammar never produced is missing here and makes
    // fstcompile fail, which is reported as a mismatch.
    const std::string isyms = symbolFile(root, "in.syms", parser.tokens());
    const std::string osyms = symbolFile(root, "out.syms", parser.semantics());
    const std::string text = writeFile(root, "ref.txt", reference);
    const std::string refPath = root.path() + "/ref.fst";
    // The symbol files serve to translate words into labels during compilation. They are not
    // stored in the reference, so the comparison works on the integer labels.
    std::string failure = run("fstcompile", {"--isymbols=" + isyms, "--osymbols=" + osyms, "--keep_isymbols=false",
                                             "--keep_osymbols=false", text, refPath});
    // The comparison runs only when the reference compiled; otherwise a complaint about a missing
    // ref.fst would replace the real compile error. fstequivalent exits with a non-zero code for
    // grammars that differ, which run turns into a message.
    if (failure.empty()) {
        failure = run("fstequivalent", {"--random", "--npath=300", "--delta=0.0001", oursPath, refPath});
    }
    if (!failure.empty()) {
        return ::testing::AssertionFailure() << failure;
    }
    return ::testing::AssertionSuccess();
}

// In the reference text, a line with two states and two symbols is an arc from input to output
// word, and a line with a single state marks it final. An optional last number is a cost, the
// negative logarithm of a probability, and a missing one means cost 0.
struct GrammarCase {
    const char *name;
    std::string rules;
    std::string reference;  // fstcompile text over word symbols
};

TEST(GrxmlParser, CompiledGrammarsMatchTheirReferences) {
    // Costs are printed with six decimals, for example 1.609438 for 0.2, 0.223144 for 0.8 and
    // 0.693147 for 0.5. The rounding stays far below the 0.0001 that fstequivalent is told to
    // tolerate.
    const std::string skip = std::to_string(-std::log(0.2f));
    const std::string take = std::to_string(-std::log(0.8f));
    const std::string half = std::to_string(-std::log(0.5f));
    // Only total path costs matter, so a reference may place a weight on a final state even if the
    // parser puts it on an arc. An item of weight zero disappears while the words around it stay
    // accepted. With repeat-prob 0.8, taking the item costs -log(0.8) and skipping it -log(0.2).
    // With an input label of two words, the output sits on the first word and the second gets
    // epsilon.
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
        // A new parser for each case starts with fresh symbol tables, so words from one case
        // cannot hide a missing word in the next.
        SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
        std::istringstream in(document);
        // Line counting reads through the stream and rewinds it, so it comes before the
        // conversion, which then reads the same stream from the start.
        parser.setLineNumbers(in);
        const FstPtr result = parser.grxmlFileToFst(in);
        EXPECT_TRUE(equivalentTo(root, parser, *result, c.reference)) << c.name;
    }
}

// Tags and markers appear as arcs with a disambiguation symbol on the input side and the tag or
// marker text on the output side. The last top-level tag comes first on the path: T2 with #GRXML5,
// then T1 with #GRXML4, then the start marker of the rule.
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
    // The five are one tag inside the rule, two rule markers and two top-level tags.
    EXPECT_EQ(parser.tokens().getDynamicSymbolTable()->size(), 5u);

    // With the first constructor flag false, the tag leaves no arc and no disambiguation symbol,
    // so the grammar accepts and outputs just the word.
    SimpleGrxmlParser silent(false, false, NormalizationType::Standard);
    std::istringstream again(grammar("<rule id=\"r\">hello <tag>x</tag></rule>"));
    const FstPtr plain = silent.grxmlFileToFst(again);
    EXPECT_TRUE(equivalentTo(root, silent, *plain, "0 1 hello hello\n1\n"));
    EXPECT_TRUE(silent.tokens().getDynamicSymbolTable()->empty());

    // Non-semantic rules get no markers.
    RuleMarkerGrxmlParser markers(true, false, NormalizationType::Standard);
    // The same parser class that added markers above adds none here, because the rule itself opts
    // out with semantic="false".
    std::istringstream quiet(grammar("<rule id=\"r\" semantic=\"false\">hello</rule>"));
    const FstPtr unmarked = markers.grxmlFileToFst(quiet);
    EXPECT_TRUE(equivalentTo(root, markers, *unmarked, "0 1 hello hello\n1\n"));
}

// One parser converts two grammars in a row. Its symbol tables carry over, which keeps the labels
// of the first grammar valid, while its rule map starts anew.
TEST(GrxmlParser, SymbolsKeepTheirKeysAcrossGrammars) {
    SimpleGrxmlParser parser(false, false, NormalizationType::Standard);
    std::istringstream first(grammar("<rule id=\"r\">a b</rule>"));
    // The returned transducer is dropped on purpose, as this test looks at what the conversion
    // leaves behind in the parser.
    parser.grxmlFileToFst(first);
    std::istringstream second(grammar("<rule id=\"s\">b c</rule>", "s"));
    parser.grxmlFileToFst(second);
    const auto tokens = parser.tokens().getStaticSymbolTable();
    // Epsilon holds label 0, the value OpenFst reserves for it. The first grammar gives a label 1
    // and b label 2; the second finds b already there and adds c as 3. Had the table been reset, c
    // would have become 2.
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
        // Without this call there is no line table, and the messages could not end in a line
        // number.
        parser.setLineNumbers(in);
        try {
            parser.grxmlFileToFst(in);
            // Reached only when the conversion did not throw. An exception of another type is not
            // caught here and fails the test through GoogleTest.
            ADD_FAILURE() << c.second;
        } catch (const GrxmlParserException &e) {
            // The whole text is compared, so the class name in front, the wording and the line
            // suffix are all part of what callers can rely on.
            EXPECT_EQ(std::string(e.what()), c.second);
        }
    }
}

// Elements nested far past the limit are refused before any conversion,
// which recurses once per level; nesting at the limit converts.
TEST(GrxmlParser, NestingPastTheLimitIsRefused) {
    for (const char *tag : {"item", "one-of"}) {
        // Adds the tag to any failure report, since both rounds of the loop run the same checks.
        SCOPED_TRACE(tag);
        SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
        std::istringstream in(grammar("<rule id=\"r\">" +
                                      port::testing::nestedXml(port::testing::kHostileDepth, tag, "a") + "</rule>"));
        try {
            parser.grxmlFileToFst(in);
            ADD_FAILURE() << "taken";
        } catch (const GrxmlParserException &e) {
            EXPECT_EQ(std::string(e.what()), "GrxmlParserExceptionParseFailed: XML nested deeper than 200 levels");
        }
    }
    SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
    // The 197 nested items sit inside the rule and the grammar, so the limit of 200 counts these
    // outer elements too and not just the items.
    std::istringstream in(grammar("<rule id=\"r\">" + port::testing::nestedXml(197, "item", "a") + "</rule>"));
    EXPECT_TRUE(parser.grxmlFileToFst(in));
}

// The result is a pair of lowest and highest count, with -1 as the highest when there is no upper
// bound. A single number fills both places, a missing start reads as 0, so "-4" gives 0 to 4, and
// blanks around the number are ignored.
TEST(GrxmlParser, RepetitionPatterns) {
    SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
    // A default pugixml node is an empty handle. It can stand in for the element here because the
    // patterns below are valid and raise no error about it.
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
    // The get area spans the buffer's own copy of the text, so reading works without overriding
    // underflow. Seeking is not overridden either, and the defaults of std::streambuf report
    // failure, so tellg on a stream over this buffer returns -1.
    explicit OneWayBuffer(std::string text) : text_(std::move(text)) { setg(&text_[0], &text_[0], &text_[0] + text_.size()); }

private:
    // Owns the characters the get area points to, so it must live unchanged as long as the buffer
    // is read.
    std::string text_;
};

TEST(GrxmlParser, LineTableAndUnseekableStreams) {
    SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
    // Before any lines are counted, an offset yields an empty text rather than a wrong line
    // number, so it can be appended to a message either way.
    EXPECT_EQ(parser.GetLineFromOffset(10), "");
    std::istringstream mixed("a\r\nb\n\rc\rd\n");
    parser.setLineNumbers(mixed);
    EXPECT_EQ(parser.GetLineFromOffset(0), " (Line: 1)");
    EXPECT_EQ(parser.GetLineFromOffset(3), " (Line: 2)");
    EXPECT_EQ(parser.GetLineFromOffset(6), " (Line: 3)");
    EXPECT_EQ(parser.GetLineFromOffset(8), " (Line: 4)");
    // The stream must be back at its start, or the conversion that follows would find nothing to
    // read.
    EXPECT_EQ(mixed.tellg(), 0);

    OneWayBuffer buffer(grammar("<rule id=\"r\">a</rule>"));
    std::istream oneWay(&buffer);
    try {
        // The call has to refuse the stream, since after counting there would be no way back to
        // the text.
        parser.setLineNumbers(oneWay);
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "GrxmlParser input stream must be seekable.");
    }
}

// The directory part is found as POSIX dirname finds it, apart from a bare file name, which gives
// an empty path instead of a dot. A run of slashes before the file name is dropped whole, while a
// leading double slash survives.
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
    // The cast makes a value outside the enumeration, which prints as its plain number, so an
    // error message can still show it.
    out << NormalizationType::Standard << " " << NormalizationType::LogArcDeterminize << " "
        << NormalizationType::Unweighted << " " << static_cast<NormalizationType>(7);
    EXPECT_EQ(out.str(), "Standard LogArcDeterminize Unweighted 7");
}


// A parser with the reading of external files and the pre-compiled rules
// chosen by the test.
class ExternalGrxmlParser : public GrxmlParser {
public:
    // allowFiles decides whether references may be read from disk. externalFsts maps a file name,
    // written without the file: prefix, to a transducer that is already loaded.
    ExternalGrxmlParser(bool allowFiles, const std::map<std::string, FstPtr> &externalFsts)
        : GrxmlParser(allowFiles, NormalizationType::Standard, externalFsts, kParserEpsilon) {}
    // Words and tags pass through unchanged, so references can use the same spelling as the
    // grammar.
    std::string tokenTemplate(const std::string &token) const override { return token; }
    std::string tagTemplate(const std::string &tag) const override { return tag; }
    // An empty text for start and end means that a rule gets no marker arcs, so the expected paths
    // contain just the words and references.
    std::string ruleStartTemplate(const std::string &) const override { return ""; }
    std::string ruleEndTemplate(const std::string &) const override { return ""; }
};

// The path is set first because relative file: references resolve against its folder. Lines are
// counted next, while the stream is still at its start. The result is the grammar before
// replacement: arcs that call compiled rules are still in place until handleReplaceFst is run.
FstPtr convertFile(GrxmlParser &parser, const std::string &path) {
    parser.setPath(path);
    std::ifstream in(path, std::ios::binary);
    parser.setLineNumbers(in);
    return parser.grxmlFileToFst(in);
}

// A pre-compiled rule "big city" -> "big town", its symbols keyed unlike the
// parser's own.
std::string compileCityRule(const TempRoot &root, const std::string &name, bool withSymbols) {
    // The labels are chosen to clash with the parser's own numbering, with city as 5 and big as 7
    // on the input side but town as 3 and big as 9 on the output side. A parser that copied the
    // numbers instead of going through the symbol texts would produce wrong words.
    const std::string isyms = writeFile(root, "city.isyms", "<eps> 0\ncity 5\nbig 7\n");
    const std::string osyms = writeFile(root, "city.osyms", "<eps> 0\ntown 3\nbig 9\n");
    const std::string text = writeFile(root, "city.txt", "0 1 big big\n1 2 city town\n2\n");
    // Without kept tables, the file is a valid transducer whose labels have no words attached. The
    // test of bad references needs such a file.
    const std::string keep = withSymbols ? "true" : "false";
    const std::string path = root.path() + "/" + name;
    // A check that returns early cannot be used in a function with a return value, so a compile
    // failure is reported here and the path is still returned.
    EXPECT_EQ(run("fstcompile", {"--isymbols=" + isyms, "--osymbols=" + osyms, "--keep_isymbols=" + keep,
                                 "--keep_osymbols=" + keep, text, path}),
              "");
    return path;
}

TEST(GrxmlParserRuleRefs, InternalAndExternalGrammarsExpandInPlace) {
    // A reference is expanded where it stands, so in the chain case rule b appears twice on the
    // path, once through a and once directly. A file reference without a fragment takes the
    // external grammar's own root, and with #far it takes the rule of that name.
    const std::vector<GrammarCase> cases = {
        {"internal", "<rule id=\"r\">call <ruleref uri=\"#who\"/></rule>"
                     "<rule id=\"who\"><one-of><item>mom</item><item>dad</item></one-of></rule>",
         "0 1 call call\n1 2 mom mom\n1 2 dad dad\n2\n"},
        {"chain", "<rule id=\"r\"><ruleref uri=\"#a\"/> <ruleref uri=\"#b\"/></rule>"
                  "<rule id=\"a\">x <ruleref uri=\"#b\"/></rule><rule id=\"b\">y</rule>",
         "0 1 x x\n1 2 y y\n2 3 y y\n3\n"},
        {"external root rule", "<rule id=\"r\">to <ruleref uri=\"file:sub/cities.grxml\" type=\"grxml\"/></rule>",
         "0 1 to to\n1 2 paris paris\n1 2 rome rome\n2\n"},
        // The external grammar's own references resolve against its folder.
        {"external named rule", "<rule id=\"r\">to <ruleref uri=\"file:sub/cities.grxml#far\" type=\"grxml\"/></rule>",
         "0 1 to to\n1 2 lima lima\n2\n"},
    };
    for (const GrammarCase &c : cases) {
        TempRoot root("grxml");
        ::mkdir((root.path() + "/sub").c_str(), 0755);
        // Rule far refers to more.grxml without a folder. That file exists only in sub, so the
        // conversion can succeed only if the base path moves to sub while this grammar is read.
        writeFile(root, "sub/cities.grxml",
                  grammar("<rule id=\"c\"><one-of><item>paris</item><item>rome</item></one-of></rule>"
                          "<rule id=\"far\"><ruleref uri=\"file:more.grxml\" type=\"grxml\"/></rule>",
                          "c"));
        writeFile(root, "sub/more.grxml", grammar("<rule id=\"m\">lima</rule>", "m"));
        const std::string path = writeFile(root, "g.grxml", grammar(c.rules));
        EXPECT_EQ(runXmllint({"--noout", path}), "") << c.name;
        SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
        const FstPtr result = convertFile(parser, path);
        EXPECT_TRUE(equivalentTo(root, parser, *result, c.reference)) << c.name;
        // The base path has to be restored after an external grammar; otherwise later references
        // in the including grammar would be looked up in sub.
        EXPECT_EQ(parser.basePath(), root.path()) << c.name;
    }
}

// The markers of a keep their symbols #GRXML1 and #GRXML2 at both places where it is used. Rule r
// gets 3 and 4, since its own markers are created after the rules it refers to have been
// converted.
TEST(GrxmlParserRuleRefs, EveryReferenceToARuleGetsTheSameLabels) {
    TempRoot root("grxml");
    RuleMarkerGrxmlParser parser(true, false, NormalizationType::Standard);
    std::istringstream in(grammar("<rule id=\"r\"><ruleref uri=\"#a\"/><ruleref uri=\"#a\"/></rule>"
                                  "<rule id=\"a\">x</rule>"));
    const FstPtr result = parser.grxmlFileToFst(in);
    EXPECT_TRUE(equivalentTo(root, parser, *result,
                             "0 1 #GRXML3 $rule-start:#r\n1 2 #GRXML1 $rule-start:#a\n2 3 x x\n"
                             "3 4 #GRXML2 $rule-end:#a\n4 5 #GRXML1 $rule-start:#a\n5 6 x x\n"
                             "6 7 #GRXML2 $rule-end:#a\n7 8 #GRXML4 $rule-end:#r\n8\n"));
    // Two rules with two markers each make 4; a second conversion of a would have made 6.
    EXPECT_EQ(parser.tokens().getDynamicSymbolTable()->size(), 4u) << "rule a is converted once";
}

TEST(GrxmlParserRuleRefs, PrecompiledRulesAreReplacedAfterConversion) {
    TempRoot root("grxml");
    compileCityRule(root, "city.fst", true);
    const std::string path = writeFile(
        root, "g.grxml",
        grammar("<rule id=\"r\"><one-of><item><ruleref uri=\"file:city.fst\"/></item>"
                "<item>near <ruleref uri=\"file:city.fst\"/></item></one-of> <ruleref uri=\"file:city.fst\"/></rule>"));
    SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
    const FstPtr grammarFst = convertFile(parser, path);
    // Must stop the test on failure, because the next line reads the first pair.
    ASSERT_EQ(parser.replacementPairs().size(), 1u) << "one pair per distinct rule";
    EXPECT_EQ(parser.replacementPairs()[0].first, GrxmlParser::kFirstNonterminalLabel);
    // Before replacement, a call to a compiled rule is an arc with a negative output label, shared
    // by every call to that rule, and a disambiguation symbol as input. The loop counts these
    // arcs: one for each of the two alternatives and one after them, three in all.
    int calls = 0;
    for (fst::StateIterator<fst::StdVectorFst> s(*grammarFst); !s.Done(); s.Next()) {
        for (fst::ArcIterator<fst::StdVectorFst> a(*grammarFst, s.Value()); !a.Done(); a.Next()) {
            if (a.Value().olabel < 0) {
                EXPECT_EQ(a.Value().olabel, GrxmlParser::kFirstNonterminalLabel);
                EXPECT_EQ(a.Value().ilabel, parser.tokens().getDynamicSymbolTable()->begin()->first);
                ++calls;
            }
        }
    }
    EXPECT_EQ(calls, 3);
    // Each call arc now leads into the arcs of the compiled rule. The call keeps its
    // disambiguation symbol on the input side and outputs epsilon, so one path reads call, big,
    // city, call, big, city and the other has near in front.
    const FstPtr replaced = parser.handleReplaceFst(grammarFst);
    const std::string call = "##GRXMLREF1 <eps>\n";
    EXPECT_TRUE(equivalentTo(root, parser, *replaced,
                             "0 1 " + call + "0 2 near near\n2 1 " + call + "1 3 big big\n3 4 city town\n4 5 " +
                                 call + "5 6 big big\n6 7 city town\n7\n"));

    SimpleGrxmlParser plain(true, false, NormalizationType::Standard);
    std::istringstream in(grammar("<rule id=\"r\">a</rule>"));
    const FstPtr unchanged = plain.grxmlFileToFst(in);
    // Without replacement pairs the same pointer comes back, so no copy is made.
    EXPECT_EQ(plain.handleReplaceFst(unchanged), unchanged) << "nothing to replace";
}

TEST(GrxmlParserRuleRefs, GivenRulesWorkWithoutDiskAccess) {
    TempRoot root("grxml");
    // Read returns a raw pointer that FstPtr takes over, or null if the file cannot be read, which
    // the next line checks before the transducer is used.
    const FstPtr city(fst::StdVectorFst::Read(compileCityRule(root, "city.fst", true)));
    ASSERT_TRUE(city);
    for (int parse = 0; parse < 2; ++parse) {  // the caller's transducer is not consumed
        ExternalGrxmlParser parser(false, {{"city.fst", city}});
        std::istringstream in(grammar("<rule id=\"r\">to <ruleref uri=\"file:city.fst\"/></rule>"));
        const FstPtr result = parser.handleReplaceFst(parser.grxmlFileToFst(in));
        EXPECT_TRUE(equivalentTo(root, parser, *result, "0 1 to to\n1 2 ##GRXMLREF1 <eps>\n2 3 big big\n3 4 city town\n4\n"));
    }
    // The parsers had to map the labels to their own keys. The caller's transducer must still have
    // its table with big as 7, or a second parser given the same pointer would read wrong words.
    ASSERT_NE(city->InputSymbols(), nullptr);
    EXPECT_EQ(city->InputSymbols()->Find("big"), 7);

    // Each text closes the uri attribute itself, so that the second can add a type attribute. One
    // asks for a compiled rule missing from the map, the other for a grammar file; both would need
    // the disk.
    for (const char *ref : {"file:other.fst\"", "file:sub.grxml\" type=\"grxml\""}) {
        ExternalGrxmlParser parser(false, {{"city.fst", city}});
        std::istringstream in(grammar("<rule id=\"r\"><ruleref uri=\"" + std::string(ref) + "/></rule>"));
        try {
            parser.grxmlFileToFst(in);
            ADD_FAILURE() << ref;
        } catch (const GrxmlParserExceptionNotSupported &e) {
            // Only the fixed part of the message is searched for, as the name of the file follows
            // it.
            EXPECT_NE(std::string(e.what()).find(
                          "Reading external file references from disk are disabled, could not load "),
                      std::string::npos);
        }
    }
}

TEST(GrxmlParserRuleRefs, BadReferencesAreRefused) {
    // The fragments are placed inside rule r. The recursion case uses this by closing r early and
    // opening further rules, which leaves the cycle a, b, a, reported under the first rule met
    // again. For "d e", the name and the blank match the reference syntax and the second word does
    // not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<ruleref uri=\"#a\">x</ruleref>", "GrxmlParserExceptionSyntaxError: <ruleref> cannot have children (Line: 3)"},
        {"<ruleref/>", "GrxmlParserExceptionSyntaxError: Missing uri attribute in <ruleref> (Line: 3)"},
        {"<ruleref uri=\"#a\"/></rule><rule id=\"a\">x <ruleref uri=\"#b\"/></rule><rule id=\"b\"><ruleref uri=\"#a\"/>",
         "GrxmlParserExceptionNotSupported: Recursion is not supported: rule #a (Line: 3)"},
        {"<ruleref uri=\"http://x\"/>", "GrxmlParserExceptionParseFailed: Unsupported rule ref scheme: http://x (Line: 3)"},
        {"<ruleref uri=\"#zz\"/>", "GrxmlParserExceptionParseFailed: Rule not found #zz (Line: 3)"},
        {"<ruleref uri=\"file:x\" type=\"text/plain\"/>",
         "GrxmlParserExceptionParseFailed: Unsupported mediatype text/plain (Line: 3)"},
        {"<ruleref uri=\"file:a#b#c\" type=\"grxml\"/>",
         "GrxmlParserExceptionParseFailed: external file rule format incorrect a#b#c (Line: 3)"},
        {"<ruleref uri=\"file:missing.grxml\" type=\"grxml\"/>",
         "GrxmlParserExceptionParseFailed: Can't find external file missing.grxml"},
        {"<ruleref uri=\"file:bad.fst\"/>",
         "GrxmlParserExceptionParseFailed: Failed reading pre-compiled rule (must be type VectorFst) bad.fst (Line: 3)"},
        {"<ruleref uri=\"file:nosyms.fst\"/>", "GrxmlParserExceptionParseFailed: Failed reading rule (the FST must "
                                               "have both input and output symbol tables) nosyms.fst (Line: 3)"},
        {"<ruleref uri=\"d e\" dynamic=\"true\"/>",
         "GrxmlParserExceptionSyntaxError: Dynamic ruleref parse failure: matched prefix \"d \" but rejected \"e\""},
        // After an external grammar, lines count in the including grammar again.
        {"<ruleref uri=\"file:ok.grxml\" type=\"grxml\"/>\n\n<foo/>",
         "GrxmlParserExceptionNotSupported: Unknown element <foo> (Line: 5)"},
    };
    // The referenced files are written once and shared by the cases, while g.grxml is rewritten
    // each time. Its folder becomes the base path, so the plain file names in the cases are found
    // there.
    TempRoot root("grxml");
    writeFile(root, "bad.fst", "not a transducer");
    writeFile(root, "ok.grxml", "<grammar root=\"o\"><rule id=\"o\">fine</rule></grammar>");
    compileCityRule(root, "nosyms.fst", false);
    for (const auto &c : cases) {
        SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
        const std::string path = writeFile(root, "g.grxml", grammar("<rule id=\"r\">" + c.first + "</rule>"));
        try {
            convertFile(parser, path);
            ADD_FAILURE() << c.second;
        } catch (const GrxmlParserException &e) {
            EXPECT_EQ(std::string(e.what()), c.second);
        }
    }
    SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
    // A null transducer is a mistake of the caller and not of the grammar, so it raises
    // std::invalid_argument instead of a parser exception.
    EXPECT_THROW(parser.convertCompiledExternalFileRule(pugi::xml_node(), "x", nullptr), std::invalid_argument);
}

// Nonterminal output labels of a grammar's arcs, in state order.
std::vector<int> nonterminalArcs(const fst::StdVectorFst &grammarFst) {
    std::vector<int> labels;
    for (fst::StateIterator<fst::StdVectorFst> s(grammarFst); !s.Done(); s.Next()) {
        for (fst::ArcIterator<fst::StdVectorFst> a(grammarFst, s.Value()); !a.Done(); a.Next()) {
            if (a.Value().olabel < 0) {
                // A dynamic reference carries its label on both sides, unlike a call to a compiled
                // rule, which has a disambiguation symbol as input.
                EXPECT_EQ(a.Value().ilabel, a.Value().olabel);
                labels.push_back(a.Value().olabel);
            }
        }
    }
    // Sorting makes the result independent of how states are numbered. Duplicates stay, so a label
    // used twice is listed twice.
    std::sort(labels.begin(), labels.end());
    return labels;
}

TEST(GrxmlParserRuleRefs, DynamicReferencesBecomeNonterminalArcs) {
    // The first two references differ in blanks and in the order of their arguments but share the
    // canonical text a[x=b,y=c], so they must get one label. The values true, 1 and yes all switch
    // dynamic on. The last reference is reached through rule k.
    const std::string rules =
        "<rule id=\"r\"><ruleref uri=\"a[y=c,x=b]\" dynamic=\"true\"/> go "
        "<ruleref uri=\"a [x=b, y=c]\" dynamic=\"1\"/> <ruleref uri=\"n( 0.5 )\" dynamic=\"yes\"/>"
        "<ruleref uri=\"#k\"/></rule><rule id=\"k\"><ruleref uri=\"later\" dynamic=\"true\"/></rule>";
    SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
    std::istringstream in(grammar(rules));
    const FstPtr result = parser.grxmlFileToFst(in);
    // Labels in document order, one per canonical text, on both tables.
    const std::vector<std::pair<std::string, int>> expected = {{"a[x=b,y=c]", -4}, {"n(0.5)", -5}, {"later", -6}};
    for (const auto &e : expected) {
        EXPECT_EQ(parser.tokens().getStaticSymbolTable()->Find(e.first), e.second) << e.first;
        EXPECT_EQ(parser.semantics().getStaticSymbolTable()->Find(e.first), e.second) << e.first;
        EXPECT_EQ(parser.rules().count(e.first), 1u) << e.first;
    }
    // Four references give three labels, with -4 occurring twice. New labels count downwards,
    // which keeps them clear of words, whose labels are positive.
    EXPECT_EQ(nonterminalArcs(*result), (std::vector<int>{-6, -5, -4, -4}));
    // Each reference's arc follows a pair of disambiguation symbols.
    EXPECT_EQ(parser.tokens().getDynamicSymbolTable()->size(), 3u);
    EXPECT_EQ(parser.semantics().getDynamicSymbolTable()->size(), 3u);

    // With the second constructor flag true, the text of a reference is kept literally, so y=c
    // stays before x=b. Such a parser returns even an unfinished text like "x(1," as it is, where
    // the canonical one throws.
    SimpleGrxmlParser literal(true, true, NormalizationType::Standard);
    std::istringstream again(grammar("<rule id=\"r\"><ruleref uri=\"a[y=c,x=b]\" dynamic=\"true\"/></rule>"));
    const FstPtr plain = literal.grxmlFileToFst(again);
    EXPECT_EQ(literal.tokens().getStaticSymbolTable()->Find("a[y=c,x=b]"), GrxmlParser::kFirstNonterminalLabel);
    EXPECT_EQ(nonterminalArcs(*plain), (std::vector<int>{GrxmlParser::kFirstNonterminalLabel}));
    EXPECT_EQ(literal.canonicalize("x(1,"), "x(1,");
    EXPECT_EQ(parser.canonicalize(" a[ z=y ] "), "a[z=y]");
    EXPECT_THROW(parser.canonicalize("x(1,"), std::invalid_argument);
}

// The cheapest cost of an input word sequence in a grammar; +inf when the
// grammar does not accept it.
float costOf(const GrxmlParser &parser, const fst::StdVectorFst &grammarFst, const std::vector<std::string> &words) {
    // The words become a straight chain of arcs, which is composed with the grammar. What remains
    // is the set of grammar paths that read exactly these words, and the shortest distance picks
    // the cheapest.
    fst::StdVectorFst line;
    auto state = line.AddState();
    line.SetStart(state);
    for (const auto &word : words) {
        const auto next = line.AddState();
        // Words must already be in the parser's table, since Find returns -1 for an unknown one,
        // which is no usable label.
        const int label = static_cast<int>(parser.tokens().getStaticSymbolTable()->Find(word));
        line.AddArc(state, fst::StdArc(label, label, fst::TropicalWeight::One(), next));
        state = next;
    }
    // With no words, the start state itself becomes final, so the chain accepts the empty input
    // and its cost in the grammar can be asked for as well.
    line.SetFinal(state, fst::TropicalWeight::One());
    // Composition needs the matching side sorted by label. A copy is sorted so that the caller's
    // grammar keeps its arc order.
    fst::StdVectorFst sorted(grammarFst);
    fst::ArcSort(&sorted, fst::ILabelCompare<fst::StdArc>());
    fst::StdVectorFst composed;
    fst::Compose(line, sorted, &composed);
    std::vector<fst::TropicalWeight> distance;
    // The last argument reverses the direction, giving the distance from each state to the final
    // states. The entry of the start state is therefore the cost of the best complete path.
    fst::ShortestDistance(composed, &distance, true);
    // If no path matches, the composition has no start state, and indexing with it would be out of
    // range.
    return composed.Start() == fst::kNoStateId || distance.empty() ? std::numeric_limits<float>::infinity()
                                                                    : distance[composed.Start()].Value();
}

TEST(GrxmlParserBackoff, UnigramAndPerStateNetworks) {
    const float unigram = -std::log(0.1f);
    const float backoff = -std::log(0.5f);
    SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
    std::istringstream in(grammar("<rule id=\"r\"><item ravix-unigram-backoff=\"0.1\">a b</item></rule>"));
    const FstPtr loop = parser.grxmlFileToFst(in);
    struct Case {
        std::vector<std::string> words;
        float cost;
    };
    // The exact phrase is free. Any other input goes through the loop, which charges the unigram
    // cost per word and once more to leave: "b a" costs 3 times 2.3026, or 6.9078, "a a a" costs 4
    // times that unit, and the empty input costs it once.
    for (const Case &c : {Case{{"a", "b"}, 0.0f}, Case{{"b", "a"}, 3 * unigram}, Case{{"a", "a", "a"}, 4 * unigram},
                          Case{{}, unigram}}) {
        EXPECT_NEAR(costOf(parser, *loop, c.words), c.cost, 1e-4) << c.words.size();
    }

    SimpleGrxmlParser perState(true, false, NormalizationType::Standard);
    std::istringstream both(grammar(
        "<rule id=\"r\"><item ravix-unigram-backoff=\"0.1\" ravix-backoff-weight=\"0.5\">a b</item> end</rule>"));
    const FstPtr network = perState.grxmlFileToFst(both);
    // The chain's first word, into the hub, one loop; the hub from the start.
    for (const Case &c : {Case{{"a", "b", "end"}, 0.0f}, Case{{"a", "a", "end"}, 2 * backoff + unigram},
                          Case{{"b", "a", "end"}, backoff + 2 * unigram}, Case{{"end"}, backoff}}) {
        EXPECT_NEAR(costOf(perState, *network, c.words), c.cost, 1e-4) << c.words.size();
    }
}

TEST(GrxmlParserBackoff, BadValuesAndChildElements) {
    // A backoff value has to be a number above zero. An item with child elements is refused for
    // both kinds of network; the message says PerState when ravix-backoff-weight is present and
    // Unigram otherwise.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<item ravix-unigram-backoff=\"0\">a</item>",
         "GrxmlParserExceptionSyntaxError: Invalid value for ravix-unigram-backoff: 0 (Line: 3)"},
        {"<item ravix-unigram-backoff=\"often\">a</item>",
         "GrxmlParserExceptionSyntaxError: Invalid value for ravix-unigram-backoff: often (Line: 3)"},
        {"<item ravix-unigram-backoff=\"0.5\" ravix-backoff-weight=\"-1\">a</item>",
         "GrxmlParserExceptionSyntaxError: Invalid value for ravix-unigram-backoff: -1 (Line: 3)"},
        {"<item ravix-unigram-backoff=\"0.5\">a <item>b</item></item>",
         "GrxmlParserExceptionSyntaxError: Unigram backoff on <item> with child elements is not supported"},
        {"<item ravix-unigram-backoff=\"0.5\" ravix-backoff-weight=\"0.5\">a <item>b</item></item>",
         "GrxmlParserExceptionSyntaxError: PerState backoff on <item> with child elements is not supported"},
    };
    for (const auto &c : cases) {
        SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
        std::istringstream in(grammar("<rule id=\"r\">" + c.first + "</rule>"));
        try {
            parser.setLineNumbers(in);
            parser.grxmlFileToFst(in);
            ADD_FAILURE() << c.second;
        } catch (const GrxmlParserException &e) {
            EXPECT_EQ(std::string(e.what()), c.second);
        }
    }
}

TEST(GrxmlParserRuleRefs, NonterminalInputLabelsBecomeEpsilon) {
    EXPECT_THROW(relabelNonTerminalInputSymbolsToEpsilon(nullptr), std::invalid_argument);
    // Two arcs in a row: the first has the negative label of a nonterminal on both sides, the
    // second an ordinary word pair. The function changes the transducer in place, so the checks
    // below read the same object.
    auto grammarFst = std::make_shared<fst::StdVectorFst>();
    grammarFst->AddStates(3);
    grammarFst->SetStart(0);
    grammarFst->SetFinal(2, fst::TropicalWeight::One());
    grammarFst->AddArc(0, fst::StdArc(-4, -4, fst::TropicalWeight::One(), 1));
    grammarFst->AddArc(1, fst::StdArc(3, 5, fst::TropicalWeight(0.5f), 2));
    relabelNonTerminalInputSymbolsToEpsilon(grammarFst);
    fst::ArcIterator<fst::StdVectorFst> first(*grammarFst, 0);
    // Only the input side becomes 0, that is epsilon. The output label has to stay, as it still
    // tells which rule the arc calls.
    EXPECT_EQ(first.Value().ilabel, 0);
    EXPECT_EQ(first.Value().olabel, -4);
    fst::ArcIterator<fst::StdVectorFst> second(*grammarFst, 1);
    EXPECT_EQ(second.Value().ilabel, 3);
    EXPECT_EQ(second.Value().olabel, 5);
}


// The start state must exist and have at least one arc, because the iterator is read without
// checking whether it is done.
float firstArcCost(const fst::StdVectorFst &grammarFst) {
    fst::ArcIterator<fst::StdVectorFst> arcs(grammarFst, grammarFst.Start());
    return arcs.Value().weight.Value();
}

// Both alternatives begin with "to" and the compiled rule, so the reference shares that part:
// state 3 is final for the short alternative and goes on with "now" for the long one. The tag
// keeps its output t, but its input is now epsilon.
TEST(GrxmlParserPipeline, ParseRunsEveryStep) {
    TempRoot root("grxml");
    compileCityRule(root, "city.fst", true);
    const std::string path =
        writeFile(root, "g.grxml",
                  grammar("<rule id=\"r\"><one-of><item>to <ruleref uri=\"file:city.fst\"/></item>"
                          "<item>to <ruleref uri=\"file:city.fst\"/> now <tag>t</tag></item></one-of></rule>"));
    EXPECT_EQ(runXmllint({"--noout", path}), "");
    SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
    const FstPtr result = parser.parse(path);
    EXPECT_TRUE(equivalentTo(root, parser, *result,
                             "0 1 to to\n1 2 big big\n2 3 city town\n3\n3 4 now now\n4 5 <eps> t\n5\n"));
    // The second argument makes OpenFst work the property out from the arcs if it is not already
    // known, so the check does not depend on a stored flag.
    EXPECT_TRUE(result->Properties(fst::kILabelSorted, true) & fst::kILabelSorted);
    for (fst::StateIterator<fst::StdVectorFst> s(*result); !s.Done(); s.Next()) {
        for (fst::ArcIterator<fst::StdVectorFst> a(*result, s.Value()); !a.Done(); a.Next()) {
            // No input label may still be in the dynamic table. Such a symbol is never spoken, so
            // a path that required one could not be matched by words.
            EXPECT_EQ(parser.tokens().getDynamicSymbolTable()->count(a.Value().ilabel), 0u) << "disambiguation left";
        }
    }
    ASSERT_NE(result->InputSymbols(), nullptr);
    // The attached tables must agree with the parser's own, so that labels looked up through
    // either one mean the same word.
    EXPECT_EQ(result->InputSymbols()->Find("city"), parser.tokens().getStaticSymbolTable()->Find("city"));
    ASSERT_NE(result->OutputSymbols(), nullptr);
    EXPECT_EQ(result->OutputSymbols()->Find("town"), parser.semantics().getStaticSymbolTable()->Find("town"));
    std::vector<std::string> steps;
    for (const auto &timing : parser.timings()) {
        steps.push_back(timing.first);
        // A fast step may well be rounded down to 0 milliseconds, so zero has to pass.
        EXPECT_GE(timing.second, 0);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"time_to_parse_msec", "time_to_normalize_msec", "time_to_replace_msec",
                                               "time_to_handle_symbols_msec"}));
    try {
        parser.parse(root.path() + "/none.grxml");
        ADD_FAILURE();
    } catch (const GrxmlParserExceptionParseFailed &e) {
        EXPECT_EQ(std::string(e.what()), "GrxmlParserExceptionParseFailed: Can't open file " + root.path() + "/none.grxml");
    }
}

TEST(GrxmlParserPipeline, NormalizationTypes) {
    const std::string three = grammar("<rule id=\"r\"><one-of><item>a</item><item>b</item><item>c x</item></one-of></rule>");
    {  // Unweighted: every state's choices share probability one.
        SimpleGrxmlParser parser(true, false, NormalizationType::Unweighted);
        std::istringstream in(three);
        const FstPtr result = parser.parse(in);
        // The alternatives start with a, b and c, so each first arc gets probability 1/3, a cost
        // of about 1.0986. The second word of "c x" does not count as a further choice at the
        // start.
        EXPECT_NEAR(firstArcCost(*result), -std::log(1.0f / 3.0f), 1e-4);
    }
    {  // Standard keeps the weights; transducers are determinised as pairs.
        TempRoot root("grxml");
        SimpleGrxmlParser parser(true, false, NormalizationType::Standard);
        // Both items read the input a, one with output a at cost 0.6931 and one with output A at
        // no cost. Determinising on the input alone would bring these two together; treating input
        // and output as one label keeps both.
        std::istringstream in(grammar("<rule id=\"r\"><one-of><item weight=\"0.5\">a</item>"
                                      "<item input_label=\"a\">A</item></one-of></rule>"));
        const FstPtr result = parser.parse(in);
        EXPECT_TRUE(equivalentTo(root, parser, *result,
                                 "0 1 a a " + std::to_string(-std::log(0.5f)) + "\n0 1 a A\n1\n"));
    }
    {  // LogArcDeterminize: a start state summing to one stays as it is...
        SimpleGrxmlParser parser(true, false, NormalizationType::LogArcDeterminize);
        std::istringstream in(grammar("<rule id=\"r\"><one-of><item weight=\"0.25\">a</item>"
                                      "<item weight=\"0.75\">b</item></one-of></rule>"));
        const FstPtr result = parser.parse(in);
        float total = 0;
        for (fst::ArcIterator<fst::StdVectorFst> a(*result, result->Start()); !a.Done(); a.Next()) {
            // Turns each cost back into a probability before adding, so the weights 0.25 and 0.75
            // should add up to 1.
            total += std::exp(-a.Value().weight.Value());
        }
        EXPECT_NEAR(total, 1.0f, 1e-4);
    }
    {  // ...and one that does not is scaled to one.
        SimpleGrxmlParser parser(true, false, NormalizationType::LogArcDeterminize);
        std::istringstream in(grammar("<rule id=\"r\"><item weight=\"0.1\">a</item></rule>"));
        const FstPtr result = parser.parse(in);
        // The single choice had probability 0.1. Scaled so that the start state sums to one, it
        // gets probability 1, which is cost 0.
        EXPECT_NEAR(firstArcCost(*result), 0.0f, 1e-4);
    }
    // A lone state that has no arcs and is not final offers no probability to scale by, and
    // dividing by that sum is refused with an exception.
    auto nothing = std::make_shared<fst::StdVectorFst>();
    nothing->AddState();
    nothing->SetStart(0);
    try {
        normalize(nothing, NormalizationType::LogArcDeterminize);
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "sum of scores is equal to zero!");
    }
    try {
        // The value 3 lies just past the last known type, and the message must name it together
        // with the supported ones.
        normalize(std::make_shared<fst::StdVectorFst>(), static_cast<NormalizationType>(3));
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "The specified normalization type value '3' is not supported (supported ones are "
                               "0-standard, 1-logarc, 2-unweighted).");
    }
}

}  // namespace
}  // namespace srgs

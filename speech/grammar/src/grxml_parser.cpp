/*
 * Turns a GRXML speech grammar into a weighted OpenFst transducer that reads words and writes
 * templated text and tags. parse() indexes the rule elements, registers dynamic rule references,
 * then converts the root rule recursively, fetching other rules on first reference and caching
 * them in rules_. The result is normalised while marker symbols still keep paths apart; then
 * compiled external rules are spliced in, and last the markers become epsilon. Those stages depend
 * on that order. tokens_ holds the input symbols and semantics_ the output symbols, for the
 * grammar and its external files alike. Costs are negative natural logarithms of probabilities.
 */
#include "srgs/grxml_parser.h"

#include "srgs/dynamic_ruleref.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <boost/make_shared.hpp>

namespace srgs {
namespace {

using fst::StdArc;
using fst::StdVectorFst;
using Weight = fst::TropicalWeight;

const std::string kFileScheme = "file:";
// Upper bound that repeatItem sets on copies times states: 100 copies of a 1000-state item make
// 100000, which is over 65536 and refused.
constexpr uint64_t kMaxUnrolledStates = uint64_t(1) << 16;
// pugixml drops comments, processing instructions and text of white space alone under these
// options. The converters rely on that: convertElement throws on a node that is neither text nor a
// known element, and convertSequence counts such an item as empty.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute;
// Elements nested deeper than this are refused before conversion, which
// recurses once per level; no grammar needs so many.
constexpr int kMaxNesting = 200;

// Whether the document nests deeper than kMaxNesting (the walk itself does
// not recurse).
bool nestedTooDeep(pugi::xml_document &document) {
    struct DepthWalker : pugi::xml_tree_walker {
        bool tooDeep = false;
        bool for_each(pugi::xml_node &) override {
            // pugixml counts depth from 0 at the top nodes of the document, so a node at depth 200
            // is the first one refused. Returning false ends the walk, which keeps tooDeep from
            // being overwritten by a later, shallower node.
            tooDeep = depth() >= kMaxNesting;
            return !tooDeep;
        }
    } walker;
    document.traverse(walker);
    return walker.tooDeep;
}

// Puts the class name in front of the text, so what() reads for example
// "GrxmlParserExceptionSyntaxError: Invalid weight attribute". An empty message leaves the bare
// class name without a colon.
std::string joinMessage(const std::string &className, const std::string &message) {
    return message.empty() ? className : className + ": " + message;
}

// The cast matters for bytes above 127: where char is signed they would reach std::isspace as
// negative values, which is undefined behaviour.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The words of a text: trimmed, split at every run of white space.
std::vector<std::string> splitWords(const std::string &text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) {
            ++i;
        }
        const size_t start = i;
        while (i < text.size() && !isSpace(text[i])) {
            ++i;
        }
        // The word is empty only when the text ended in white space, so this test keeps a trailing
        // blank from adding an empty word.
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

// A decimal number from the start of a text; leading white space skipped,
// text after it ignored.
template <typename N>
bool readNumber(const std::string &text, N &value) {
    std::istringstream in(text);
    // The classic locale fixes the decimal point as '.', whatever global locale the process has
    // set. A number too large for N also sets the fail state and is reported as unreadable.
    in.imbue(std::locale::classic());
    in >> value;
    return !in.fail();
}

// Looks at the first character alone: "true", "Yes" and "1" count as true, while "false", "on" and
// an absent attribute, which pugixml gives as an empty string, count as false.
bool readsAsTrue(const std::string &value) {
    return !value.empty() && std::string("1tTyY").find(value[0]) != std::string::npos;
}

// A one-state transducer that accepts the empty sequence at the given cost. With the default
// weight it is neutral in a concatenation; with another weight, concatenating it charges that cost
// once at the end of a piece, whichever final state is reached.
FstPtr singleState(Weight finalWeight = Weight::One()) {
    auto result = std::make_shared<StdVectorFst>();
    const auto s = result->AddState();
    result->SetStart(s);
    result->SetFinal(s, finalWeight);
    return result;
}

// Changes the transducer in place, so holders of the same pointer see it shrink to the empty
// sequence. The state still accepts, at no cost; a transducer without states would accept nothing
// and block the whole surrounding sequence.
void resetToEmptySequence(StdVectorFst &fst) {
    fst.DeleteStates();
    const auto s = fst.AddState();
    fst.SetStart(s);
    fst.SetFinal(s, Weight::One());
}

// A probability as a cost; outside (0, 1] it is no probability.
float probabilityCost(float p) {
    // Written as a negated comparison so that NaN is refused too. Within the range, 1 costs 0 and
    // 0.5 costs about 0.693.
    if (!(p > 0.0f) || p > 1.0f) {
        std::ostringstream text;
        text << "Invalid weight attribute " << p;
        throw GrxmlParserExceptionSyntaxError(text.str());
    }
    return -std::log(p);
}

// Appends `count` copies of the piece, as repeated concatenation does (an
// epsilon arc carrying the final weight from every final state to the next
// copy's start), in time linear in the result.
void appendCopies(StdVectorFst &target, const StdVectorFst &piece, int32_t count) {
    // A piece without a start state accepts nothing, and neither does a concatenation with it, so
    // the target is emptied. Piece and target must be different objects, because the loops below
    // read the piece while the target grows.
    if (piece.Start() == fst::kNoStateId) {
        target.DeleteStates();
        return;
    }
    std::vector<StdArc::StateId> finals;
    for (StdArc::StateId s = 0; s < target.NumStates(); ++s) {
        if (target.Final(s) != Weight::Zero()) {
            finals.push_back(s);
        }
    }
    const StdArc::StateId pieceStates = piece.NumStates();
    for (int32_t copy = 0; copy < count; ++copy) {
        // State s of the piece becomes offset + s in the target. If the target has 3 states, state
        // 1 of the piece becomes state 4, and the piece's arcs move by the same amount.
        const StdArc::StateId offset = target.NumStates();
        target.AddStates(pieceStates);
        for (StdArc::StateId s = 0; s < pieceStates; ++s) {
            for (fst::ArcIterator<StdVectorFst> arcs(piece, s); !arcs.Done(); arcs.Next()) {
                StdArc arc = arcs.Value();
                arc.nextstate += offset;
                target.AddArc(offset + s, arc);
            }
        }
        for (StdArc::StateId f : finals) {
            // The final weight moves onto the epsilon arc, so it has to be read here before the
            // next statement clears it. Clearing it means that a path may end only in the newest
            // copy, or wherever that copy itself is final.
            target.AddArc(f, StdArc(0, 0, target.Final(f), offset + piece.Start()));
            target.SetFinal(f, Weight::Zero());
        }
        // From here on only the final states of the copy just added matter; they are the ones the
        // next round links onward. Collecting them this way avoids searching the whole target
        // again for every copy.
        finals.clear();
        for (StdArc::StateId s = 0; s < pieceStates; ++s) {
            const Weight w = piece.Final(s);
            if (w != Weight::Zero()) {
                target.SetFinal(offset + s, w);
                finals.push_back(offset + s);
            }
        }
    }
}

}  // namespace

std::ostream &operator<<(std::ostream &out, NormalizationType type) {
    switch (type) {
    case NormalizationType::Standard: return out << "Standard";
    case NormalizationType::LogArcDeterminize: return out << "LogArcDeterminize";
    case NormalizationType::Unweighted: return out << "Unweighted";
    }
    // Reached for a value outside the enumeration, such as an integer cast to it; the number is
    // printed instead of a name.
    return out << static_cast<int32_t>(type);
}

GrxmlParserException::GrxmlParserException(const std::string &className, const std::string &message)
    : std::runtime_error(joinMessage(className, message)) {}

GrxmlParserExceptionParseFailed::GrxmlParserExceptionParseFailed(const std::string &message)
    : GrxmlParserException("GrxmlParserExceptionParseFailed", message) {}

GrxmlParserExceptionNotSupported::GrxmlParserExceptionNotSupported(const std::string &message)
    : GrxmlParserException("GrxmlParserExceptionNotSupported", message) {}

GrxmlParserExceptionSyntaxError::GrxmlParserExceptionSyntaxError(const std::string &message)
    : GrxmlParserException("GrxmlParserExceptionSyntaxError", message) {}

GrxmlParser::GrxmlParser(bool allowExternalFileReferences, NormalizationType normalizationType,
                         const std::map<std::string, FstPtr> &externalFsts, const std::string &epsilonSymbol)
    : allowExternalFileReferences_(allowExternalFileReferences),
      normalizationType_(normalizationType),
      externalFsts_(externalFsts),
      tokens_(std::make_shared<ravix::ParserSymbolTable>(boost::make_shared<fst::SymbolTable>("tokens"))),
      semantics_(std::make_shared<ravix::ParserSymbolTable>(boost::make_shared<fst::SymbolTable>("semantics"))),
      epsilonSymbol_(epsilonSymbol) {}

GrxmlParser::~GrxmlParser() = default;

// Runs at the start of a parse because an earlier one that threw may have left names in
// rulesInProgress_. Those would otherwise be taken for recursion the next time the same rule is
// referenced.
void GrxmlParser::clearState() {
    ruleNodes_.clear();
    rules_.clear();
    rulesInProgress_.clear();
}

// Keeps the directory part for resolving relative references: "dir/a.grxml" and "dir//a.grxml"
// give "dir", "/a.grxml" gives "/", and a bare file name gives an empty base.
void GrxmlParser::setPath(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        basePath_.clear();
        return;
    }
    size_t end = slash;
    while (end > 0 && path[end - 1] == '/') {
        --end;
    }
    if (end == 0) {
        basePath_ = "/";
    } else if (end == 1 && path.compare(0, 2, "//") == 0) {
        basePath_ = path.substr(0, slash);  // a network root "//name" is kept whole
    } else {
        basePath_ = path.substr(0, end);
    }
}

void GrxmlParser::setLineNumbers(std::istream &in) {
    // One line table per stream: offsets always refer to the stream being
    // parsed.
    lineStarts_.clear();
    uint32_t offset = 0;
    bool atLineStart = true;
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get(), ++offset) {
        if (atLineStart) {
            lineStarts_.push_back(offset);
            atLineStart = false;
        }
        if (c == '\n' || c == '\r') {
            const int pair = c == '\n' ? '\r' : '\n';
            // Two different line break characters in a row count as one break, so "\r\n" ends one
            // line, while "\n\n" ends two. The extra increment keeps offset equal to the byte
            // position, since the loop adds only one per turn.
            if (in.peek() == pair) {
                in.get();
                ++offset;
            }
            atLineStart = true;
        }
    }
    lineNumbersSet_ = true;
    // Reading to the end has set the end-of-file state, which must be cleared before the stream is
    // rewound. The XML loader reads the same stream from the beginning afterwards, hence the
    // demand for a seekable one.
    in.clear();
    in.seekg(0);
    if (in.fail()) {
        throw std::runtime_error("GrxmlParser input stream must be seekable.");
    }
}

std::string GrxmlParser::GetLineFromOffset(int32_t offset) const {
    if (!lineNumbersSet_) {
        return "";
    }
    // The number of line starts at or before the offset is the line number, counted from 1. With
    // starts 0, 5 and 9, offset 5 stops at the entry 9, which has index 2, so the line is 2.
    // Comparing as 64-bit signed values lets a negative offset sort before all starts instead of
    // wrapping round to a huge one.
    const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), static_cast<int64_t>(offset),
                                        [](int64_t value, uint32_t start) { return value < int64_t(start); });
    return " (Line: " + std::to_string(after - lineStarts_.begin()) + ")";
}

std::string GrxmlParser::GetLineFromNode(const pugi::xml_node &node) const {
    return GetLineFromOffset(static_cast<int32_t>(node.offset_debug()));
}

FstPtr GrxmlParser::grxmlFileToFst(std::istream &in) {
    // OpenFst reserves label 0 for epsilon, so the epsilon text claims it in both tables before
    // words are added.
    tokens_->getStaticSymbolTable()->AddSymbol(epsilonSymbol_, 0);
    semantics_->getStaticSymbolTable()->AddSymbol(epsilonSymbol_, 0);
    clearState();
    // pugi nodes are handles into the document, so it has to outlive the conversion of the root
    // rule and the grammar-level tags.
    pugi::xml_document document;
    pugi::xml_parse_result result;
    pugi::xml_node rootRule;
    pugi::xml_node grammar;
    parseXmlFile(in, rootRule, document, result, grammar);
    FstPtr grammarFst = convertInternalRule(rootRule);
    // Only after the root rule is converted is there a transducer for the grammar-level tags to go
    // in front of.
    handleTags(grammar, grammarFst);
    // The document ends here; nothing may keep pointing into it.
    ruleNodes_.clear();
    return grammarFst;
}

// Loads the document and fills ruleNodes_, but converts nothing yet. The caller owns the document
// because the returned nodes and the entries of ruleNodes_ point into it. Without rootName the
// grammar's own root attribute selects the rule; an external reference may name another one.
void GrxmlParser::parseXmlFile(std::istream &in, pugi::xml_node &rootRule, pugi::xml_document &document,
                               pugi::xml_parse_result &result, pugi::xml_node &grammar, const std::string *rootName) {
    result = document.load(in, kParseOptions, pugi::encoding_auto);
    if (!result) {
        throw GrxmlParserExceptionParseFailed("XML parse failed" + GetLineFromOffset(static_cast<int32_t>(result.offset)));
    }
    if (nestedTooDeep(document)) {
        throw GrxmlParserExceptionParseFailed("XML nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    // If there is no grammar element this is a null node, which has no attributes and no children.
    // The loop then finds nothing and the error about the root rule is thrown.
    grammar = document.child("grammar");
    const std::string root = rootName != nullptr ? *rootName : grammar.attribute("root").value();
    rootRule = pugi::xml_node();
    for (pugi::xml_node rule = grammar.child("rule"); rule; rule = rule.next_sibling("rule")) {
        const std::string id = rule.attribute("id").value();
        if (id == root) {
            rootRule = rule;
        }
        // Of several rules with the same id the last one wins, here as well as in the choice of
        // the root rule.
        ruleNodes_[id] = rule;
        rules_[id] = nullptr;
    }
    if (!rootRule) {
        throw GrxmlParserExceptionParseFailed("Root rule does not exist");
    }
    rulesInProgress_.insert(root);
    // Dynamic references must be in rules_ before any rule is converted, since convertRuleRef then
    // finds them there as finished rules and never looks for an element or a file.
    LateBindingWalker walker(this);
    grammar.traverse(walker);
}

GrxmlParser::LateBindingWalker::~LateBindingWalker() = default;

bool GrxmlParser::LateBindingWalker::for_each(pugi::xml_node &node) {
    if (node.type() == pugi::node_element && std::string(node.name()) == "ruleref" &&
        readsAsTrue(node.attribute("dynamic").value())) {
        parser_->registerDynamicRuleref(node);
    }
    return true;
}

// Different spellings of a dynamic reference that parse alike get one canonical text. Registration
// and convertRuleRef both go through here, so the key stored in rules_ is the key looked up later.
// With extensions disabled the reference is its own key.
std::string GrxmlParser::canonicalize(const std::string &reference) const {
    if (extensionsDisabled()) {
        return reference;
    }
    return toCanonicalText(parseDynamicRuleref(reference));
}

// Gives a dynamic reference a nonterminal label and a small rule in rules_ that stands in for it.
// The label is not put in replacementPairs_, so handleReplaceFst leaves its arc in the finished
// transducer.
void GrxmlParser::registerDynamicRuleref(const pugi::xml_node &node) {
    std::string text;
    try {
        text = canonicalize(node.attribute("uri").value());
    } catch (const std::invalid_argument &e) {
        throw GrxmlParserExceptionSyntaxError(e.what());
    }
    // Several rulerefs to the same target share one label and one stored rule.
    if (rules_.count(text) != 0) {
        return;
    }
    // Labels are handed out downwards, from the same counter that compiled external rules use, so
    // the two kinds cannot collide. They have to stay below rootLabel_, which names the grammar
    // itself in the replacement step.
    const int32_t label = nextNonterminalLabel_--;
    const int64_t semanticKey = semantics_->getStaticSymbolTable()->AddSymbol(text, label);
    if (semanticKey != label) {
        throw std::logic_error("URI was not assigned the next non-terminal label: expected " + std::to_string(label) +
                               " but was " + std::to_string(semanticKey));
    }
    if (label >= rootLabel_) {
        throw GrxmlParserExceptionParseFailed("XML parse failed: dynamic ruleref " + text +
                                              " assigned invalid nonterminal label " + std::to_string(label));
    }
    // The same number must name the reference in both tables, because the arc built below carries
    // it as input and output at once.
    const int64_t tokenKey = tokens_->getStaticSymbolTable()->AddSymbol(text, label);
    if (tokenKey != label) {
        throw std::logic_error("URI input label is not the same as its output label: expected " +
                               std::to_string(label) + " but was " + std::to_string(tokenKey));
    }
    const auto input = tokens_->addDynamicSymbol(disambigSymbol());
    const auto output = semantics_->addDynamicSymbol(disambigSymbol());
    auto rule = std::make_shared<StdVectorFst>();
    const auto start = rule->AddState();
    const auto end = rule->AddState();
    const auto middle = rule->AddState();
    rule->SetStart(start);
    rule->SetFinal(end, Weight::One());
    // The path is a fresh marker arc followed by the nonterminal arc: start to middle to end. The
    // marker's unique labels keep this reference from being merged with another during
    // normalisation and turn into epsilon afterwards.
    rule->AddArc(start, StdArc(static_cast<int>(input), static_cast<int>(output), Weight::One(), middle));
    rule->AddArc(middle, StdArc(label, label, Weight::One(), end));
    ruleFromBodyAndId(text, rule, false);
}

// Chooses the converter for a node and is the hub of the recursion: sequences, items and
// alternatives come back here for their children, which is why the nesting depth is checked
// beforehand. A token is handled just like an item, so repeat and weight work on it too.
FstPtr GrxmlParser::convertElement(const pugi::xml_node &node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        return convertText(node.value());
    }
    const std::string name = node.name();
    if (name == "item" || name == "token") {
        return convertItem(node);
    }
    if (name == "tag") {
        return convertTag(node);
    }
    if (name == "one-of") {
        return convertOneOf(node);
    }
    if (name == "ruleref") {
        return convertRuleRef(node);
    }
    throw GrxmlParserExceptionNotSupported("Unknown element <" + name + ">" + GetLineFromNode(node));
}

FstPtr GrxmlParser::convertSequence(const pugi::xml_node &node) {
    pugi::xml_node child = node.first_child();
    if (!child) {
        throw GrxmlParserExceptionSyntaxError("<" + std::string(node.name()) + "> must have at least one element" +
                                              GetLineFromNode(node));
    }
    FstPtr result = convertElement(child);
    for (child = child.next_sibling(); child; child = child.next_sibling()) {
        // Appends in place, so the children follow one another in document order and result stays
        // the object that convertElement made for the first child.
        fst::Concat(result.get(), *convertElement(child));
    }
    return result;
}

// Builds a chain with one arc per word, so n words give n + 1 states. An empty text gives a single
// final state, which accepts the empty sequence.
FstPtr GrxmlParser::convertText(const std::string &text) {
    auto result = std::make_shared<StdVectorFst>();
    auto current = result->AddState();
    result->SetStart(current);
    for (const std::string &word : splitWords(text)) {
        const auto input = tokens_->addStaticSymbol(word);
        const std::string outputText = tokenTemplate(word);
        // A word whose template is empty is still read, but writes epsilon.
        const auto output = outputText.empty() ? 0 : semantics_->addStaticSymbol(outputText);
        const auto next = result->AddState();
        result->AddArc(current, StdArc(static_cast<int>(input), static_cast<int>(output), Weight::One(), next));
        current = next;
    }
    result->SetFinal(current, Weight::One());
    return result;
}

// Emits an output without needing a spoken word: the input is a fresh marker that
// removeDisambigSymbols turns into epsilon at the end. Until then its uniqueness stops
// determinisation from merging this arc with others that have the same output.
FstPtr GrxmlParser::markerFst(const std::string &output) {
    auto result = std::make_shared<StdVectorFst>();
    const auto start = result->AddState();
    const auto end = result->AddState();
    result->SetStart(start);
    result->SetFinal(end, Weight::One());
    const auto input = tokens_->addDynamicSymbol(disambigSymbol());
    const auto label = semantics_->addStaticSymbol(output);
    result->AddArc(start, StdArc(static_cast<int>(input), static_cast<int>(label), Weight::One(), end));
    return result;
}

FstPtr GrxmlParser::convertTag(const pugi::xml_node &node) {
    pugi::xml_node text = node.first_child();
    while (text && text.type() != pugi::node_pcdata && text.type() != pugi::node_cdata) {
        text = text.next_sibling();
    }
    const std::string output = tagTemplate(text ? text.value() : "");
    // A tag that yields no output becomes the empty sequence, so it disappears when concatenated
    // with its neighbours.
    if (output.empty()) {
        return singleState();
    }
    return markerFst(output);
}

void GrxmlParser::handleTags(const pugi::xml_node &grammar, FstPtr &grammarFst) {
    for (pugi::xml_node tag = grammar.child("tag"); tag; tag = tag.next_sibling("tag")) {
        // This form of Concat writes into its second argument, so the tag goes in front of the
        // grammar and grammarFst stays the same object.
        fst::Concat(*convertTag(tag), grammarFst.get());
    }
}

FstPtr GrxmlParser::convertOneOf(const pugi::xml_node &node) {
    std::vector<FstPtr> alternatives;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        alternatives.push_back(convertElement(child));
    }
    if (alternatives.empty()) {
        throw GrxmlParserExceptionSyntaxError("<one-of> must have at least one element" + GetLineFromNode(node));
    }
    // Pair the first with the last, the second with the second to last...:
    // the union tree stays balanced.
    size_t n = alternatives.size();
    while (n > 1) {
        // With five alternatives the first round joins 0 with 4 and 1 with 3 and leaves 2 alone;
        // then 0 takes 2, and finally 0 takes 1. The result always collects in the lower index, so
        // entry 0 ends up holding everything.
        for (size_t j = 0; j < n / 2; ++j) {
            fst::Union(alternatives[j].get(), *alternatives[n - 1 - j]);
        }
        n = (n + 1) / 2;
    }
    return alternatives[0];
}

FstPtr GrxmlParser::convertInternalRule(const pugi::xml_node &node) {
    const std::string name = "#" + std::string(node.attribute("id").value());
    FstPtr body = convertSequence(node);
    const pugi::xml_attribute semanticAttribute = node.attribute("semantic");
    // Rule start and end markers are on by default; only a semantic attribute that does not read
    // as true turns them off.
    const bool semantic = !semanticAttribute || readsAsTrue(semanticAttribute.value());
    return ruleFromBodyAndId(name, body, semantic);
}

// Changes the body in place when markers are wanted, then stores that same object in rules_ and
// returns it. Whoever wants to build further on a stored rule needs a copy, as convertRuleRef
// makes.
FstPtr GrxmlParser::ruleFromBodyAndId(const std::string &name, FstPtr body, bool semantic) {
    if (semantic && !ruleStartTemplate(name).empty()) {
        fst::Concat(*markerFst(ruleStartTemplate(name)), body.get());
        fst::Concat(body.get(), *markerFst(ruleEndTemplate(name)));
    }
    rules_[name] = body;
    return body;
}

FstPtr GrxmlParser::convertRuleRef(const pugi::xml_node &node) {
    if (node.first_child()) {
        throw GrxmlParserExceptionSyntaxError("<ruleref> cannot have children" + GetLineFromNode(node));
    }
    std::string reference = node.attribute("uri").value();
    if (readsAsTrue(node.attribute("dynamic").value())) {
        // The walker has already canonicalised this same reference while registering it, so the
        // lookup below finds the rule made then.
        reference = canonicalize(reference);
    }
    if (reference.empty()) {
        throw GrxmlParserExceptionSyntaxError("Missing uri attribute in <ruleref>" + GetLineFromNode(node));
    }
    std::string type = node.attribute("type").value();
    if (type.empty()) {
        type = "fst";
    }
    const FstPtr &stored = rules_[reference];
    // The caller concatenates onto what it gets, in place, so it must receive a copy; handing out
    // the stored rule would let one reference alter it for all the others. A null entry means the
    // rule has not been converted yet.
    if (stored) {
        return std::make_shared<StdVectorFst>(*stored);
    }
    // A transducer cannot hold a rule that contains itself. If #a refers to #b and #b back to #a,
    // then #a is still in the set when it is met again and the parse stops here. Repeated use
    // without nesting is fine, since a finished rule leaves the set and is served from rules_.
    if (rulesInProgress_.count(reference) != 0) {
        throw GrxmlParserExceptionNotSupported("Recursion is not supported: rule " + reference + GetLineFromNode(node));
    }
    rulesInProgress_.insert(reference);
    FstPtr converted;
    // The rest after "file:" is the path. For type "grxml" it may end in '#' and a rule name,
    // while for type "fst" it is used whole; without a type attribute "fst" is assumed.
    if (reference.compare(0, kFileScheme.size(), kFileScheme) == 0) {
        converted = convertExternalFileRule(node, reference.substr(kFileScheme.size()), type);
    } else {
        if (reference[0] != '#') {
            throw GrxmlParserExceptionParseFailed("Unsupported rule ref scheme: " + reference + GetLineFromNode(node));
        }
        const auto rule = ruleNodes_.find(reference.substr(1));
        if (rule == ruleNodes_.end()) {
            throw GrxmlParserExceptionParseFailed("Rule not found " + reference + GetLineFromNode(node));
        }
        converted = convertInternalRule(rule->second);
    }
    rulesInProgress_.erase(reference);
    rules_[reference] = converted;
    return std::make_shared<StdVectorFst>(*converted);
}

FstPtr GrxmlParser::convertExternalFileRule(const pugi::xml_node &node, const std::string &path,
                                            const std::string &type) {
    if (type == "grxml") {
        return handleExternalGrxmlRefs(path, node);
    }
    if (type == "fst") {
        return handleExternalFstRefs(path, node);
    }
    throw GrxmlParserExceptionParseFailed("Unsupported mediatype " + type + GetLineFromNode(node));
}

std::string GrxmlParser::resolveExternalFile(const std::string &path) const {
    struct stat info {};
    // The path is tried as written first, so a relative one is taken from the process's working
    // directory before the grammar's own directory. In the second attempt the base is simply put
    // in front, even of a path that starts with '/'.
    if (::stat(path.c_str(), &info) == 0) {
        return path;
    }
    std::string candidate = basePath_;
    if (!path.empty() && path[0] != '/' && !basePath_.empty() && basePath_.back() != '/') {
        candidate += "/";
    }
    candidate += path;
    if (::stat(candidate.c_str(), &info) == 0) {
        return candidate;
    }
    throw GrxmlParserExceptionParseFailed("Can't find external file " + path);
}

FstPtr GrxmlParser::handleExternalGrxmlRefs(const std::string &path, const pugi::xml_node &node) {
    // Checked before the path is resolved, so with external references disabled the file system is
    // not even queried.
    if (!allowExternalFileReferences_) {
        throw GrxmlParserExceptionNotSupported(
            "Reading external file references from disk are disabled, could not load " + path + GetLineFromNode(node));
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at '#': "a.grxml#city" gives the file and the rule "city", and "a.grxml" gives the
    // file alone, in which case the file's own root attribute decides. A second '#' makes three
    // parts and is refused.
    for (size_t hash = path.find('#'); hash != std::string::npos; hash = path.find('#', start)) {
        parts.push_back(path.substr(start, hash - start));
        start = hash + 1;
    }
    parts.push_back(path.substr(start));
    if (parts.size() > 2) {
        throw GrxmlParserExceptionParseFailed("external file rule format incorrect " + path + GetLineFromNode(node));
    }
    const std::string resolved = resolveExternalFile(parts[0]);
    return convertUncompiledExternalFileRule(node, resolved, parts.size() == 2 ? &parts[1] : nullptr);
}

FstPtr GrxmlParser::convertUncompiledExternalFileRule(const pugi::xml_node &, const std::string &resolvedPath,
                                                      const std::string *ruleName) {
    // The external document lives only for this conversion: the including
    // grammar gets its own base directory, line table and rule elements
    // back afterwards, so nothing points into the released document.
    struct Restore {
        GrxmlParser &parser;
        std::string basePath;
        std::vector<uint32_t> lineStarts;
        bool lineNumbersSet;
        std::map<std::string, pugi::xml_node> ruleNodes;
        // Doing this in the destructor covers the exits by exception as well as the normal return.
        ~Restore() {
            parser.basePath_ = std::move(basePath);
            parser.lineStarts_ = std::move(lineStarts);
            parser.lineNumbersSet_ = lineNumbersSet;
            parser.ruleNodes_ = std::move(ruleNodes);
        }
    } restore{*this, basePath_, lineStarts_, lineNumbersSet_, ruleNodes_};
    // References inside the external file are relative to that file, so the base moves to its
    // directory. This must come after the old base was saved above.
    setPath(resolvedPath);
    std::ifstream in(resolvedPath, std::ios::binary);
    if (!in) {
        throw GrxmlParserExceptionParseFailed("Can't open file " + resolvedPath);
    }
    setLineNumbers(in);
    pugi::xml_document document;
    pugi::xml_parse_result result;
    pugi::xml_node rootRule;
    pugi::xml_node grammar;
    parseXmlFile(in, rootRule, document, result, grammar, ruleName);
    // The result is built before the local document is destroyed, and a transducer holds no XML
    // nodes, so it can outlive the file.
    return convertInternalRule(rootRule);
}

FstPtr GrxmlParser::handleExternalFstRefs(const std::string &path, const pugi::xml_node &node) {
    // Transducers supplied by the caller are matched by the exact path text and need no disk
    // access, so they work even when external file references are disabled.
    const auto given = externalFsts_.find(path);
    if (given != externalFsts_.end()) {
        return convertCompiledExternalFileRule(node, path, given->second);
    }
    if (!allowExternalFileReferences_) {
        throw GrxmlParserExceptionNotSupported(
            "Reading external file references from disk are disabled, could not load " + path + GetLineFromNode(node));
    }
    const std::string resolved = resolveExternalFile(path);
    FstPtr read(StdVectorFst::Read(resolved));
    if (!read) {
        throw GrxmlParserExceptionParseFailed("Failed reading pre-compiled rule (must be type VectorFst) " + path +
                                              GetLineFromNode(node));
    }
    return convertCompiledExternalFileRule(node, path, read);
}

// Brings a compiled rule into this parser's label space and returns only a one-arc call to it. The
// body waits in replacementPairs_ and is spliced in after normalisation, so it is not determinised
// together with the grammar.
FstPtr GrxmlParser::convertCompiledExternalFileRule(const pugi::xml_node &node, const std::string &path,
                                                    FstPtr externalFst) {
    if (!externalFst) {
        throw std::invalid_argument("externalFst cannot be null");
    }
    const fst::SymbolTable *inputSymbols = externalFst->InputSymbols();
    const fst::SymbolTable *outputSymbols = externalFst->OutputSymbols();
    if (inputSymbols == nullptr || outputSymbols == nullptr) {
        throw GrxmlParserExceptionParseFailed(
            "Failed reading rule (the FST must have both input and output symbol tables) " + path +
            GetLineFromNode(node));
    }
    std::vector<std::pair<StdArc::Label, StdArc::Label>> inputPairs;
    for (const auto &symbol : *inputSymbols) {
        // The external file numbers its symbols in its own way. If its table has "yes" as 3 and
        // tokens_ has it as 17, the pair (3, 17) makes the relabelling turn every input 3 into 17.
        inputPairs.emplace_back(symbol.Label(), tokens_->addStaticSymbol(symbol.Symbol()));
    }
    std::vector<std::pair<StdArc::Label, StdArc::Label>> outputPairs;
    for (const auto &symbol : *outputSymbols) {
        outputPairs.emplace_back(symbol.Label(), semantics_->addStaticSymbol(symbol.Symbol()));
    }
    // Relabel a copy: the caller's transducer stays as it was, so the same
    // entry of externalFsts serves every later parse too.
    auto rule = std::make_shared<StdVectorFst>(*externalFst);
    fst::Relabel(rule.get(), inputPairs, outputPairs);
    // The labels now refer to tokens_ and semantics_, so the tables that came with the file no
    // longer describe them.
    rule->SetInputSymbols(nullptr);
    rule->SetOutputSymbols(nullptr);
    ruleFromBodyAndId(path, rule, false);
    const int32_t label = nextNonterminalLabel_--;
    replacementPairs_.emplace_back(label, rule);
    const auto call = tokens_->addDynamicSymbol(refDisambigSymbol());
    auto result = std::make_shared<StdVectorFst>();
    const auto start = result->AddState();
    const auto end = result->AddState();
    result->SetStart(start);
    result->SetFinal(end, Weight::One());
    // The nonterminal sits on the output side because ReplaceFst looks for it there. The fresh
    // input symbol keeps each call distinct during normalisation and becomes epsilon in
    // removeDisambigSymbols.
    result->AddArc(start, StdArc(static_cast<int>(call), label, Weight::One(), end));
    return result;
}

FstPtr GrxmlParser::handleReplaceFst(FstPtr grammarFst) {
    if (replacementPairs_.empty()) {
        return grammarFst;
    }
    // The grammar itself joins the list under rootLabel_, the label from which the expansion
    // starts.
    replacementPairs_.emplace_back(rootLabel_, grammarFst);
    std::vector<std::pair<StdArc::Label, const fst::Fst<StdArc> *>> pairs;
    for (const auto &pair : replacementPairs_) {
        pairs.emplace_back(pair.first, pair.second.get());
    }
    const fst::ReplaceFst<StdArc> replaced(pairs, rootLabel_);
    // ReplaceFst expands lazily; copying it into a vector transducer carries out the substitution,
    // so the later steps can modify the result.
    return std::make_shared<StdVectorFst>(replaced);
}

// Sets the base directory before parsing. The stream overload does not do that, so when it is
// called directly, relative references resolve against whatever base was set last.
FstPtr GrxmlParser::parse(const std::string &path) {
    setPath(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw GrxmlParserExceptionParseFailed("Can't open file " + path);
    }
    return parse(in);
}

FstPtr GrxmlParser::parse(std::istream &in) {
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    const auto lap = [&](const char *step) {
        const auto now = Clock::now();
        timings_.emplace_back(step, std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
        started = now;
    };
    setLineNumbers(in);
    // Restarts the clock so that the pass over the line breaks is not counted in the parse time.
    // Each lap restarts it too, so every entry measures its own step alone.
    started = Clock::now();
    FstPtr grammarFst = grxmlFileToFst(in);
    lap("time_to_parse_msec");
    // Must run while the markers are still real symbols: once they are epsilon, RmEpsilon and
    // determinisation could merge paths that ought to stay apart.
    normalize(grammarFst, normalizationType_);
    lap("time_to_normalize_msec");
    FstPtr result = handleReplaceFst(grammarFst);
    lap("time_to_replace_msec");
    handleSymbols(result);
    lap("time_to_handle_symbols_msec");
    return result;
}

void GrxmlParser::removeDisambigSymbols(fst::StdMutableFst *fst) const {
    std::vector<std::pair<StdArc::Label, StdArc::Label>> inputPairs;
    for (const auto &entry : *tokens_->getDynamicSymbolTable()) {
        // Mapping to 0 makes every dynamic symbol an epsilon. Static symbols are not in the pairs
        // and keep their labels.
        inputPairs.emplace_back(static_cast<StdArc::Label>(entry.first), 0);
    }
    std::vector<std::pair<StdArc::Label, StdArc::Label>> outputPairs;
    for (const auto &entry : *semantics_->getDynamicSymbolTable()) {
        outputPairs.emplace_back(static_cast<StdArc::Label>(entry.first), 0);
    }
    if (inputPairs.empty() && outputPairs.empty()) {
        return;
    }
    fst::Relabel(fst, inputPairs, outputPairs);
}

void GrxmlParser::handleSymbols(const FstPtr &fst) const {
    fst->SetInputSymbols(nullptr);
    fst->SetOutputSymbols(nullptr);
    removeDisambigSymbols(fst.get());
    // Sorting comes after the relabelling, since the markers have just changed to 0 and would
    // otherwise leave the arcs out of input order.
    fst::ArcSort(fst.get(), fst::ILabelCompare<StdArc>());
    fst->SetInputSymbols(tokens_->getStaticSymbolTable().get());
    fst->SetOutputSymbols(semantics_->getStaticSymbolTable().get());
}

namespace {

using LogFst = fst::VectorFst<fst::LogArc>;

// Makes the weights leaving state s (its final weight included) sum to
// probability one; a state from which nothing leaves stays as it is.
fst::LogWeight leavingSum(const LogFst &fst, LogFst::StateId s);

// Divides by the total, which for costs means subtracting it. Arcs of probability 0.2 and 0.6,
// costs 1.609 and 0.511, have the total 0.8 with cost 0.223; they become 1.386 and 0.288, that is
// 0.25 and 0.75.
void makeStochastic(LogFst &fst, LogFst::StateId s) {
    const fst::LogWeight total = leavingSum(fst, s);
    // Zero in the log semiring is an infinite cost, and subtracting infinity from infinity would
    // leave NaN weights behind.
    if (total == fst::LogWeight::Zero()) {
        return;
    }
    if (fst.Final(s) != fst::LogWeight::Zero()) {
        fst.SetFinal(s, fst::LogWeight(fst.Final(s).Value() - total.Value()));
    }
    for (fst::MutableArcIterator<LogFst> arcs(&fst, s); !arcs.Done(); arcs.Next()) {
        fst::LogArc arc = arcs.Value();
        arc.weight = fst::LogWeight(arc.weight.Value() - total.Value());
        arcs.SetValue(arc);
    }
}

fst::LogWeight leavingSum(const LogFst &fst, LogFst::StateId s) {
    fst::LogWeight total = fst.Final(s);
    for (fst::ArcIterator<LogFst> arcs(fst, s); !arcs.Done(); arcs.Next()) {
        // Plus in the log semiring adds probabilities, so a result of 0 means that the weights
        // leaving the state already sum to one.
        total = fst::Plus(total, arcs.Value().weight);
    }
    return total;
}

// Writes into the existing target so that the caller's shared pointer keeps pointing to the
// result. The numbers stay the same; only the semiring that combines them changes.
void replaceWithTropical(StdVectorFst &target, const LogFst &source) {
    target.DeleteStates();
    fst::ArcMap(source, &target, fst::LogToStdMapper());
}

}  // namespace

// Determinises and minimises the grammar in place. The types differ in how parallel paths combine
// and in which states are scaled afterwards.
void normalize(const FstPtr &grammarFst, NormalizationType type) {
    constexpr float kStochasticDelta = 1.0f / 1024.0f;
    fst::RmEpsilon(grammarFst.get());
    // A transducer may have several outputs for the same input, which plain determinisation cannot
    // handle. Encoding fuses each input and output pair into one label, giving an acceptor; the
    // same encoder object must undo this at the end, because it holds the table of pairs.
    const bool encoded = grammarFst->Properties(fst::kAcceptor, true) != fst::kAcceptor;
    fst::EncodeMapper<StdArc> encoder(fst::kEncodeLabels, fst::ENCODE);
    if (encoded) {
        fst::Encode(grammarFst.get(), &encoder);
    }
    switch (type) {
    case NormalizationType::Standard: {
        StdVectorFst determinised;
        // In the tropical semiring the cheapest of several paths with equal labels counts: costs 1
        // and 2 for the same sequence leave 1.
        fst::Determinize(*grammarFst, &determinised);
        fst::Minimize(&determinised);
        *grammarFst = determinised;
        break;
    }
    case NormalizationType::LogArcDeterminize: {
        LogFst logFst;
        fst::ArcMap(*grammarFst, &logFst, fst::StdToLogMapper());
        LogFst determinised;
        // In the log semiring equal paths add up: two of probability 0.25 each become one of 0.5.
        fst::Determinize(logFst, &determinised);
        fst::Minimize(&determinised);
        // A grammar that accepts nothing has no start state left.
        const auto start = determinised.Start();
        const fst::LogWeight total =
            start == fst::kNoStateId ? fst::LogWeight::Zero() : leavingSum(determinised, start);
        if (total == fst::LogWeight::Zero()) {
            throw std::runtime_error("sum of scores is equal to zero!");
        }
        // Only the start state is scaled here, and only when its sum is off by more than 1/1024 in
        // cost. Smaller deviations pass as rounding.
        if (std::fabs(total.Value()) > kStochasticDelta) {
            makeStochastic(determinised, start);
        }
        replaceWithTropical(*grammarFst, determinised);
        break;
    }
    case NormalizationType::Unweighted: {
        StdVectorFst determinised;
        fst::Determinize(*grammarFst, &determinised);
        fst::Minimize(&determinised);
        LogFst logFst;
        fst::ArcMap(determinised, &logFst, fst::StdToLogMapper());
        // Weights are not dropped but rescaled at every state. Three arcs of cost 0 have the total
        // -1.099, so each ends up with cost 1.099, a probability of one third.
        for (LogFst::StateId s = 0; s < logFst.NumStates(); ++s) {
            makeStochastic(logFst, s);
        }
        replaceWithTropical(*grammarFst, logFst);
        break;
    }
    default: {
        std::ostringstream message;
        message << "The specified normalization type value '" << static_cast<int32_t>(type)
                << "' is not supported (supported ones are 0-standard, 1-logarc, 2-unweighted).";
        throw std::runtime_error(message.str());
    }
    }
    if (encoded) {
        fst::Decode(grammarFst.get(), encoder);
    }
}

// Clears only the input side, so a nonterminal can still be found by its output label. Arcs sorted
// by input label stay in order, since the negative ones come first and all become 0.
void relabelNonTerminalInputSymbolsToEpsilon(const FstPtr &fst) {
    if (!fst) {
        throw std::invalid_argument("fst cannot be null");
    }
    for (fst::StateIterator<StdVectorFst> states(*fst); !states.Done(); states.Next()) {
        for (fst::MutableArcIterator<StdVectorFst> arcs(fst.get(), states.Value()); !arcs.Done(); arcs.Next()) {
            StdArc arc = arcs.Value();
            if (arc.ilabel < 0) {
                arc.ilabel = 0;
                arcs.SetValue(arc);
            }
        }
    }
}

FstPtr GrxmlParser::convertItem(const pugi::xml_node &node) {
    // With an input_label the children supply only the output text, so nested elements are refused
    // there instead of being converted.
    FstPtr item = node.attribute("input_label") ? convertItemWithInputLabel(node) : convertSequence(node);
    // The order decides what is charged. The weight comes after the repetition and so counts once
    // per item, not once per copy; the backoff is joined last, as an alternative that carries
    // neither.
    if (node.attribute("repeat")) {
        item = handleItemRepeat(item, node);
    }
    if (node.attribute("weight")) {
        item = handleItemWeight(item, node);
    }
    if (node.attribute("ravix-unigram-backoff")) {
        item = node.attribute("ravix-backoff-weight") ? handleItemPerStateBackoff(item, node)
                                                       : handleItemUnigramBackoff(item, node);
    }
    return item;
}

float GrxmlParser::backoffCost(const pugi::xml_node &node, const char *attribute) const {
    const std::string text = node.attribute(attribute).value();
    const char *begin = text.c_str();
    char *end = nullptr;
    const float value = std::strtof(begin, &end);
    // The message names the unigram attribute for both values.
    if (end == begin || !(value > 0.0f)) {
        throw GrxmlParserExceptionSyntaxError("Invalid value for ravix-unigram-backoff: " + text + GetLineFromNode(node));
    }
    return -std::log(value);
}

// Returns one word list per text child, each word as an input and output label pair. Words whose
// template is empty are left out of the backoff, although their input symbol has been added. The
// kind serves only the error message.
std::vector<std::vector<std::pair<int, int>>> GrxmlParser::backoffWords(const pugi::xml_node &node, const char *kind) {
    std::vector<std::vector<std::pair<int, int>>> children;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) {
            throw GrxmlParserExceptionSyntaxError(std::string(kind) +
                                                  " backoff on <item> with child elements is not supported");
        }
        std::vector<std::pair<int, int>> words;
        for (const std::string &word : splitWords(child.value())) {
            const auto input = tokens_->addStaticSymbol(word);
            const std::string outputText = tokenTemplate(word);
            if (!outputText.empty()) {
                words.emplace_back(static_cast<int>(input), static_cast<int>(semantics_->addStaticSymbol(outputText)));
            }
        }
        children.push_back(std::move(words));
    }
    return children;
}

FstPtr GrxmlParser::handleItemUnigramBackoff(FstPtr item, const pugi::xml_node &node) {
    const float cost = backoffCost(node, "ravix-unigram-backoff");
    fst::Union(item.get(), *buildUnigramBackoffFst(node, cost));
    return item;
}

FstPtr GrxmlParser::buildUnigramBackoffFst(const pugi::xml_node &node, float cost) {
    auto loop = std::make_shared<StdVectorFst>();
    const auto state = loop->AddState();
    loop->SetStart(state);
    // One state that is both start and end and loops over the item's words, so it accepts them in
    // any order and number. The same cost is charged for each word and once more for ending: with
    // cost 2.3, two words come to 6.9.
    loop->SetFinal(state, Weight(cost));
    return buildUnigramBackoffLoops(loop, state, node, cost);
}

FstPtr GrxmlParser::buildUnigramBackoffLoops(FstPtr fst, int32_t state, const pugi::xml_node &node, float cost) {
    for (const auto &words : backoffWords(node, "Unigram")) {
        for (const auto &word : words) {
            fst->AddArc(state, StdArc(word.first, word.second, Weight(cost), state));
        }
    }
    return fst;
}

FstPtr GrxmlParser::handleItemPerStateBackoff(FstPtr item, const pugi::xml_node &node) {
    const float backoff = backoffCost(node, "ravix-backoff-weight");
    const float unigram = backoffCost(node, "ravix-unigram-backoff");
    fst::Union(item.get(), *buildPerStateBackoffFst(node, backoff, unigram));
    return item;
}

FstPtr GrxmlParser::buildPerStateBackoffFst(const pugi::xml_node &node, float backoffCost, float unigramCost) {
    auto network = std::make_shared<StdVectorFst>();
    const auto start = network->AddState();
    const auto final = network->AddState();
    network->SetStart(start);
    network->SetFinal(final, Weight::One());
    return buildPerStateBackoffLoops(network, start, final, node, backoffCost, unigramCost);
}

// Adds, for every text child, a chain of its words and a hub that loops over the same words
// freely. With backoff cost B and unigram cost U, the words "a b" in order cost 2B along the
// chain, while "a a" costs 2B + U: one chain arc, the step to the hub and one loop.
FstPtr GrxmlParser::buildPerStateBackoffLoops(FstPtr fst, int32_t startState, int32_t finalState,
                                              const pugi::xml_node &node, float backoffCost, float unigramCost) {
    for (const auto &words : backoffWords(node, "PerState")) {
        const auto hub = fst->AddState();
        // Lets a path give up the chain before its first word; the loop below adds the same exit
        // after each word.
        fst->AddArc(startState, StdArc(0, 0, Weight(backoffCost), hub));
        auto previous = startState;
        for (const auto &word : words) {
            const auto next = fst->AddState();
            fst->AddArc(previous, StdArc(word.first, word.second, Weight(backoffCost), next));
            fst->AddArc(hub, StdArc(word.first, word.second, Weight(unigramCost), hub));
            // There is no arc back from the hub into the chain, so once a path has left the word
            // order it stays in the loop until the end.
            fst->AddArc(next, StdArc(0, 0, Weight(backoffCost), hub));
            previous = next;
        }
        fst->AddArc(previous, StdArc(0, 0, Weight::One(), finalState));
        fst->AddArc(hub, StdArc(0, 0, Weight::One(), finalState));
    }
    return fst;
}

FstPtr GrxmlParser::convertItemWithInputLabel(const pugi::xml_node &node) {
    const std::string input = node.attribute("input_label").value();
    FstPtr result;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) {
            throw GrxmlParserExceptionSyntaxError("Output text in <item> with child elements is not supported");
        }
        result = createFSTForInputAndOutputLabel(input, child.value());
    }
    // Without output text the input words stand alone, with epsilon outputs.
    return result ? result : createFSTForInputAndOutputLabel(input, "");
}

// Pairs input and output words by position and fills the shorter side with epsilonSymbol_. The
// input "new york" with the output "NYC" gives new with NYC and york with epsilonSymbol_. If both
// are empty, one final state remains.
FstPtr GrxmlParser::createFSTForInputAndOutputLabel(const std::string &input, const std::string &output) {
    const std::vector<std::string> inputs = splitWords(input);
    const std::vector<std::string> outputs = splitWords(output);
    const size_t n = std::max(inputs.size(), outputs.size());
    auto result = std::make_shared<StdVectorFst>();
    auto current = result->AddState();
    result->SetStart(current);
    for (size_t k = 0; k < n; ++k) {
        const auto in = tokens_->addStaticSymbol(k < inputs.size() ? inputs[k] : epsilonSymbol_);
        const std::string outText = tokenTemplate(k < outputs.size() ? outputs[k] : epsilonSymbol_);
        const auto out = outText.empty() ? 0 : semantics_->addStaticSymbol(outText);
        const auto next = result->AddState();
        result->AddArc(current, StdArc(static_cast<int>(in), static_cast<int>(out), Weight::One(), next));
        current = next;
    }
    result->SetFinal(current, Weight::One());
    return result;
}

FstPtr GrxmlParser::handleItemWeight(FstPtr item, const pugi::xml_node &node) {
    float weight = 0.0f;
    if (!readNumber(node.attribute("weight").value(), weight) || weight < 0.0f) {
        throw GrxmlParserExceptionSyntaxError("Invalid weight attribute" + GetLineFromNode(node));
    }
    // A weight of 0 has no finite cost, so the item is replaced by the empty sequence and can be
    // passed over without speech.
    if (weight == 0.0f) {
        resetToEmptySequence(*item);
        return item;
    }
    // A weight of 0.5 adds 0.693 at the end of the item. Weights above 1 are allowed and lower the
    // cost: 2 adds -0.693.
    fst::Concat(item.get(), *singleState(Weight(-std::log(weight))));
    return item;
}

FstPtr GrxmlParser::handleItemRepeat(FstPtr item, const pugi::xml_node &node) {
    const std::string repeat = node.attribute("repeat").value();
    const pugi::xml_attribute probability = node.attribute("repeat-prob");
    if (!probability) {
        // Without repeat-prob both factors are 1, which costs 0, so repeating or skipping is free.
        return repeatItem(node, item, repeat, 1.0f, 1.0f);
    }
    float p = 0.0f;
    if (!readNumber(probability.value(), p) || p < 0.0f || p > 1.0f) {
        throw GrxmlParserExceptionSyntaxError("Invalid weight attribute" + GetLineFromNode(node));
    }
    return repeatItem(node, item, repeat, p, 1.0f - p);
}

// Returns the smallest and largest count, with -1 for no upper limit: "3" gives 3 and 3, "2-5"
// gives 2 and 5, "2-" gives 2 and -1, and "-4" gives 0 and 4.
std::pair<int32_t, int32_t> GrxmlParser::parseRepetitionPattern(const pugi::xml_node &node,
                                                                const std::string &pattern) {
    const size_t dash = pattern.find('-');
    if (dash == std::string::npos) {
        int32_t n = 0;
        if (!readNumber(pattern, n) || n < 0) {
            throw GrxmlParserExceptionSyntaxError("Invalid repeat attribute; can't parse repeat count" +
                                                  GetLineFromNode(node));
        }
        return {n, n};
    }
    std::string working = pattern;
    // With the dash turned into a blank, the text from that position reads as 5 and not as minus
    // 5.
    working[dash] = ' ';
    int32_t minimum = 0;
    if (dash > 0 && (!readNumber(working, minimum) || minimum < 0)) {
        throw GrxmlParserExceptionSyntaxError("Invalid repeat attribute; start must be non-negative integer" +
                                              GetLineFromNode(node));
    }
    if (dash + 1 == pattern.size()) {
        return {minimum, -1};
    }
    int32_t maximum = 0;
    if (!readNumber(working.substr(dash), maximum) || maximum < minimum) {
        throw GrxmlParserExceptionSyntaxError("Invalid repeat attribute; end must be an integer >= start" +
                                              GetLineFromNode(node));
    }
    return {minimum, maximum};
}

FstPtr GrxmlParser::repeatItem(const pugi::xml_node &node, FstPtr item, const std::string &repeat, float take,
                               float skip) {
    // The copy keeps the single, unrepeated item: the steps below change item in place, and
    // appendCopies needs a piece separate from its target.
    StdVectorFst copy(*item);
    auto counts = parseRepetitionPattern(node, repeat);
    int32_t minimum = counts.first;
    const int32_t maximum = counts.second;
    // Counts come from outside: refuse repetitions that would unroll into
    // more states than any grammar needs (nested repeats multiply).
    const uint64_t copies = static_cast<uint64_t>(std::max(minimum, maximum));
    if (copies * std::max<uint64_t>(copy.NumStates(), 1) > kMaxUnrolledStates) {
        throw GrxmlParserExceptionSyntaxError("Invalid repeat attribute; repetition too large" + GetLineFromNode(node));
    }
    if (minimum >= 2) {
        // The item itself is already the first occurrence.
        appendCopies(*item, copy, minimum - 1);
    }
    const bool noTake = !(take != 0.0f) || std::isnan(take);
    if (minimum == 0) {
        if (noTake) {
            resetToEmptySequence(*item);
            return item;
        }
        fst::Concat(item.get(), *singleState(Weight(probabilityCost(take))));
        // Making the start state final allows zero occurrences. This has to follow the
        // concatenation, which would otherwise add the cost of taking the item to the skipping
        // path as well. With repeat "0-1" and repeat-prob 0.8, one occurrence adds 0.223 and none
        // costs 1.609.
        item->SetFinal(item->Start(), Weight(probabilityCost(skip)));
        minimum = 1;
    }
    // With a repeat probability of 0 only the required copies remain, and the optional ones are
    // left out.
    if (noTake) {
        return item;
    }
    if (maximum == -1) {
        // The cost sits inside the loop, so every further occurrence pays it again: at 0.5, three
        // extra ones add 2.08. The star closure also accepts none at all, so stopping after the
        // required copies stays possible.
        fst::Concat(&copy, *singleState(Weight(probabilityCost(take))));
        fst::Closure(&copy, fst::CLOSURE_STAR);
        fst::Concat(item.get(), copy);
    } else if (maximum > minimum) {
        // A final start state lets a path stop on entering any of the optional copies. For "2-4"
        // the item already holds two, and two skippable copies follow, which allows two, three or
        // four.
        copy.SetFinal(copy.Start(), Weight::One());
        appendCopies(*item, copy, maximum - minimum);
    }
    return item;
}

// A new number on every call makes each marker unique, which keeps arcs distinct in normalize. The
// different prefix in refDisambigSymbol keeps the two series from sharing a name.
std::string GrxmlParser::disambigSymbol() { return "#GRXML" + std::to_string(++disambigCounter_); }

std::string GrxmlParser::refDisambigSymbol() { return "##GRXMLREF" + std::to_string(++refDisambigCounter_); }

}  // namespace srgs

// Turns SRGS grammars in their XML form (grXML) into one weighted
// transducer over the standard tropical arc: input labels are spoken words,
// output labels the texts the concrete parser's templates choose.
#ifndef SRGS_GRXML_PARSER_H
#define SRGS_GRXML_PARSER_H

#include <pugixml.hpp>

#include <cstdint>
#include <fst/adapt/openfst.h>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "grammarparse_export.h"
#include "ravix/parser_symbol_table.h"

namespace srgs {

using FstPtr = std::shared_ptr<fst::StdVectorFst>;

enum class NormalizationType : int32_t { Standard = 0, LogArcDeterminize = 1, Unweighted = 2 };
GRAMMARPARSE_EXPORT std::ostream &operator<<(std::ostream &out, NormalizationType type);

// what() is "<class name>: <message>", or the class name alone.
class GRAMMARPARSE_EXPORT GrxmlParserException : public std::runtime_error {
public:
    GrxmlParserException(const std::string &className, const std::string &message);
};

class GRAMMARPARSE_EXPORT GrxmlParserExceptionParseFailed : public GrxmlParserException {
public:
    explicit GrxmlParserExceptionParseFailed(const std::string &message);
};

class GRAMMARPARSE_EXPORT GrxmlParserExceptionNotSupported : public GrxmlParserException {
public:
    explicit GrxmlParserExceptionNotSupported(const std::string &message);
};

class GRAMMARPARSE_EXPORT GrxmlParserExceptionSyntaxError : public GrxmlParserException {
public:
    explicit GrxmlParserExceptionSyntaxError(const std::string &message);
};

class GRAMMARPARSE_EXPORT GrxmlParser {
public:
    static constexpr int32_t kRootLabel = -3;
    static constexpr int32_t kFirstNonterminalLabel = -4;

    GrxmlParser(bool allowExternalFileReferences, NormalizationType normalizationType,
                const std::map<std::string, FstPtr> &externalFsts, const std::string &epsilonSymbol);
    virtual ~GrxmlParser();

    // Output text of a word, a tag, a rule's start and end; empty: no output.
    virtual std::string tokenTemplate(const std::string &token) const = 0;
    virtual std::string tagTemplate(const std::string &tag) const = 0;
    virtual std::string ruleStartTemplate(const std::string &rule) const = 0;
    virtual std::string ruleEndTemplate(const std::string &rule) const = 0;
    virtual bool extensionsDisabled() const { return false; }

    // The whole pipeline: conversion, normalisation, replacement of the
    // pre-compiled rules and symbol handling. The stream must be seekable.
    FstPtr parse(std::istream &in);
    FstPtr parse(const std::string &path);
    // (step name, wall-clock milliseconds) of every pipeline step so far.
    const std::vector<std::pair<std::string, int64_t>> &timings() const { return timings_; }

    // Loads the document and converts its root rule and top-level tags.
    FstPtr grxmlFileToFst(std::istream &in);
    // Forgets the loaded document's rules; symbols and counters stay.
    void clearState();

    void setPath(const std::string &path);
    const std::string &basePath() const { return basePath_; }
    // Records where every line of the (seekable) stream starts, then
    // rewinds it.
    void setLineNumbers(std::istream &in);
    // " (Line: <n>)" for a byte offset of the grammar, or empty.
    std::string GetLineFromOffset(int32_t offset) const;
    std::string GetLineFromNode(const pugi::xml_node &node) const;

    void parseXmlFile(std::istream &in, pugi::xml_node &rootRule, pugi::xml_document &document,
                      pugi::xml_parse_result &result, pugi::xml_node &grammar, const std::string *rootName = nullptr);

    FstPtr convertElement(const pugi::xml_node &node);
    FstPtr convertSequence(const pugi::xml_node &node);
    FstPtr convertItem(const pugi::xml_node &node);
    FstPtr convertItemWithInputLabel(const pugi::xml_node &node);
    FstPtr convertTag(const pugi::xml_node &node);
    FstPtr convertOneOf(const pugi::xml_node &node);
    FstPtr convertInternalRule(const pugi::xml_node &node);
    FstPtr convertText(const std::string &text);
    FstPtr convertRuleRef(const pugi::xml_node &node);
    FstPtr convertExternalFileRule(const pugi::xml_node &node, const std::string &path, const std::string &type);
    FstPtr handleExternalGrxmlRefs(const std::string &path, const pugi::xml_node &node);
    FstPtr convertUncompiledExternalFileRule(const pugi::xml_node &node, const std::string &resolvedPath,
                                             const std::string *ruleName);
    FstPtr handleExternalFstRefs(const std::string &path, const pugi::xml_node &node);
    FstPtr convertCompiledExternalFileRule(const pugi::xml_node &node, const std::string &path, FstPtr externalFst);
    // Puts the pre-compiled rules in place of their call arcs.
    FstPtr handleReplaceFst(FstPtr grammarFst);
    FstPtr createFSTForInputAndOutputLabel(const std::string &input, const std::string &output);
    FstPtr ruleFromBodyAndId(const std::string &name, FstPtr body, bool semantic);

    FstPtr handleItemRepeat(FstPtr item, const pugi::xml_node &node);
    FstPtr handleItemWeight(FstPtr item, const pugi::xml_node &node);
    // Item extensions: any sequence of the item's words at a per-word cost
    // (unigram), or the written sequence where every position may back off
    // into such a loop (per state).
    FstPtr handleItemUnigramBackoff(FstPtr item, const pugi::xml_node &node);
    FstPtr buildUnigramBackoffFst(const pugi::xml_node &node, float cost);
    FstPtr buildUnigramBackoffLoops(FstPtr fst, int32_t state, const pugi::xml_node &node, float cost);
    FstPtr handleItemPerStateBackoff(FstPtr item, const pugi::xml_node &node);
    FstPtr buildPerStateBackoffFst(const pugi::xml_node &node, float backoffCost, float unigramCost);
    FstPtr buildPerStateBackoffLoops(FstPtr fst, int32_t startState, int32_t finalState, const pugi::xml_node &node,
                                     float backoffCost, float unigramCost);
    FstPtr repeatItem(const pugi::xml_node &node, FstPtr item, const std::string &repeat, float take, float skip);
    std::pair<int32_t, int32_t> parseRepetitionPattern(const pugi::xml_node &node, const std::string &pattern);
    void handleTags(const pugi::xml_node &grammar, FstPtr &grammarFst);

    // Turns every disambiguation symbol into epsilon on its side.
    void removeDisambigSymbols(fst::StdMutableFst *fst) const;
    // Disambiguation symbols out, arcs sorted by input, the parser's symbol
    // tables attached.
    void handleSymbols(const FstPtr &fst) const;

    std::string disambigSymbol();
    std::string refDisambigSymbol();

    // The canonical text of a dynamic reference (the text itself when
    // extensions are disabled); std::invalid_argument on a syntax error.
    std::string canonicalize(const std::string &reference) const;

    // Registers the document's dynamic references before conversion, each
    // as a rule of one nonterminal arc, so their labels follow document order.
    class GRAMMARPARSE_EXPORT LateBindingWalker : public pugi::xml_tree_walker {
    public:
        explicit LateBindingWalker(GrxmlParser *parser) : parser_(parser) {}
        ~LateBindingWalker() override;
        bool for_each(pugi::xml_node &node) override;

    private:
        GrxmlParser *parser_;
    };

    const ravix::ParserSymbolTable &tokens() const { return *tokens_; }
    const ravix::ParserSymbolTable &semantics() const { return *semantics_; }
    const std::map<std::string, FstPtr> &rules() const { return rules_; }
    const std::vector<std::pair<int32_t, FstPtr>> &replacementPairs() const { return replacementPairs_; }

protected:
    bool allowExternalFileReferences_;
    NormalizationType normalizationType_;
    std::map<std::string, FstPtr> externalFsts_;
    std::set<std::string> rulesInProgress_;
    std::shared_ptr<ravix::ParserSymbolTable> tokens_;
    std::shared_ptr<ravix::ParserSymbolTable> semantics_;
    std::string epsilonSymbol_;
    int32_t disambigCounter_ = 0;
    std::string basePath_;
    bool lineNumbersSet_ = false;
    int32_t nextNonterminalLabel_ = kFirstNonterminalLabel;
    int32_t rootLabel_ = kRootLabel;
    int32_t refDisambigCounter_ = 0;
    std::vector<std::pair<int32_t, FstPtr>> replacementPairs_;
    std::vector<uint32_t> lineStarts_;
    std::map<std::string, pugi::xml_node> ruleNodes_;
    std::map<std::string, FstPtr> rules_;
    std::vector<std::pair<std::string, int64_t>> timings_;

private:
    void registerDynamicRuleref(const pugi::xml_node &node);
    float backoffCost(const pugi::xml_node &node, const char *attribute) const;
    // (input, output) labels of an item's words, in order; words without
    // output text are left out (their input symbols are still made).
    std::vector<std::vector<std::pair<int, int>>> backoffWords(const pugi::xml_node &node, const char *kind);
    FstPtr markerFst(const std::string &output);
    std::string resolveExternalFile(const std::string &path) const;
};

// Determinises and minimises a grammar in place, its weights left as they
// are (Standard), made stochastic at the start state after log-semiring
// determinisation (LogArcDeterminize) or made stochastic at every state
// (Unweighted).
GRAMMARPARSE_EXPORT void normalize(const FstPtr &fst, NormalizationType type);

// Gives every arc with a negative (nonterminal) input label the input label
// epsilon; output labels stay.
GRAMMARPARSE_EXPORT void relabelNonTerminalInputSymbolsToEpsilon(const FstPtr &fst);

}  // namespace srgs

#endif

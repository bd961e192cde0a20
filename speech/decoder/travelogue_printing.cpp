/*
 * Sets up the travelogue classes with their naming functions and prints a decoded path as text.
 * Each step's state description becomes a tree of PrintNode, which is written either as a tree of
 * texts or as a tree of weights. formatLines goes through the steps from last to first, keeps the
 * previous state's tree, and prints a state in full when its visible structure changed, or else
 * just the part that holds the changes. Names of sub-FSTs are gathered separately by visit and
 * pass through the redacting namer on their way out.
 */
#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "ravix/decoder/travelogue.h"
#include "ravix/models/metadata_redactor.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {

namespace {

// The byte ranges describe UTF-8: below 0x80 a character is one byte, and the leads 0xC2 and 0xC3
// begin two-byte ones. With the limits below, U+0080 to U+00A0 and U+00C0 to U+00FF are accepted.
constexpr unsigned char kAsciiEnd = 0x80;
constexpr unsigned char kLatinLeadLow = 0xC2;
constexpr unsigned char kLatinLeadHigh = 0xC3;
constexpr unsigned char kContinuationFirst = 0x80;
constexpr unsigned char kLowLeadLast = 0xA0;
constexpr unsigned char kHighLeadLast = 0xBF;
constexpr size_t kColumnGap = 2;

const std::string& finalWeightsLabel() {
  static const std::string text = "Final weight(s):";
  return text;
}

}  // namespace

// Decides whether a token may share a line with its weights. "é" is C3 A9 and passes; "¿" is C2
// BF, above the limit for the low lead, and does not. Longer sequences and a lead byte at the very
// end are refused too, while an empty text passes.
bool isColumnSafe(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < kAsciiEnd) continue;
    if (i + 1 == text.size()) return false;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    const bool low = byte == kLatinLeadLow && next >= kContinuationFirst && next <= kLowLeadLast;
    const bool high = byte == kLatinLeadHigh && next >= kContinuationFirst && next <= kHighLeadLast;
    if (!low && !high) return false;
    // Steps over the continuation byte, which would be refused if it were looked at as a lead.
    ++i;
  }
  return true;
}

// The width counts bytes, and a text that is already wide enough comes back whole, never cut.
std::string padRight(const std::string& text, size_t width) {
  if (text.size() >= width) return text;
  return text + std::string(width - text.size(), ' ');
}

Travelogue::Travelogue(TokenNamer tokenNamer, SubfstNamer subfstNamer)
    : mTokenNamer(std::move(tokenNamer)), mSubfstNamer(std::move(subfstNamer)) {}

Travelogue::~Travelogue() = default;

TravelogueFactory::~TravelogueFactory() = default;

Travelogue::TokenNamer wordSymbolNamer(boost::shared_ptr<const fst::SymbolTable> words) {
  // The closure shares ownership of the table, so the table lives as long as the namer. A missing
  // table yields an empty string, which tokenText turns into its placeholder.
  return [words = std::move(words)](int32_t label) { return words ? words->Find(label) : std::string(); };
}

Travelogue::SubfstNamer redactingSubfstNamer(boost::shared_ptr<const MetadataRedactor> redactor) {
  // Without a redactor the namer itself is empty, and collectVisitedSubfsts then writes the names
  // unchanged.
  if (!redactor) return Travelogue::SubfstNamer();
  return [redactor = std::move(redactor)](const std::string& name) { return redactor->redactFilename(name); };
}

SearchGraphTravelogueFactory::SearchGraphTravelogueFactory(
    int32_t subunitIndex, boost::shared_ptr<const DecodingFst> decodingFst,
    boost::shared_ptr<const fst::StateDescriber<int>> extraDescriber,
    boost::shared_ptr<TrivialTransitionDescriber> rescorerDescriber, boost::shared_ptr<MetaStreamSink> eventSink,
    boost::shared_ptr<const MetadataRedactor> textMapper, boost::shared_ptr<const fst::SymbolTable> wordSymbols)
    : mSubunitIndex(subunitIndex),
      mDecodingFst(std::move(decodingFst)),
      mExtraDescriber(std::move(extraDescriber)),
      mRescorerDescriber(std::move(rescorerDescriber)),
      mEventSink(std::move(eventSink)),
      mTextMapper(std::move(textMapper)),
      mWordSymbols(std::move(wordSymbols)) {}

SearchGraphTravelogueFactory::~SearchGraphTravelogueFactory() = default;

boost::shared_ptr<SearchGraphTravelogue> SearchGraphTravelogueFactory::create(
    const boost::shared_ptr<const SearchGraphTravelogueFactory>& factory, int64_t utteranceIndex, int64_t resultIndex) {
  return boost::shared_ptr<SearchGraphTravelogue>(new SearchGraphTravelogue(factory, utteranceIndex, resultIndex));
}

// The base class is initialized before the members, so it can still read factory before mFactory
// takes it over. A null factory is accepted and leaves the travelogue without word symbols or
// redactor.
SearchGraphTravelogue::SearchGraphTravelogue(boost::shared_ptr<const SearchGraphTravelogueFactory> factory,
                                             int64_t utteranceIndex, int64_t resultIndex)
    : Travelogue(wordSymbolNamer(factory ? factory->wordSymbols() : nullptr),
                 redactingSubfstNamer(factory ? factory->textMapper() : nullptr)),
      mFactory(std::move(factory)),
      mUtteranceIndex(utteranceIndex),
      mResultIndex(resultIndex) {}

SearchGraphTravelogue::~SearchGraphTravelogue() = default;

// There is no token namer here, so tokenText gives "<unknown token>" whatever the label.
RNNTTravelogue::RNNTTravelogue(boost::shared_ptr<MetaStreamSink> eventSink,
                               boost::shared_ptr<const MetadataRedactor> textMapper, int64_t utteranceIndex,
                               int64_t resultIndex)
    : Travelogue(TokenNamer(), redactingSubfstNamer(std::move(textMapper))),
      mEventSink(std::move(eventSink)),
      mUtteranceIndex(utteranceIndex),
      mResultIndex(resultIndex) {}

RNNTTravelogue::~RNNTTravelogue() = default;

SecondPassTravelogueFactory::SecondPassTravelogueFactory(int32_t subunitIndex,
                                                         boost::shared_ptr<const MetadataRedactor> textMapper,
                                                         boost::shared_ptr<const fst::SymbolTable> wordSymbols)
    : mSubunitIndex(subunitIndex), mTextMapper(std::move(textMapper)), mWordSymbols(std::move(wordSymbols)) {}

SecondPassTravelogueFactory::~SecondPassTravelogueFactory() = default;

namespace {

// Checked before the base is built from the factory's tables.
const boost::shared_ptr<SecondPassTravelogueFactory>& requireLanguageModel(
    const boost::shared_ptr<SecondPassTravelogueFactory>& factory,
    const boost::shared_ptr<TrivialTransitionDescriber>& languageModel) {
  // Handing the factory back lets the check run inside the base class initializer. A null factory
  // passes; a null language model throws.
  if (!languageModel) throw std::runtime_error("No language model!");
  return factory;
}

}  // namespace

SecondPassTravelogue::SecondPassTravelogue(boost::shared_ptr<SecondPassTravelogueFactory> factory,
                                           boost::shared_ptr<TrivialTransitionDescriber> languageModel)
    : Travelogue(wordSymbolNamer(requireLanguageModel(factory, languageModel) ? factory->wordSymbols() : nullptr),
                 redactingSubfstNamer(factory ? factory->textMapper() : nullptr)),
      mFactory(std::move(factory)),
      mLanguageModel(std::move(languageModel)) {}

SecondPassTravelogue::~SecondPassTravelogue() = default;

// A missing namer and an empty name end in the same placeholder, so a printed token is never
// blank.
std::string Travelogue::tokenText(int32_t label) const {
  std::string text = mTokenNamer ? mTokenNamer(label) : std::string();
  return text.empty() ? "<unknown token>" : text;
}

// Children that stay out of the collection are passed over with their
// subtrees; a call into a sub-FST is named by its node's name.
void Travelogue::visit(const fst::StateDescription::Child& child) {
  if (child.arcType->isExcludedFromSubFsts()) return;
  if (child.arcType->isSubFstCall()) {
    const auto& name = child.node->Name();
    if (name && !name->empty()) {
      mReplaceNames.insert(*name);
    } else {
      // A call without a name is reported but does not stop the walk; the nodes below it are still
      // visited.
      util::logMessage(util::LOG_WARN, "Missing label for replaced FST in travelogue!");
    }
  }
  for (const auto& grandchild : child.node->Children()) visit(grandchild);
}

void Travelogue::collectVisitedSubfsts(std::vector<std::string>& out) {
  for (const auto& child : mFinal.Children()) visit(child);
  for (const TravelogueStep& step : mSteps) {
    for (const auto& child : step.state.Children()) visit(child);
  }
  out.reserve(out.size() + mReplaceNames.size());
  // Names are redacted before the sort, so the final order is that of the names as written and
  // does not reflect the originals. Entries that were already in out are sorted in with the new
  // ones.
  for (const std::string& name : mReplaceNames) out.push_back(mSubfstNamer ? mSubfstNamer(name) : name);
  std::sort(out.begin(), out.end());
}

namespace {

// A description as printed: its arc type's abbreviation ("*" at the top),
// its text, weights, how many nodes of its subtree carry a weight, and (set
// while comparing with the state before) how much it changed.
struct PrintNode {
  std::string name;
  std::string text;
  fst::OptionalWeight weight;
  fst::OptionalWeight finalWeight;
  // Counts nodes, not weights: a node with both a weight and a final weight adds 1.
  int weightedCount = 0;
  int changeCount = 0;
  // The arc types are borrowed from the description, which has to outlive this tree. Later
  // comparisons go by their address.
  std::vector<std::pair<const fst::SDArcType*, PrintNode>> children;

  bool hasWeight() const {
    return weight.kind != fst::OptionalWeight::kAbsent || finalWeight.kind != fst::OptionalWeight::kAbsent;
  }
};

// A line's text and the trees written beside it.
struct TextTree {
  std::string line;
  std::vector<TextTree> children;
};

// Compares the line first and then the children recursively, in step with operator== below.
// mergeEqualSiblings depends on this, as equal trees must end up side by side after sorting.
bool operator<(const TextTree& a, const TextTree& b) {
  if (a.line != b.line) return a.line < b.line;
  return std::lexicographical_compare(a.children.begin(), a.children.end(), b.children.begin(), b.children.end());
}

bool operator==(const TextTree& a, const TextTree& b) { return a.line == b.line && a.children == b.children; }

// A node whose children may all give it their common text takes it.
void moveTextUp(PrintNode& node) {
  // Does nothing if the node has a text of its own. Two children that both read "hello" leave
  // "hello" on the node and nothing on themselves, while one child with another text, or of a type
  // that does not allow it, keeps all of them as they are.
  if (!node.text.empty() || node.children.empty()) return;
  const std::string& text = node.children.front().second.text;
  for (const auto& child : node.children) {
    if (!child.first->movesTextUp() || child.second.text != text) return;
  }
  // Copied before the loop clears the children, because text refers to the first child's string.
  node.text = text;
  for (auto& child : node.children) child.second.text.clear();
}

template <class Mapper>
PrintNode makePrintNode(const fst::StateDescription& description, const std::string& name, const Mapper& mapped) {
  PrintNode node;
  node.name = name;
  if (description.Name()) node.text = mapped(*description.Name());
  node.weight = description.Weight();
  node.finalWeight = description.FinalWeight();
  node.weightedCount = node.hasWeight() ? 1 : 0;
  for (const auto& child : description.Children()) {
    node.children.emplace_back(child.arcType, makePrintNode(*child.node, child.arcType->separator(), mapped));
    node.weightedCount += node.children.back().second.weightedCount;
  }
  // Runs after the children are complete, so a common text can climb several levels, one per
  // return from the recursion.
  moveTextUp(node);
  return node;
}

// Equal siblings of a merging arc type become one line counted "kx ".
void mergeEqualSiblings(std::vector<TextTree>& children) {
  // Sorting brings equal trees together, so a, b, a becomes "2x a" and "b". The original order is
  // lost, which is why textTree calls this just for arc types that merge.
  std::sort(children.begin(), children.end());
  std::vector<TextTree> merged;
  for (size_t i = 0; i < children.size();) {
    size_t end = i + 1;
    while (end < children.size() && children[end] == children[i]) ++end;
    // Moved out after the run has been measured; the loop goes on from end and does not look at
    // the emptied entry again.
    merged.push_back(std::move(children[i]));
    if (end - i >= 2) merged.back().line = std::to_string(end - i) + "x " + merged.back().line;
    i = end;
  }
  children = std::move(merged);
}

TextTree textTree(const PrintNode& node) {
  TextTree tree;
  tree.line = node.text.empty() ? node.name : node.name + " " + node.text;
  // One child whose arc type does not merge is enough to keep all siblings apart and in their
  // order.
  bool merging = !node.children.empty();
  for (const auto& child : node.children) {
    tree.children.push_back(textTree(child.second));
    merging = merging && child.first->mergesEqualSiblings();
  }
  if (merging) mergeEqualSiblings(tree.children);
  return tree;
}

// Into the last line: the tree's text, its first child beside it and every
// further child on a line of its own, indented to where the first began.
void writeInto(const TextTree& tree, std::vector<std::string>& lines) {
  // Needs at least one line to append to, which writeTree provides.
  lines.back() += tree.line;
  if (tree.children.empty()) return;
  lines.back() += ' ';
  // Measured over the whole line, so a column in front is included and later children line up
  // under the first. After "* " the indent is 2.
  const size_t indent = lines.back().size();
  for (size_t i = 0; i < tree.children.size(); ++i) {
    if (i > 0) lines.emplace_back(indent, ' ');
    writeInto(tree.children[i], lines);
  }
}

void writeTree(const TextTree& tree, std::vector<std::string>& lines, const std::string& column = std::string()) {
  lines.push_back(column);
  writeInto(tree, lines);
}

// Writes "X" for a conflict, a signed number such as "+0.5" for a value, and nothing for an absent
// weight.
void appendWeight(std::ostringstream& text, const fst::OptionalWeight& weight) {
  if (weight.kind == fst::OptionalWeight::kConflict) {
    text << 'X';
  } else if (weight.kind == fst::OptionalWeight::kValue) {
    text << std::showpos << weight.value << std::noshowpos;
  }
}

// The node's weights, the final one after "F".
std::string weightText(const PrintNode& node) {
  // A weight of 1.5 with a final weight of 0.25 gives "+1.5 F+0.25", a final conflict alone gives
  // "FX", and with neither the text is empty.
  std::ostringstream text;
  appendWeight(text, node.weight);
  if (node.finalWeight.kind == fst::OptionalWeight::kAbsent) return text.str();
  if (node.weight.kind != fst::OptionalWeight::kAbsent) text << ' ';
  text << 'F';
  appendWeight(text, node.finalWeight);
  return text.str();
}

TextTree weightTree(const PrintNode& node) {
  TextTree tree;
  tree.line = node.name + " ";
  const std::string weights = weightText(node);
  if (!weights.empty()) tree.line += " " + weights;
  // Children are listed all together or not at all. One that carries a weight, or whose arc type
  // asks for it, brings in its unweighted siblings too, so positions stay recognizable.
  bool listed = false;
  for (const auto& child : node.children) {
    listed = listed || child.second.weightedCount != 0 || child.first->listsChildrenWithoutWeights();
  }
  if (!listed) return tree;
  for (const auto& child : node.children) tree.children.push_back(weightTree(child.second));
  return tree;
}

// The node's visible child that holds all of what `count` counts, if any.
template <class Count>
const PrintNode* visibleHolder(const PrintNode& node, const Count& count) {
  // Equal counts mean that nothing is counted outside this child. With 3 on the node, a visible
  // child with 3 is returned, while children with 2 and 1 give null.
  for (const auto& child : node.children) {
    if (!child.first->isHidden() && count(child.second) == count(node)) return &child.second;
  }
  return nullptr;
}

// Follows such children down to the smallest visible subtree that still holds the full count. The
// callers make sure the count is not 0, since otherwise the first visible child would match at
// each level. The result refers into node.
template <class Count>
const PrintNode& descend(const PrintNode& node, const Count& count) {
  const PrintNode* reached = &node;
  while (const PrintNode* next = visibleHolder(*reached, count)) reached = next;
  return *reached;
}

void writeWeightLines(const PrintNode& node, const std::string& column, std::vector<std::string>& lines) {
  if (node.weightedCount == 0) {
    lines.push_back(column + "(no weights)");
    return;
  }
  // A count of 1 together with a weight here means that the one weighted node is this one, so no
  // tree is needed. If the weight sits deeper, the tree below shows where.
  if (node.weightedCount == 1 && node.hasWeight()) {
    lines.push_back(column + weightText(node));
    return;
  }
  const PrintNode& reached = descend(node, [](const PrintNode& n) { return n.weightedCount; });
  writeTree(weightTree(reached), lines, column);
}

// A conflict counts as non-zero, since it has no value to compare; an absent weight and a plain 0
// do not count.
bool anyNonZeroWeight(const PrintNode& node) {
  for (const fst::OptionalWeight* weight : {&node.weight, &node.finalWeight}) {
    if (weight->kind != fst::OptionalWeight::kAbsent &&
        !(weight->kind == fst::OptionalWeight::kValue && weight->value == 0)) {
      return true;
    }
  }
  for (const auto& child : node.children) {
    if (anyNonZeroWeight(child.second)) return true;
  }
  return false;
}

// The pointers lead into node.children and hold as long as that vector is left alone.
std::vector<const std::pair<const fst::SDArcType*, PrintNode>*> visibleChildren(const PrintNode& node) {
  std::vector<const std::pair<const fst::SDArcType*, PrintNode>*> visible;
  for (const auto& child : node.children) {
    if (!child.first->isHidden()) visible.push_back(&child);
  }
  return visible;
}

// Weights and hidden children are left out of the comparison. Visible children must agree in
// order, arc type and text, all the way down.
bool sameVisibleStructure(const PrintNode& a, const PrintNode& b) {
  if (a.text != b.text) return false;
  const auto left = visibleChildren(a);
  const auto right = visibleChildren(b);
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i]->first != right[i]->first || !sameVisibleStructure(left[i]->second, right[i]->second)) return false;
  }
  return true;
}

// Counts, into every node of `node`, its changes against `before`.
int countChanges(PrintNode& node, const PrintNode& before) {
  int count = node.text != before.text ? 1 : 0;
  // With different numbers of children they cannot be paired, so this counts as one change and the
  // children keep a count of 0. descend then stops at this node.
  if (node.children.size() != before.children.size()) {
    node.changeCount = count + 1;
    return node.changeCount;
  }
  for (size_t i = 0; i < node.children.size(); ++i) {
    if (node.children[i].first != before.children[i].first) ++count;
    count += countChanges(node.children[i].second, before.children[i].second);
  }
  node.changeCount = count;
  return count;
}

}  // namespace

void Travelogue::formatLines(std::vector<std::string>& out) const {
  const auto mapped = [this](const std::string& text) { return mappedText(text); };
  // The final label has 16 characters, so the column is at least 18 wide with the gap. Tokens that
  // are not column safe do not widen it.
  size_t width = finalWeightsLabel().size();
  for (const TravelogueStep& step : mSteps) {
    const std::string text = tokenText(step.label);
    if (isColumnSafe(text)) width = std::max(width, text.size());
  }
  width += kColumnGap;
  if (!mSteps.empty()) {
    // The last state has nothing to be compared with and is printed in full.
    PrintNode previous = makePrintNode(mSteps.back().state, "*", mapped);
    writeTree(textTree(previous), out);
    // previous is the state of step k and current that of step k - 1. Stopping at 1 keeps k - 1
    // valid, and it means that the label of step 0 is not written.
    for (size_t k = mSteps.size() - 1; k >= 1; --k) {
      const int32_t label = mSteps[k].label;
      // Label 0 gets a line just when the state has a non-zero weight to show.
      if (label != 0 || anyNonZeroWeight(previous)) {
        const std::string text = tokenText(label);
        if (isColumnSafe(text)) {
          writeWeightLines(previous, padRight(text, width), out);
        } else {
          // A token that cannot be aligned takes a line of its own, and the weights follow below
          // it behind an empty column.
          out.push_back(text);
          writeWeightLines(previous, std::string(width, ' '), out);
        }
      }
      PrintNode current = makePrintNode(mSteps[k - 1].state, "*", mapped);
      if (!sameVisibleStructure(current, previous)) {
        writeTree(textTree(current), out);
      } else if (countChanges(current, previous) != 0) {
        writeTree(textTree(descend(current, [](const PrintNode& n) { return n.changeCount; })), out);
      }
      previous = std::move(current);
    }
  }
  // Written even if there are no steps, in which case it is the whole output.
  writeWeightLines(makePrintNode(mFinal, "*", mapped), padRight(finalWeightsLabel(), width), out);
}

void SearchGraphTravelogue::printSearchGraphTravelogue(std::vector<std::string>& out,
                                                       std::vector<std::string>& visited) {
  // Both vectors are appended to and not cleared, so lines from an earlier call stay in out.
  collectVisitedSubfsts(visited);
  formatLines(out);
}

}  // namespace ravix

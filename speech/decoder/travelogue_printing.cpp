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

bool isColumnSafe(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < kAsciiEnd) continue;
    if (i + 1 == text.size()) return false;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    const bool low = byte == kLatinLeadLow && next >= kContinuationFirst && next <= kLowLeadLast;
    const bool high = byte == kLatinLeadHigh && next >= kContinuationFirst && next <= kHighLeadLast;
    if (!low && !high) return false;
    ++i;
  }
  return true;
}

std::string padRight(const std::string& text, size_t width) {
  if (text.size() >= width) return text;
  return text + std::string(width - text.size(), ' ');
}

Travelogue::Travelogue(TokenNamer tokenNamer, SubfstNamer subfstNamer)
    : mTokenNamer(std::move(tokenNamer)), mSubfstNamer(std::move(subfstNamer)) {}

Travelogue::~Travelogue() = default;

TravelogueFactory::~TravelogueFactory() = default;

Travelogue::TokenNamer wordSymbolNamer(boost::shared_ptr<const fst::SymbolTable> words) {
  return [words = std::move(words)](int32_t label) { return words ? words->Find(label) : std::string(); };
}

Travelogue::SubfstNamer redactingSubfstNamer(boost::shared_ptr<const MetadataRedactor> redactor) {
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
    const boost::shared_ptr<const SearchGraphTravelogueFactory>& factory, int64_t utteranceIndex,
    int64_t resultIndex) {
  return boost::shared_ptr<SearchGraphTravelogue>(new SearchGraphTravelogue(factory, utteranceIndex, resultIndex));
}

SearchGraphTravelogue::SearchGraphTravelogue(boost::shared_ptr<const SearchGraphTravelogueFactory> factory,
                                             int64_t utteranceIndex, int64_t resultIndex)
    : Travelogue(wordSymbolNamer(factory ? factory->wordSymbols() : nullptr),
                 redactingSubfstNamer(factory ? factory->textMapper() : nullptr)),
      mFactory(std::move(factory)),
      mUtteranceIndex(utteranceIndex),
      mResultIndex(resultIndex) {}

SearchGraphTravelogue::~SearchGraphTravelogue() = default;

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
  for (const std::string& name : mReplaceNames) out.push_back(mSubfstNamer ? mSubfstNamer(name) : name);
  std::sort(out.begin(), out.end());
}

namespace {

void weightText(std::ostringstream& text, const fst::OptionalWeight& weight) {
  if (weight.kind == fst::OptionalWeight::kConflict) {
    text << 'X';
  } else {
    text << std::showpos << weight.value << std::noshowpos;
  }
}

// The present weights of a description's nodes, depth first, each after
// its arc type's name ("*" for the state itself); final weights after "F".
void collectWeights(const fst::StateDescription& node, const std::string& name, std::ostringstream& text,
                    bool& any) {
  for (const fst::OptionalWeight* weight : {&node.Weight(), &node.FinalWeight()}) {
    if (weight->kind == fst::OptionalWeight::kAbsent) continue;
    text << (any ? " " : "") << name << '=' << (weight == &node.FinalWeight() ? "F" : "");
    weightText(text, *weight);
    any = true;
  }
  for (const auto& child : node.Children()) collectWeights(*child.node, child.arcType->name(), text, any);
}

}  // namespace

TravelogueRow Travelogue::makeRow(const fst::StateDescription& state) const {
  std::ostringstream text;
  bool any = false;
  collectWeights(state, "*", text, any);
  return {any ? text.str() : "(no weights)", false};
}

void Travelogue::openTable(std::vector<std::string>& out, size_t width) const {
  out.push_back(padRight("Token", width) + "Weights");
}

void Travelogue::writeRow(std::vector<std::string>& out, const std::string& cell, TravelogueRow& row) const {
  out.push_back(cell + row.text);
  row.hasTokenCell = true;
}

// A state described as the one below it (an epsilon move) shares its row.
TravelogueRow Travelogue::combine(TravelogueRow previous, TravelogueRow current) const {
  if (current.hasTokenCell && previous.text == current.text) return current;
  return previous;
}

void SearchGraphTravelogue::printSearchGraphTravelogue(std::vector<std::string>& out,
                                                       std::vector<std::string>& visited) {
  collectVisitedSubfsts(visited);
  const std::vector<TravelogueStep>& path = steps();
  size_t width = finalWeightsLabel().size();
  for (const TravelogueStep& step : path) {
    const std::string text = tokenText(step.label);
    if (isColumnSafe(text)) width = std::max(width, text.size());
  }
  width += kColumnGap;
  openTable(out, width);
  if (!path.empty()) {
    TravelogueRow current = makeRow(path.back().state);
    for (size_t i = path.size() - 1; i >= 1; --i) {
      const int32_t label = path[i].label;
      if (label != 0 || !current.hasTokenCell) {
        const std::string text = tokenText(label);
        std::string cell;
        if (isColumnSafe(text)) {
          cell = padRight(text, width);
        } else {
          out.push_back(text);
          cell = padRight("", width);
        }
        writeRow(out, cell, current);
      }
      current = combine(makeRow(path[i - 1].state), current);
    }
    // The start state's row has no token of its own.
    if (!current.hasTokenCell) writeRow(out, padRight("", width), current);
  }
  TravelogueRow final = makeRow(finalState());
  writeRow(out, padRight(finalWeightsLabel(), width), final);
}

}  // namespace ravix

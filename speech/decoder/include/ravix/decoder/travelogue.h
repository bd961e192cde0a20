// Travelogues: debugging records of the path a decoder took through its
// search graph (the label of each step and a description of the state it
// reached, then the final weights), printed as a table with a token column.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ravix_export.h"

namespace ravix {

// A graph state on the path; a replaced sub-FST names its replace label.
struct TravelogueNode {
  bool ignored = false;
  bool replacedSubfst = false;
  int32_t replaceLabel = 0;
  std::vector<TravelogueNode> children;
};

struct StateDescription {
  std::vector<std::pair<std::string, float>> weights;
  std::vector<TravelogueNode> nodes;
};

struct TravelogueStep {
  int32_t label;
  StateDescription state;
};

// One printed row: a state's weights, and whether its token cell has been
// written.
struct TravelogueRow {
  std::string text;
  bool hasTokenCell = false;
};

// True when every byte is ASCII or part of a two-byte character of
// U+0080..U+00A0 (lead 0xC2) or U+00C0..U+00FF (lead 0xC3): the texts whose
// byte length is their column width.
RAVIX_API bool isColumnSafe(const std::string& text);
// `text` followed by spaces up to `width` bytes.
RAVIX_API std::string padRight(const std::string& text, size_t width);

class RAVIX_API Travelogue {
 public:
  // Both namers return an empty text for a label they do not know; without
  // a sub-FST namer sub-FSTs are named by their labels.
  using Namer = std::function<std::string(int32_t)>;

  explicit Travelogue(Namer tokenNamer, Namer subfstNamer = Namer());
  virtual ~Travelogue();
  Travelogue(const Travelogue&) = delete;
  Travelogue& operator=(const Travelogue&) = delete;

  void addRootNode(TravelogueNode node) { mRoots.push_back(std::move(node)); }
  void addStep(int32_t label, StateDescription state) { mSteps.push_back({label, std::move(state)}); }
  void setFinalState(StateDescription state) { mFinal = std::move(state); }

  // The token namer's text, "<unknown token>" when it has none.
  std::string tokenText(int32_t label) const;
  // The names of the replaced sub-FSTs on the path, each once, sorted.
  void collectVisitedSubfsts(std::vector<std::string>& out);

 protected:
  virtual bool isIgnored(const TravelogueNode& node) const { return node.ignored; }
  virtual bool isReplacedSubfst(const TravelogueNode& node) const { return node.replacedSubfst; }

  // The table writer: rows from descriptions, opening lines, rows with
  // their token cell, and the merging of a state's row into the one below.
  TravelogueRow makeRow(const StateDescription& state) const;
  void openTable(std::vector<std::string>& out, size_t width) const;
  void writeRow(std::vector<std::string>& out, const std::string& cell, TravelogueRow& row) const;
  TravelogueRow combine(TravelogueRow previous, TravelogueRow current) const;

  const std::vector<TravelogueStep>& steps() const { return mSteps; }
  const StateDescription& finalState() const { return mFinal; }

 private:
  void visit(const TravelogueNode& node);

  Namer mTokenNamer;
  Namer mSubfstNamer;
  std::vector<TravelogueNode> mRoots;
  std::vector<TravelogueStep> mSteps;
  StateDescription mFinal;
  std::unordered_set<int32_t> mReplaceLabels;
};

class RAVIX_API SearchGraphTravelogue : public Travelogue {
 public:
  using Travelogue::Travelogue;

  // The table of the path, last step first, into `out`; the visited
  // sub-FSTs into `visited`.
  void printSearchGraphTravelogue(std::vector<std::string>& out, std::vector<std::string>& visited);
};

}  // namespace ravix

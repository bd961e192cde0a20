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

#include "fst/adapt/state_description.h"
#include "ravix_export.h"

namespace ravix {

struct TravelogueStep {
  int32_t label;
  fst::StateDescription state;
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
  // The token namer gives a label's text, empty when it has none; the
  // sub-FST namer, when there is one, the printed name of a sub-FST.
  using TokenNamer = std::function<std::string(int32_t)>;
  using SubfstNamer = std::function<std::string(const std::string&)>;

  explicit Travelogue(TokenNamer tokenNamer, SubfstNamer subfstNamer = SubfstNamer());
  virtual ~Travelogue();
  Travelogue(const Travelogue&) = delete;
  Travelogue& operator=(const Travelogue&) = delete;

  // The description of the path's final state; its children are the root
  // nodes of the tree.
  fst::StateDescription& finalState() { return mFinal; }
  void addStep(int32_t label, fst::StateDescription state) { mSteps.push_back({label, std::move(state)}); }

  // The token namer's text, "<unknown token>" when it has none.
  std::string tokenText(int32_t label) const;
  // The names of the sub-FSTs the path called, each once, sorted.
  void collectVisitedSubfsts(std::vector<std::string>& out);

 protected:
  // The table writer: rows from descriptions, opening lines, rows with
  // their token cell, and the merging of a state's row into the one below.
  TravelogueRow makeRow(const fst::StateDescription& state) const;
  void openTable(std::vector<std::string>& out, size_t width) const;
  void writeRow(std::vector<std::string>& out, const std::string& cell, TravelogueRow& row) const;
  TravelogueRow combine(TravelogueRow previous, TravelogueRow current) const;

  const std::vector<TravelogueStep>& steps() const { return mSteps; }

 private:
  void visit(const fst::StateDescription::Child& child);

  TokenNamer mTokenNamer;
  SubfstNamer mSubfstNamer;
  std::vector<TravelogueStep> mSteps;
  fst::StateDescription mFinal;
  std::unordered_set<std::string> mReplaceNames;
};

class RAVIX_API SearchGraphTravelogue : public Travelogue {
 public:
  using Travelogue::Travelogue;

  // The table of the path, last step first, into `out`; the visited
  // sub-FSTs into `visited`.
  void printSearchGraphTravelogue(std::vector<std::string>& out, std::vector<std::string>& visited);
};

}  // namespace ravix

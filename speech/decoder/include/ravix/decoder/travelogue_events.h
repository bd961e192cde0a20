// What travelogues publish: the lines of a best path's travelogue and the
// sub-FSTs it visited, per result of an utterance, and the travelogues of
// second-pass rescoring paths.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API UtteranceTravelogueEvent
    : public stdutil::PortaTypedCastable<MetaDataElement, UtteranceTravelogueEvent> {
  UtteranceTravelogueEvent(int32_t subunit, int64_t utterance, int64_t result, std::vector<std::string> textLines,
                           std::vector<std::string> subfsts)
      : subunit_(subunit),
        utteranceIndex(utterance),
        resultIndex(result),
        lines(std::move(textLines)),
        visitedSubfsts(std::move(subfsts)) {}
  ~UtteranceTravelogueEvent() override;
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  int32_t subunitIndex() const override { return subunit_; }

 private:
  int32_t subunit_;

 public:
  int64_t utteranceIndex;
  int64_t resultIndex;
  std::vector<std::string> lines;
  std::vector<std::string> visitedSubfsts;
};

// The travelogues of one subunit's second-pass paths, each its lines.
struct RAVIX_API UtteranceSecondPassTravelogueEvent
    : public stdutil::PortaTypedCastable<MetaDataElement, UtteranceSecondPassTravelogueEvent> {
  UtteranceSecondPassTravelogueEvent(int32_t subunit, std::vector<std::vector<std::string>> lines)
      : subunit_(subunit), travelogues(std::move(lines)) {}
  ~UtteranceSecondPassTravelogueEvent() override;
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  int32_t subunitIndex() const override { return subunit_; }

 private:
  int32_t subunit_;

 public:
  std::vector<std::vector<std::string>> travelogues;
};

}  // namespace ravix

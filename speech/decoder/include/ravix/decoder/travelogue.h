// Travelogues: debugging records of the path a decoder took through its
// search graph (the label of each step and a description of the state it
// reached, then the final weights), printed as a table with a token column.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fst/adapt/openfst.h"
#include "fst/adapt/state_description.h"
#include "ravix_export.h"

namespace kaldi {
struct TrellisToken;
struct TrellisForwardLink;
}  // namespace kaldi

namespace ravix {

class MetadataRedactor;
class MetaStreamSink;
class TransitionDescriber;
class TrivialTransitionDescriber;

// One step of a path, as reported from its end towards its start: the
// label taken, the description of the state reached and that state (for
// search-graph steps the decoding-graph state in the low 32 bits and the
// first-pass rescorer's in the high 32 bits).
struct TravelogueStep {
  int32_t label;
  fst::StateDescription state;
  int64_t stateId = 0;
};

// The arc types of a search-graph travelogue's two parts of a state: the
// decoding graph's and the first-pass rescorer's.
class RAVIX_API SearchGraphSDAT : public fst::SDArcType {
 public:
  static const SearchGraphSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;

 private:
  SearchGraphSDAT() = default;
};

class RAVIX_API FirstPassRescorerSDAT : public fst::SDArcType {
 public:
  static const FirstPassRescorerSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;

 private:
  FirstPassRescorerSDAT() = default;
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
  const fst::StateDescription& finalState() const { return mFinal; }
  void addStep(int32_t label, fst::StateDescription state, int64_t stateId = 0) {
    mSteps.push_back({label, std::move(state), stateId});
  }
  const std::vector<TravelogueStep>& steps() const { return mSteps; }

  // The token namer's text, "<unknown token>" when it has none.
  std::string tokenText(int32_t label) const;
  // The names of the sub-FSTs the path called, each once, sorted.
  void collectVisitedSubfsts(std::vector<std::string>& out);
  // The path as text lines, from its start state to the final weights.
  void formatLines(std::vector<std::string>& out) const;

 protected:
  std::vector<TravelogueStep>& mutableSteps() { return mSteps; }
  // A description's name as printed: through the sub-FST namer.
  std::string mappedText(const std::string& text) const { return mSubfstNamer ? mSubfstNamer(text) : text; }
  // Runs one report; what it throws is logged under the report's name and
  // goes no further.
  static void guardReport(const char* reportName, const std::function<void()>& report);

 private:
  void visit(const fst::StateDescription::Child& child);

  TokenNamer mTokenNamer;
  SubfstNamer mSubfstNamer;
  std::vector<TravelogueStep> mSteps;
  fst::StateDescription mFinal;
  std::unordered_set<std::string> mReplaceNames;
};

// What a decoder's travelogues share: a factory hands its components to
// every travelogue it creates.
class RAVIX_API TravelogueFactory {
 public:
  TravelogueFactory() = default;
  virtual ~TravelogueFactory();
  TravelogueFactory(const TravelogueFactory&) = delete;
  TravelogueFactory& operator=(const TravelogueFactory&) = delete;
};

// The token namer of a word symbol table (empty for a label it lacks, or
// without a table) and the sub-FST namer of a redactor (none without one):
// sub-FST names are file names, which may identify the user.
RAVIX_API Travelogue::TokenNamer wordSymbolNamer(boost::shared_ptr<const fst::SymbolTable> words);
RAVIX_API Travelogue::SubfstNamer redactingSubfstNamer(boost::shared_ptr<const MetadataRedactor> redactor);

class SearchGraphTravelogue;

// The components of a decoder's search-graph travelogues: the decoding
// graph whose states the path went through, a further describer of those
// states and the first-pass rescorer's describer (both optional), the sink
// their events go to, the text mapper for sub-FST names (optional) and the
// word symbol table for the token column.
class RAVIX_API SearchGraphTravelogueFactory : public TravelogueFactory {
 public:
  using DecodingFst = fst::Fst<fst::StdArc>;

  SearchGraphTravelogueFactory(int32_t subunitIndex, boost::shared_ptr<const DecodingFst> decodingFst,
                               boost::shared_ptr<const fst::StateDescriber<int>> extraDescriber,
                               boost::shared_ptr<TrivialTransitionDescriber> rescorerDescriber,
                               boost::shared_ptr<MetaStreamSink> eventSink,
                               boost::shared_ptr<const MetadataRedactor> textMapper,
                               boost::shared_ptr<const fst::SymbolTable> wordSymbols);
  ~SearchGraphTravelogueFactory() override;

  // A travelogue of one result of one utterance, named through this
  // factory's word symbols and text mapper.
  static boost::shared_ptr<SearchGraphTravelogue> create(
      const boost::shared_ptr<const SearchGraphTravelogueFactory>& factory, int64_t utteranceIndex,
      int64_t resultIndex);

  int32_t subunitIndex() const { return mSubunitIndex; }
  const boost::shared_ptr<const DecodingFst>& decodingFst() const { return mDecodingFst; }
  const boost::shared_ptr<const fst::StateDescriber<int>>& extraDescriber() const { return mExtraDescriber; }
  const boost::shared_ptr<TrivialTransitionDescriber>& rescorerDescriber() const { return mRescorerDescriber; }
  const boost::shared_ptr<MetaStreamSink>& eventSink() const { return mEventSink; }
  const boost::shared_ptr<const MetadataRedactor>& textMapper() const { return mTextMapper; }
  const boost::shared_ptr<const fst::SymbolTable>& wordSymbols() const { return mWordSymbols; }

 private:
  int32_t mSubunitIndex;
  boost::shared_ptr<const DecodingFst> mDecodingFst;
  boost::shared_ptr<const fst::StateDescriber<int>> mExtraDescriber;
  boost::shared_ptr<TrivialTransitionDescriber> mRescorerDescriber;
  boost::shared_ptr<MetaStreamSink> mEventSink;
  boost::shared_ptr<const MetadataRedactor> mTextMapper;
  boost::shared_ptr<const fst::SymbolTable> mWordSymbols;
};

// The travelogue of a lattice decoder's best path through its search graph.
class RAVIX_API SearchGraphTravelogue : public Travelogue {
 public:
  using Travelogue::Travelogue;
  // Named through the factory's word symbols and text mapper; the factory
  // stays with the travelogue.
  SearchGraphTravelogue(boost::shared_ptr<const SearchGraphTravelogueFactory> factory, int64_t utteranceIndex,
                        int64_t resultIndex);
  ~SearchGraphTravelogue() override;

  const boost::shared_ptr<const SearchGraphTravelogueFactory>& factory() const { return mFactory; }
  int64_t utteranceIndex() const { return mUtteranceIndex; }
  int64_t resultIndex() const { return mResultIndex; }

  // The lines of the path into `out`; the visited sub-FSTs into `visited`.
  void printSearchGraphTravelogue(std::vector<std::string>& out, std::vector<std::string>& visited);

  // The reports of a best-path trace, in this order: the path's final
  // token, each arc walking back (its predecessor token), the start. The
  // last logs the travelogue and publishes it to the factory's sink. None
  // lets an exception escape.
  void reportFinalState(const kaldi::TrellisToken& finalToken);
  void reportStep(const kaldi::TrellisForwardLink& arc, const kaldi::TrellisToken& predecessor);
  void reportStartState();

 private:
  void describeGraphState(int32_t state, fst::StateDescription& description) const;
  void pushStep(const kaldi::TrellisForwardLink& arc, const kaldi::TrellisToken& predecessor);
  void finish();

  boost::shared_ptr<const SearchGraphTravelogueFactory> mFactory;
  int64_t mUtteranceIndex = 0;
  int64_t mResultIndex = 0;
};

// The end-to-end decoder's travelogue: it reports only the sub-FSTs its
// best path visited.
class RAVIX_API RNNTTravelogue : public Travelogue {
 public:
  RNNTTravelogue(boost::shared_ptr<MetaStreamSink> eventSink, boost::shared_ptr<const MetadataRedactor> textMapper,
                 int64_t utteranceIndex, int64_t resultIndex);
  ~RNNTTravelogue() override;

  const boost::shared_ptr<MetaStreamSink>& eventSink() const { return mEventSink; }
  int64_t utteranceIndex() const { return mUtteranceIndex; }
  int64_t resultIndex() const { return mResultIndex; }

  // The reports of the decoder's best path, final state first; each step
  // and the final state are described by the describer handed in (none:
  // the step is not recorded). The start-state report logs the visited
  // sub-FSTs and publishes them.
  void reportFinalState(int64_t state, TransitionDescriber* describer);
  void reportStep(int64_t state, int32_t label, TransitionDescriber* describer);
  void reportStartState();

 private:
  boost::shared_ptr<MetaStreamSink> mEventSink;
  int64_t mUtteranceIndex;
  int64_t mResultIndex;
};

// What the second-pass travelogues of a decoder share: the subunit, the
// lines of the travelogues finished so far and the time they took.
class RAVIX_API SecondPassTravelogueFactory : public TravelogueFactory {
 public:
  SecondPassTravelogueFactory(int32_t subunitIndex, boost::shared_ptr<const MetadataRedactor> textMapper,
                              boost::shared_ptr<const fst::SymbolTable> wordSymbols);
  ~SecondPassTravelogueFactory() override;

  int32_t subunitIndex() const { return mSubunitIndex; }
  const boost::shared_ptr<const MetadataRedactor>& textMapper() const { return mTextMapper; }
  const boost::shared_ptr<const fst::SymbolTable>& wordSymbols() const { return mWordSymbols; }
  std::vector<std::vector<std::string>>& finishedTravelogues() { return mFinished; }
  double& travelogueTimeMsec() { return mTimeMsec; }
  // The sub-FSTs the finished travelogues visited, each once, sorted.
  std::set<std::string>& visitedSubfsts() { return mVisited; }

 private:
  int32_t mSubunitIndex;
  boost::shared_ptr<const MetadataRedactor> mTextMapper;
  boost::shared_ptr<const fst::SymbolTable> mWordSymbols;
  std::vector<std::vector<std::string>> mFinished;
  std::set<std::string> mVisited;
  double mTimeMsec = 0;
};

// The travelogue of a second-pass rescoring path, described by the
// language model that rescored it.
class RAVIX_API SecondPassTravelogue : public Travelogue {
 public:
  // std::runtime_error "No language model!" without a language model.
  SecondPassTravelogue(boost::shared_ptr<SecondPassTravelogueFactory> factory,
                       boost::shared_ptr<TrivialTransitionDescriber> languageModel);
  ~SecondPassTravelogue() override;

  const boost::shared_ptr<SecondPassTravelogueFactory>& factory() const { return mFactory; }
  const boost::shared_ptr<TrivialTransitionDescriber>& languageModel() const { return mLanguageModel; }

  // The reports of a rescoring path, final state first: the language
  // model describes the final state and every move to a new state or on a
  // label. Finishing logs the lines, adds them to the factory's finished
  // travelogues and its visited sub-FSTs, and its time to the factory's.
  // None lets an exception escape.
  void reportFinalState(int32_t state);
  void reportStep(int32_t state, int32_t label);
  void reportStartState();

 private:
  void finish();

  boost::shared_ptr<SecondPassTravelogueFactory> mFactory;
  boost::shared_ptr<TrivialTransitionDescriber> mLanguageModel;
};

}  // namespace ravix

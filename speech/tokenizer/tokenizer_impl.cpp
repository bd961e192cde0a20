/*
 * Turns text, or spans already cut from it, into at most n scored tokenizations by composing
 * finite-state transducers. The input becomes a linear FST with positions on the input side and
 * text labels on the output side; run() composes it with the segment, verbal and present layers
 * and the optional language models, may blank labels at random, and takes the shortest paths. The
 * converter then reads spans back from each path, using the positions that survived on the input
 * side and the segment markers on the output side. createTokenizerImpl picks the template variant
 * for the symbol table type and the label mode.
 */
#include "tokenizer_impl.h"

#include <fst/arc-map.h>
#include <fst/compose.h>
#include <fst/icu.h>
#include <fst/matcher.h>
#include <fst/shortest-path.h>
#include <fst/vector-fst.h>

#include <stdexcept>

#include "ravix/fstext/exponential_matcher.h"
#include "ravix/fstext/shortest_first_expand.h"

namespace zarn {

namespace {

using fst::StdArc;
using Label = StdArc::Label;
using Labels = std::vector<Label>;

constexpr float kShortestPathDelta = 1.0f / 1024;
constexpr Label kSpace = 32;
constexpr Label kTab = 9;
// Labels below this are plain bytes, so byte mode consults the symbol table only from here on.
constexpr Label kFirstSymbolLabel = 256;
// The largest value that fits the 21 payload bits of a four-byte sequence (3 + 6 + 6 + 6).
constexpr Label kLargestCodePoint = 0x1FFFFF;

// The library's composition wants the matcher's FST type named.
class LayerMatcher : public fst::ExponentialMatcher {
 public:
  using FST = fst::Fst<StdArc>;
  LayerMatcher(const FST& fst, fst::MatchType type) : ExponentialMatcher(fst, type) {}
  LayerMatcher(const LayerMatcher& matcher, bool safe = false) : ExponentialMatcher(matcher, safe) {}
  // Returns the derived type, so a copy made through a base pointer is still a LayerMatcher.
  LayerMatcher* Copy(bool safe = false) const override { return new LayerMatcher(*this, safe); }
};

using LmPhiMatcher = fst::PhiMatcher<LayerMatcher>;
using LmMatcher = fst::MultiEpsMatcher<LmPhiMatcher>;
using LmFilter = fst::MultiEpsFilter<fst::AltSequenceComposeFilter<LayerMatcher, LmMatcher>>;
using LayerFilter = fst::SequenceComposeFilter<LayerMatcher, LayerMatcher>;

struct StringToByteLabels {
  bool operator()(const std::string& text, Labels* labels) const {
    // The unsigned type matters: byte 0xC3 must become label 195, not a negative number.
    for (unsigned char byte : text) labels->push_back(byte);
    return true;
  }
};

struct StringToUtf8Labels {
  // False for text that is not valid UTF-8, which both compile methods turn into an exception.
  bool operator()(const std::string& text, Labels* labels) const { return fst::UTF8StringToLabels(text, labels); }
};

// Position i (from 1) on the input side, the text's label on the output.
template <class ToLabels>
class PositionFstStringCompiler {
 public:
  bool labels(const std::string& text, Labels* out) const { return ToLabels()(text, out); }

  // In byte mode "ab" becomes 0 -(1:97)-> 1 -(2:98)-> 2. Positions count labels, so in UTF-8 mode
  // they count code points, not bytes. Empty text gives one state that is both start and final.
  fst::StdVectorFst compile(const std::string& text) const {
    Labels labels;
    if (!ToLabels()(text, &labels)) throw std::runtime_error("Error in converting string [" + text + "] to FST.");
    fst::StdVectorFst out;
    out.SetStart(out.AddState());
    // AddState numbers states from 0 in order, so the state added in round i is i + 1, the target
    // of the new arc.
    for (size_t i = 0; i < labels.size(); ++i) {
      out.AddState();
      out.AddArc(static_cast<int>(i), StdArc(static_cast<Label>(i + 1), labels[i], StdArc::Weight::One(),
                                             static_cast<int>(i + 1)));
    }
    out.SetFinal(static_cast<int>(labels.size()), StdArc::Weight::One());
    return out;
  }

  // Spans in order, separated by an end and a start marker consuming no
  // position.
  fst::StdVectorFst compile(const std::vector<Span>& spans, Label startMarker, Label endMarker) const {
    fst::StdVectorFst out;
    int state = out.AddState();
    out.SetStart(state);
    auto step = [&](Label input, Label output) {
      const int next = out.AddState();
      out.AddArc(state, StdArc(input, output, StdArc::Weight::One(), next));
      state = next;
    };
    for (size_t s = 0; s < spans.size(); ++s) {
      Labels labels;
      if (!ToLabels()(spans[s].text, &labels)) throw std::runtime_error("Error in converting span input to FST.");
      // Only the gaps between spans get markers. The first span needs no start marker and the last
      // no end marker, because readSpans opens a token at its first position and closes one left
      // open at the end of the path.
      if (s > 0) {
        step(0, endMarker);
        step(0, startMarker);
      }
      // Positions come from the span's own start, so gaps in the original text are kept: "cd" with
      // start 3 gets input labels 4 and 5. The span's end is not consulted.
      for (size_t j = 0; j < labels.size(); ++j) step(spans[s].start + static_cast<Label>(j) + 1, labels[j]);
    }
    out.SetFinal(state, StdArc::Weight::One());
    return out;
  }
};

// The overloads give both table types one spelling. Empty text means no entry to the callers
// below, which is what fst::SymbolTable returns for an unknown label.
std::string tableText(const fst::SymbolTable& table, Label label) { return table.Find(label); }
std::string tableText(const FlatSymbolTable& table, Label label) { return table.text(label); }

template <class Table>
struct ByteLabelsToString {
  // Labels from 256 on are written as their table text. Without text, the low eight bits are
  // written instead: 0x141 gives 0x41, "A".
  static void append(const Table& table, Label label, std::string* out) {
    if (label >= kFirstSymbolLabel) {
      const std::string text = tableText(table, label);
      if (!text.empty()) {
        *out += text;
        return;
      }
    }
    out->push_back(static_cast<char>(label & 0xFF));
  }
};

// Expects a code from 0 to kLargestCodePoint; the caller checks both ends. For example 0x20AC
// takes the three-byte branch and gives E2 82 AC.
void appendUtf8(Label code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

template <class Table>
struct UTF8LabelsToString {
  // Here the table is asked first for every label, even small ones, so an entry can replace an
  // ordinary character. Only labels without text are encoded as code points, and those above the
  // four-byte range throw.
  static void append(const Table& table, Label label, std::string* out) {
    if (label < 0) throw std::runtime_error("LabelsToUTF8String: Invalid character found [" + std::to_string(label) + "].");
    const std::string text = tableText(table, label);
    if (!text.empty()) {
      *out += text;
      return;
    }
    if (label > kLargestCodePoint) {
      throw std::runtime_error("LabelsToUTF8String: Shouldn't get here [" + std::to_string(label) + "].");
    }
    appendUtf8(label, out);
  }
};

// inputs and outputs run in parallel, one pair per arc, epsilons included.
struct Path {
  Labels inputs;
  Labels outputs;
  double cost = 0;
};

// Every path of an acyclic result from its start to a final state, in arc
// order, at most `limit`.
std::vector<Path> enumeratePaths(const fst::StdFst& result, size_t limit) {
  std::vector<Path> paths;
  if (result.Start() == fst::kNoStateId) return paths;
  struct Frame {
    int state;
    size_t arc;
  };
  // A depth-first walk with an explicit stack. stack and costs grow and shrink together, while
  // current holds one label pair fewer than the stack has frames, since no arc leads into the
  // start state.
  std::vector<Frame> stack{{result.Start(), 0}};
  Path current;
  std::vector<double> costs{0};
  while (!stack.empty() && paths.size() < limit) {
    Frame& top = stack.back();
    // arc is 0 only on the first visit, so a final state is recorded once, before the longer paths
    // through it. Arc weights 1.5 and 0.25 with final weight 0.5 give cost 2.25.
    if (top.arc == 0 && result.Final(top.state) != StdArc::Weight::Zero()) {
      Path done = current;
      done.cost = costs.back() + result.Final(top.state).Value();
      paths.push_back(std::move(done));
    }
    fst::ArcIterator<fst::StdFst> arcs(result, top.state);
    arcs.Seek(top.arc);
    if (arcs.Done()) {
      stack.pop_back();
      costs.pop_back();
      // Takes off the arc that led into the state just left; the start state has none.
      if (!current.inputs.empty() && !stack.empty()) {
        current.inputs.pop_back();
        current.outputs.pop_back();
      }
      continue;
    }
    const StdArc arc = arcs.Value();
    // Must come before the push below, which may move the frames and leave top dangling.
    ++top.arc;
    current.inputs.push_back(arc.ilabel);
    current.outputs.push_back(arc.olabel);
    costs.push_back(costs.back() + arc.weight.Value());
    stack.push_back({arc.nextstate, 0});
  }
  return paths;
}

template <class LabelsToString, class Table>
class ConvertToScoredStringSpansVector {
 public:
  ConvertToScoredStringSpansVector(std::shared_ptr<const Table> table, Label startMarker, Label endMarker)
      : mTable(std::move(table)), mStart(startMarker), mEnd(endMarker) {}

  // Appends to out and leaves earlier entries alone; paths without any token still give an entry
  // with their cost.
  void convert(const fst::StdFst& result, size_t limit, std::vector<ScoredSpans>* out) const {
    for (const Path& path : enumeratePaths(result, limit)) {
      // Appended whole: a label without text leaves no half-read entry.
      ScoredSpans scored{{}, path.cost};
      readSpans(path, &scored.spans);
      out->push_back(std::move(scored));
    }
  }

 private:
  std::string text(const Labels& labels, size_t from, size_t to) const {
    std::string out;
    for (size_t i = from; i < to; ++i) {
      const Label label = labels[i];
      if (label == 0) continue;
      // Space and tab are written as they are before the table can be asked, so a table entry for
      // them has no effect.
      if (label == kSpace || label == kTab) {
        out.push_back(static_cast<char>(label));
        continue;
      }
      LabelsToString::append(*mTable, label, &out);
    }
    return out;
  }

  // Tokens run between the markers; positions are the input labels (from
  // 1), a label of 0 keeping the last position.
  void readSpans(const Path& path, std::vector<Span>* spans) const {
    // Example with end marker E and start marker S: the arcs 1:a, 0:E, 0:S, 3:b give the spans {0,
    // 1, "a"} and {2, 3, "b"}. E closes the first token at the last position seen, S starts the
    // label range of the next one, and the end of the path closes "b".
    bool open = false;
    Label first = -1;
    Label last = 0;
    size_t labelStart = 0;
    auto emit = [&](Label end, size_t upTo) {
      // Positions count from 1, so first - 1 with an unchanged end makes a half-open range from 0.
      // A token that consumed no position gets an empty range at the last position: after position
      // 5 it is {5, 5}.
      spans->push_back(Span{first == -1 ? end : first - 1, end, text(path.outputs, labelStart, upTo)});
    };
    for (size_t i = 0; i < path.inputs.size(); ++i) {
      const Label output = path.outputs[i];
      if (output == mStart) {
        // A start marker also closes a token that had no end marker of its own.
        if (open) emit(last, i);
        open = false;
        first = -1;
        labelStart = i + 1;
        continue;
      }
      Label position = path.inputs[i];
      if (position > 0) {
        open = true;
        if (first == -1) first = position;
      } else {
        position = last;
        // Text inserted without consuming input opens a token too; a pure epsilon arc or an end
        // marker does not.
        if (output > 0 && output != mEnd) open = true;
      }
      if (output == mEnd && open) {
        emit(position, i);
        open = false;
        first = -1;
        labelStart = i + 1;
      }
      last = position;
    }
    if (open) emit(last, path.inputs.size());
  }

  std::shared_ptr<const Table> mTable;
  Label mStart;
  Label mEnd;
};

// Output labels dropped at random by their keep rates.
class OutputSuppressMapper {
 public:
  // The suppressor is borrowed and must outlive the mapper. Its random state advances as arcs are
  // mapped.
  explicit OutputSuppressMapper(OutputSuppressor* suppressor) : mSuppressor(suppressor) {}
  StdArc operator()(const StdArc& arc) {
    if (mSuppressor->keep(arc.olabel)) return arc;
    // Only the output label becomes epsilon. Input position and weight stay, so suppression
    // changes neither a token's range nor a path's cost.
    return StdArc(arc.ilabel, 0, arc.weight, arc.nextstate);
  }
  // Final weights pass through the operator as arcs with label 0, and both branches leave that at
  // 0, so no extra final state is needed.
  fst::MapFinalAction FinalAction() const { return fst::MAP_NO_SUPERFINAL; }
  fst::MapSymbolsAction InputSymbolsAction() const { return fst::MAP_COPY_SYMBOLS; }
  fst::MapSymbolsAction OutputSymbolsAction() const { return fst::MAP_COPY_SYMBOLS; }
  // Output labels may change, so only properties that do not depend on them can be carried over.
  uint64_t Properties(uint64_t props) const { return props & fst::kOLabelInvariantProperties; }

 private:
  OutputSuppressor* mSuppressor;
};

using FstHandle = std::shared_ptr<const fst::StdFst>;

// Matches the output labels of left with the input labels of right. The composition takes
// ownership of both matchers, hence the bare new.
FstHandle composeLayer(const FstHandle& left, const fst::StdFst& right) {
  fst::ComposeFstOptions<StdArc, LayerMatcher, LayerFilter> options;
  options.matcher1 = new LayerMatcher(*left, fst::MATCH_OUTPUT);
  options.matcher2 = new LayerMatcher(right, fst::MATCH_INPUT);
  return std::make_shared<fst::ComposeFst<StdArc>>(*left, right, options);
}

// Markers pass the model unchanged; unknown words back off through phi.
FstHandle composeLanguageModel(const FstHandle& left, const fst::StdFst& model, const TokenizerData& data) {
  auto* phi = new LmPhiMatcher(model, fst::MATCH_INPUT, data.phi, true, fst::MATCHER_REWRITE_AUTO,
                               new LayerMatcher(model, fst::MATCH_INPUT));
  // Wraps the phi matcher and owns it. For a label added below it offers a loop at the current
  // model state, so a marker neither moves the model nor triggers back-off.
  auto* right = new LmMatcher(model, fst::MATCH_INPUT, fst::kMultiEpsLoop, phi);
  for (const Label marker : {data.segmentStart, data.segmentEnd, data.verbalStart, data.verbalEnd}) {
    // 0 is epsilon and not allowed as a multi-epsilon label, so markers that are not positive are
    // skipped.
    if (marker > 0) right->AddMultiEpsLabel(marker);
  }
  // No matching on the left: the composition walks the arcs of left and looks each label up in the
  // model, where the phi logic sits.
  auto* leftMatcher = new LayerMatcher(*left, fst::MATCH_NONE);
  fst::ComposeFstImplOptions<LayerMatcher, LmMatcher, LmFilter> options;
  // The final true keeps the markers in the result. Otherwise they would turn into epsilons and
  // readSpans would lose the token borders.
  options.filter = new LmFilter(*left, model, leftMatcher, right, true);
  return std::make_shared<fst::ComposeFst<StdArc>>(*left, model, options);
}

// Applies the FSTs in list order, each reading the output of the one before; an empty layer
// returns current unchanged.
FstHandle composeAll(FstHandle current, const TokenizerLayer& layer) {
  for (const auto& fst : layer.fsts) current = composeLayer(current, *fst);
  return current;
}

template <class ToLabels, class LabelsToString, class Table>
class TokenizerImpl : public Tokenizer {
 public:
  TokenizerImpl(int32_t n, const TokenizerData& data, std::shared_ptr<const Table> table)
      : mN(n),
        mData(data),
        mSuppressor(data.suppressor ? std::make_unique<OutputSuppressor>(*data.suppressor) : nullptr),
        mConverter(std::move(table), data.segmentStart, data.segmentEnd) {}

 protected:
  void tokenizeText(const std::string& text, std::vector<ScoredSpans>* out) override {
    run(std::make_shared<fst::StdVectorFst>(mCompiler.compile(text)), out);
  }
  void tokenizeSpans(const std::vector<Span>& spans, std::vector<ScoredSpans>* out) override {
    run(std::make_shared<fst::StdVectorFst>(mCompiler.compile(spans, mData.segmentStart, mData.segmentEnd)), out);
  }

 private:
  // Both entry points meet here and differ only in how the linear FST was built. The order is
  // fixed: each layer reads the labels the previous one writes, and suppression comes last so that
  // it sees the final output labels.
  void run(FstHandle current, std::vector<ScoredSpans>* out) {
    if (mN <= 0) return;
    current = composeAll(current, mData.segment);
    if (mData.segmentLm) current = composeLanguageModel(current, *mData.segmentLm, mData);
    current = composeAll(current, mData.verbal);
    if (mData.verbalLm) current = composeLanguageModel(current, *mData.verbalLm, mData);
    current = composeAll(current, mData.present);
    // ArcMapFst gets a pointer to this local and maps arcs on demand, so the search below has to
    // finish before run returns. best is a separate, fully built FST.
    OutputSuppressMapper mapper(mSuppressor.get());
    const bool suppressing = mSuppressor && !mSuppressor->rates().empty();
    if (suppressing) current = std::make_shared<fst::ArcMapFst<StdArc, StdArc, OutputSuppressMapper>>(*current, &mapper);
    fst::StdVectorFst best;
    shortestPaths(*current, &best);
    // The FST library can report failure through a property bit instead of an exception, so it is
    // checked before any path is read.
    if (best.Properties(fst::kError, false)) throw std::runtime_error("Error in NShortestPathFst.");
    // out may already hold the caller's entries; only those added from here on are cleaned up.
    const size_t first = out->size();
    mConverter.convert(best, static_cast<size_t>(mN), out);
    if (mData.removeEmptySuppressedTokens && suppressing) {
      for (size_t i = first; i < out->size(); ++i) clearSpaceTokens(&(*out)[i].spans);
    }
  }

  void shortestPaths(const fst::StdFst& input, fst::StdVectorFst* best) const {
    // Expanding states in shortest-first order relies on costs never falling along a path, so
    // negative weights take the general search instead.
    if (mData.hasNegativeCost) {
      fst::ShortestPath(input, best, mN);
      return;
    }
    fst::StdVectorFst reversed;
    std::vector<StdArc::Weight> distances;
    fst::ShortestFirstExpand(input, &reversed, &distances, mN);
    if (reversed.Properties(fst::kError, false)) {
      // Hands the error on through best, so run needs to test only one FST.
      best->SetProperties(fst::kError, fst::kError);
      return;
    }
    // This search wants the reversed FST and its distances. The last two arguments set no limit on
    // weight or number of states.
    fst::internal::NShortestPath(reversed, best, distances, mN, kShortestPathDelta, StdArc::Weight::Zero(),
                                 fst::kNoStateId);
  }

  // A space next to a token whose text was suppressed goes too.
  static void clearSpaceTokens(std::vector<Span>* spans) {
    // Written as i + 1 < size so that an empty list does not wrap around. With "a", " ", "", " ",
    // "b" only the first space is cleared, which leaves a single one between a and b. Spans are
    // emptied, not removed, so their ranges remain.
    for (size_t i = 0; i + 1 < spans->size(); ++i) {
      if ((*spans)[i].text == " " && (*spans)[i + 1].text.empty()) (*spans)[i].text.clear();
    }
    // At the front no earlier space can be cleared, so the space after an empty first token goes
    // instead: "", " ", "b" becomes "", "", "b".
    if (spans->size() >= 2 && (*spans)[0].text.empty() && (*spans)[1].text == " ") (*spans)[1].text.clear();
  }

  int32_t mN;
  TokenizerData mData;
  std::unique_ptr<OutputSuppressor> mSuppressor;
  PositionFstStringCompiler<ToLabels> mCompiler;
  ConvertToScoredStringSpansVector<LabelsToString, Table> mConverter;
};

template <class Table>
std::unique_ptr<Tokenizer> forTable(int32_t n, const TokenizerData& data, std::shared_ptr<const Table> table,
                                    const std::string& labelMode) {
  // These words are not the configuration's "byte" and "utf-8"; the caller has to pass the mode in
  // this spelling.
  if (labelMode == "BYTE") {
    return std::make_unique<TokenizerImpl<StringToByteLabels, ByteLabelsToString<Table>, Table>>(n, data, table);
  }
  if (labelMode == "UNICODE") {
    return std::make_unique<TokenizerImpl<StringToUtf8Labels, UTF8LabelsToString<Table>, Table>>(n, data, table);
  }
  throw std::runtime_error("Shouldn't be here, config validity has been ascertained in the ctor already.");
}

}  // namespace

std::unique_ptr<Tokenizer> createTokenizerImpl(int32_t n, const TokenizerData& data, const PrinterBuilder& builder,
                                               const std::string& labelMode) {
  const std::string type = builder.type();
  if (type == "SymbolTable") {
    // The cast is unchecked and rests on type() naming the builder's real class.
    auto table = static_cast<const SymbolTablePrinterBuilder&>(builder).table();
    // A factory built from parts may carry no table: labels then have no text.
    if (!table) table = std::make_shared<const fst::SymbolTable>();
    return forTable<fst::SymbolTable>(n, data, table, labelMode);
  }
  if (type == "FlatSymbolTable") {
    return forTable<FlatSymbolTable>(n, data, static_cast<const FlatSymbolTablePrinterBuilder&>(builder).table(),
                                     labelMode);
  }
  throw std::runtime_error("Unknown and therefore unsupported PrinterBuilder type [" + type);
}

// Joins the spans of each result without adding separators, as spaces are spans themselves.
// Results are appended to out with their costs unchanged.
void Tokenizer::Tokenize(const std::string& text, std::vector<ScoredString>* out) {
  std::vector<ScoredSpans> spans;
  Tokenize(text, &spans);
  for (const auto& scored : spans) {
    ScoredString joined{std::string(), scored.cost};
    for (const auto& span : scored.spans) joined.text += span.text;
    out->push_back(std::move(joined));
  }
}

void Tokenizer::Tokenize(const std::string& text, std::vector<ScoredSpans>* out) { tokenizeText(text, out); }

void Tokenizer::Tokenize(const std::vector<Span>& spans, std::vector<ScoredSpans>* out) { tokenizeSpans(spans, out); }

NormalizerBase::~NormalizerBase() = default;

// A label without a rate is kept without a draw, so only listed labels advance the random engine.
// For the others a higher rate means kept more often, and a draw equal to the rate drops the
// label.
bool OutputSuppressor::keep(int32_t label) {
  const auto rate = mRates.find(label);
  if (rate == mRates.end()) return true;
  return rate->second > mDistribution(mEngine);
}

}  // namespace zarn

/*
 * Turns a word into pronunciation texts by way of a graph of its spelling. Phonetisaurus derives
 * its lookup tables from the model once, in its constructor; after that a search engine asks it
 * for the word's acceptor, finds cheap paths through acceptor and model, and hands them back to be
 * merged, written as text and labelled. The engine defined here leaves the search to OpenFST's
 * composition and n-shortest paths, and the token-passing engine uses the same Phonetisaurus steps
 * around its own search. createG2P picks between the two by the configured type and loads the
 * model if the caller has none.
 */
#include "ravix/g2p/phonetisaurus.h"

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/const-fst.h>
#include <fst/determinize.h>
#include <fst/minimize.h>
#include <fst/shortest-path.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "ravix/fstext/fst_header_bounds.h"
#include "ravix/fstext/shortest_first_expand.h"
#include "ravix/util/utf8_symbols.h"

namespace ravix_g2p {

namespace {

const char* const kSkipped[] = {"<eps>", "<s>", "</s>", "_", "-"};

// Phones written as one symbol that stand for more, replaced until none
// is left, in this order.
const std::pair<const char*, const char*> kExpansions[] = {{"EM", "IH M"}, {"EN", "IH N"}, {"EL", "IH L"}, {"TS", "T"}};

// The search restarts at the beginning after each replacement, so this ends only if `to` does not
// contain `from`, which holds for the pairs in kExpansions. Keep that in mind when adding one.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from)) text.replace(at, from.size(), to);
}

// Zero is infinite cost in the tropical semiring, which is how a state that is not final is
// marked.
bool isFinal(const fst::StdFst& graph, int state) { return graph.Final(state) != fst::TropicalWeight::Zero(); }

}  // namespace

Phonetisaurus::Phonetisaurus(std::shared_ptr<const fst::StdFst> model, bool wordBoundaryMarkers)
    : model_(std::move(model)), wordBoundaryMarkers_(wordBoundaryMarkers) {
  if (!model_) throw std::invalid_argument("Given G2P model is null");
  // With false the property is only looked up, not computed, so a model that is sorted but does
  // not carry the flag is refused too. Matching by input label relies on the order.
  if (!model_->Properties(fst::kILabelSorted, false)) throw std::runtime_error("G2P model is not ilabel-sorted");
  // Both tables belong to the model; model_ keeps them alive for as long as these pointers are
  // used.
  inputSymbols_ = model_->InputSymbols();
  outputSymbols_ = model_->OutputSymbols();
  if (!inputSymbols_ || !outputSymbols_) throw std::runtime_error("G2P model has no symbol tables");
  // Label 1 is taken as the tie, the text that joins the pieces of a cluster symbol. If it is
  // empty, no clusters are collected.
  tie_ = inputSymbols_->Find(1);
  for (const char* symbol : kSkipped) {
    const int64_t label = outputSymbols_->Find(symbol);
    if (label != fst::kNoSymbol) skipLabels_.insert(static_cast<int32_t>(label));
  }
  fst::StdVectorFst chains;
  chains.SetStart(chains.AddState());
  const auto count = static_cast<int64_t>(inputSymbols_->NumSymbols());
  for (int64_t key = 2; key < count && !tie_.empty(); ++key) {
    const std::string symbol = inputSymbols_->Find(key);
    if (symbol.find(tie_) == std::string::npos) continue;
    std::vector<std::string> pieces;
    // With a tie of "|", the symbol "p|h" yields the pieces p and h. Each character of the tie
    // splits on its own, and empty pieces are dropped below.
    boost::split(pieces, symbol, boost::is_any_of(tie_), boost::token_compress_on);
    pieces.erase(std::remove(pieces.begin(), pieces.end(), std::string()), pieces.end());
    std::vector<int64_t> labels;
    for (const auto& piece : pieces) labels.push_back(inputSymbols_->Find(piece));
    // A cluster of graphemes the model does not know alone can never match.
    if (pieces.empty() || std::count(labels.begin(), labels.end(), fst::kNoSymbol)) continue;
    // If two symbols split into the same pieces, the one with the higher key wins.
    clusters_[pieces] = static_cast<int32_t>(key);
    int state = chains.Start();
    for (const int64_t label : labels) {
      const int next = chains.AddState();
      chains.AddArc(state, fst::StdArc(static_cast<int>(label), static_cast<int>(label), fst::TropicalWeight::One(), next));
      state = next;
    }
    chains.SetFinal(state, fst::TropicalWeight::One());
  }
  // Clusters with a common beginning now share states, so a state has at most one arc per label.
  // wordAcceptor depends on this, as it follows a single next state for each grapheme.
  fst::Determinize(chains, &clusterAcceptor_, fst::DeterminizeOptions<fst::StdArc>(fst::kDelta));
  fst::Minimize(&clusterAcceptor_);
  fst::ArcSort(&clusterAcceptor_, fst::ILabelCompare<fst::StdArc>());
}

fst::StdVectorFst Phonetisaurus::wordAcceptor(const std::string& word) const {
  std::vector<std::string> graphemes;
  std::vector<int> labels;
  for (const std::string& grapheme : ravix::splitUtf8Symbols(word, "")) {
    const int64_t label = inputSymbols_->Find(grapheme);
    // A grapheme without a label is left out, so its neighbours become adjacent and may even form
    // a cluster together.
    if (label == fst::kNoSymbol) continue;
    graphemes.push_back(grapheme);
    labels.push_back(static_cast<int>(label));
  }
  fst::StdVectorFst acceptor;
  const int64_t begin = inputSymbols_->Find("<s>");
  const int64_t end = inputSymbols_->Find("</s>");
  // An acceptor without a start state tells the engines that there is nothing to search.
  if (begin == fst::kNoSymbol || end == fst::kNoSymbol) return acceptor;
  const size_t n = labels.size();
  // State 0 comes before the begin marker, state i + 1 before grapheme i, and state n + 2 is
  // final. Three graphemes thus give six states: 0 to 1 on "<s>", 1 to 4 on the graphemes, 4 to 5
  // on "</s>".
  for (size_t s = 0; s < n + 3; ++s) acceptor.AddState();
  acceptor.SetStart(0);
  const auto arc = [](int64_t label, size_t to) {
    return fst::StdArc(static_cast<int>(label), static_cast<int>(label), fst::TropicalWeight::One(),
                       static_cast<int>(to));
  };
  acceptor.AddArc(0, arc(begin, 1));
  for (size_t i = 0; i < n; ++i) acceptor.AddArc(static_cast<int>(i + 1), arc(labels[i], i + 2));
  acceptor.AddArc(static_cast<int>(n + 1), arc(end, n + 2));
  acceptor.SetFinal(static_cast<int>(n + 2), fst::TropicalWeight::One());

  // Partial matches in the cluster acceptor: its state, the grapheme they
  // started before, the graphemes they read.
  struct Match {
    int state;
    size_t first;
    std::vector<std::string> read;
  };
  std::vector<Match> matches;
  for (size_t i = 0; i < n && clusterAcceptor_.Start() != fst::kNoStateId; ++i) {
    // A match starts at each grapheme, so overlapping clusters are found as well.
    matches.push_back(Match{clusterAcceptor_.Start(), i, {}});
    std::vector<Match> kept;
    for (auto& match : matches) {
      int next = fst::kNoStateId;
      for (fst::ArcIterator<fst::StdVectorFst> it(clusterAcceptor_, match.state); !it.Done(); it.Next()) {
        if (it.Value().ilabel == labels[i]) next = it.Value().nextstate;
      }
      if (next == fst::kNoStateId) continue;
      match.state = next;
      match.read.push_back(graphemes[i]);
      if (isFinal(clusterAcceptor_, next)) {
        const auto cluster = clusters_.find(match.read);
        // The cluster arc runs beside the single graphemes it covers. In "phone" the cluster of p
        // and h has first = 0 and i = 1, so it goes from state 1 to state 3, past state 2.
        if (cluster != clusters_.end()) acceptor.AddArc(static_cast<int>(match.first + 1), arc(cluster->second, i + 2));
      }
      // A match that has just completed a cluster is kept too, since a longer cluster may continue
      // it.
      kept.push_back(std::move(match));
    }
    matches = std::move(kept);
  }
  acceptor.SetInputSymbols(inputSymbols_);
  acceptor.SetOutputSymbols(inputSymbols_);
  return acceptor;
}

std::vector<Phonetisaurus::Path> Phonetisaurus::extractPaths(const fst::StdFst& best) const {
  std::vector<Path> paths;
  const int start = best.Start();
  if (start == fst::kNoStateId) return paths;
  // Each start arc opens one chain, and from there only the first arc of each state is followed. A
  // result that branches later would lose its other paths.
  for (fst::ArcIterator<fst::StdFst> first(best, start); !first.Done(); first.Next()) {
    Path path;
    fst::StdArc arc = first.Value();
    bool complete = false;
    // A chain of the result is no longer than its state count.
    for (int64_t steps = 0; steps <= static_cast<int64_t>(fst::CountStates(best)); ++steps) {
      if (!skipLabels_.count(arc.olabel)) path.labels.push_back(arc.olabel);
      path.weight += arc.weight.Value();
      if (isFinal(best, arc.nextstate)) {
        path.weight += best.Final(arc.nextstate).Value();
        complete = true;
        break;
      }
      fst::ArcIterator<fst::StdFst> next(best, arc.nextstate);
      // A dead end before a final state leaves the path incomplete, and it is discarded.
      if (next.Done()) break;
      arc = next.Value();
    }
    if (!complete) continue;
    auto same = std::find_if(paths.begin(), paths.end(), [&path](const Path& p) { return p.labels == path.labels; });
    if (same == paths.end()) {
      paths.push_back(std::move(path));
    } else {
      // Only the weight changes; the merged path keeps its place, so the order of the result stays
      // that of first appearance.
      same->weight = std::min(same->weight, path.weight);
    }
  }
  return paths;
}

std::vector<std::string> Phonetisaurus::format(const std::vector<Path>& paths, int nbest) const {
  std::vector<std::string> out;
  // The limit counts paths, before those without any phone text are skipped, so fewer than nbest
  // texts can come back. A negative nbest counts as 0.
  const size_t count = std::min(paths.size(), static_cast<size_t>(std::max(nbest, 0)));
  for (size_t p = 0; p < count; ++p) {
    std::string text;
    for (const int32_t label : paths[p].labels) {
      std::string symbol = outputSymbols_->Find(label);
      // The tie inside a phone cluster becomes a blank, so with "|" the symbol "K|S" reads as two
      // phones. A symbol that is the tie itself is left as it is.
      if (symbol != tie_ && !tie_.empty()) std::replace(symbol.begin(), symbol.end(), tie_[0], ' ');
      text += (text.empty() ? "" : " ") + symbol;
    }
    if (text.empty()) continue;
    for (const auto& expansion : kExpansions) replaceAll(text, expansion.first, expansion.second);
    // Markers come after the expansions because those can add phones: a lone "EM" is "IH M" by now
    // and becomes "IH_B M_E", not a single phone with "_S".
    if (wordBoundaryMarkers_) {
      const size_t blank = text.find(' ');
      if (blank == std::string::npos) {
        text += "_S";
      } else {
        text.insert(blank, "_B");
        text += "_E";
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

G2PPhonetisaurus::G2PPhonetisaurus(int nbest, int ambNbest, float beam, std::shared_ptr<const Phonetisaurus> model)
    : nbest_(nbest), ambNbest_(ambNbest), beam_(beam), model_(std::move(model)) {}

std::vector<std::string> G2PPhonetisaurus::phoneticize(const std::string& word) {
  fst::StdVectorFst acceptor = model_->wordAcceptor(word);
  if (acceptor.Start() == fst::kNoStateId || ambNbest_ <= 0 || beam_ < 0) return {};
  // The default composition matches the acceptor's output side sorted.
  fst::ArcSort(&acceptor, fst::OLabelCompare<fst::StdArc>());
  // The composition is lazy: its states are built as the expansion below reaches them, not for the
  // whole model.
  const fst::StdComposeFst composed(acceptor, model_->model());
  fst::StdVectorFst reversed;
  std::vector<fst::TropicalWeight> distances;
  fst::ShortestFirstExpand(composed, &reversed, &distances, ambNbest_);
  if (reversed.Start() == fst::kNoStateId) return {};
  fst::StdVectorFst best;
  // This OpenFST routine works on the reversed graph with its distances. It gets ambNbest_ rather
  // than nbest_, because several paths can spell the same phones and are merged before format cuts
  // the list.
  fst::internal::NShortestPath(reversed, &best, distances, ambNbest_, fst::kShortestDelta, fst::TropicalWeight(beam_),
                               fst::kNoStateId);
  return model_->format(model_->extractPaths(best), nbest_);
}

// The texts were already limited to the configured nbest_, so the smaller of the two limits
// applies.
std::vector<srgs::Pronunciation> G2PPhonetisaurus::generate(const std::string& word, int nbest) {
  return model_->labelled(phoneticize(word), nbest);
}

std::vector<srgs::Pronunciation> Phonetisaurus::labelled(const std::vector<std::string>& texts, int nbest) const {
  std::vector<srgs::Pronunciation> prons;
  for (const std::string& text : texts) {
    if (static_cast<int>(prons.size()) >= nbest) break;
    srgs::Pronunciation pron;
    std::vector<std::string> phones;
    boost::split(phones, text, boost::is_any_of(" "), boost::token_compress_on);
    for (const std::string& phone : phones) {
      if (phone.empty()) continue;
      // The phone is looked up with any boundary marker still attached, so "IH_B" needs its own
      // entry in the table to get a label other than 0.
      const int64_t label = outputSymbols_->Find(phone);
      pron.emplace_back(phone, static_cast<int32_t>(label == fst::kNoSymbol ? 0 : label));
    }
    prons.push_back(std::move(pron));
  }
  return prons;
}

namespace {

std::shared_ptr<const fst::StdFst> readModel(const ravix::G2pConfig& config) {
  std::ifstream file(config.modelPath, std::ios::binary);
  if (!file) throw std::runtime_error("Cannot open G2P model file: " + config.modelPath);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  try {
    // The header is checked on the raw bytes before OpenFST parses any of them. A failure is
    // rethrown as an error that names the model file.
    ravix::checkFstHeaderBounds(bytes.data(), bytes.size());
  } catch (const std::runtime_error&) {
    throw std::runtime_error("Cannot read G2P model file: " + config.modelPath);
  }
  std::istringstream in(bytes);
  fst::FstHeader header;
  if (!header.Read(in, config.modelPath)) throw std::runtime_error("Cannot read G2P model file: " + config.modelPath);
  // Reading the header moved the stream on, and the readers below parse the header again
  // themselves, so they must start from the first byte.
  in.seekg(0);
  fst::FstReadOptions options(config.modelPath);
  options.mode = fst::FstReadOptions::ReadMode(config.readMode.empty() ? "read" : config.readMode);
  // The plain types by name; others through the library's registry.
  std::shared_ptr<const fst::StdFst> model;
  if (header.FstType() == "vector") {
    model.reset(fst::StdVectorFst::Read(in, options));
  } else if (header.FstType() == "const") {
    model.reset(fst::StdConstFst::Read(in, options));
  } else {
    model.reset(fst::StdFst::Read(in, options));
  }
  // The readers report failure by returning null, which is turned into an exception here so that
  // callers get a usable model or none at all.
  if (!model) throw std::runtime_error("Cannot read G2P model file: " + config.modelPath);
  return model;
}

}  // namespace

boost::shared_ptr<G2PBase> createG2P(const ravix::G2pConfig& config, std::shared_ptr<const fst::StdFst> model) {
  // The file is read before the type is looked at, so with no model given a bad path is reported
  // ahead of an unsupported type.
  if (!model) model = readModel(config);
  if (config.type == "phonetisaurus") {
    return boost::make_shared<G2PPhonetisaurus>(
        config.nbest, config.ambNbest, static_cast<float>(config.beam),
        std::make_shared<const Phonetisaurus>(std::move(model), config.autoAddWordBoundaryMarkers));
  }
  if (config.type == "phonetisaurus-decoder") {
    return boost::make_shared<G2PPhonetisaurusDecoder>(
        config.nbest, config.ambNbest, static_cast<float>(config.beam), static_cast<float>(config.beamInc),
        static_cast<float>(config.beamMaxInc),
        std::make_shared<const Phonetisaurus>(std::move(model), config.autoAddWordBoundaryMarkers));
  }
  throw std::runtime_error("Attempting to load unsupported G2P type" + config.type);
}

ravix::G2pFactory g2pFactory() {
  // No model is passed on, so each call of the factory reads the configured file anew and its
  // engine shares no model with earlier ones.
  return [](const ravix::G2pConfig& config) { return createG2P(config); };
}

}  // namespace ravix_g2p

/*
 * Turns a word lattice into a sequence of weighted tokens, runs an attention network over them and
 * stores the resulting embedding as a runtime tensor, while the lattice itself is handed on
 * unchanged. The graph work has a fixed order: scale and strip the lattice, reduce it to a small
 * sorted word graph, turn costs into local probabilities, then lay the arcs out as tokens. The
 * token tables are kept in mTensors, which storeTensors refills and runNetwork reads in batches.
 * Since that member carries data between the two steps, transform calls on one object must not
 * overlap.
 */
#include "ravix/decoder/lattice_attender.h"

#include <fst/arc-map.h>
#include <fst/determinize.h>
#include <fst/encode.h>
#include <fst/minimize.h>
#include <fst/project.h>
#include <fst/push.h>
#include <fst/rmepsilon.h>
#include <fst/topsort.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "kaldi/lat/lattice-functions.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/inference/inference.h"
#include "ravix/scorer/tensilrt_feature_scorer.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/tensor_provider.h"

namespace ravix {
namespace lattice_attention {
namespace {

using fst::StdArc;
using fst::StdVectorFst;
using Weight = fst::TropicalWeight;

constexpr float kPushDelta = 1e-6f;
constexpr float kGraphDelta = 1.0f / 1024;
constexpr const char kEpsilon[] = "<eps>";

float summedCost(const kaldi::LatticeWeight& weight) { return weight.Value1() + weight.Value2(); }

Weight tropical(const kaldi::LatticeWeight& weight) {
  return weight == kaldi::LatticeWeight::Zero() ? Weight::Zero() : Weight(summedCost(weight));
}

// The scaled lattice without its transition ids, as a lattice of words.
kaldi::Lattice wordLattice(const kaldi::CompactLattice& input, float lmScale, float amScale) {
  kaldi::CompactLattice scaled(input);
  kaldi::ScaleLattice(kaldi::LatticeScale(lmScale, amScale), &scaled);
  for (kaldi::CompactLattice::StateId s = 0; s < scaled.NumStates(); ++s) {
    for (fst::MutableArcIterator<kaldi::CompactLattice> arc(&scaled, s); !arc.Done(); arc.Next()) {
      kaldi::CompactLatticeArc value = arc.Value();
      // The empty string drops the alignment. ConvertLattice would otherwise spell out the
      // transition ids as a chain of arcs, 30 arcs for 30 ids; without them one word stays one
      // arc, with its label on the output side.
      value.weight = kaldi::CompactLatticeWeight(value.weight.Weight(), {});
      arc.SetValue(value);
    }
    const kaldi::CompactLatticeWeight final = scaled.Final(s);
    if (final != kaldi::CompactLatticeWeight::Zero()) {
      scaled.SetFinal(s, kaldi::CompactLatticeWeight(final.Weight(), {}));
    }
  }
  kaldi::Lattice lattice;
  kaldi::ConvertLattice(scaled, &lattice);
  return lattice;
}

StdVectorFst tropicalCopy(const kaldi::Lattice& lattice) {
  StdVectorFst out;
  // All states exist before the first arc is added, so an arc may point ahead, and the state
  // numbers match those of the source.
  for (kaldi::Lattice::StateId s = 0; s < lattice.NumStates(); ++s) out.AddState();
  if (lattice.Start() != fst::kNoStateId) out.SetStart(lattice.Start());
  for (kaldi::Lattice::StateId s = 0; s < lattice.NumStates(); ++s) {
    for (fst::ArcIterator<kaldi::Lattice> arc(lattice, s); !arc.Done(); arc.Next()) {
      const kaldi::LatticeArc& value = arc.Value();
      out.AddArc(s, StdArc(value.ilabel, value.olabel, tropical(value.weight), value.nextstate));
    }
    out.SetFinal(s, tropical(lattice.Final(s)));
  }
  return out;
}

// "<unk>" and "<s>" count as special, "<eps>" does not. Empty text, which a symbol table returns
// for a label it lacks, is not special either, so such an arc keeps its label.
bool isSpecialWord(const std::string& text) { return !text.empty() && text != kEpsilon && text.front() == '<'; }

// The epsilon label of `words`; a table without "<eps>" still has the
// label that every FST reads as epsilon.
StdArc::Label epsilonLabel(const fst::SymbolTable& words) {
  const int64_t found = words.Find(kEpsilon);
  return found == fst::kNoSymbol ? 0 : static_cast<StdArc::Label>(found);
}

void muteSpecialWords(StdVectorFst* acceptor, const fst::SymbolTable& words) {
  const StdArc::Label epsilon = epsilonLabel(words);
  for (StdArc::StateId s = 0; s < acceptor->NumStates(); ++s) {
    for (fst::MutableArcIterator<StdVectorFst> arc(acceptor, s); !arc.Done(); arc.Next()) {
      StdArc value = arc.Value();
      if (!isSpecialWord(words.Find(value.olabel))) continue;
      // Both labels change together so that the graph stays an acceptor. The arc and its cost
      // remain, which keeps the path through it whole.
      value.ilabel = value.olabel = epsilon;
      arc.SetValue(value);
    }
  }
}

// A logistic score of the negated cost: cost 0 gives 0.5, cost 1.0986 gives 1 / (1 + 3) = 0.25 and
// an infinite cost gives 0. The scores of one state need not sum to one until toLocalProbabilities
// divides them by their total.
float probability(Weight cost) { return 1.0f / (1.0f + std::exp(cost.Value())); }

}  // namespace

fst::StdVectorFst wordAcceptor(const kaldi::CompactLattice& lattice, float lmScale, float amScale,
                               const fst::SymbolTable& words) {
  StdVectorFst acceptor = tropicalCopy(wordLattice(lattice, lmScale, amScale));
  // With the transition ids gone the input labels are epsilon and the words stand on the output
  // side, so that side is the one to keep.
  fst::Project(&acceptor, fst::ProjectType::OUTPUT);
  muteSpecialWords(&acceptor, words);
  return acceptor;
}

void reduceWordGraph(fst::StdVectorFst* graph) {
  fst::RmEpsilon(graph, true, Weight::Zero(), fst::kNoStateId);
  // Pushing moves costs towards the start and drops the total, so a state's best way out costs 0.
  // Two arcs whose best completions cost 2 and 5 become 0 and 3, which makes the costs of one
  // state comparable for toLocalProbabilities.
  fst::Push(graph, fst::REWEIGHT_TO_INITIAL, kPushDelta, true);
  StdVectorFst determinised;
  fst::Determinize(*graph, &determinised, fst::DeterminizeOptions<StdArc>(kGraphDelta));
  // Rounding to multiples of 1/1024 gives weights that differ by float noise the same value;
  // otherwise the exact comparison in the minimization below would keep equal states apart.
  fst::ArcMap(&determinised, fst::QuantizeMapper<StdArc>(kGraphDelta));
  // AcceptorMinimize takes an unweighted acceptor, so label and weight are packed into one label
  // for it. Decode needs this same encoder, because the encoder holds the table that maps the
  // packed labels back.
  fst::EncodeMapper<StdArc> encoder(fst::kEncodeLabels | fst::kEncodeWeights);
  fst::Encode(&determinised, &encoder);
  fst::internal::AcceptorMinimize(&determinised);
  fst::Decode(&determinised, encoder);
  // linearise walks the states by number and needs all arcs into a state handled before the state
  // itself.
  fst::TopSort(&determinised);
  *graph = std::move(determinised);
}

// Replaces costs by probabilities in place: costs 0 and 1.0986 score 0.5 and 0.25, sum to 0.75 and
// end as 0.667 and 0.333. Afterwards the weights are no longer costs, so FST operations that add
// or compare them as tropical weights must run before this.
void toLocalProbabilities(fst::StdVectorFst* graph) {
  for (StdArc::StateId s = 0; s < graph->NumStates(); ++s) {
    double sum = 0;
    for (fst::ArcIterator<StdVectorFst> arc(*graph, s); !arc.Done(); arc.Next()) sum += probability(arc.Value().weight);
    // A state that is not final keeps its Zero weight, by which linearise tells it from a final
    // one.
    const bool final = graph->Final(s) != Weight::Zero();
    const float finalProbability = final ? probability(graph->Final(s)) : 0.0f;
    sum += finalProbability;
    if (final) graph->SetFinal(s, Weight(static_cast<float>(finalProbability / sum)));
    for (fst::MutableArcIterator<StdVectorFst> arc(graph, s); !arc.Done(); arc.Next()) {
      StdArc value = arc.Value();
      value.weight = Weight(static_cast<float>(probability(value.weight) / sum));
      arc.SetValue(value);
    }
  }
}

// Makes one token per arc, between a start token 0 and an end token. With arcs a (0.6) and b (0.4)
// from the start into one state, and c (1.0) leaving it, the tokens are 0 start, 1 a, 2 b, 3 c; c
// has predecessors 1 and 2, weights 0.6 and 0.4 and marginal 1.0. Predecessors thus have lower
// indices than their token. A graph without states gives just the start and end tokens.
TokenSequence linearise(const fst::StdVectorFst& graph, const std::function<float(int64_t)>& idOf, float startId,
                        float endId) {
  TokenSequence tokens;
  const auto add = [&tokens](float id, std::vector<int32_t> before, std::vector<double> weights, double marginal) {
    tokens.ids.push_back(id);
    tokens.predecessors.push_back(std::move(before));
    tokens.weights.push_back(std::move(weights));
    tokens.marginals.push_back(marginal);
  };
  add(startId, {}, {}, 1.0);
  // Tokens entering each state; a state no token enters follows the start.
  std::vector<std::vector<int32_t>> entering(graph.NumStates());
  const auto before = [&entering](StdArc::StateId s) {
    return entering[s].empty() ? std::vector<int32_t>{0} : entering[s];
  };
  std::vector<int32_t> endBefore;
  std::vector<double> endWeights;
  for (StdArc::StateId s = 0; s < graph.NumStates(); ++s) {
    const std::vector<int32_t> sources = before(s);
    for (fst::ArcIterator<fst::StdVectorFst> arc(graph, s); !arc.Done(); arc.Next()) {
      // The index is taken before add appends the token, so it is the row the token is about to
      // get.
      const int32_t token = static_cast<int32_t>(tokens.ids.size());
      entering[arc.Value().nextstate].push_back(token);
      std::vector<double> weights;
      double sum = 0;
      for (int32_t j : sources) {
        weights.push_back(tokens.marginals[j]);
        sum += tokens.marginals[j];
      }
      // If the marginals have underflowed to zero, the weights stay zero instead of becoming NaN.
      if (sum > 0) {
        for (double& weight : weights) weight /= sum;
      }
      add(idOf(arc.Value().olabel), sources, std::move(weights), sum * arc.Value().weight.Value());
    }
    const Weight final = graph.Final(s);
    if (final == Weight::Zero()) continue;
    // These weights are not normalised again: path probabilities reaching the end already sum to
    // one, up to rounding.
    for (int32_t j : sources) {
      endBefore.push_back(j);
      endWeights.push_back(tokens.marginals[j] * final.Value());
    }
  }
  add(endId, std::move(endBefore), std::move(endWeights), 1.0);
  return tokens;
}

}  // namespace lattice_attention

namespace {

// Keys of mTensors, and also the network's input names unless componentNameMap gives another name
// for them.
constexpr const char kLinearLattice[] = "linear_lattice";
constexpr const char kIncomingArcs[] = "incoming_arcs";
constexpr const char kBackwardWeights[] = "backward_weights";
constexpr const char kMarginalWeights[] = "marginal_weights";
constexpr const char kUnknown[] = "<unk>";
constexpr const char kSentenceStart[] = "<s>";
constexpr const char kSentenceEnd[] = "</s>";
// Where a symbol missing from the attender's tables is reported from.
constexpr const char kLatticeAttenderSource[] = "decoder/lattice_attender";
constexpr int kMissingSymbolLine = 30;
constexpr float kMaxLoadFactor = 1.0f;

// Returns the configuration so that the check can run inside the constructor's initialiser list,
// ahead of the first use of its fields.
const AttenderLatticeTransformerProcessorsConfig& checked(
    const boost::shared_ptr<const AttenderLatticeTransformerProcessorsConfig>& config) {
  if (!config) throw std::invalid_argument("LatticeAttender needs its configuration");
  if (config->contextWindowSize < 1)
    throw std::invalid_argument("LatticeAttender's context_window_size must be positive");
  if (config->batchSize < 1) throw std::invalid_argument("LatticeAttender's batch_size must be positive");
  return *config;
}

std::string outputName(const AttenderLatticeTransformerProcessorsConfig& config, const inference::Network& network) {
  if (config.network && !config.network->scoreOutputComponent.empty()) return config.network->scoreOutputComponent;
  return inference::getSingleOutputName(network.dnnRt);
}

boost::shared_ptr<inference::Context> attentionContext(const AttenderLatticeTransformerProcessorsConfig& config,
                                                       const inference::Network& network) {
  static const std::vector<std::string> kNone;
  const auto& inputs = config.network ? config.network->recurrentInputs : kNone;
  const auto& outputs = config.network ? config.network->recurrentOutputs : kNone;
  return inference::mapRecurrentComponents(network, LatticeAttender::kContextName, false, inputs, outputs,
                                           static_cast<uint32_t>(config.batchSize), true);
}

// A network input slot that holds no predecessor.
constexpr int32_t kEmptySlot = -1;

// Appends the last `window` predecessors of `token` as network input row
// `row`: relative positions (kEmptySlot when negative or empty) and weights.
void fillWindow(const lattice_attention::TokenSequence& tokens, size_t token, int32_t window,
                LatticeAttender::Matrix& positions, LatticeAttender::Matrix& weights) {
  const auto& before = tokens.predecessors[token];
  // Keeps the latest predecessors when there are more than the window holds. Their weights are
  // copied as they are, so a shortened row may sum to less than one.
  const size_t first = before.size() > static_cast<size_t>(window) ? before.size() - window : 0;
  const int row = static_cast<int>(token);
  for (int32_t column = 0; column < window; ++column) {
    positions(row, column) = kEmptySlot;
    weights(row, column) = 0.0f;
  }
  for (size_t k = first; k < before.size(); ++k) {
    const int column = static_cast<int>(k - first);
    // Positions count from the far end of the window. With window 5 and token 7, predecessor 6
    // gets 4, predecessor 2 gets 0, and predecessor 1 would get -1 and is marked empty.
    const int32_t position = before[k] - static_cast<int32_t>(token) + window;
    positions(row, column) = static_cast<float>(position < 0 ? kEmptySlot : position);
    weights(row, column) = static_cast<float>(tokens.weights[token][k]);
  }
}

LatticeAttender::Matrix rows(const LatticeAttender::Matrix& matrix, int first, int count) {
  LatticeAttender::Matrix part(count, matrix.NumCols());
  for (int r = 0; r < count; ++r) std::copy_n(matrix.RowData(first + r), matrix.NumCols(), part.RowData(r));
  return part;
}

}  // namespace

// Members are initialised in their order of declaration, so mConfig must stay declared before
// mNetworkContext, whose initialiser does the null check, and that one before mOutputName, which
// reads the configuration unchecked.
LatticeAttender::LatticeAttender(boost::shared_ptr<const AttenderLatticeTransformerProcessorsConfig> config,
                                 TensorProvider* tensorProvider, const inference::Network& network,
                                 boost::shared_ptr<const fst::SymbolTable> runtimeSymbols,
                                 std::shared_ptr<const fst::SymbolTable> attenderSymbols)
    : mConfig(std::move(config)),
      mTensorProvider(tensorProvider),
      mNetworkContext(attentionContext(checked(mConfig), network)),
      mRuntimeSymbolTable(std::move(runtimeSymbols)),
      mAttenderSymbolTable(std::move(attenderSymbols)),
      mOutputName(outputName(*mConfig, network)) {
  if (!mTensorProvider) throw std::invalid_argument("LatticeAttender needs a tensor provider");
  mTensors.max_load_factor(kMaxLoadFactor);
  if (mAttenderSymbolTable) mUnkId = static_cast<int32_t>(checkedId(*mAttenderSymbolTable, kUnknown));
  mOutputShape = network.dnnRt.OutputShape(mOutputName);
  // runNetwork sizes its result by the second dimension, so a missing or variable width is refused
  // here.
  if (mOutputShape.size() < 2 || mOutputShape[1] < 1) {
    throw std::invalid_argument("LatticeAttender's network output " + mOutputName +
                                " has no fixed embedding width (its second dimension)");
  }
}

LatticeAttender::~LatticeAttender() = default;

// Relies on throwRuntimeErrorAt not returning, since no value is returned after it.
int64_t LatticeAttender::checkedId(const fst::SymbolTable& table, const std::string& symbol) const {
  const int64_t id = table.Find(symbol);
  if (id != fst::kNoSymbol) return id;
  throwRuntimeErrorAt("LatticeAttender's symbol table must contain \"" + symbol +
                          "\". If no symbol table is specified in its config, the recognition output symbol table "
                          "is used.",
                      kLatticeAttenderSource, kMissingSymbolLine);
}

// Goes from runtime label to text to the attender's id, because the two tables number words
// independently; a word the attender lacks becomes its "<unk>". Without a table of its own the
// runtime label is the id. Ids travel as float, which is exact up to 16777216.
float LatticeAttender::tokenId(int64_t word) const {
  if (!mAttenderSymbolTable) return static_cast<float>(word);
  const int64_t id = mAttenderSymbolTable->Find(mRuntimeSymbolTable->Find(word));
  return static_cast<float>(id == fst::kNoSymbol ? mUnkId : id);
}

// Picks its table by the same test as tokenId, so sentence marks and words share one numbering.
// Unlike words, a missing mark throws.
float LatticeAttender::specialId(const std::string& symbol) const {
  return static_cast<float>(checkedId(mAttenderSymbolTable ? *mAttenderSymbolTable : *mRuntimeSymbolTable, symbol));
}

void LatticeAttender::transform(const kaldi::CompactLattice& input, kaldi::CompactLattice* output, int32_t tensorKey) {
  *output = input;
  util::Stopwatch stopwatch(true, true);
  // Without a table from the constructor, the first lattice's symbols are adopted and kept for
  // later calls.
  if (!mRuntimeSymbolTable) mRuntimeSymbolTable = boost::make_shared<SharedRuntimeSymbolTable>(input.OutputSymbols());
  fst::StdVectorFst graph =
      lattice_attention::wordAcceptor(input, mConfig->lmScale, mConfig->amScale, *mRuntimeSymbolTable);
  lattice_attention::reduceWordGraph(&graph);
  util::logMessage(util::LOG_DEBUG,
                   "LatticeAttender converted lattice to FST in " + std::to_string(stopwatch.elapsedMsec()) + " msec");
  lattice_attention::toLocalProbabilities(&graph);
  const float startId = specialId(kSentenceStart);
  const float endId = specialId(kSentenceEnd);
  storeTensors(lattice_attention::linearise(
      graph, [this](int64_t word) { return tokenId(word); }, startId, endId));
  const Matrix embedding = runNetwork();
  // The rows are copied one after another into a contiguous buffer, giving a tensor of tokens by
  // embedding width, with the start and end tokens included.
  std::vector<float> values;
  values.reserve(static_cast<size_t>(embedding.NumRows()) * embedding.NumCols());
  for (int r = 0; r < embedding.NumRows(); ++r) {
    values.insert(values.end(), embedding.RowData(r), embedding.RowData(r) + embedding.NumCols());
  }
  mTensorProvider->setRuntimeTensor(static_cast<uint32_t>(tensorKey), kEmbeddingName,
                                    *makeTensorData(values, {embedding.NumRows(), embedding.NumCols()}));
}

// Row i describes token i in all four matrices; runNetwork depends on this when it cuts the same
// rows out of each.
void LatticeAttender::storeTensors(const lattice_attention::TokenSequence& tokens) {
  const int count = static_cast<int>(tokens.ids.size());
  const int32_t window = mConfig->contextWindowSize;
  Matrix ids(count, 1), positions(count, window), weights(count, window), marginals(count, 1);
  for (int i = 0; i < count; ++i) {
    ids(i, 0) = tokens.ids[i];
    marginals(i, 0) = static_cast<float>(tokens.marginals[i]);
    fillWindow(tokens, static_cast<size_t>(i), window, positions, weights);
  }
  // emplace leaves an existing entry alone, so without clearing, the next lattice would be fed
  // this one's tensors.
  mTensors.clear();
  mTensors.emplace(kLinearLattice, std::move(ids));
  mTensors.emplace(kIncomingArcs, std::move(positions));
  mTensors.emplace(kBackwardWeights, std::move(weights));
  mTensors.emplace(kMarginalWeights, std::move(marginals));
}

LatticeAttender::Matrix LatticeAttender::runNetwork() {
  const int count = mTensors.at(kLinearLattice).NumRows();
  const int width = mOutputShape[1];
  Matrix result(count, width);
  // With a batch size of 32, 70 tokens run as 32, 32 and 6; the last batch is not padded.
  for (int first = 0; first < count; first += mConfig->batchSize) {
    const int batch = std::min(mConfig->batchSize, count - first);
    for (const auto& named : mTensors) {
      const auto mapped = mConfig->componentNameMap.find(named.first);
      const std::string& input = mapped == mConfig->componentNameMap.end() ? named.first : mapped->second;
      mNetworkContext->setInput(input, rows(named.second, first, batch));
    }
    mNetworkContext->propagate();
    const Matrix& out = mNetworkContext->getOutput(mOutputName);
    // Checked before copying, because the loop below reads exactly batch rows of width values.
    if (out.NumRows() != batch || out.NumCols() != width) {
      throw std::runtime_error("LatticeAttender's network gave " + std::to_string(out.NumRows()) + " x " +
                               std::to_string(out.NumCols()) + " outputs for " + std::to_string(batch) +
                               " tokens of embedding width " + std::to_string(width));
    }
    for (int r = 0; r < batch; ++r) std::copy_n(out.RowData(r), width, result.RowData(first + r));
  }
  return result;
}

}  // namespace ravix

// The lattice transformer that turns a result's lattice into an attention
// embedding: the lattice becomes a small deterministic word graph, the
// graph's arcs a token sequence in which every token knows the positions
// and probability weights of the tokens that can precede it, and an
// attention network run over that sequence gives one embedding row per
// token, kept in the recognition's tensor provider for later stages. The
// lattice itself passes through unchanged.
#pragma once

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "TensilRt/matrix.h"
#include "ravix/config/lattice_transformer_config.h"
#include "ravix/decoder/lattice_transformer_base.h"
#include "ravix_export.h"

namespace ravix {

class TensorProvider;
namespace inference {
class Context;
struct Network;
}  // namespace inference

namespace lattice_attention {

// The acceptor of a lattice's words: costs scaled (graph times `lmScale`,
// acoustic times `amScale`) and summed, transition ids dropped, and every
// word whose text in `words` begins with "<" (but "<eps>") turned into
// "<eps>" so that it leaves the graph.
RAVIX_API fst::StdVectorFst wordAcceptor(const kaldi::CompactLattice& lattice, float lmScale, float amScale,
                                         const fst::SymbolTable& words);
// The acceptor reduced in place to its minimal deterministic form with
// weights pushed to the start (total weight removed) and states in
// topological order.
RAVIX_API void reduceWordGraph(fst::StdVectorFst* graph);
// Every cost c becomes the probability 1 / (1 + e^c), normalised over the
// state's arcs and its final weight.
RAVIX_API void toLocalProbabilities(fst::StdVectorFst* graph);

// A linearised word graph: token 0 is the sentence start, the last token
// the sentence end, the others the graph's arcs in state order.
struct RAVIX_API TokenSequence {
  std::vector<float> ids;
  // Per token, the positions of the tokens before it and their weights.
  std::vector<std::vector<int32_t>> predecessors;
  std::vector<std::vector<double>> weights;
  std::vector<double> marginals;
};

// The tokens of a probability graph (see toLocalProbabilities), each arc's
// token id given by `idOf` of its word.
RAVIX_API TokenSequence linearise(const fst::StdVectorFst& graph, const std::function<float(int64_t)>& idOf,
                                  float startId, float endId);

}  // namespace lattice_attention

class RAVIX_API LatticeAttender : public LatticeTransformerBase {
 public:
  using Matrix = TensilRt::kaldi::Matrix<float>;
  static constexpr const char* kContextName = "LatticeAttender";
  static constexpr const char* kEmbeddingName = "lattice_attention_embedding";

  // `runtimeSymbols` (word id to text) may be empty: the first lattice's
  // output symbols are then used. `attenderSymbols` (text to network input
  // id) may be empty: the word ids are then the network's ids.
  // `tensorProvider` is not owned and must outlive the attender.
  LatticeAttender(boost::shared_ptr<const AttenderLatticeTransformerProcessorsConfig> config,
                  TensorProvider* tensorProvider, const inference::Network& network,
                  boost::shared_ptr<const fst::SymbolTable> runtimeSymbols,
                  std::shared_ptr<const fst::SymbolTable> attenderSymbols);
  ~LatticeAttender() override;

  // output = input; the embedding of input's word graph is stored for
  // `tensorKey`.
  void transform(const kaldi::CompactLattice& input, kaldi::CompactLattice* output, int32_t tensorKey) override;

  // The four network inputs of the last transform, by name.
  const std::unordered_map<std::string, Matrix>& tensors() const { return mTensors; }
  const std::vector<int32_t>& outputShape() const { return mOutputShape; }

 private:
  int64_t checkedId(const fst::SymbolTable& table, const std::string& symbol) const;
  float tokenId(int64_t word) const;
  float specialId(const std::string& symbol) const;
  void storeTensors(const lattice_attention::TokenSequence& tokens);
  Matrix runNetwork();

  boost::shared_ptr<const AttenderLatticeTransformerProcessorsConfig> mConfig;
  TensorProvider* mTensorProvider;
  boost::shared_ptr<inference::Context> mNetworkContext;
  boost::shared_ptr<const fst::SymbolTable> mRuntimeSymbolTable;
  std::shared_ptr<const fst::SymbolTable> mAttenderSymbolTable;
  std::unordered_map<std::string, Matrix> mTensors;
  int32_t mUnkId = -1;
  std::vector<int32_t> mOutputShape;
  std::string mOutputName;
};

}  // namespace ravix

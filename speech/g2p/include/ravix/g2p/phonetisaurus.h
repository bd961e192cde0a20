// Grapheme-to-phoneme conversion with a joint-sequence model: a weighted
// FST from graphemes and grapheme clusters (input) to phones and phone
// clusters (output). The word's acceptor, with an arc for every cluster
// its spelling holds, is composed with the model; the cheapest distinct
// phone sequences are its pronunciations.
#pragma once

#include <fst/fst.h>
#include <fst/vector-fst.h>

#include <boost/shared_ptr.hpp>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ravix/models/reconciliation_model.h"
#include "ravix_export.h"

namespace ravix_g2p {

// The model and what is derived from it once; read-only afterwards.
class RAVIX_API Phonetisaurus {
 public:
  struct Path {
    std::vector<int32_t> labels;
    float weight = 0;
  };

  Phonetisaurus(std::shared_ptr<const fst::StdFst> model, bool wordBoundaryMarkers);

  // The acceptor of the word's known graphemes with its cluster arcs;
  // empty when a grapheme has no label.
  fst::StdVectorFst wordAcceptor(const std::string& word) const;
  // The paths of an n-best result (one start arc per path), duplicates of
  // one phone sequence merged into the first with the smaller weight.
  std::vector<Path> extractPaths(const fst::StdFst& best) const;
  // The first `nbest` paths as pronunciation texts.
  std::vector<std::string> format(const std::vector<Path>& paths, int nbest) const;

  const fst::StdFst& model() const { return *model_; }
  // Pronunciations of the texts, phones labelled by the model's output
  // table (0 for a phone it lacks).
  std::vector<srgs::Pronunciation> labelled(const std::vector<std::string>& texts, int nbest) const;

 private:
  std::shared_ptr<const fst::StdFst> model_;
  const fst::SymbolTable* inputSymbols_;
  const fst::SymbolTable* outputSymbols_;
  bool wordBoundaryMarkers_;
  std::string tie_;
  std::set<int32_t> skipLabels_;
  std::map<std::vector<std::string>, int32_t> clusters_;
  fst::StdVectorFst clusterAcceptor_;
};

// n-shortest paths over the lazy composition, explored shortest first.
class RAVIX_API G2PPhonetisaurus : public G2PBase {
 public:
  G2PPhonetisaurus(int nbest, int ambNbest, float beam, std::shared_ptr<const Phonetisaurus> model);
  std::vector<std::string> phoneticize(const std::string& word) override;
  std::vector<srgs::Pronunciation> generate(const std::string& word, int nbest) override;

 private:
  int nbest_;
  int ambNbest_;
  float beam_;
  std::shared_ptr<const Phonetisaurus> model_;
};

// The engine's own token-passing beam search over (acceptor state, model
// state), widening the beam by `beamIncrement` (which must be positive)
// until nbest pronunciations are found or the widest beam was searched;
// a wider pass reuses every token of the narrower ones.
class RAVIX_API G2PPhonetisaurusDecoder : public G2PBase {
 public:
  G2PPhonetisaurusDecoder(int nbest, int ambNbest, float beam, float beamIncrement, float maxBeamIncrement,
                          std::shared_ptr<const Phonetisaurus> model);
  std::vector<std::string> phoneticize(const std::string& word) override;
  std::vector<srgs::Pronunciation> generate(const std::string& word, int nbest) override;
  // The same, with the beam of every pass run appended to `beams`.
  std::vector<std::string> phoneticize(const std::string& word, std::vector<float>* beams) const;

 private:
  int nbest_;
  int ambNbest_;
  float beam_;
  float beamIncrement_;
  float maxBeamIncrement_;
  std::shared_ptr<const Phonetisaurus> model_;
};

// "phonetisaurus" over `model`, or over the configured file when null.
RAVIX_API boost::shared_ptr<G2PBase> createG2P(const ravix::G2pConfig& config,
                                               std::shared_ptr<const fst::StdFst> model = nullptr);
// The model loaders' G2P seam: engines made by createG2P from the
// configured model file.
RAVIX_API ravix::G2pFactory g2pFactory();

}  // namespace ravix_g2p

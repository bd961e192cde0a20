// Builds lattice transformers from their configurations over the resources
// a decoder shares with them: the FSTs of the recognition, the word symbol
// table, the tensor provider and the attender's network and vocabulary.
#pragma once

#include <fst/symbol-table.h>

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/owner_less.hpp>
#include <memory>
#include <set>
#include <string>

#include "ravix/config/lattice_transformer_config.h"
#include "ravix/decoder/lattice_transformer_base.h"
#include "ravix_export.h"

namespace ravix {

class G2GFstProvider;
class TensorProvider;
class UniversalFstSource;
namespace inference {
struct Network;
}

class RAVIX_API LatticeTransformerFactory {
 public:
  using ConfigPtr = boost::shared_ptr<const LatticeTransformerProcessorsConfig>;

  // Any resource may be empty; `tensorProvider` is not owned.
  // `dumpDirectory` is where augmenters in debug mode write their dumps.
  LatticeTransformerFactory(boost::shared_ptr<const UniversalFstSource> fstSource, TensorProvider* tensorProvider,
                            boost::shared_ptr<const fst::SymbolTable> wordSymbols,
                            boost::shared_ptr<const inference::Network> attentionNetwork,
                            std::shared_ptr<const fst::SymbolTable> attenderSymbolTable,
                            std::string dumpDirectory = {});
  virtual ~LatticeTransformerFactory();

  // Loads what `config` needs ahead of use: an attender's network and
  // symbol table (unreadable files are thrown), an augmenter's G2G FST.
  virtual void prepare(const ConfigPtr& config);
  // The transformer of `config`, empty when it cannot be made here (no
  // configuration; an augmenter without a G2G FST; an attender without a
  // tensor provider). An attender
  // without a network is a std::invalid_argument; an unknown type a
  // std::runtime_error.
  virtual boost::shared_ptr<LatticeTransformerBase> create(const ConfigPtr& config);

  const boost::shared_ptr<const inference::Network>& attentionNetwork() const { return mAttentionNetwork; }
  const std::shared_ptr<const fst::SymbolTable>& attenderSymbolTable() const { return mAttenderSymbolTable; }

 private:
  boost::shared_ptr<LatticeTransformerBase> createAugmenter(const ConfigPtr& config);
  boost::shared_ptr<LatticeTransformerBase> createAttender(const ConfigPtr& config);
  void prepareAttender(const AttenderLatticeTransformerProcessorsConfig& config);
  // The provider of the configuration's G2G FST, made on first use.
  boost::shared_ptr<G2GFstProvider> g2gFstProviderFor(const AugmenterLatticeTransformerProcessorsConfig& config);

  boost::shared_ptr<const UniversalFstSource> mFstSource;
  boost::shared_ptr<const fst::SymbolTable> mWordSymbols;
  TensorProvider* mTensorProvider;
  boost::shared_ptr<const inference::Network> mAttentionNetwork;
  std::shared_ptr<const fst::SymbolTable> mAttenderSymbolTable;
  std::set<boost::shared_ptr<G2GFstProvider>, boost::owner_less<boost::shared_ptr<G2GFstProvider>>> mG2GFstProviders;
  std::string mDumpDirectory;
};

}  // namespace ravix

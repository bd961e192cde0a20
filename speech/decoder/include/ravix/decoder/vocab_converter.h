// A rescoring model's own vocabulary seen from the search: search labels
// are mapped through their texts to the model's labels, every word the
// model does not know to its unknown-word label, whose cost the
// unknown-word model corrects. Mappings are cached, the cache shared by
// every copy of a converter.
#pragma once

#include <boost/shared_ptr.hpp>
#include <sparsehash/dense_hash_map>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ravix/config/rescorer_lm_config.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

// The cost of an unknown word, given the model's cost of its label.
class RAVIX_API UnkModel {
 public:
  virtual ~UnkModel();
  virtual float cost(float modelCost) const = 0;
};

// Adds -ln(scale): an unknown word costs as if its probability were
// multiplied by the scale.
class RAVIX_API ConstScaleUnkModel : public UnkModel {
 public:
  explicit ConstScaleUnkModel(float scale);
  float cost(float modelCost) const override { return modelCost + mOffset; }
  float offset() const { return mOffset; }

 private:
  float mOffset;
};

// The model of a constant-scale configuration; empty for any other kind.
RAVIX_API boost::shared_ptr<const ConstScaleUnkModel> makeConstScaleUnkModel(
    const boost::shared_ptr<const UnkModelConfig>& config);

// Loads a symbol table by path; empty when there is none.
using SymbolTableLoader = std::function<std::shared_ptr<const fst::SymbolTable>(const std::string& path)>;

class RAVIX_API VocabConverter {
 public:
  // The unknown-word text must be in `target`.
  VocabConverter(std::shared_ptr<const fst::SymbolTable> target, boost::shared_ptr<const UnkModel> unkModel,
                 const std::string& unkToken);
  // The symbol table of `vocabulary` loaded through `load`, with the
  // constant-scale unknown-word model of `unkModel`.
  VocabConverter(const VocabularyConfig& vocabulary, const boost::shared_ptr<const UnkModelConfig>& unkModel,
                 const SymbolTableLoader& load);

  // The model's label of the search label `label`, named in `words`.
  int32_t convert(int32_t label, const fst::SymbolTable* words) const;
  int32_t unkLabel() const { return mUnkLabel; }
  const UnkModel& unkModel() const { return *mUnkModel; }
  const std::shared_ptr<const fst::SymbolTable>& symbolTable() const { return mSymbolTable; }

 private:
  using Cache = google::dense_hash_map<int32_t, int32_t>;
  void init();

  std::shared_ptr<const fst::SymbolTable> mSymbolTable;
  boost::shared_ptr<const UnkModel> mUnkModel;
  int32_t mUnkLabel = -1;
  std::shared_ptr<Cache> mCache;
};

}  // namespace ravix

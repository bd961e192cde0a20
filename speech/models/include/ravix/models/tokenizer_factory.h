// The text tokenizer toolkit as model loading meets it: the factory
// wrapper that holds the FST-based factory and forwards to it.
#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>

#include "ravix/tokenizer/tokenizer_factory.h"
#include "ravix_export.h"

namespace zarn {

class RAVIX_API TokenizerFactory : public NormalizerFactoryBase {
 public:
  explicit TokenizerFactory(boost::shared_ptr<NonMecabTokenizerFactory> inner);
  boost::shared_ptr<Tokenizer> createTokenizer(bool flag) override { return inner_->createTokenizer(flag); }
  std::string getName() const override { return inner_->getName(); }

 private:
  boost::shared_ptr<NonMecabTokenizerFactory> inner_;
};

using NonMecabFactoryBuilder = std::function<boost::shared_ptr<NonMecabTokenizerFactory>(const std::string& path)>;

// Builds the FST-based factory from the configuration file at the path.
RAVIX_API NonMecabFactoryBuilder nonMecabFactoryBuilder();

// What model loading does: a factory over the tokenizer file, one
// tokenizer created with the flag set, the factory dropped.
RAVIX_API boost::shared_ptr<Tokenizer> createModelTokenizer(const NonMecabFactoryBuilder& build,
                                                           const std::string& tokenizerPath);

}  // namespace zarn

#include "ravix/models/tokenizer_factory.h"

#include <stdexcept>

namespace zarn {

NormalizerBase::~NormalizerBase() = default;
NormalizerFactoryBase::~NormalizerFactoryBase() = default;

TokenizerFactory::TokenizerFactory(boost::shared_ptr<NonMecabTokenizerFactory> inner) : inner_(std::move(inner)) {
  if (!inner_) throw std::invalid_argument("Tokenizer factory needs a factory to forward to");
}

boost::shared_ptr<Tokenizer> createModelTokenizer(const NonMecabFactoryBuilder& build, const std::string& tokenizerPath) {
  TokenizerFactory factory(build(tokenizerPath));
  return factory.createTokenizer(true);
}

}  // namespace zarn

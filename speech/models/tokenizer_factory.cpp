/*
 * Wraps a non-MeCab tokenizer factory and creates a model's tokenizer from a configuration path.
 */
#include "ravix/models/tokenizer_factory.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

namespace zarn {

TokenizerFactory::TokenizerFactory(boost::shared_ptr<NonMecabTokenizerFactory> inner) : inner_(std::move(inner)) {
  // Tests the member, since the parameter has been moved from.
  if (!inner_) throw std::invalid_argument("Tokenizer factory needs a factory to forward to");
}

NonMecabFactoryBuilder nonMecabFactoryBuilder() {
  return [](const std::string& path) { return boost::make_shared<NonMecabTokenizerFactory>(path); };
}

boost::shared_ptr<Tokenizer> createModelTokenizer(const NonMecabFactoryBuilder& build, const std::string& tokenizerPath) {
  // Local on purpose of lifetime: the wrapper releases its hold on the built factory at return.
  TokenizerFactory factory(build(tokenizerPath));
  return factory.createTokenizer(true);
}

}  // namespace zarn

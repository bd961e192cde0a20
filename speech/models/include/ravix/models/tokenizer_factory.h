// The text tokenizer toolkit as model loading meets it: the factory
// wrapper that holds the FST-based factory and forwards to it. The
// toolkit's namespace is `zarn` throughout the engine.
#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>

#include "ravix_export.h"

namespace zarn {

class RAVIX_API NormalizerBase {
 public:
  virtual ~NormalizerBase();
};

class RAVIX_API Tokenizer : public NormalizerBase {};

class RAVIX_API NormalizerFactoryBase {
 public:
  virtual ~NormalizerFactoryBase();
  virtual boost::shared_ptr<Tokenizer> createTokenizer(bool flag) = 0;
  virtual std::string getName() const = 0;
};

// A factory over one shared resource, known by a name.
class RAVIX_API TokenizerFactoryBase : public NormalizerFactoryBase {
 public:
  TokenizerFactoryBase(boost::shared_ptr<const void> resource, std::string name)
      : resource_(std::move(resource)), name_(std::move(name)) {}
  std::string getName() const override { return name_; }

 protected:
  boost::shared_ptr<const void> resource_;
  std::string name_;
};

// The FST-based factory; its build from a configuration belongs to the
// tokenizer component.
class RAVIX_API NonMecabTokenizerFactory : public TokenizerFactoryBase {
 public:
  using TokenizerFactoryBase::TokenizerFactoryBase;
};

class RAVIX_API TokenizerFactory : public NormalizerFactoryBase {
 public:
  explicit TokenizerFactory(boost::shared_ptr<NonMecabTokenizerFactory> inner);
  boost::shared_ptr<Tokenizer> createTokenizer(bool flag) override { return inner_->createTokenizer(flag); }
  std::string getName() const override { return inner_->getName(); }

 private:
  boost::shared_ptr<NonMecabTokenizerFactory> inner_;
};

using NonMecabFactoryBuilder = std::function<boost::shared_ptr<NonMecabTokenizerFactory>(const std::string& path)>;

// What model loading does: a factory over the tokenizer file, one
// tokenizer created with the flag set, the factory dropped.
RAVIX_API boost::shared_ptr<Tokenizer> createModelTokenizer(const NonMecabFactoryBuilder& build,
                                                           const std::string& tokenizerPath);

}  // namespace zarn

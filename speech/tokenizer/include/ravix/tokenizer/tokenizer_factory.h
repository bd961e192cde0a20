// The FST tokenizer's factory: built once from a configuration file (the
// FAR's layers, language models, suppression and special tokens), it
// creates tokenizers that share its FSTs.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "ravix/tokenizer/printer_builder.h"
#include "ravix/tokenizer/tokenizer.h"
#include "ravix/tokenizer/tokenizer_config.h"
#include "ravix_export.h"

namespace zarn {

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

class RAVIX_API NonMecabTokenizerFactory : public TokenizerFactoryBase {
 public:
  static constexpr const char* kByteMode = "BYTE";
  static constexpr const char* kUnicodeMode = "UNICODE";

  // Reads the configuration and builds from it; std::runtime_error on every
  // fault. The factory is known by the configuration's path.
  explicit NonMecabTokenizerFactory(const std::string& configPath,
                                    const std::shared_ptr<const ravix::util::SteadyClock>& wallClock = nullptr);
  NonMecabTokenizerFactory(const TokenizerConfig& config, const std::string& name);
  // From parts already built.
  NonMecabTokenizerFactory(std::shared_ptr<PrinterBuilder> printerBuilder, std::string labelMode, TokenizerData data,
                           std::string name);

  // A new tokenizer, owned by the caller, giving up to `n` tokenizations.
  Tokenizer* create(int32_t n) const;
  // The model's tokenizer: the flag counts as n (true asks for the best).
  boost::shared_ptr<Tokenizer> createTokenizer(bool flag) override;

  const std::shared_ptr<PrinterBuilder>& printerBuilder() const { return mPrinterBuilder; }
  const std::string& labelMode() const { return mLabelMode; }
  const TokenizerData& data() const { return mData; }

 protected:
  // An empty factory for stand-ins that create their own tokenizers.
  NonMecabTokenizerFactory(boost::shared_ptr<const void> resource, std::string name)
      : TokenizerFactoryBase(std::move(resource), std::move(name)) {}

 private:
  void build(const TokenizerConfig& config);
  int32_t labelOf(const std::string& text) const;

  std::shared_ptr<PrinterBuilder> mPrinterBuilder;
  std::string mLabelMode;
  TokenizerData mData;
};

}  // namespace zarn

// The tokenizers the factory creates: one template over the label kind of
// the text (bytes or UTF-8 code points) and the symbol table that turns
// labels into text.
#pragma once

#include <memory>
#include <string>

#include "ravix/tokenizer/printer_builder.h"
#include "ravix/tokenizer/tokenizer.h"

namespace zarn {

// The variant for the builder's type and the label mode word ("BYTE" or
// "UNICODE"); std::runtime_error for any other.
std::unique_ptr<Tokenizer> createTokenizerImpl(int32_t n, const TokenizerData& data, const PrinterBuilder& builder,
                                               const std::string& labelMode);

}  // namespace zarn

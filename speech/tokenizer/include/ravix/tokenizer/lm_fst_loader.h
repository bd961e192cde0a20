// The tokenizer's optional segment and verbal language models, read from FST
// files into the caller's shared slot.
#pragma once

#include <memory>
#include <string>

#include <fst/fst.h>

#include "ravix_export.h"

namespace zarn {

// True when the FST at `path` was read and is known to be sorted on input
// labels: `target` then holds it without symbol tables. False when it was
// read but is not known to be sorted: `target` is left alone. Every other
// outcome (a file that cannot be opened or read, an FST kind the model
// cannot use) is a std::runtime_error.
RAVIX_API bool loadLanguageModelFst(const std::string& path, std::shared_ptr<fst::StdFst>& target);

}  // namespace zarn

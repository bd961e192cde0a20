// Input-context interpreter files: whatever the bytes, the interpreter is
// built or refused with an exception, and a built literals interpreter
// turns a few literal sets into FSTs.
#include <fst/symbol-table.h>

#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ravix/config/config_set.h"
#include "ravix/input_context/input_context_interpreter.h"
#include "ravix/models/model.h"
#include "ravix/util/json.h"

namespace {

class FuzzModel : public ravix::Model {
 public:
  FuzzModel() : Model("fuzz", "set", ravix::ModelAttributesConfig(), nullptr) {
    auto config = boost::make_shared<ravix::ConfigSet>("/models");
    config->registerSchema();
    std::string name = "search.unk_token", value = "\"<unk>\"";
    config->setParamFromText(name, value, false, "");
    configSet_ = config;
    auto words = boost::make_shared<fst::SymbolTable>();
    for (const char* word : {"<eps>", "play", "music", "<unk>"}) words->AddSymbol(word);
    wordSymbolTable_ = words;
    modelSetDirectory_ = "/nonexistent";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzModel model;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Selector files are named by path: no path may reach a device or a
  // system file (the selector reader has its own target).
  if (text.find('/') != std::string::npos) return 0;
  // Determinisation need not end for arbitrary weights (cycles whose
  // weights are not a number); files that ask for it are left out.
  if (text.find("determinize") != std::string::npos || text.find("rescoring") != std::string::npos) return 0;
  try {
    const ravix::InputContextInterpreter interpreter(model, *ravix::Json::parse(text));
    const auto literals = interpreter.getContextLiteralsInterpreter();
    if (!literals) return 0;
    fst::SymbolTable nonterminals;
    int64_t next = -4;
    fst::NonterminalKeyAssigner assigner{&nonterminals, &next};
    ravix::PronsFstCache cache;
    const ravix::PronsFstPassThrough pass{assigner, cache, std::make_shared<ravix::WordPronOlabelsMap>()};
    ravix::ContextFstMap fsts;
    literals->buildFsts({{"a", {"play music", "play"}}, {"b", {"music unknown"}}}, pass, fsts, nullptr,
                        *model.getWordSymbolTable(), *model.getWordSymbolTable());
    for (const auto& named : fsts) {
      if (!named.second || (named.second->NumStates() > 0 && named.second->Start() == fst::kNoStateId)) {
        __builtin_trap();
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}

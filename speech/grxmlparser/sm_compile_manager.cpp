#include "srgs/sm_compile_manager.h"

#include "ravix/util/located_error.h"

namespace srgs {

namespace {
constexpr const char* kSource = "grxmlparser/sm_compile_manager";
constexpr int kExclusivityLine = 80;
}  // namespace

void checkCompileOrSpecialize(const SMC_Grxml* grammars, const char* genericModelPath) {
  if (grammars && genericModelPath) {
    ravix::throwRuntimeErrorAt(
        "Attempted to both compile GRXMLs and specialize a generic supplemental model at the same time, can only "
        "specify one or the other.",
        kSource, kExclusivityLine);
  }
}

PronReplacementDecision decidePronReplacement(int64_t maxReferenced, boost::optional<int64_t> minimum,
                                              boost::optional<int64_t> maximum) {
  if (!minimum || maxReferenced <= *minimum) return {false, false};
  if (maximum && maxReferenced >= *maximum) return {false, true};
  return {true, false};
}

}  // namespace srgs

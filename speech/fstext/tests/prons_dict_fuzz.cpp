// Dictionary texts of any bytes: read with a checker that knows only short
// phones, or refused naming the first phone it does not know.
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include <boost/make_shared.hpp>

#include "ravix/fstext/label_providers.h"
#include "ravix/fstext/prons.h"

namespace {

class ShortPhones : public srgs::TokenChecker {
 public:
  bool isValidToken(const std::string& symbol) override { return symbol.size() <= 3; }
};

class LengthLabels : public srgs::LabelProvider {
 public:
  int64_t getLabel(const std::string& symbol) override { return static_cast<int64_t>(symbol.size()) + 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    srgs::PronsDict dict(in, boost::make_shared<LengthLabels>(), boost::make_shared<ShortPhones>(), "_");
    std::vector<srgs::Pronunciation> prons;
    dict.getPronunciations("a", prons);
  } catch (const std::exception&) {
  }
  return 0;
}

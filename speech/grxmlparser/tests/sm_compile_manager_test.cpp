#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "srgs/sm_compile_manager.h"

namespace {

TEST(SmCompileManagerTest, PronunciationsAreReplacedOnlyBetweenTheThresholds) {
  const boost::optional<int64_t> none;
  const struct {
    int64_t referenced;
    boost::optional<int64_t> minimum;
    boost::optional<int64_t> maximum;
    bool replace;
    bool overMaximum;
  } cases[] = {
      {9, none, none, false, false},  // no minimum: never, whatever the maximum
      {9, none, int64_t{2}, false, false},
      {3, int64_t{3}, none, false, false},  // up to the minimum: not yet
      {4, int64_t{3}, none, true, false},
      {4, int64_t{3}, int64_t{5}, true, false},
      {5, int64_t{3}, int64_t{5}, false, true},  // from the maximum on: over
      {8, int64_t{3}, int64_t{5}, false, true},
      {1, int64_t{0}, int64_t{0}, false, true},
      {0, int64_t{0}, int64_t{0}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.referenced);
    const auto decision = srgs::decidePronReplacement(c.referenced, c.minimum, c.maximum);
    EXPECT_EQ(decision.replace, c.replace);
    EXPECT_EQ(decision.overMaximum, c.overMaximum);
  }
}

TEST(SmCompileManagerTest, GrammarsAndAGenericModelTogetherAreRefused) {
  SMC_Grxml grammar{};
  EXPECT_NO_THROW(srgs::checkCompileOrSpecialize(&grammar, nullptr));
  EXPECT_NO_THROW(srgs::checkCompileOrSpecialize(nullptr, "generic.bin"));
  try {
    srgs::checkCompileOrSpecialize(&grammar, "generic.bin");
    FAIL() << "both were accepted";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.rfind("Attempted to both compile GRXMLs and specialize a generic supplemental model at the same "
                         "time, can only specify one or the other.", 0),
              0u)
        << text;
  }
}

}  // namespace

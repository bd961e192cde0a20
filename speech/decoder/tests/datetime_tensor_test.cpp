#include "ravix/decoder/datetime_tensor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "port/testing/child.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/tensor_provider.h"

namespace ravix {
namespace {

// Python's datetime reading the same moment (its own format), as the six
// fields separated by blanks.
std::string pythonFields(const std::string& text, const std::string& format) {
  const std::string script =
      "import sys, datetime\n"
      "d = datetime.datetime.strptime(sys.argv[1], sys.argv[2])\n"
      "print(d.year, d.month, d.day, d.hour, d.minute, d.second)\n";
  const auto result = port::testing::runProgram("/usr/bin/python3", {"-c", script, text, format}, "", true);
  EXPECT_EQ(result.code, 0) << result.output;
  return result.output.substr(0, result.output.find('\n'));
}

std::string joined(const std::vector<int32_t>& fields) {
  std::ostringstream out;
  for (size_t i = 0; i < fields.size(); ++i) out << (i ? " " : "") << fields[i];
  return out.str();
}

TEST(DatetimeTensorTest, FieldsAgreeWithPythonDatetime) {
  struct Case {
    std::string value, pythonText, pythonFormat;
  };
  const std::vector<Case> cases = {
      {"2026-12-20 10:30:05", "2026-12-20 10:30:05", "%Y-%m-%d %H:%M:%S"},
      {"2024-Feb-29 23:59:59.999999", "2024-02-29 23:59:59.999999", "%Y-%m-%d %H:%M:%S.%f"},
      {"1999/1/2 0:00:07", "1999/1/2 0:00:07", "%Y/%m/%d %H:%M:%S"},
      {"2030.March.3 7:08:09", "2030.March.3 7:08:09", "%Y.%B.%d %H:%M:%S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(joined(datetimeFields(c.value)), pythonFields(c.pythonText, c.pythonFormat));
  }
  for (const std::string bad : {"2026-13-01 10:00:00", "2026-02-30 10:00:00", "yesterday 10:00:00"}) {
    EXPECT_ANY_THROW(datetimeFields(bad)) << bad;
  }
}

TEST(DatetimeTensorTest, RegisteredAsOneRuntimeTensor) {
  TensorProvider provider(nullptr, {}, nullptr);
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"locale", "en-US"}, {"datetime_metadata_runtime", "2026-12-20 10:30:05"}};
  addDatetimeTensor(&entries, false, &provider);
  EXPECT_FALSE(provider.findArtifactSpec(kDatetimeTensorName)) << "needs the interpreter's configuration";
  addDatetimeTensor(nullptr, true, &provider);
  EXPECT_FALSE(provider.findArtifactSpec(kDatetimeTensorName));

  addDatetimeTensor(&entries, true, &provider);
  const auto spec = provider.findArtifactSpec(kDatetimeTensorName);
  ASSERT_TRUE(spec);
  EXPECT_TRUE(spec->shape.empty());
  const auto tensor = provider.getTensor(kDatetimeTensorName, 0, 1, std::vector<int32_t>{6});
  ASSERT_TRUE(tensor);
  const std::vector<float> values = tensor->values();
  ASSERT_EQ(values.size(), 6u);
  std::vector<int32_t> fields(6);
  std::memcpy(fields.data(), values.data(), sizeof(int32_t) * 6);
  EXPECT_EQ(fields, (std::vector<int32_t>{2026, 12, 20, 10, 30, 5})) << "the bytes of the fields, unchanged";

  test_support::ScopedLogSink log;
  addDatetimeTensor(&entries, true, nullptr);
  EXPECT_EQ(log.sink->lines(), (std::vector<test_support::RecordingLogger::Line>{{2, "No tensor provider found"}}));
}

}  // namespace
}  // namespace ravix

#include <gtest/gtest.h>

#include <sstream>

#include "port/testing/log_capture.h"
#include "qvxipc/IPCConcrete.h"

using namespace orlinClientSDK::qvxShared::ipc;
using port::testing::LogCapture;

TEST(IPCValueTest, ConstructorsSetTypeAndValueAndEqualityLooksAtTheTypesValue) {
    EXPECT_EQ(IPCValue(true).type, IPCType::BOOL);
    EXPECT_EQ(IPCValue(int64_t{-3}).int64Value, -3);
    EXPECT_EQ(IPCValue(uint64_t{3}).type, IPCType::UINT64);
    EXPECT_EQ(IPCValue(std::string("a")).stringValue, "a");
    EXPECT_EQ(IPCValue("a"), IPCValue(std::string("a")));
    EXPECT_EQ(IPCValue(IPCType::STRING), IPCValue(""));
    EXPECT_EQ(IPCValue(IPCType::INT64), IPCValue(int64_t{0}));
    EXPECT_EQ(IPCValue(IPCType::BOOL), IPCValue(false));

    EXPECT_NE(IPCValue(int64_t{1}), IPCValue(uint64_t{1}));
    EXPECT_NE(IPCValue(true), IPCValue(false));
    EXPECT_NE(IPCValue("a"), IPCValue("b"));
    // Members of other types do not take part.
    IPCValue a(int64_t{5});
    IPCValue b(int64_t{5});
    b.stringValue = "ignored";
    EXPECT_EQ(a, b);
}

TEST(IPCValueTest, TypesPrintWithTheirNames) {
    std::ostringstream out;
    out << IPCType::VOID << ' ' << IPCType::BOOL << ' ' << IPCType::INT64 << ' ' << IPCType::UINT64 << ' '
        << IPCType::STRING << ' ' << static_cast<IPCType>(7);
    EXPECT_EQ(out.str(), "VOID BOOL INT64 UINT64 STRING UNKNOWN");
    EXPECT_EQ(static_cast<int>(IPCType::STRING), 4);
}

TEST(IPCConfigTest, ValidateFieldsChecksCountThenTypeAtEachPositionNotNames) {
    LogCapture log;
    IPCConfig config(IPCVersion(1, 0), "ns", "m",
                     {IPCParameter("a", IPCType::INT64), IPCParameter("b", IPCType::STRING)}, IPCValue(uint64_t{9}),
                     std::chrono::milliseconds(600));
    EXPECT_EQ(config.getReturnType(), IPCType::UINT64);
    EXPECT_EQ(config.getValueOnFail(), IPCValue(uint64_t{9}));

    EXPECT_TRUE(config.validateFields({IPCField("other", IPCValue(int64_t{1})), IPCField("", IPCValue("x"))}));

    struct Case {
        std::vector<IPCField> fields;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {{}, {"validateFieldsFailed", "expected field count:2", "actual field count:0"}},
        {{IPCField("a", IPCValue(int64_t{1}))}, {"expected field count:2", "actual field count:1"}},
        {{IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue("x")), IPCField("c", IPCValue(true))},
         {"actual field count:3"}},
        {{IPCField("a", IPCValue(uint64_t{1})), IPCField("b", IPCValue("x"))},
         {"validateFieldsFailed", "parameter mismatch in position:0"}},
        {{IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(IPCType::VOID))},
         {"parameter mismatch in position:1"}},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_FALSE(config.validateFields(c.fields));
        EXPECT_TRUE(log.containsAll(c.logged)) << log.dump();
    }
}

namespace {

class Recorder : public IPCConcrete {
public:
    using IPCConcrete::IPCConcrete;
    int calls = 0;
    bool answer = true;

protected:
    bool invokeImplementation(const std::vector<IPCField>& fields, IPCValue* result) override {
        ++calls;
        *result = IPCValue(fields.at(0).value.int64Value * 2);
        return answer;
    }
};

}  // namespace

TEST(IPCConcreteTest, InvokeChecksResultAndFieldsBeforeTheImplementation) {
    LogCapture log;
    Recorder concrete(IPCConfig(IPCVersion(1, 0), "ns", "double", {IPCParameter("v", IPCType::INT64)},
                                IPCValue(int64_t{0}), std::chrono::milliseconds(100)));
    IPCValue result(IPCType::INT64);

    EXPECT_FALSE(concrete.invoke({IPCField("v", IPCValue(int64_t{2}))}, nullptr));
    EXPECT_TRUE(log.containsAll({"invokeFailed", "return value was nullptr"})) << log.dump();

    EXPECT_FALSE(concrete.invoke({IPCField("v", IPCValue("2"))}, &result));
    EXPECT_TRUE(log.containsAll({"invokeFailed", "invalid parameters."})) << log.dump();
    EXPECT_EQ(concrete.calls, 0);

    EXPECT_TRUE(concrete.invoke({IPCField("v", IPCValue(int64_t{21}))}, &result));
    EXPECT_EQ(result, IPCValue(int64_t{42}));
    concrete.answer = false;
    EXPECT_FALSE(concrete.invoke({IPCField("v", IPCValue(int64_t{1}))}, &result));
    EXPECT_EQ(concrete.calls, 2);
}

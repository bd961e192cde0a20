// The bridge's value types: defaults, copies and the event results the
// bridge derives from the voice client's status numbers.
#include <gtest/gtest.h>

#include "orlincomm/OrlinCommTypes.h"

namespace orlincomm {
namespace {

using Names = std::vector<std::string>;

// A status in the table from 0 to 16 keeps its own number as the result code, while one outside
// that range becomes 16. Whether it may be retried does not follow from the order of the numbers:
// 1, 2, 3 and 14 are final, the other listed ones retryable.
TEST(OrlinCommTypesTest, EventResultsFromStatusNumbers) {
    struct Case {
        int32_t status;
        int32_t code;
        bool retryable;
    };
    // 99 and -1 stand for the two sides of the range: both give code 16, retryable. The statuses 5
    // and 7 to 11 are not pinned by these cases.
    for (const Case& test : {Case{0, 0, true}, Case{1, 1, false}, Case{2, 2, false}, Case{3, 3, false},
                             Case{4, 4, true}, Case{6, 6, true}, Case{12, 12, true}, Case{13, 13, true},
                             Case{14, 14, false}, Case{15, 15, true}, Case{16, 16, true}, Case{99, 16, true},
                             Case{-1, 16, true}}) {
        SCOPED_TRACE(test.status);
        const auto result = OrlinEventResult::fromStatus(test.status);
        EXPECT_EQ(result.resultCode, test.code);
        EXPECT_EQ(result.retryable, test.retryable);
    }
}

// A capability built from interface and version alone starts with a default type, an empty
// instance and properties that are all off; the setters then replace these one at a time.
TEST(OrlinCommTypesTest, CapabilityDefaultsAndProperties) {
    CapabilityConfig capability("Orlin.DREML.Discovery", "1.0");
    EXPECT_EQ(capability.getInterfaceType(), "OrlinInterface");
    EXPECT_EQ(capability.getInstance(), "");
    EXPECT_FALSE(capability.getProperties().isRetrievable());
    EXPECT_FALSE(capability.getProperties().isProactivelyReported());
    EXPECT_EQ(capability.getProperties().getSupportedProperties(), Names{});

    capability.setProperties(CapabilityConfig::Properties(true, true, {"serviceData", "endpoints"}));
    // Hands the capability its own properties back. Should the getter return a reference, this is
    // a self-assignment, and both flags and both names must survive it.
    capability.setProperties(capability.getProperties());
    EXPECT_TRUE(capability.getProperties().isRetrievable());
    EXPECT_TRUE(capability.getProperties().isProactivelyReported());
    EXPECT_EQ(capability.getProperties().getSupportedProperties(), (Names{"serviceData", "endpoints"}));
    capability.setInstance("Tv.Cast");
    capability.setInterfaceType("AlexaInterface");
    // Copied after the setters ran, so the copy must show the changed instance and type rather
    // than the defaults, next to the constructor's interface and version.
    const CapabilityConfig copy = capability;
    EXPECT_EQ(copy.getInstance(), "Tv.Cast");
    EXPECT_EQ(copy.getInterfaceType(), "AlexaInterface");
    EXPECT_EQ(copy.getInterface(), "Orlin.DREML.Discovery");
    EXPECT_EQ(copy.getVersion(), "1.0");
}

// Additions and updates are separate lists: filling the first leaves the second empty, and filling
// the second later keeps both earlier additions in their order.
TEST(OrlinCommTypesTest, EndpointsModificationsAndDirectives) {
    EndptModificationData change("Dreml_Tv_1");
    EXPECT_TRUE(change.getCapabilitiesToAdd().empty());
    change.setCapabilitiesToAdd({CapabilityConfig("A", "1"), CapabilityConfig("B", "1")});
    EXPECT_TRUE(change.getCapabilitiesToUpdate().empty());
    EXPECT_EQ(change.getCapabilitiesToAdd().size(), 2u);
    change.setCapabilitiesToUpdate({CapabilityConfig("C", "2")});
    EXPECT_EQ(change.getCapabilitiesToUpdate()[0].getInterface(), "C");
    EXPECT_EQ(change.getCapabilitiesToAdd()[1].getInterface(), "B");

    const EndpointConfig endpoint("Dreml_Tv_2", {CapabilityConfig("A", "3")});
    EXPECT_EQ(endpoint.getEndpointId(), "Dreml_Tv_2");
    EXPECT_EQ(endpoint.getCapabilityConfig()[0].getVersion(), "3");

    DirectiveConfig directive("Orlin.DREML.Discovery", "Discover");
    EXPECT_EQ(directive.getEndpointId(), "");
    directive.setEndpointId("Dreml_Tv_3");
    directive.setInstance("x");
    // The endpoint id can come as the third constructor argument or through its setter; without
    // either it is empty.
    EXPECT_EQ(DirectiveConfig("N", "D", "E").getEndpointId(), "E");
    EXPECT_EQ(directive.getInstance(), "x");

    // The arguments are neighbouring texts told apart by position only, so a swapped pair would
    // still compile. The checks on the copy pin the fifth as payload and the seventh as
    // correlation token.
    const OrlinDirective received("Orlin.DREML.Authentication", "SetPolicy", "", "", R"({"header":{},"payload":{}})",
                                  "1.0", "token");
    const OrlinDirective copied = received;
    EXPECT_EQ(copied.payload, R"({"header":{},"payload":{}})");
    EXPECT_EQ(copied.eventCorrelationToken, "token");
    // The fourth argument is the uri and the fifth the delivery flag. The event keeps the flag as
    // given, although OrlinCommTest expects the bridge to send false in its place.
    const OrlinEvent event("Orlin.DREML.Discovery", "ChangeReport", "{}", "/v20160207/events", true, "1.0",
                           "Dreml_Tv_4", "", "");
    EXPECT_EQ(event.uri, "/v20160207/events");
    EXPECT_TRUE(event.guaranteeDelivery);
}

}  // namespace
}  // namespace orlincomm

// The directive handlers for a voice-client host, driven as the SDK's
// directive routing drives them.
#include <gtest/gtest.h>

#include "orlincomm/DirectiveHandler.h"

namespace orlincomm {
namespace {

class Result : public sdk::DirectiveHandlerResultInterface {
public:
    explicit Result(std::vector<std::string>& journal) : mJournal(journal) {}
    void setCompleted() override { mJournal.push_back("completed"); }
    void setFailed(const std::string& description) override { mJournal.push_back("failed " + description); }

private:
    std::vector<std::string>& mJournal;
};

std::shared_ptr<qvx::QVXDirective> directive(const std::string& messageId) {
    const std::string text =
        R"({"directive":{"header":{"namespace":"Orlin.DREML.Discovery","name":"Discover","messageId":")" + messageId +
        R"("},"payload":{"port":"80"}}})";
    auto header = std::make_shared<qvx::QVXMessageHeader>("Orlin.DREML.Discovery", "Discover", messageId, "", "",
                                                          "ect-1", "3.0", "Tv.Cast");
    return std::shared_ptr<qvx::QVXDirective>(
        qvx::QVXDirective::create(text, header, R"({"port":"80"})", nullptr, ""));
}

TEST(DirectiveHandlerTest, DirectivesReachTheCallbackWhole) {
    std::vector<std::string> journal;
    std::vector<OrlinDirective> seen;
    DirectiveConfig discovery("Orlin.DREML.Discovery", "Discover");
    DirectiveConfig again("Orlin.DREML.Discovery", "Other");  // the same namespace: one rule
    DirectiveConfig authentication("Orlin.DREML.Authentication", "SetPolicy", "Dreml_Tv_1");
    DirectiveHandler handler({discovery, again, authentication},
                             [&](const OrlinDirective& received) { seen.push_back(received); });
    const auto configuration = handler.getConfiguration();
    ASSERT_EQ(configuration.size(), 2u);
    const auto rule = qvx::routingRulePerNamespaceAnyInstance("", "Orlin.DREML.Discovery");
    ASSERT_EQ(configuration.count(rule), 1u);
    EXPECT_FALSE(configuration.at(rule).isBlocking());
    EXPECT_EQ(configuration.at(rule).getMediums(), qvx::BlockingPolicy::MEDIUMS_NONE);
    EXPECT_EQ(configuration.count(qvx::routingRulePerNamespaceAnyInstance("Dreml_Tv_1", "Orlin.DREML.Authentication")),
              1u);

    handler.preHandleDirective(directive("m-1"), std::make_unique<Result>(journal));
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(handler.handleDirective("m-1"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].nameSpace, "Orlin.DREML.Discovery");
    EXPECT_EQ(seen[0].name, "Discover");
    EXPECT_EQ(seen[0].instance, "Tv.Cast");
    EXPECT_EQ(seen[0].keys, "");
    EXPECT_EQ(seen[0].payload, directive("m-1")->getUnparsedDirective());
    EXPECT_EQ(seen[0].payloadVersion, "3.0");
    EXPECT_EQ(seen[0].eventCorrelationToken, "ect-1");
    EXPECT_EQ(journal, std::vector<std::string>{"completed"});

    EXPECT_TRUE(handler.handleDirective("m-1"));       // already done
    EXPECT_TRUE(handler.handleDirective("unknown"));   // never pre-handled
    handler.preHandleDirective(directive("m-2"), nullptr);  // nothing stored
    EXPECT_TRUE(handler.handleDirective("m-2"));
    handler.preHandleDirective(directive("m-3"), std::make_unique<Result>(journal));
    handler.cancelDirective("m-3");
    EXPECT_TRUE(handler.handleDirective("m-3"));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(journal.size(), 1u);

    handler.handleDirectiveImmediately(directive("m-4"));
    handler.handleDirectiveImmediately(nullptr);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(DirectiveHandlerTest, WithoutCallbackOrConfigurations) {
    std::vector<std::string> journal;
    DirectiveHandler handler({}, nullptr);
    EXPECT_TRUE(handler.getConfiguration().empty());
    handler.preHandleDirective(directive("m-1"), std::make_unique<Result>(journal));
    EXPECT_TRUE(handler.handleDirective("m-1"));
    EXPECT_EQ(journal, std::vector<std::string>{"completed"});  // accepted, nothing forwarded

    EmptyDirectiveHandler empty;
    EXPECT_TRUE(empty.getConfiguration().empty());
    EXPECT_TRUE(empty.handleDirective("anything"));
    empty.preHandleDirective(directive("m-2"), std::make_unique<Result>(journal));
    empty.handleDirectiveImmediately(directive("m-3"));
    EXPECT_EQ(journal.size(), 1u);
}

}  // namespace
}  // namespace orlincomm

#include <gtest/gtest.h>

#include "hearthbase/Rules.h"
#include "port/testing/log_capture.h"

namespace smarthome {
namespace rules {
namespace {

using port::testing::LogCapture;

JsonDocument parse(const char* json) {
    JsonDocument document;
    document.Parse(json);
    return document;
}

template <typename T>
std::unique_ptr<Operand<T>> var(std::vector<std::string> path) {
    return std::make_unique<VariableNode<T>>(path);
}

template <typename T>
std::unique_ptr<Operand<T>> val(T value) {
    return std::make_unique<ValueNode<T>>(value);
}

TEST(RuleConditions, TypedReadsAndComparisons) {
    auto context = parse(R"({"state":{"brightness":30,"level":20.0,"ratio":20.5,"big":1e39,"name":"lamp","none":null},
                             "flat":"x"})");
    LogCapture capture;
    EXPECT_TRUE(RelationalExprNode<int>::create(LESS_THAN, var<int>({"state", "brightness"}), val(50))->evaluate(context));
    EXPECT_TRUE(RelationalExprNode<int>::create(GREATER_THAN_EQUALS, val(50), val(50))->evaluate(context));
    EXPECT_TRUE(capture.lines().empty());

    EXPECT_FALSE(RelationalExprNode<int>::create(EQUALS, var<int>({"state", "level"}), val(20))->evaluate(context));
    EXPECT_TRUE(capture.contains("assignValue:action=ErrorReturnValueType,reason=IntValueTypeMatchExpected"));
    EXPECT_TRUE(capture.contains("evaluate:Equal to can not be evaluated, operands returned null value", 3));
    EXPECT_FALSE(RelationalExprNode<double>::create(EQUALS, var<double>({"state", "brightness"}), val(30.0))
                         ->evaluate(context));
    EXPECT_TRUE(capture.contains("DoubleValueTypeMatchExpected"));
    EXPECT_TRUE(RelationalExprNode<double>::create(EQUALS, var<double>({"state", "ratio"}), val(20.5))->evaluate(context));
    EXPECT_FALSE(RelationalExprNode<float>::create(GREATER_THAN, var<float>({"state", "big"}), val(1.0f))
                         ->evaluate(context));
    EXPECT_TRUE(capture.contains("FloatValueTypeMatchExpected"));

    capture.clear();
    EXPECT_FALSE(RelationalExprNode<std::string>::create(NOT_EQUALS, var<std::string>({"state", "missing"}),
                                                         val<std::string>("x"))
                         ->evaluate(context));
    EXPECT_TRUE(capture.contains("getValue:VariableNode,action=ErrorReturnValueType,reason=KeyNotFound"));
    EXPECT_TRUE(capture.contains("Not Equal to can not be evaluated"));
    EXPECT_FALSE(RelationalExprNode<std::string>::create(EQUALS, var<std::string>({"state", "none"}),
                                                         val<std::string>("x"))
                         ->evaluate(context));
    EXPECT_FALSE(RelationalExprNode<int>::create(EQUALS, var<int>({"flat", "x"}), val(1))->evaluate(context));
    EXPECT_TRUE(capture.contains("NullDataValueForKey,Key=flat"));
    EXPECT_TRUE(RelationalExprNode<std::string>::create(EQUALS, var<std::string>({"state", "name"}),
                                                        val<std::string>("lamp"))
                        ->evaluate(context));
    EXPECT_FALSE(RelationalExprNode<std::string>::create(EQUALS, var<std::string>({"state", "name"}),
                                                         val<std::string>("Lamp"))
                         ->evaluate(context));

    auto array = parse("[1]");
    capture.clear();
    EXPECT_FALSE(RelationalExprNode<int>::create(EQUALS, var<int>({"a"}), val(1))->evaluate(array));
    EXPECT_TRUE(capture.contains("NullDataValue,action=returnNULLW"));
}

TEST(RuleConditions, FactoriesShortCircuitAndText) {
    LogCapture capture;
    EXPECT_FALSE(RelationalExprNode<int>::create(static_cast<RelationalExprNodeEnum>(6), val(1), val(2)));
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_FALSE(RelationalExprNode<int>::create(EQUALS, val(1), nullptr));
    EXPECT_TRUE(capture.contains("create:reason=rightOperandNullPtr,action=returnNullPointer"));
    EXPECT_FALSE(RelationalExprNode<std::string>::create(LESS_THAN, val<std::string>("a"), val<std::string>("b")));
    EXPECT_FALSE(LogicalOperatorNode::create(AND, nullptr, RelationalExprNode<int>::create(EQUALS, val(1), val(1))));
    EXPECT_TRUE(capture.contains("leftConditionNodeNullPtr"));

    auto tree = LogicalOperatorNode::create(AND, RelationalExprNode<int>::create(LESS_THAN, var<int>({"x"}), val(5)),
                                            RelationalExprNode<int>::create(EQUALS, var<int>({"y"}), val(1)));
    EXPECT_EQ(tree->toString(), "(x, < 5 && y, == 1)");

    auto context = parse(R"({"x":9})");
    capture.clear();
    EXPECT_FALSE(tree->evaluate(context));  // left false: y never read
    EXPECT_TRUE(capture.lines().empty()) << capture.dump();
    auto either = LogicalOperatorNode::create(OR, RelationalExprNode<int>::create(GREATER_THAN, var<int>({"x"}), val(5)),
                                              RelationalExprNode<int>::create(EQUALS, var<int>({"y"}), val(1)));
    EXPECT_TRUE(either->evaluate(context));
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(ValueNode<double>(2.5).toString(), "2.500000");
}

std::shared_ptr<Rule> brightRule(const std::string& name = "TurnOn") {
    std::vector<std::shared_ptr<RequestInfo>> requests{
            RequestInfo::create("Orlin.PowerController", "ORIGINAL", "{}", true),
            RequestInfo::create("Orlin.BrightnessController", "SetBrightness", R"({"brightness":40})", false)};
    return Rule::create(name, "DimOnAtNight",
                        RelationalExprNode<int>::create(LESS_THAN, var<int>({"state", "brightness"}), val(50)),
                        {"Orlin.BrightnessController"}, requests);
}

TEST(Rules, RequestInfoAndRuleCreation) {
    LogCapture capture;
    EXPECT_FALSE(RequestInfo::create("n", "m", "", false));
    EXPECT_TRUE(capture.contains("create:error=PayloadNullorEmpty"));
    capture.clear();
    EXPECT_FALSE(RequestInfo::create("", "", "{}", false));
    EXPECT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.contains("NamespaceNullorEmpty"));
    EXPECT_EQ(RequestInfo("N", "M", "{}", true).toString(), "Namespace:N,Name:M,Payload{},isFatalIfError:true");
    EXPECT_FALSE(Rule::create("r", "", RelationalExprNode<int>::create(EQUALS, val(1), val(1)), {}, {}));
    EXPECT_TRUE(Rule::create("r", "f", RelationalExprNode<int>::create(EQUALS, val(1), val(1)), {}, {}));
}

TEST(Rules, ManagerAppliesRegisteredRules) {
    auto& manager = RulesManager::getInstance();
    auto rule = brightRule();
    auto twin = brightRule();
    LogCapture capture;
    manager.addRules({});
    EXPECT_TRUE(capture.contains("addRules:event=EmptyorNullRulesList", 3));
    manager.addRules({rule, brightRule("Other"), twin});
    EXPECT_EQ(manager.getRules("TurnOn"), (std::vector<std::shared_ptr<Rule>>{rule, twin}));
    EXPECT_TRUE(manager.getRules("Unknown").empty());

    auto context = parse(R"({"state":{"brightness":20}})");
    auto applied = manager.applyRule(rule, context, R"({"reason":"voice"})");
    ASSERT_TRUE(applied.first) << capture.dump();
    ASSERT_EQ(applied.second.size(), 2u);
    EXPECT_EQ(applied.second[0]->getName(), "TurnOn");
    EXPECT_EQ(applied.second[0]->getNamespace(), "Orlin.PowerController");
    EXPECT_EQ(applied.second[0]->getPayload(), R"({"reason":"voice"})");
    EXPECT_TRUE(applied.second[0]->getIsFatalIfError());
    EXPECT_EQ(applied.second[1]->getName(), "SetBrightness");
    EXPECT_FALSE(context.HasMember("PAYLOAD"));  // the caller's context is untouched

    auto garbled = manager.applyRule(rule, context, "not json");
    ASSERT_TRUE(garbled.first);
    EXPECT_EQ(garbled.second[0]->getPayload(), "{}");

    capture.clear();
    auto noPayload = manager.applyRule(rule, context, "");
    EXPECT_FALSE(noPayload.first);
    EXPECT_TRUE(noPayload.second.empty());
    EXPECT_TRUE(capture.contains("valueNotAnObject,action=invalid,key=PAYLOAD"));
    EXPECT_TRUE(capture.contains("applyRule:error=FailedToAppyRule,name=TurnOn, friendlyName=DimOnAtNight", 4));

    auto bright = parse(R"({"state":{"brightness":90}})");
    auto notHeld = manager.applyRule(rule, bright, "");
    EXPECT_TRUE(notHeld.first);
    EXPECT_TRUE(notHeld.second.empty());

    capture.clear();
    EXPECT_FALSE(manager.applyRule(brightRule(), context, "{}").first);  // equal content, never added
    EXPECT_TRUE(capture.contains("applyRule:event=RuleNotFound"));
    EXPECT_FALSE(manager.applyRule(brightRule("Nothing"), context, "{}").first);
    EXPECT_TRUE(capture.contains("applyRule:event=RuleListEmpty"));
}

}  // namespace
}  // namespace rules
}  // namespace smarthome

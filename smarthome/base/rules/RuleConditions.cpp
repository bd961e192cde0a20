#include "hearthbase/RuleConditions.h"

#include <cstring>
#include <type_traits>

#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {
namespace rules {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &VARIABLE_LOGGER = *new SmartHomeLogger("VariableNode");
const SmartHomeLogger &RELATIONAL_LOGGER = *new SmartHomeLogger("RelationalExprNode");
const SmartHomeLogger &LOGICAL_LOGGER = *new SmartHomeLogger("LogicalOperatorNode");
const SmartHomeLogger &EQUALS_LOGGER = *new SmartHomeLogger("EqualsNode");
const SmartHomeLogger &NOT_EQUALS_LOGGER = *new SmartHomeLogger("NotEqualsNode");
const SmartHomeLogger &LESS_LOGGER = *new SmartHomeLogger("LessThanNode");
const SmartHomeLogger &LESS_EQUALS_LOGGER = *new SmartHomeLogger("LessThanEqualsNode");
const SmartHomeLogger &GREATER_LOGGER = *new SmartHomeLogger("GreaterThanNode");
const SmartHomeLogger &GREATER_EQUALS_LOGGER = *new SmartHomeLogger("GreaterThanEqualsNode");

constexpr double FLOAT_LIMIT = 3.4028234e38;

const JsonValue* findMember(const JsonValue& object, const std::string& key) {
    const auto found = object.FindMember(rapidjson::StringRef(key.data(), key.size()));
    return found == object.MemberEnd() ? nullptr : &found->value;
}

template <typename T>
std::string valueText(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else {
        return std::to_string(value);
    }
}

// The typed read of one JSON value; false when its representation differs.
bool typed(const JsonValue& value, int* out) {
    if (!value.IsInt()) return false;
    *out = value.GetInt();
    return true;
}

bool typed(const JsonValue& value, double* out) {
    if (!value.IsDouble()) return false;  // written with a fraction or an exponent
    *out = value.GetDouble();
    return true;
}

bool typed(const JsonValue& value, float* out) {
    if (!value.IsDouble() || value.GetDouble() < -FLOAT_LIMIT || value.GetDouble() > FLOAT_LIMIT) return false;
    *out = static_cast<float>(value.GetDouble());
    return true;
}

bool typed(const JsonValue& value, std::string* out) {
    if (!value.IsString()) return false;
    out->assign(value.GetString(), strnlen(value.GetString(), value.GetStringLength()));
    return true;
}

template <typename T>
const char* typeError();
template <>
const char* typeError<int>() { return "%s:action=ErrorReturnValueType,reason=IntValueTypeMatchExpected"; }
template <>
const char* typeError<double>() { return "%s:action=ErrorReturnValueType,reason=DoubleValueTypeMatchExpected"; }
template <>
const char* typeError<float>() { return "%s:action=ErrorReturnValueType,reason=FloatValueTypeMatchExpected"; }
template <>
const char* typeError<std::string>() { return "%s:action=ErrorReturnValueType,reason=StringValueTypeMatchExpected"; }

}  // namespace

std::unique_ptr<ConditionNode> LogicalOperatorNode::create(LogicalExprNodeEnum kind, std::unique_ptr<ConditionNode> left,
                                                           std::unique_ptr<ConditionNode> right) {
    if (!left) {
        LOGICAL_LOGGER.e("%s:reason=leftConditionNodeNullPtr,action=returnNullPointer", __func__);
        return nullptr;
    }
    if (!right) {
        LOGICAL_LOGGER.e("%s:reason=rightConditionNodeNullPtr,action=returnNullPointer", __func__);
        return nullptr;
    }
    switch (kind) {
        case AND:
            return std::make_unique<AndNode>(std::move(left), std::move(right));
        case OR:
            return std::make_unique<OrNode>(std::move(left), std::move(right));
        default:
            return nullptr;
    }
}

LogicalOperatorNode::LogicalOperatorNode(std::unique_ptr<ConditionNode> left, std::unique_ptr<ConditionNode> right)
        : m_left(std::move(left)), m_right(std::move(right)) {}

LogicalOperatorNode::~LogicalOperatorNode() {
    m_right.reset();
    m_left.reset();
}

bool AndNode::evaluate(const Request& request) {
    return m_left->evaluate(request) && m_right->evaluate(request);
}

std::string AndNode::toString() {
    return "(" + m_left->toString() + " && " + m_right->toString() + ")";
}

bool OrNode::evaluate(const Request& request) {
    return m_left->evaluate(request) || m_right->evaluate(request);
}

std::string OrNode::toString() {
    return "(" + m_left->toString() + " || " + m_right->toString() + ")";
}

template <typename T>
std::string ValueNode<T>::toString() {
    return valueText(m_value);
}

template <typename T>
std::string VariableNode<T>::toString() {
    std::string out;
    for (const auto& key : m_keyPath) out += key + ",";
    return out;
}

template <typename T>
std::pair<bool, T> VariableNode<T>::getValue(const Request& request) {
    std::pair<bool, T> result{false, T()};
    if (!request.IsObject()) {
        VARIABLE_LOGGER.e("%s:action=ErrorGetValue,reason=NullDataValue,action=returnNULLW", __func__);
        return result;
    }
    if (m_keyPath.empty()) {
        VARIABLE_LOGGER.e("%s:%s,action=ErrorReturnValueType,reason=KeyNotFound", __func__, "VariableNode");
        return result;
    }
    // Read in place: the walk only reads, so the caller's context stays as it was.
    const JsonValue* current = &request;
    for (size_t i = 0; i + 1 < m_keyPath.size(); ++i) {
        const JsonValue* next = findMember(*current, m_keyPath[i]);
        if (next == nullptr || !next->IsObject()) {
            VARIABLE_LOGGER.e("%s:action=ErrorGetValue,reason=NullDataValueForKey,Key=%s", __func__,
                              m_keyPath[i].c_str());
            return result;
        }
        current = next;
    }
    const JsonValue* last = findMember(*current, m_keyPath.back());
    if (last == nullptr || last->IsNull()) {
        VARIABLE_LOGGER.e("%s:%s,action=ErrorReturnValueType,reason=KeyNotFound", __func__, "VariableNode");
        return result;
    }
    assignValue(*current, result);
    return result;
}

template <typename T>
void VariableNode<T>::assignValue(const Request& object, std::pair<bool, T>& result) {
    const JsonValue* value = findMember(object, m_keyPath.back());
    T read{};
    if (value == nullptr || !typed(*value, &read)) {
        VARIABLE_LOGGER.e(typeError<T>(), __func__);
        return;
    }
    result = {true, read};
}

template <typename T>
std::unique_ptr<ConditionNode> RelationalExprNode<T>::create(RelationalExprNodeEnum kind,
                                                             std::unique_ptr<Operand<T>> left,
                                                             std::unique_ptr<Operand<T>> right) {
    if (!left) {
        RELATIONAL_LOGGER.e("%s:reason=leftOperandNullPtr,action=returnNullPointer", __func__);
        return nullptr;
    }
    if (!right) {
        RELATIONAL_LOGGER.e("%s:reason=rightOperandNullPtr,action=returnNullPointer", __func__);
        return nullptr;
    }
    switch (kind) {
        case EQUALS:
            return std::make_unique<EqualsNode<T>>(std::move(left), std::move(right));
        case NOT_EQUALS:
            return std::make_unique<NotEqualsNode<T>>(std::move(left), std::move(right));
        default:
            break;
    }
    if constexpr (!std::is_same_v<T, std::string>) {
        switch (kind) {
            case GREATER_THAN_EQUALS:
                return std::make_unique<GreaterThanEqualsNode<T>>(std::move(left), std::move(right));
            case GREATER_THAN:
                return std::make_unique<GreaterThanNode<T>>(std::move(left), std::move(right));
            case LESS_THAN_EQUALS:
                return std::make_unique<LessThanEqualsNode<T>>(std::move(left), std::move(right));
            case LESS_THAN:
                return std::make_unique<LessThanNode<T>>(std::move(left), std::move(right));
            default:
                break;
        }
    }
    return nullptr;
}

template <typename T>
bool RelationalExprNode<T>::operands(const Request& request, const char* warning, T* left, T* right) {
    const auto l = m_left->getValue(request);
    const auto r = m_right->getValue(request);
    if (!l.first || !r.first) {
        (void)warning;
        return false;
    }
    *left = l.second;
    *right = r.second;
    return true;
}

#define HEARTHBASE_COMPARISON_BODY(Name, Logger, Op, Warning)                                 \
    template <typename T>                                                                     \
    bool Name<T>::evaluate(const Request& request) {                                          \
        T left{};                                                                             \
        T right{};                                                                            \
        if (!this->operands(request, Warning, &left, &right)) {                               \
            Logger.w(Warning, "evaluate");                                                    \
            return false;                                                                     \
        }                                                                                     \
        return left Op right;                                                                 \
    }                                                                                         \
    template <typename T>                                                                     \
    std::string Name<T>::toString() {                                                         \
        return this->text(" " #Op " ");                                                       \
    }

HEARTHBASE_COMPARISON_BODY(EqualsNode, EQUALS_LOGGER, ==,
                           "%s:Equal to can not be evaluated, operands returned null value")
HEARTHBASE_COMPARISON_BODY(NotEqualsNode, NOT_EQUALS_LOGGER, !=,
                           "%s:Not Equal to can not be evaluated, operands returned null value")
HEARTHBASE_COMPARISON_BODY(LessThanNode, LESS_LOGGER, <,
                           "%s:Less Than can not be evaluated, operands retrieved null value")
HEARTHBASE_COMPARISON_BODY(LessThanEqualsNode, LESS_EQUALS_LOGGER, <=,
                           "%s:Less Than Equals can not be evaluated, operands retrieved null value")
HEARTHBASE_COMPARISON_BODY(GreaterThanNode, GREATER_LOGGER, >,
                           "%s:Greater Than can not be evaluated, operands retrieved null value")
HEARTHBASE_COMPARISON_BODY(GreaterThanEqualsNode, GREATER_EQUALS_LOGGER, >=,
                           "%s:Greater Than Equals can not be evaluated, operands retrieved null value")
#undef HEARTHBASE_COMPARISON_BODY

#define HEARTHBASE_INSTANTIATE(T)                           \
    template class ValueNode<T>;                            \
    template class VariableNode<T>;                         \
    template class RelationalExprNode<T>;                   \
    template class EqualsNode<T>;                           \
    template class NotEqualsNode<T>;                        \
    template class LessThanNode<T>;                         \
    template class LessThanEqualsNode<T>;                   \
    template class GreaterThanNode<T>;                      \
    template class GreaterThanEqualsNode<T>;
HEARTHBASE_RULE_TYPES(HEARTHBASE_INSTANTIATE)
#undef HEARTHBASE_INSTANTIATE
template class ValueNode<std::string>;
template class VariableNode<std::string>;
template class RelationalExprNode<std::string>;
template class EqualsNode<std::string>;
template class NotEqualsNode<std::string>;

}  // namespace rules
}  // namespace smarthome

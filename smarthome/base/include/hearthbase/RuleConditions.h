/* Rule conditions: a small expression tree evaluated against a JSON request
 * context. Leaves read a typed value from the context (VariableNode) or
 * hold one (ValueNode); comparisons compare two leaves of one type; AND and
 * OR join conditions. Evaluation never throws and never changes the
 * context: a leaf without a value makes its comparison false. */
#ifndef HEARTHBASE_RULE_CONDITIONS_H
#define HEARTHBASE_RULE_CONDITIONS_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hearthbase/JsonValue.h"
#include "hearthbase_export.h"

namespace smarthome {
namespace rules {

using Request = JsonValue;

enum RelationalExprNodeEnum : int32_t {
    EQUALS = 0,
    GREATER_THAN_EQUALS = 1,
    GREATER_THAN = 2,
    LESS_THAN_EQUALS = 3,
    LESS_THAN = 4,
    NOT_EQUALS = 5,
};

enum LogicalExprNodeEnum : int32_t { AND = 0, OR = 1 };

class HEARTHBASE_EXPORT ConditionNode {
public:
    virtual ~ConditionNode() = default;
    virtual bool evaluate(const Request& request) = 0;
    virtual std::string toString() = 0;
};

class HEARTHBASE_EXPORT LogicalOperatorNode : public ConditionNode {
public:
    static std::unique_ptr<ConditionNode> create(LogicalExprNodeEnum kind, std::unique_ptr<ConditionNode> left,
                                                 std::unique_ptr<ConditionNode> right);
    LogicalOperatorNode(std::unique_ptr<ConditionNode> left, std::unique_ptr<ConditionNode> right);
    ~LogicalOperatorNode() override;

protected:
    std::unique_ptr<ConditionNode> m_left;
    std::unique_ptr<ConditionNode> m_right;
};

class HEARTHBASE_EXPORT AndNode : public LogicalOperatorNode {
public:
    using LogicalOperatorNode::LogicalOperatorNode;
    bool evaluate(const Request& request) override;
    std::string toString() override;
};

class HEARTHBASE_EXPORT OrNode : public LogicalOperatorNode {
public:
    using LogicalOperatorNode::LogicalOperatorNode;
    bool evaluate(const Request& request) override;
    std::string toString() override;
};

template <typename T>
class Operand {
public:
    virtual ~Operand() = default;
    // (found, value); the value is the type's default when not found.
    virtual std::pair<bool, T> getValue(const Request& request) = 0;
    virtual std::string toString() = 0;
};

template <typename T>
class ValueNode : public Operand<T> {
public:
    explicit ValueNode(const T& value) : m_value(value) {}
    std::pair<bool, T> getValue(const Request&) override { return {true, m_value}; }
    std::string toString() override;

private:
    T m_value;
};

template <typename T>
class VariableNode : public Operand<T> {
public:
    explicit VariableNode(const std::vector<std::string>& keyPath) : m_keyPath(keyPath) {}
    std::pair<bool, T> getValue(const Request& request) override;
    std::string toString() override;
    void assignValue(const Request& object, std::pair<bool, T>& result);

private:
    std::vector<std::string> m_keyPath;
};

template <typename T>
class RelationalExprNode : public ConditionNode {
public:
    // Null for a missing operand or an unknown kind (strings: equality only).
    static std::unique_ptr<ConditionNode> create(RelationalExprNodeEnum kind, std::unique_ptr<Operand<T>> left,
                                                 std::unique_ptr<Operand<T>> right);
    RelationalExprNode(std::unique_ptr<Operand<T>> left, std::unique_ptr<Operand<T>> right)
            : m_left(std::move(left)), m_right(std::move(right)) {}
    ~RelationalExprNode() override {
        m_right.reset();
        m_left.reset();
    }

protected:
    // Both operands' values, left first; false (after the node's warning)
    // when either has none.
    bool operands(const Request& request, const char* warning, T* left, T* right);
    std::string text(const char* op) { return m_left->toString() + op + m_right->toString(); }

    std::unique_ptr<Operand<T>> m_left;
    std::unique_ptr<Operand<T>> m_right;
};

#define HEARTHBASE_COMPARISON_NODE(Name)                                                 \
    template <typename T>                                                                \
    class Name : public RelationalExprNode<T> {                                          \
    public:                                                                              \
        using RelationalExprNode<T>::RelationalExprNode;                                 \
        bool evaluate(const Request& request) override;                                  \
        std::string toString() override;                                                 \
    };
HEARTHBASE_COMPARISON_NODE(EqualsNode)
HEARTHBASE_COMPARISON_NODE(NotEqualsNode)
HEARTHBASE_COMPARISON_NODE(LessThanNode)
HEARTHBASE_COMPARISON_NODE(LessThanEqualsNode)
HEARTHBASE_COMPARISON_NODE(GreaterThanNode)
HEARTHBASE_COMPARISON_NODE(GreaterThanEqualsNode)
#undef HEARTHBASE_COMPARISON_NODE

// The instances the library provides.
#define HEARTHBASE_RULE_TYPES(X) X(int) X(float) X(double)
#define HEARTHBASE_DECLARE_INSTANCES(T)                                  \
    extern template class HEARTHBASE_EXPORT ValueNode<T>;                \
    extern template class HEARTHBASE_EXPORT VariableNode<T>;             \
    extern template class HEARTHBASE_EXPORT RelationalExprNode<T>;       \
    extern template class HEARTHBASE_EXPORT EqualsNode<T>;               \
    extern template class HEARTHBASE_EXPORT NotEqualsNode<T>;            \
    extern template class HEARTHBASE_EXPORT LessThanNode<T>;             \
    extern template class HEARTHBASE_EXPORT LessThanEqualsNode<T>;       \
    extern template class HEARTHBASE_EXPORT GreaterThanNode<T>;          \
    extern template class HEARTHBASE_EXPORT GreaterThanEqualsNode<T>;
HEARTHBASE_RULE_TYPES(HEARTHBASE_DECLARE_INSTANCES)
#undef HEARTHBASE_DECLARE_INSTANCES
extern template class HEARTHBASE_EXPORT ValueNode<std::string>;
extern template class HEARTHBASE_EXPORT VariableNode<std::string>;
extern template class HEARTHBASE_EXPORT RelationalExprNode<std::string>;
extern template class HEARTHBASE_EXPORT EqualsNode<std::string>;
extern template class HEARTHBASE_EXPORT NotEqualsNode<std::string>;

}  // namespace rules
}  // namespace smarthome

#endif

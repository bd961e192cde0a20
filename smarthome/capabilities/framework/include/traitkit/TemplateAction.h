/* The action handler of one request of a template-based capability: reads
 * its one parameter (or none) from the request's arguments, checks it, and
 * calls the matching operation of the capability's action interface.
 * Header code: capabilities of other deliverables make their own. */
#ifndef TRAITKIT_TEMPLATE_ACTION_H
#define TRAITKIT_TEMPLATE_ACTION_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>

#include "palloxbus/ObjectDictionary.h"
#include "traitkit/ActionContext.h"
#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/ICapabilityAction.h"
#include "traitkit/TemplateRequestHandler.h"

namespace smarthome {

// How a parameter of type P is read from a request's JSON value; each
// parameter type has its specialization. read() is false for a value that
// is not of P's JSON kind.
template <typename P>
struct TemplateParameter;

template <>
struct TemplateParameter<std::string> {
    static bool read(const JsonValue& value, std::string& out) {
        if (!value.IsString()) {
            return false;
        }
        out.assign(value.GetString(), value.GetStringLength());
        return true;
    }
};

// A number that fits 32 signed bits and has no fraction.
template <>
struct TemplateParameter<int> {
    static bool read(const JsonValue& value, int& out) {
        if (!value.IsInt()) {
            return false;
        }
        out = value.GetInt();
        return true;
    }
};

template <>
struct TemplateParameter<long long> {
    static bool read(const JsonValue& value, long long& out) {
        if (!value.IsInt64()) {
            return false;
        }
        out = value.GetInt64();
        return true;
    }
};

// An unsigned number that fits 32 bits, of which the low 16 bits are kept.
template <>
struct TemplateParameter<uint16_t> {
    static bool read(const JsonValue& value, uint16_t& out) {
        if (!value.IsUint()) {
            return false;
        }
        out = static_cast<uint16_t>(value.GetUint() & 0xffffu);
        return true;
    }
};

// A number written with a fraction or an exponent (one written as a whole
// number is held as an integer and refused) within the float range.
template <>
struct TemplateParameter<float> {
    static bool read(const JsonValue& value, float& out) {
        if (!value.IsDouble()) {
            return false;
        }
        const double number = value.GetDouble();
        if (!(number >= -static_cast<double>(std::numeric_limits<float>::max()) &&
              number <= static_cast<double>(std::numeric_limits<float>::max()))) {
            return false;
        }
        out = static_cast<float>(number);
        return true;
    }
};

template <>
struct TemplateParameter<bool> {
    static bool read(const JsonValue& value, bool& out) {
        if (!value.IsBool()) {
            return false;
        }
        out = value.GetBool();
        return true;
    }
};

// How a parsed parameter P becomes the operation's argument To: itself, or
// a float truncated toward zero into an int, saturating at its limits.
template <typename To, typename P>
struct TemplateArgument {
    static P& convert(P& value) { return value; }
};

template <>
struct TemplateArgument<int, float> {
    static int convert(float value) {
        if (std::isnan(value)) {
            return 0;
        }
        if (value <= static_cast<float>(std::numeric_limits<int>::min())) {
            return std::numeric_limits<int>::min();
        }
        if (value >= static_cast<float>(std::numeric_limits<int>::max())) {
            return std::numeric_limits<int>::max();
        }
        return static_cast<int>(value);
    }
};

// A check of a parsed value.
template <typename P>
class IValueChecker {
public:
    virtual ~IValueChecker() = default;
    virtual bool isValid(const P& value) const = 0;
};

template <typename Signature, typename Action, typename... P>
class TemplateAction;

// A request without parameters.
template <typename Action>
class TemplateAction<bool(std::shared_ptr<CapActionContext>), Action> : public IActionHandler {
public:
    using Operation = bool (Action::*)(std::shared_ptr<CapActionContext>);

    TemplateAction(const CapSmartHomeLogger& logger, std::string action, std::shared_ptr<ICapabilityAction> actionObject,
                   Operation operation)
            : mLogger(logger), mAction(std::move(action)), mActionObject(std::move(actionObject)),
              mOperation(operation) {}

    std::shared_ptr<void> parse(const pallox::outreach::ObjectDictionary& /*arguments*/,
                                Capability::ErrorResponse::Value& /*error*/) override {
        return std::make_shared<std::tuple<>>();
    }

    bool execute(const std::shared_ptr<CapActionContext>& context, const std::shared_ptr<void>& /*parameters*/) override {
        const auto target = std::dynamic_pointer_cast<Action>(mActionObject);
        if (!target || mOperation == nullptr) {
            mLogger.e("%s:ACTION=%s,event=NoActionInterface", "execute", mAction.c_str());
            return false;
        }
        return ((*target).*mOperation)(context);
    }

private:
    const CapSmartHomeLogger& mLogger;
    std::string mAction;
    std::shared_ptr<ICapabilityAction> mActionObject;
    Operation mOperation;
};

// A request with one parameter of type P (the operation takes it as Arg:
// P itself or a reference to it).
template <typename Action, typename Arg, typename P>
class TemplateAction<bool(std::shared_ptr<CapActionContext>, Arg), Action, P> : public IActionHandler {
public:
    using Operation = bool (Action::*)(std::shared_ptr<CapActionContext>, Arg);
    using CheckFunction = std::function<bool(P)>;

    TemplateAction(const CapSmartHomeLogger& logger, std::string action, std::shared_ptr<ICapabilityAction> actionObject,
                   Operation operation)
            : mLogger(logger), mAction(std::move(action)), mActionObject(std::move(actionObject)),
              mOperation(operation) {}

    // Empty: the whole argument object is the parameter.
    void setParamName(std::string name) { mParamName = std::move(name); }
    void setValueChecker(std::shared_ptr<IValueChecker<P>> checker) { mValueChecker = std::move(checker); }
    void setCheckFunction(CheckFunction check) { mCheckFunction = std::move(check); }

    std::shared_ptr<void> parse(const pallox::outreach::ObjectDictionary& arguments,
                                Capability::ErrorResponse::Value& error) override {
        static const JsonValue kNull;
        const JsonValue& all = arguments.getJSONValue();
        const JsonValue* value = &kNull;
        if (mParamName.empty()) {
            mLogger.d("%s:ACTION=%s,event=Param is empty, attempting to parse the entire payload", PARSE,
                      mAction.c_str());
            value = &all;
        } else if (all.IsObject()) {
            const auto found = all.FindMember(mParamName.c_str());
            if (found != all.MemberEnd()) {
                value = &found->value;
            }
        }
        if (value->IsNull()) {
            error = Capability::ErrorResponse::INVALID_VALUE;
            mLogger.e("%s:ACTION=%s,event=No %s", PARSE, mAction.c_str(), mParamName.c_str());
            return nullptr;
        }
        P parsed{};
        if (!TemplateParameter<P>::read(*value, parsed)) {
            error = Capability::ErrorResponse::INVALID_VALUE;
            mLogger.e("%s:ACTION=%s,event=Could not parse %s", PARSE, mAction.c_str(), mParamName.c_str());
            return nullptr;
        }
        if ((mValueChecker && !mValueChecker->isValid(parsed)) || (mCheckFunction && !mCheckFunction(parsed))) {
            error = Capability::ErrorResponse::VALUE_OUT_OF_RANGE;
            mLogger.e("%s:ACTION=%s,event=Invalid value %s", PARSE, mAction.c_str(), mParamName.c_str());
            return nullptr;
        }
        return std::make_shared<std::tuple<P>>(std::move(parsed));
    }

    bool execute(const std::shared_ptr<CapActionContext>& context, const std::shared_ptr<void>& parameters) override {
        const auto target = std::dynamic_pointer_cast<Action>(mActionObject);
        if (!target || mOperation == nullptr || !parameters) {
            mLogger.e("%s:ACTION=%s,event=NoActionInterface", "execute", mAction.c_str());
            return false;
        }
        auto& value = std::get<0>(*std::static_pointer_cast<std::tuple<P>>(parameters));
        return ((*target).*mOperation)(context, TemplateArgument<std::decay_t<Arg>, P>::convert(value));
    }

private:
    static constexpr const char* PARSE = "parseAllParams";

    const CapSmartHomeLogger& mLogger;
    std::string mAction;
    std::shared_ptr<ICapabilityAction> mActionObject;
    Operation mOperation;
    std::string mParamName;
    std::shared_ptr<IValueChecker<P>> mValueChecker;
    CheckFunction mCheckFunction;
};

}  // namespace smarthome

#endif

// A deferred call: a target object, one of its member functions and copies
// of the arguments, run later by an executor's worker or a timer.
#ifndef TALKUTIL_PACKAGED_TASK_H
#define TALKUTIL_PACKAGED_TASK_H

#include <string>
#include <tuple>
#include <utility>

#include "talkutil/Logger.h"
#include "talkutil_export.h"

namespace commsPackage {

class TALKUTIL_EXPORT PackagedTaskBase {
public:
    explicit PackagedTaskBase(std::string name);
    virtual ~PackagedTaskBase();
    virtual void execute() = 0;
    const std::string &name() const { return m_name; }

private:
    std::string m_name;
};

template <typename Signature>
class PackagedTask;

// Instantiated on void(Object*, MemberFunction, StoredArgs...).
template <typename Object, typename Function, typename... Args>
class PackagedTask<void(Object *, Function, Args...)> : public PackagedTaskBase {
public:
    template <typename... Given>
    PackagedTask(std::string name, Object *object, Function function, Given &&...args)
        : PackagedTaskBase(std::move(name)), m_object(object), m_function(function),
          m_args(std::forward<Given>(args)...) {}

    void execute() override {
        if (m_object == nullptr || m_function == nullptr) {
            return;
        }
        Logger::logDebug("Executing Packaged Task", "PackagedTask");
        std::apply([this](auto &...args) { (m_object->*m_function)(args...); }, m_args);
    }

private:
    Object *m_object;
    Function m_function;
    std::tuple<Args...> m_args;
};

// The task type for a member function call with the given arguments.
template <typename Object, typename Function, typename... Given>
using PackagedTaskFor = PackagedTask<void(Object *, Function, std::decay_t<Given>...)>;

template <typename Object, typename Function, typename... Given>
PackagedTaskBase *makePackagedTask(std::string name, Object *object, Function function, Given &&...args) {
    return new PackagedTaskFor<Object, Function, Given...>(std::move(name), object, function,
                                                           std::forward<Given>(args)...);
}

}  // namespace commsPackage

#endif

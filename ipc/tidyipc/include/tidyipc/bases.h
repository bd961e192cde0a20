/* Typed layer over the parcel objects: binding typed functions to method
 * names and calling remote methods with typed arguments and results.
 *
 * A bound function takes its arguments from the argument parcel in order and
 * writes its result (nothing for void, the elements in order for a tuple)
 * into the reply parcel. A typed call writes the target name, the method
 * name and the arguments, sends the parcel, waits for the reply (at most one
 * second) and reads the result from it. */
#ifndef TIDYIPC_BASES_H
#define TIDYIPC_BASES_H

#include "tidyipc_vipc_export.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "tidyipc/BinaryParcel.h"

namespace tidyipc {

namespace impl {
/* Waits at most one second for a reply; throws runtime_error "tidyipc:
 * reply timeout" when none came, otherwise returns the reply or throws what
 * the reply carried. */
TIDYIPC_VIPC_EXPORT std::unique_ptr<BinaryParcel> get_with_to(std::future<std::unique_ptr<BinaryParcel>> &f);
TIDYIPC_VIPC_EXPORT std::unique_ptr<BinaryParcel> get_with_to(std::future<std::unique_ptr<BinaryParcel>> &&f);
}  // namespace impl

namespace detail {

template <class F>
struct fn_traits : fn_traits<decltype(&F::operator())> {};
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
    using function = std::function<R(A...)>;
};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...) const> {
    using function = std::function<R(A...)>;
};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...)> {
    using function = std::function<R(A...)>;
};

using Method = std::function<void(BinaryParcel &, BinaryParcel *)>;

/* Wraps a typed function as a parcel method. */
template <class R, class... A>
Method wrap(std::function<R(A...)> f) {
    return [f](BinaryParcel &args, BinaryParcel *reply) {
        std::tuple<std::decay_t<A>...> vals;
        std::apply([&args](auto &...v) { unpack_impl(args, v...); }, vals);
        if constexpr (std::is_void_v<R>) {
            std::apply(f, vals);
        } else {
            R r = std::apply(f, vals);
            if (reply) Codec<std::decay_t<R>>::write(*reply, r);
        }
    };
}

template <class R>
R readResult(BinaryParcel &reply) {
    static_assert(!std::is_pointer_v<R>, "a result must own its data: use std::string, not a C string");
    if constexpr (!std::is_void_v<R>) {
        std::decay_t<R> r{};
        Codec<std::decay_t<R>>::read(reply, r);
        return r;
    }
}

/* Puts a typed function under `name` into a method table. */
template <class Methods, class F>
void bindTyped(Methods &methods, const std::string &name, F f) {
    using Fn = typename fn_traits<std::decay_t<F>>::function;
    methods[name] = wrap(Fn(std::move(f)));
}

/* Builds the parcel of a call (target name, method name, arguments), sends
 * it with `send`, waits for the reply and reads the result. */
template <class R, class Parcel, class Send, class... A>
R callTyped(const std::string &target, const std::string &method, Send send, const A &...args) {
    auto p = std::make_unique<Parcel>();
    p->writeString(target);
    p->writeString(method);
    pack_impl(*p, args...);
    auto reply = impl::get_with_to(send(std::move(p)));
    return readResult<R>(*reply);
}

}  // namespace detail

/* Server side of a remote object. */
template <class Impl, class Parcel>
class ImplBase {
public:
    /* Puts a typed function under `name`: a lambda, function pointer,
     * std::function or a member function of the derived object. */
    template <class F>
    void bind(const std::string &name, F f) {
        detail::bindTyped(self()->methods, name, std::move(f));
    }
    template <class C, class R, class... A>
    void bind(const std::string &name, R (C::*m)(A...)) {
        C *obj = static_cast<C *>(self());
        self()->methods[name] =
            detail::wrap(std::function<R(A...)>([obj, m](A... a) -> R { return (obj->*m)(std::forward<A>(a)...); }));
    }
    template <class C, class R, class... A>
    void bind(const std::string &name, R (C::*m)(A...) const) {
        const C *obj = static_cast<const C *>(self());
        self()->methods[name] =
            detail::wrap(std::function<R(A...)>([obj, m](A... a) -> R { return (obj->*m)(std::forward<A>(a)...); }));
    }

    /* Calls `method` of the client-side handle of this object. */
    template <class R = void, class... A>
    R call(const std::string &method, const A &...args) {
        Impl *me = self();
        return detail::callTyped<R, Parcel>(
            me->name, method, [me](std::unique_ptr<Parcel> p) { return me->send(std::move(p)); }, args...);
    }

private:
    Impl *self() { return static_cast<Impl *>(this); }
};

/* Client side of a remote object. */
template <class Client, class Parcel>
class ProxyBase {
public:
    /* Puts a typed function the server side may call under `name`. */
    template <class F>
    void bind(const std::string &name, F f) {
        detail::bindTyped(self()->methods, name, std::move(f));
    }

    /* Calls `method` of the remote object. */
    template <class R = void, class... A>
    R call(const std::string &method, const A &...args) {
        auto *client = self()->client;
        return detail::callTyped<R, Parcel>(
            self()->name, method, [client](std::unique_ptr<Parcel> p) { return client->send(std::move(p)); }, args...);
    }

private:
    template <class C = Client>
    typename C::Proxy *self() {
        return static_cast<typename C::Proxy *>(this);
    }
};

/* Server of remote objects. */
template <class Server, class Impl, class Parcel>
class ServerBase {
public:
    /* Publishes object type T (derived from Impl, default-constructible)
     * under `typeName`; do it before clients create objects. */
    template <class T>
    void addType(const std::string &typeName) {
        static_cast<Server *>(this)->factories[typeName] = [] { return std::shared_ptr<Impl>(std::make_shared<T>()); };
    }
};

}  // namespace tidyipc

#endif

/* The component manufactory's typed layer: the ways to add a recipe, the
 * merge of two cook books, the per-type pointer cache and lookup, and the
 * produce and delete functions each recipe carries.
 *
 * Product types are what consumers ask for: a shared pointer to an
 * interface, an Annotated one, or (for unique recipes) a unique pointer.
 * Dependencies are the factory's parameter types, decayed. A shared
 * product travels as a heap copy of its type; a unique one as a heap
 * unique pointer. Callables are kept as a heap std::function of their
 * signature, so one produce function serves factory functions and
 * callables alike. */
#ifndef VANTOR_CORE_MANUFACTORY_H
#define VANTOR_CORE_MANUFACTORY_H

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "clientsdk/core/Manufactory.h"

namespace orlinClientSDK {
namespace ocsdkManufactory {
namespace internal {

namespace typed {

// How a shared product is kept untyped and given back.
template <typename Type>
struct SharedProduct;

// The pointer travels as shared_ptr<void> and still shares its control block, so the product is
// destroyed as its original type. The trip goes through const void so that an Interface that is
// itself const can be erased too; the const is then cast off.
template <typename Interface>
struct SharedProduct<std::shared_ptr<Interface>> {
    static std::shared_ptr<void> erase(const std::shared_ptr<Interface>& product) {
        return std::const_pointer_cast<void>(std::static_pointer_cast<const void>(product));
    }
    // Nothing checks the type here: a cast back from void is right only for the very Interface
    // that was erased. A base or derived interface would get an unadjusted address, so recipe and
    // lookup must name the same Type.
    static std::shared_ptr<Interface> restore(const std::shared_ptr<void>& instance) {
        return std::static_pointer_cast<Interface>(instance);
    }
};

// The annotation lives in the type alone and is not kept in the erased pointer. Two annotations of
// one interface stay apart because each gives a TypeIndex of its own.
template <typename Annotation, typename Interface>
struct SharedProduct<Annotated<Annotation, Interface>> {
    static std::shared_ptr<void> erase(const Annotated<Annotation, Interface>& product) {
        return SharedProduct<std::shared_ptr<Interface>>::erase(static_cast<std::shared_ptr<Interface>>(product));
    }
    static Annotated<Annotation, Interface> restore(const std::shared_ptr<void>& instance) {
        return Annotated<Annotation, Interface>(std::static_pointer_cast<Interface>(instance));
    }
};

// The signature of a callable's call operator.
template <typename Signature>
struct CallOperator;
// Parameters are decayed here because they serve as lookup keys: a call operator taking const
// std::shared_ptr<A>& lists std::shared_ptr<A>. An overloaded or templated call operator has no
// single address to match and does not compile.
template <typename Class, typename Result, typename... Arguments>
struct CallOperator<Result (Class::*)(Arguments...) const> {
    using Product = Result;
    using Parameters = std::tuple<std::decay_t<Arguments>...>;
};
// Serves mutable lambdas and functors whose call operator is not const, by borrowing the members
// of the const form.
template <typename Class, typename Result, typename... Arguments>
struct CallOperator<Result (Class::*)(Arguments...)> : CallOperator<Result (Class::*)(Arguments...) const> {};

// Keeps the order of the parameters and decays each one, so the keys equal those that the produce
// functions pass to get. A factory without parameters gives an empty list.
template <typename... Dependencies>
std::vector<qvxCommon::utils::TypeIndex> dependencyList() {
    return {qvxCommon::utils::TypeIndex::getTypeIndex<std::decay_t<Dependencies>>()...};
}

// Really produces the product: get hands back an empty Type on failure, which turns into false
// here. Type therefore needs a conversion to bool.
template <typename Type>
bool getWrapper(RuntimeManufactory& runtimeManufactory) {
    return static_cast<bool>(runtimeManufactory.get<Type>());
}

// Type and Dependencies must be those the function was allocated with in addRetainedFactory, since
// the void pointer carries no type to check against.
template <typename Type, typename... Dependencies>
void destroyFunction(void* function) {
    delete static_cast<std::function<Type(Dependencies...)>*>(function);
}

// Whether the dependencies given are the callable's own.
template <typename Own, typename... Given>
struct Spelt : std::is_same<Own, std::tuple<Given...>> {};

// Adds a callable recipe with its dependencies named.
template <typename Callable, typename Dependencies>
struct Respelt;
// A parameter pack cannot be read out of a tuple type inside a function body, so this partial
// specialization unpacks it and passes it on as explicit template arguments.
template <typename Callable, typename... Dependencies>
struct Respelt<Callable, std::tuple<Dependencies...>> {
    static CookBook& add(CookBook& cookBook, Callable callable) {
        return cookBook.addRetainedFactory<Callable, Dependencies...>(std::move(callable));
    }
};

}  // namespace typed

// The recipe holds the instance itself, so there is no factory to call and no dependency to
// resolve. Adding an equivalent instance again changes nothing; a different one for the same Type
// marks the book invalid and leaves the first in place.
template <typename Type>
CookBook& CookBook::addInstance(const Type& instance) {
    static const char* const op = "addInstance";
    if (!checkIsValid(op)) return *this;
    auto recipe = std::make_shared<InstanceRecipe>(typed::SharedProduct<Type>::erase(instance),
                                                   &CookBook::produceFromInstanceRecipe<Type>,
                                                   &CookBook::deleteFunctionForInstanceRecipe<Type>);
    const auto type = qvxCommon::utils::TypeIndex::getTypeIndex<Type>();
    // The index operator creates an empty entry for a new type, so a null pointer here means that
    // no recipe is held yet. The reference lets the new recipe be stored without a second lookup.
    auto& present = m_primaryRecipes[type];
    if (!present) {
        present = recipe;
    } else if (!present->isEquivalent(recipe)) {
        markInvalid(std::string(op) + "Failed", "non-isEquivalent instance ", type.getName());
    }
    return *this;
}

// The factory pointer is cast to one common function type for storage. It may be called only after
// a cast back to Type (*)(Dependencies...), so the produce function chosen here must carry exactly
// the same template arguments.
template <typename Type, typename... Dependencies>
CookBook& CookBook::addRetainedFactory(Type (*factory)(Dependencies...)) {
    static const char* const op = "addRetainedFactory";
    if (!checkIsValid(op)) return *this;
    auto recipe = std::make_shared<FactoryRecipe>(
        reinterpret_cast<FactoryRecipe::Factory>(factory), CachedInstanceLifecycle::RETAINED,
        typed::dependencyList<Dependencies...>(), &CookBook::produceFromSharedRecipe<Type, Dependencies...>,
        &CookBook::deleteFunctionForSharedRecipe<Type>);
    const auto type = qvxCommon::utils::TypeIndex::getTypeIndex<Type>();
    auto& present = m_primaryRecipes[type];
    if (!present) {
        present = recipe;
    } else if (!present->isEquivalent(recipe)) {
        markInvalid(std::string(op) + "Failed", "non-isEquivalent recipe ", type.getName());
    }
    return *this;
}

// Runs in two passes when the caller leaves the dependencies out. For a lambda taking
// std::shared_ptr<A>, the first pass has an empty pack, which differs from the operator's tuple,
// so Respelt calls again with std::shared_ptr<A>; now they match and the recipe is added.
template <typename Callable, typename... Dependencies>
CookBook& CookBook::addRetainedFactory(Callable callable) {
    using Operator = typed::CallOperator<decltype(&Callable::operator())>;
    using Type = typename Operator::Product;
    // This has to be if constexpr: with the wrong pack the other branch would build a
    // std::function<Type()> from a callable that needs arguments, and that does not compile.
    if constexpr (!typed::Spelt<typename Operator::Parameters, Dependencies...>::value) {
        // Once more with the dependencies spelt out.
        return typed::Respelt<Callable, typename Operator::Parameters>::add(*this, std::move(callable));
    } else {
        static const char* const op = "addRetainedFactory";
        if (!checkIsValid(op)) return *this;
        // The function goes to the recipe as a void pointer together with destroyFunction of the
        // same signature, the one way to delete it correctly.
        auto* function = new std::function<Type(Dependencies...)>(std::move(callable));
        auto recipe = std::make_shared<FunctionRecipe>(
            function, &typed::destroyFunction<Type, Dependencies...>, CachedInstanceLifecycle::RETAINED,
            typed::dependencyList<Dependencies...>(), &CookBook::produceFromSharedRecipe<Type, Dependencies...>,
            &CookBook::deleteFunctionForSharedRecipe<Type>);
        const auto type = qvxCommon::utils::TypeIndex::getTypeIndex<Type>();
        auto& present = m_primaryRecipes[type];
        if (!present) {
            present = recipe;
        } else if (!present->isEquivalent(recipe)) {
            markInvalid(std::string(op) + "Failed", "non-isEquivalent recipe ", type.getName());
        }
        return *this;
    }
}

// Differs from addRetainedFactory in the REQUIRED lifecycle and in the extra entry in
// m_requiredGets, through which the product can be asked for without naming its type.
template <typename Type, typename... Dependencies>
CookBook& CookBook::addRequiredFactory(Type (*factory)(Dependencies...)) {
    static const char* const op = "addRequiredFactory";
    if (!checkIsValid(op)) return *this;
    auto recipe = std::make_shared<FactoryRecipe>(
        reinterpret_cast<FactoryRecipe::Factory>(factory), CachedInstanceLifecycle::REQUIRED,
        typed::dependencyList<Dependencies...>(), &CookBook::produceFromSharedRecipe<Type, Dependencies...>,
        &CookBook::deleteFunctionForSharedRecipe<Type>);
    const auto type = qvxCommon::utils::TypeIndex::getTypeIndex<Type>();
    auto& present = m_primaryRecipes[type];
    if (!present) {
        present = recipe;
    } else if (!present->isEquivalent(recipe)) {
        markInvalid(std::string(op) + "Failed", "non-isEquivalent recipe ", type.getName());
    }
    // The check goes in even beside a conflicting recipe; once per type.
    m_requiredGets->append(type, &typed::getWrapper<Type>);
    return *this;
}

// Type is the bare interface here, unlike in the other add methods. The key is
// std::unique_ptr<Type>, so a shared recipe for the same interface can stand beside this one.
template <typename Type, typename... Dependencies>
CookBook& CookBook::addUniqueFactory(std::unique_ptr<Type> (*factory)(Dependencies...)) {
    static const char* const op = "addUniqueFactory";
    if (!checkIsValid(op)) return *this;
    auto recipe = std::make_shared<FactoryRecipe>(
        reinterpret_cast<FactoryRecipe::Factory>(factory), CachedInstanceLifecycle::UNIQUE,
        typed::dependencyList<Dependencies...>(), &CookBook::produceFromUniqueRecipe<Type, Dependencies...>,
        &CookBook::deleteFunctionForUniqueRecipe<Type>);
    const auto type = qvxCommon::utils::TypeIndex::getTypeIndex<std::unique_ptr<Type>>();
    auto& present = m_primaryRecipes[type];
    if (!present) {
        present = recipe;
    } else if (!present->isEquivalent(recipe)) {
        markInvalid(std::string(op) + "Failed", "non-isEquivalent recipe ", type.getName());
    }
    return *this;
}

// Recipes are shared with the other book, not copied. The merge stops at the first conflict:
// entries taken over before it stay, but the book is then marked invalid and the get lists are not
// appended.
inline CookBook& CookBook::addCookBook(const CookBook& cookBook) {
    if (!checkIsValid("addCookBook")) return *this;
    if (!cookBook.m_valid) {
        markInvalid("addCookBookFailed", "invalid component", "");
        return *this;
    }
    for (const auto& entry : cookBook.m_primaryRecipes) {
        auto present = m_primaryRecipes.find(entry.first);
        if (present == m_primaryRecipes.end()) {
            m_primaryRecipes.emplace(entry.first, entry.second);
        } else if (!present->second || !present->second->isEquivalent(entry.second)) {
            // A null recipe already held under this type counts as a conflict too, since there is
            // nothing to compare with.
            markInvalid("addCookBookFailed", "isEquivalentFailed", "");
            return *this;
        }
    }
    m_primaryGets->append(*cookBook.m_primaryGets);
    m_requiredGets->append(*cookBook.m_requiredGets);
    return *this;
}

// Asking for a type without a recipe is more than a miss, because it also marks the book invalid.
// Types that already have a cache are not affected by this path, as get finds their cache first.
template <typename Type>
std::shared_ptr<AbstractPointerCache> CookBook::createPointerCache() {
    if (!checkIsValid("createPointerCache")) return nullptr;
    const auto type = qvxCommon::utils::TypeIndex::getTypeIndex<Type>();
    const auto found = m_primaryRecipes.find(type);
    if (found == m_primaryRecipes.end()) {
        markInvalid("createPointerCacheFailed", "no Recipe for type", type.getName());
        return nullptr;
    }
    if (!found->second) {
        markInvalid("createPointerCacheFailed", "null Recipe for type: ", type.getName());
        return nullptr;
    }
    return AbstractPointerCache::createFor(found->second);
}

// Returns a heap holder of Type, or the cached one untouched when there is one. The dynamic casts
// tell a plain factory function from a stored callable; a recipe of neither kind gives null.
template <typename Type, typename... Dependencies>
void* CookBook::produceFromSharedRecipe(std::shared_ptr<AbstractRecipe> recipe, RuntimeManufactory& runtimeManufactory,
                                        void* cachedValue) {
    if (cachedValue) return cachedValue;
    if (auto* factory = dynamic_cast<FactoryRecipe*>(recipe.get())) {
        auto function = reinterpret_cast<Type (*)(Dependencies...)>(factory->getFactory());
        // Each dependency is fetched through get, which may run further factories before this one.
        // A dependency that fails arrives as an empty value and the factory is still called. The
        // order in which the arguments are fetched is not fixed.
        return new Type(function(runtimeManufactory.get<std::decay_t<Dependencies>>()...));
    }
    if (auto* callable = dynamic_cast<FunctionRecipe*>(recipe.get())) {
        auto& function = *static_cast<std::function<Type(Dependencies...)>*>(callable->getFunction());
        return new Type(function(runtimeManufactory.get<std::decay_t<Dependencies>>()...));
    }
    return nullptr;
}

// The cached value is ignored, so each call makes a new product. Stored callables are not looked
// for, because addUniqueFactory takes function pointers alone.
template <typename Type, typename... Dependencies>
void* CookBook::produceFromUniqueRecipe(std::shared_ptr<AbstractRecipe> recipe, RuntimeManufactory& runtimeManufactory,
                                        void*) {
    auto* factory = dynamic_cast<FactoryRecipe*>(recipe.get());
    if (!factory) return nullptr;
    auto function = reinterpret_cast<std::unique_ptr<Type> (*)(Dependencies...)>(factory->getFactory());
    return new std::unique_ptr<Type>(function(runtimeManufactory.get<std::decay_t<Dependencies>>()...));
}

// The new holder is another shared reference to the instance given to addInstance, so no second
// object is built.
template <typename Type>
void* CookBook::produceFromInstanceRecipe(std::shared_ptr<AbstractRecipe> recipe, RuntimeManufactory&,
                                          void* cachedValue) {
    if (cachedValue) return cachedValue;
    auto* instance = dynamic_cast<InstanceRecipe*>(recipe.get());
    if (!instance) return nullptr;
    return new Type(typed::SharedProduct<Type>::restore(instance->getInstance()));
}

template <typename Type>
void CookBook::deleteFunctionForSharedRecipe(void* holder) {
    delete static_cast<Type*>(holder);
}

// After get has moved the product out, the unique pointer is empty and just the holder goes. A
// product that was not taken is destroyed with it.
template <typename Type>
void CookBook::deleteFunctionForUniqueRecipe(void* holder) {
    delete static_cast<std::unique_ptr<Type>*>(holder);
}

template <typename Type>
void CookBook::deleteFunctionForInstanceRecipe(void* holder) {
    delete static_cast<Type*>(holder);
}

namespace typed {

// A unique product is moved out of its holder; a shared one copied.
template <typename Type>
struct Taken {
    static Type take(void* holder) { return *static_cast<Type*>(holder); }
};
// The move leaves an empty unique pointer in the holder, so releasing the holder afterwards cannot
// destroy the product handed out.
template <typename Interface>
struct Taken<std::unique_ptr<Interface>> {
    static std::unique_ptr<Interface> take(void* holder) {
        return std::move(*static_cast<std::unique_ptr<Interface>*>(holder));
    }
};

}  // namespace typed

// Looks for the type's cache, creates it on first use, and takes the product out of the holder the
// cache gives. A missing recipe or a null holder ends in an empty Type, so callers must test the
// result.
template <typename Type>
Type RuntimeManufactory::get() {
    const auto type = qvxCommon::utils::TypeIndex::getTypeIndex<Type>();
    auto cache = findPointerCache(type);
    if (!cache) {
        auto made = m_cookBook.createPointerCache<Type>();
        if (!made) return Type();
        // The cache that storePointerCache returns is the one used from here on, rather than the
        // one just made.
        cache = storePointerCache(type, std::move(made));
    }
    // Passing this manufactory lets the produce function come back into get for its dependencies.
    void* holder = cache->get(*this);
    if (!holder) return Type();
    // Taken before the release, since the holder may not outlive it.
    Type copy = typed::Taken<Type>::take(holder);
    cache->release(holder);
    return copy;
}

}  // namespace internal
}  // namespace ocsdkManufactory
}  // namespace orlinClientSDK

#endif

/* The component manufactory's core: recipes, get-wrapper collections,
 * pointer caches, the cook book and the runtime manufactory with their
 * untyped members, the dependency-cycle check and the manufactory's
 * creation.
 *
 * The typed layer (the add operations, `addCookBook`, `createPointerCache`,
 * `RuntimeManufactory::get` and the typed produce and delete functions) is
 * the voice client's: it is declared here, with every member of the two
 * classes, and defined there. */
#ifndef CLIENTSDK_CORE_MANUFACTORY_H
#define CLIENTSDK_CORE_MANUFACTORY_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "clientsdk/Values.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace ocsdkManufactory {

// One interface published under a tag, so an interface can be published
// more than once (e.g. the default endpoint's builder).
template <typename Annotation, typename Interface>
class Annotated {
public:
    Annotated() = default;
    Annotated(std::shared_ptr<Interface> pointer) : m_pointer(std::move(pointer)) {}
    Annotated(Interface* pointer) : m_pointer(pointer) {}
    operator std::shared_ptr<Interface>() const { return m_pointer; }
    Interface* operator->() const { return m_pointer.get(); }
    Interface& operator*() const { return *m_pointer; }
    Interface* get() const { return m_pointer.get(); }
    explicit operator bool() const { return static_cast<bool>(m_pointer); }
    bool operator==(const Annotated& other) const { return m_pointer == other.m_pointer; }
    bool operator!=(const Annotated& other) const { return m_pointer != other.m_pointer; }

private:
    std::shared_ptr<Interface> m_pointer;
};

namespace internal {

class RuntimeManufactory;
class AbstractRecipe;

enum class CachedInstanceLifecycle : int {
    ADDED_INSTANCE = 1,  // an instance given to the cook book
    RETAINED = 2,        // made on first request, then kept
    REQUIRED = 3,        // as retained, and made when the manufactory is created
    UNIQUE = 4,          // a new instance per request
    UNLOADABLE = 5,      // kept only while someone else holds it
};

/* A recipe's produce function answers an untyped heap holder (for every
 * lifecycle but UNIQUE a shared pointer to the instance, else a unique
 * pointer); given a cached holder it may answer it unchanged. The delete
 * function frees a holder (an empty pointer is ignored). */
using ProduceFunction = void* (*)(std::shared_ptr<AbstractRecipe> recipe, RuntimeManufactory& runtimeManufactory,
                                  void* cachedValue);
using DeleteFunction = void (*)(void* holder);
// For an UNLOADABLE recipe: the holder's instance as an untyped shared
// pointer, and a new holder of such a pointer.
using ShareFunction = std::shared_ptr<void> (*)(void* holder);
using HolderFunction = void* (*)(const std::shared_ptr<void>& instance);

class CLIENTSDK_CORE_EXPORT AbstractRecipe {
public:
    virtual ~AbstractRecipe() = default;
    CachedInstanceLifecycle getLifecycle() const { return m_lifecycle; }
    const std::vector<qvxCommon::utils::TypeIndex>& getDependencies() const { return m_dependencies; }
    ProduceFunction getProduceFunction() const { return m_produce; }
    DeleteFunction getDeleteFunction() const { return m_delete; }
    // Whether `other` makes the same product the same way.
    virtual bool isEquivalent(const std::shared_ptr<AbstractRecipe>& other) const = 0;

    void setWeakFunctions(ShareFunction share, HolderFunction holder) {
        m_share = share;
        m_holder = holder;
    }
    ShareFunction getShareFunction() const { return m_share; }
    HolderFunction getHolderFunction() const { return m_holder; }

protected:
    AbstractRecipe(CachedInstanceLifecycle lifecycle, std::vector<qvxCommon::utils::TypeIndex> dependencies,
                   ProduceFunction produce, DeleteFunction deleteFunction)
            : m_lifecycle(lifecycle), m_dependencies(std::move(dependencies)), m_produce(produce),
              m_delete(deleteFunction) {}

private:
    CachedInstanceLifecycle m_lifecycle;
    std::vector<qvxCommon::utils::TypeIndex> m_dependencies;
    ProduceFunction m_produce;
    DeleteFunction m_delete;
    ShareFunction m_share = nullptr;
    HolderFunction m_holder = nullptr;
};

// Hands out an instance given to the cook book; equivalent to a recipe of
// the same instance.
class CLIENTSDK_CORE_EXPORT InstanceRecipe : public AbstractRecipe {
public:
    InstanceRecipe(std::shared_ptr<void> instance, ProduceFunction produce, DeleteFunction deleteFunction)
            : AbstractRecipe(CachedInstanceLifecycle::ADDED_INSTANCE, {}, produce, deleteFunction),
              m_instance(std::move(instance)) {}
    const std::shared_ptr<void>& getInstance() const { return m_instance; }
    bool isEquivalent(const std::shared_ptr<AbstractRecipe>& other) const override;

private:
    std::shared_ptr<void> m_instance;
};

// A factory function; equivalent to a recipe of the same function and
// lifecycle.
class CLIENTSDK_CORE_EXPORT FactoryRecipe : public AbstractRecipe {
public:
    using Factory = void (*)();
    FactoryRecipe(Factory factory, CachedInstanceLifecycle lifecycle,
                  std::vector<qvxCommon::utils::TypeIndex> dependencies, ProduceFunction produce,
                  DeleteFunction deleteFunction)
            : AbstractRecipe(lifecycle, std::move(dependencies), produce, deleteFunction), m_factory(factory) {}
    Factory getFactory() const { return m_factory; }
    bool isEquivalent(const std::shared_ptr<AbstractRecipe>& other) const override;

private:
    Factory m_factory;
};

// A heap copy of a callable, destroyed with the recipe; equivalent only to
// itself (two callables cannot be compared).
class CLIENTSDK_CORE_EXPORT FunctionRecipe : public AbstractRecipe {
public:
    using DestroyFunction = void (*)(void* function);
    FunctionRecipe(void* function, DestroyFunction destroy, CachedInstanceLifecycle lifecycle,
                   std::vector<qvxCommon::utils::TypeIndex> dependencies, ProduceFunction produce,
                   DeleteFunction deleteFunction)
            : AbstractRecipe(lifecycle, std::move(dependencies), produce, deleteFunction),
              m_function(function), m_destroy(destroy) {}
    ~FunctionRecipe() override;
    FunctionRecipe(const FunctionRecipe&) = delete;
    FunctionRecipe& operator=(const FunctionRecipe&) = delete;
    void* getFunction() const { return m_function; }
    bool isEquivalent(const std::shared_ptr<AbstractRecipe>& other) const override;

private:
    void* m_function;
    DestroyFunction m_destroy;
};

// Ordered get wrappers, at most one per type.
class CLIENTSDK_CORE_EXPORT GetWrapperCollection {
public:
    using GetWrapper = bool (*)(RuntimeManufactory& runtimeManufactory);
    // False (nothing added) when the type has a wrapper already.
    bool append(const qvxCommon::utils::TypeIndex& type, GetWrapper getWrapper);
    // Appends the other collection's wrappers of types not here yet.
    void append(const GetWrapperCollection& other);
    const std::vector<GetWrapper>& getWrappers() const { return m_wrappers; }

private:
    std::unordered_map<qvxCommon::utils::TypeIndex, size_t> m_positions;
    std::vector<GetWrapper> m_wrappers;
    std::vector<qvxCommon::utils::TypeIndex> m_types;
};

/* Hands out a recipe's product. `get` answers a holder; the caller copies
 * the instance out and then calls `release` with the holder. Thread-safe. */
class CLIENTSDK_CORE_EXPORT AbstractPointerCache {
public:
    virtual ~AbstractPointerCache() = default;
    virtual void* get(RuntimeManufactory& runtimeManufactory) = 0;
    virtual void release(void* holder) = 0;
    // A weak cache for an UNLOADABLE recipe with share functions, a shared
    // one otherwise; none without a recipe.
    static std::shared_ptr<AbstractPointerCache> createFor(std::shared_ptr<AbstractRecipe> recipe);
};

// Produces once and keeps the product (a UNIQUE recipe produces anew each
// time, and `release` frees that holder).
class CLIENTSDK_CORE_EXPORT SharedPointerCache : public AbstractPointerCache {
public:
    explicit SharedPointerCache(std::shared_ptr<AbstractRecipe> recipe) : m_recipe(std::move(recipe)) {}
    ~SharedPointerCache() override;
    void* get(RuntimeManufactory& runtimeManufactory) override;
    void release(void* holder) override;

private:
    std::shared_ptr<AbstractRecipe> m_recipe;
    std::recursive_mutex m_mutex;
    void* m_cached = nullptr;
};

// Keeps the product only while someone holds it; produces it again after.
class CLIENTSDK_CORE_EXPORT WeakPointerCache : public AbstractPointerCache {
public:
    explicit WeakPointerCache(std::shared_ptr<AbstractRecipe> recipe) : m_recipe(std::move(recipe)) {}
    void* get(RuntimeManufactory& runtimeManufactory) override;
    void release(void* holder) override;

private:
    std::shared_ptr<AbstractRecipe> m_recipe;
    std::recursive_mutex m_mutex;
    std::weak_ptr<void> m_instance;
};

/* One recipe per type, and the gets the manufactory's creation runs. Once
 * invalid it stays invalid. */
class CLIENTSDK_CORE_EXPORT CookBook {
public:
    CookBook() = default;
    // Copies the flag and the recipes; shares the two get collections.
    CookBook(const CookBook& other);
    CookBook& operator=(const CookBook& other) = default;

    // Typed layer, defined by the voice client.
    template <typename Type>
    CookBook& addInstance(const Type& instance);
    template <typename Type, typename... Dependencies>
    CookBook& addRetainedFactory(Type (*factory)(Dependencies...));
    template <typename Callable, typename... Dependencies>
    CookBook& addRetainedFactory(Callable callable);
    template <typename Type, typename... Dependencies>
    CookBook& addRequiredFactory(Type (*factory)(Dependencies...));
    template <typename Type, typename... Dependencies>
    CookBook& addUniqueFactory(std::unique_ptr<Type> (*factory)(Dependencies...));
    CookBook& addCookBook(const CookBook& cookBook);
    template <typename Type>
    std::shared_ptr<AbstractPointerCache> createPointerCache();
    template <typename Type, typename... Dependencies>
    static void* produceFromSharedRecipe(std::shared_ptr<AbstractRecipe> recipe,
                                         RuntimeManufactory& runtimeManufactory, void* cachedValue);
    template <typename Type, typename... Dependencies>
    static void* produceFromUniqueRecipe(std::shared_ptr<AbstractRecipe> recipe,
                                         RuntimeManufactory& runtimeManufactory, void* cachedValue);
    template <typename Type>
    static void* produceFromInstanceRecipe(std::shared_ptr<AbstractRecipe> recipe,
                                           RuntimeManufactory& runtimeManufactory, void* cachedValue);
    template <typename Type>
    static void deleteFunctionForSharedRecipe(void* holder);
    template <typename Type>
    static void deleteFunctionForUniqueRecipe(void* holder);
    template <typename Type>
    static void deleteFunctionForInstanceRecipe(void* holder);

    // Whether the cook book is still valid; logs "checkIsValidFailed" with
    // "function" when not.
    bool checkIsValid(const std::string& functionName) const;
    // Makes the cook book invalid for good and logs the event with
    // "reason" and "type".
    void markInvalid(const std::string& event, const std::string& reason, const std::string& typeName);
    // False (logged with the types of the cycle) when a recipe depends on
    // itself through its dependencies.
    bool checkForCyclicDependencies();
    // Valid and free of cycles; logs "checkCompletenessFailed".
    bool checkCompleteness();

protected:
    bool m_valid = true;
    std::unordered_map<qvxCommon::utils::TypeIndex, std::shared_ptr<AbstractRecipe>> m_primaryRecipes;
    std::shared_ptr<GetWrapperCollection> m_primaryGets = std::make_shared<GetWrapperCollection>();
    std::shared_ptr<GetWrapperCollection> m_requiredGets = std::make_shared<GetWrapperCollection>();

    friend class RuntimeManufactory;
};

class CLIENTSDK_CORE_EXPORT RuntimeManufactory {
public:
    // Creates the manufactory from a complete cook book, then runs the
    // primary gets and the required gets, in order; none at the first get
    // that answers false (logged "createFailed").
    static std::unique_ptr<RuntimeManufactory> create(const CookBook& cookBook);

    // Typed layer, defined by the voice client.
    template <typename Type>
    Type get();

    // The cache of a type, or none; thread-safe.
    std::shared_ptr<AbstractPointerCache> findPointerCache(const qvxCommon::utils::TypeIndex& type);
    // Keeps `cache` for the type unless one is there already, and answers
    // the one kept.
    std::shared_ptr<AbstractPointerCache> storePointerCache(const qvxCommon::utils::TypeIndex& type,
                                                            std::shared_ptr<AbstractPointerCache> cache);
    CookBook& getCookBook() { return m_cookBook; }

private:
    explicit RuntimeManufactory(const CookBook& cookBook) : m_cookBook(cookBook) {}

    CookBook m_cookBook;
    std::mutex m_cachesMutex;
    std::unordered_map<qvxCommon::utils::TypeIndex, std::shared_ptr<AbstractPointerCache>> m_pointerCaches;
};

}  // namespace internal

// The tag of the default endpoint's builder and registrar.
struct DefaultEndpointAnnotation {};

}  // namespace ocsdkManufactory
}  // namespace orlinClientSDK

#endif

#include "clientsdk/core/Manufactory.h"

#include <map>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace ocsdkManufactory {
namespace internal {

using qvxCommon::utils::TypeIndex;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;

namespace {
const char* const kTag = "CookBook";
}  // namespace

bool InstanceRecipe::isEquivalent(const std::shared_ptr<AbstractRecipe>& other) const {
    const auto* instance = dynamic_cast<const InstanceRecipe*>(other.get());
    return instance && instance->m_instance == m_instance;
}

bool FactoryRecipe::isEquivalent(const std::shared_ptr<AbstractRecipe>& other) const {
    const auto* factory = dynamic_cast<const FactoryRecipe*>(other.get());
    return factory && factory->m_factory == m_factory && factory->getLifecycle() == getLifecycle();
}

FunctionRecipe::~FunctionRecipe() {
    if (m_destroy && m_function) m_destroy(m_function);
}

bool FunctionRecipe::isEquivalent(const std::shared_ptr<AbstractRecipe>& other) const {
    return other.get() == this;
}

bool GetWrapperCollection::append(const TypeIndex& type, GetWrapper getWrapper) {
    if (m_positions.count(type)) return false;
    m_positions.emplace(type, m_wrappers.size());
    m_wrappers.push_back(getWrapper);
    m_types.push_back(type);
    return true;
}

void GetWrapperCollection::append(const GetWrapperCollection& other) {
    if (&other == this) return;
    for (size_t i = 0; i < other.m_wrappers.size(); ++i) append(other.m_types[i], other.m_wrappers[i]);
}

std::shared_ptr<AbstractPointerCache> AbstractPointerCache::createFor(std::shared_ptr<AbstractRecipe> recipe) {
    if (!recipe) return nullptr;
    const bool weak = recipe->getLifecycle() == CachedInstanceLifecycle::UNLOADABLE && recipe->getShareFunction() &&
                      recipe->getHolderFunction();
    if (weak) return std::make_shared<WeakPointerCache>(std::move(recipe));
    return std::make_shared<SharedPointerCache>(std::move(recipe));
}

SharedPointerCache::~SharedPointerCache() {
    if (m_cached) m_recipe->getDeleteFunction()(m_cached);
}

void* SharedPointerCache::get(RuntimeManufactory& runtimeManufactory) {
    const auto produce = m_recipe->getProduceFunction();
    if (m_recipe->getLifecycle() == CachedInstanceLifecycle::UNIQUE) {
        return produce(m_recipe, runtimeManufactory, nullptr);
    }
    // One product for every thread: the first caller makes it, the others
    // wait for it here.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_cached) m_cached = produce(m_recipe, runtimeManufactory, nullptr);
    return m_cached;
}

void SharedPointerCache::release(void* holder) {
    if (!holder) return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (holder == m_cached) return;
    }
    m_recipe->getDeleteFunction()(holder);
}

void* WeakPointerCache::get(RuntimeManufactory& runtimeManufactory) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (auto alive = m_instance.lock()) return m_recipe->getHolderFunction()(alive);
    void* holder = m_recipe->getProduceFunction()(m_recipe, runtimeManufactory, nullptr);
    if (holder) m_instance = m_recipe->getShareFunction()(holder);
    return holder;
}

void WeakPointerCache::release(void* holder) {
    // Every holder handed out is the caller's own copy.
    if (holder) m_recipe->getDeleteFunction()(holder);
}

CookBook::CookBook(const CookBook& other)
        : m_valid(other.m_valid),
          m_primaryRecipes(other.m_primaryRecipes),
          m_primaryGets(other.m_primaryGets),
          m_requiredGets(other.m_requiredGets) {}

bool CookBook::checkIsValid(const std::string& functionName) const {
    if (!m_valid) ocsdkError(LogEntry(kTag, "checkIsValidFailed").d("function", functionName));
    return m_valid;
}

void CookBook::markInvalid(const std::string& event, const std::string& reason, const std::string& typeName) {
    m_valid = false;
    ocsdkError(LogEntry(kTag, event).d("reason", reason).d("type", typeName));
}

bool CookBook::checkForCyclicDependencies() {
    enum class Mark { VISITING, DONE };
    std::map<TypeIndex, Mark> marks;
    std::vector<TypeIndex> path;
    std::function<bool(const TypeIndex&)> visit = [&](const TypeIndex& type) {
        const auto mark = marks.find(type);
        if (mark != marks.end()) {
            if (mark->second == Mark::DONE) return true;
            std::string cycle;
            bool inCycle = false;
            for (const auto& step : path) {
                inCycle = inCycle || step == type;
                if (inCycle) cycle += step.getName() + " -> ";
            }
            ocsdkError(LogEntry(kTag, "checkForCyclicDependenciesFailed").d("cycle", cycle + type.getName()));
            return false;
        }
        const auto recipe = m_primaryRecipes.find(type);
        if (recipe == m_primaryRecipes.end() || !recipe->second) return true;  // reported when requested
        marks[type] = Mark::VISITING;
        path.push_back(type);
        for (const auto& dependency : recipe->second->getDependencies()) {
            if (!visit(dependency)) return false;
        }
        path.pop_back();
        marks[type] = Mark::DONE;
        return true;
    };
    for (const auto& entry : m_primaryRecipes) {
        if (!visit(entry.first)) return false;
    }
    return true;
}

bool CookBook::checkCompleteness() {
    if (!checkIsValid("checkCompleteness")) return false;
    if (!checkForCyclicDependencies()) {
        ocsdkError(LogEntry(kTag, "checkCompletenessFailed").d("reason", "cyclicDependency"));
        return false;
    }
    return true;
}

std::unique_ptr<RuntimeManufactory> RuntimeManufactory::create(const CookBook& cookBook) {
    CookBook copy(cookBook);
    if (!copy.checkCompleteness()) return nullptr;
    std::unique_ptr<RuntimeManufactory> manufactory(new RuntimeManufactory(copy));
    const auto primary = copy.m_primaryGets->getWrappers();
    const auto required = copy.m_requiredGets->getWrappers();
    for (const auto* gets : {&primary, &required}) {
        for (const auto get : *gets) {
            if (get(*manufactory)) continue;
            ocsdkError(LogEntry("RuntimeManufactory", "createFailed")
                           .d("reason", gets == &primary ? "primaryGetFailed" : "requiredGetFailed"));
            return nullptr;
        }
    }
    return manufactory;
}

std::shared_ptr<AbstractPointerCache> RuntimeManufactory::findPointerCache(const TypeIndex& type) {
    std::lock_guard<std::mutex> lock(m_cachesMutex);
    const auto found = m_pointerCaches.find(type);
    return found == m_pointerCaches.end() ? nullptr : found->second;
}

std::shared_ptr<AbstractPointerCache> RuntimeManufactory::storePointerCache(const TypeIndex& type,
                                                                            std::shared_ptr<AbstractPointerCache> cache) {
    std::lock_guard<std::mutex> lock(m_cachesMutex);
    auto& slot = m_pointerCaches[type];
    if (!slot) slot = std::move(cache);
    return slot;
}

}  // namespace internal
}  // namespace ocsdkManufactory
}  // namespace orlinClientSDK

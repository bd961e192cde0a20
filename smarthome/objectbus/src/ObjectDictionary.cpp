#include "palloxbus/ObjectDictionary.h"

#include "JsonText.h"
#include "palloxbus/ObjectProxy.h"

namespace pallox {
namespace outreach {

namespace {

const smarthome::SmartHomeLogger& logger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "ObjectDictionary"});
    return *instance;
}

// Adds `key` → shared value to `table` and a deep copy of `json` to `target`,
// unless the pointer is empty or the key already is in the table.
template <typename T>
bool addNested(JsonValue& target, std::unordered_map<std::string, std::shared_ptr<T>>& table, const std::string& key,
               std::shared_ptr<T> nested, const JsonValue* json, JsonAllocator& allocator, const char* operation,
               const char* nullFormat, const char* presentFormat) {
    if (!nested) {
        logger().w(nullFormat, operation, key.c_str());
        return false;
    }
    if (table.count(key) != 0) {
        logger().w(presentFormat, operation, key.c_str());
        return false;
    }
    target.AddMember(smarthome::jsonString(key, allocator), JsonValue(*json, allocator), allocator);
    table.emplace(key, std::move(nested));
    return true;
}

template <typename T>
std::shared_ptr<T> getNested(const std::unordered_map<std::string, std::shared_ptr<T>>& table, const std::string& key,
                             const char* operation, const char* format) {
    auto found = table.find(key);
    if (found == table.end()) {
        logger().w(format, operation, key.c_str());
        return nullptr;
    }
    return found->second;
}

template <typename T>
bool removeNested(JsonValue& target, std::unordered_map<std::string, std::shared_ptr<T>>& table,
                  const std::string& key, const char* operation, const char* format) {
    auto found = table.find(key);
    if (found == table.end()) {
        logger().w(format, operation, key.c_str());
        return true;
    }
    table.erase(found);
    auto memberIt = target.FindMember(key.c_str());
    if (memberIt == target.MemberEnd()) return false;
    target.RemoveMember(memberIt);
    return true;
}

}  // namespace

ObjectDictionary::ObjectDictionary() : mValue(rapidjson::kObjectType), mDocument(nullptr, kParseStackCapacity) {}

std::unique_ptr<ObjectDictionary> ObjectDictionary::fromSource(const std::string& text, const IReviver* reviver) {
    JsonDocument parsed(nullptr, kParseStackCapacity);
    if (!text::parse(parsed, text, logger(), "fromSource")) return nullptr;
    JsonDocument owner(nullptr, kParseStackCapacity);
    auto dictionary = fromJSONObject(&parsed, owner.GetAllocator(), reviver);
    if (dictionary) dictionary->swapDocument(owner);
    return dictionary;
}

std::unique_ptr<ObjectDictionary> ObjectDictionary::fromJSONObject(const JsonValue* value, JsonAllocator& allocator,
                                                                   const IReviver* reviver) {
    if (value == nullptr || !value->IsObject()) {
        logger().e("%s:reason=valueNullOrNotAnObject", "fromJSONObject");
        return nullptr;
    }
    auto dictionary = std::make_unique<ObjectDictionary>();
    for (auto it = value->MemberBegin(); it != value->MemberEnd(); ++it) {
        const std::string name(it->name.GetString(), it->name.GetStringLength());
        const JsonValue& member = it->value;
        if (reviver != nullptr && reviver->isValueRefToObjectProxy(member)) {
            dictionary->addObjectProxy(name, reviver->getObjectProxyIfReference(member), allocator);
        } else if (member.IsArray()) {
            std::shared_ptr<ObjectArray> array = ObjectArray::fromJSONArray(&member, allocator, reviver);
            dictionary->addObjectArray(name, array, allocator);
        } else if (member.IsObject()) {
            std::shared_ptr<ObjectDictionary> nested = fromJSONObject(&member, allocator, reviver);
            dictionary->addObjectDictionary(name, nested, allocator);
        } else {
            dictionary->mValue.AddMember(JsonValue(it->name, allocator), JsonValue(member, allocator), allocator);
        }
    }
    return dictionary;
}

void ObjectDictionary::swapDocument(JsonDocument& document) {
    mDocument.Swap(document);
}

bool ObjectDictionary::addObjectProxy(const std::string& key, std::shared_ptr<ObjectProxy> proxy,
                                      JsonAllocator& allocator) {
    const JsonValue* json = proxy ? &proxy->getReference() : nullptr;
    return addNested(mValue, mObjectProxies, key, std::move(proxy), json, allocator, "addObjectProxy",
                     "%s:reason=nullObjectProxy,key=%s", "%s:reason=objectProxyAlreadyAdded,key=%s");
}

bool ObjectDictionary::addObjectDictionary(const std::string& key, std::shared_ptr<ObjectDictionary> dictionary,
                                           JsonAllocator& allocator) {
    const JsonValue* json = dictionary ? &dictionary->mValue : nullptr;
    return addNested(mValue, mObjectDictionaries, key, std::move(dictionary), json, allocator, "addObjectDictionary",
                     "%s:reason=nullObjectDictionary,key=%s", "%s:reason=objectDictionaryAlreadyAdded,key=%s");
}

bool ObjectDictionary::addObjectArray(const std::string& key, std::shared_ptr<ObjectArray> array,
                                      JsonAllocator& allocator) {
    const JsonValue* json = array ? &array->getJSONValue() : nullptr;
    return addNested(mValue, mObjectArrays, key, std::move(array), json, allocator, "addObjectArray",
                     "%s:reason=nullObjectArray,key=%s", "%s:reason=objectArrayAlreadyAdded,key=%s");
}

std::shared_ptr<ObjectProxy> ObjectDictionary::getObjectProxy(const std::string& key) const {
    return getNested(mObjectProxies, key, "getObjectProxy", "%s:reason=objectProxyNotFound,key=%s");
}

std::shared_ptr<ObjectDictionary> ObjectDictionary::getObjectDictionary(const std::string& key) const {
    return getNested(mObjectDictionaries, key, "getObjectDictionary", "%s:reason=objectDictionaryNotFound,key=%s");
}

std::shared_ptr<ObjectArray> ObjectDictionary::getObjectArray(const std::string& key) const {
    return getNested(mObjectArrays, key, "getObjectArray", "%s:reason=objectArrayNotFound,key=%s");
}

bool ObjectDictionary::removeObjectProxy(const std::string& key) {
    return removeNested(mValue, mObjectProxies, key, "removeObjectProxy", "%s:reason=objectProxyAlreadyRemoved,key=%s");
}

bool ObjectDictionary::removeObjectDictionary(const std::string& key) {
    return removeNested(mValue, mObjectDictionaries, key, "removeObjectDictionary",
                        "%s:reason=objectDictionaryAlreadyRemoved,key=%s");
}

bool ObjectDictionary::removeObjectArray(const std::string& key) {
    return removeNested(mValue, mObjectArrays, key, "removeObjectArray", "%s:reason=objectArrayAlreadyRemoved,key=%s");
}

void ObjectDictionary::setObject() {
    mValue.SetObject();
    mDocument.SetObject();
    mObjectProxies.clear();
    mObjectDictionaries.clear();
    mObjectArrays.clear();
}

void ObjectDictionary::copyFrom(const ObjectDictionary& source, const IReviver* reviver) {
    if (&source == this) return;
    setObject();
    auto copy = fromSource(source.toString(), reviver);
    if (!copy) return;  // the parse error is logged; this value stays empty
    mValue.Swap(copy->mValue);
    mDocument.Swap(copy->mDocument);
    mObjectProxies = copy->mObjectProxies;
    mObjectDictionaries = copy->mObjectDictionaries;
    mObjectArrays = copy->mObjectArrays;
}

JsonAllocator& ObjectDictionary::getAllocator() {
    return mDocument.GetAllocator();
}

std::string ObjectDictionary::toString() const {
    return text::toText(mValue);
}

// ---- ObjectArray ----

namespace {

const smarthome::SmartHomeLogger& arrayLogger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "ObjectArray"});
    return *instance;
}

}  // namespace

ObjectArray::ObjectArray() : mValue(rapidjson::kArrayType), mDocument(nullptr, kParseStackCapacity) {}

std::unique_ptr<ObjectArray> ObjectArray::fromSource(const std::string& text, const IReviver* reviver) {
    JsonDocument parsed(nullptr, kParseStackCapacity);
    if (!text::parse(parsed, text, arrayLogger(), "fromSource")) return nullptr;
    JsonDocument owner(nullptr, kParseStackCapacity);
    auto array = fromJSONArray(&parsed, owner.GetAllocator(), reviver);
    if (array) array->swapDocument(owner);
    return array;
}

std::unique_ptr<ObjectArray> ObjectArray::fromJSONArray(const JsonValue* value, JsonAllocator& allocator,
                                                        const IReviver* reviver) {
    if (value == nullptr || !value->IsArray()) {
        arrayLogger().e("%s:reason=valueNullOrNotAnArray", "fromJSONArray");
        return nullptr;
    }
    auto array = std::make_unique<ObjectArray>();
    for (const JsonValue& element : value->GetArray()) {
        if (reviver != nullptr && reviver->isValueRefToObjectProxy(element)) {
            array->pushBackObjectProxy(reviver->getObjectProxyIfReference(element), allocator);
        } else if (element.IsArray()) {
            array->pushBackObjectArray(fromJSONArray(&element, allocator, reviver), allocator);
        } else if (!element.IsObject()) {
            array->pushBackValue(std::make_shared<JsonValue>(element, allocator), allocator);
        } else {
            array->pushBackObjectDictionary(ObjectDictionary::fromJSONObject(&element, allocator, reviver), allocator);
        }
    }
    return array;
}

void ObjectArray::swapDocument(JsonDocument& document) {
    mDocument.Swap(document);
}

bool ObjectArray::pushBackObjectProxy(std::shared_ptr<ObjectProxy> proxy, JsonAllocator& allocator) {
    if (!proxy) {
        arrayLogger().w("%s:reason=nullObjectProxy", "pushBackObjectProxy");
        return false;
    }
    mValue.PushBack(JsonValue(proxy->getReference(), allocator), allocator);
    mObjectList.emplace_back(ValueType::OBJECT_PROXY, std::move(proxy));
    return true;
}

bool ObjectArray::pushBackObjectDictionary(std::shared_ptr<ObjectDictionary> dictionary, JsonAllocator& allocator) {
    if (!dictionary) {
        arrayLogger().w("%s:reason=nullObjectDictionary", "pushBackObjectDictionary");
        return false;
    }
    mValue.PushBack(JsonValue(dictionary->getJSONValue(), allocator), allocator);
    mObjectList.emplace_back(ValueType::OBJECT_DICTIONARY, std::move(dictionary));
    return true;
}

bool ObjectArray::pushBackObjectArray(std::shared_ptr<ObjectArray> array, JsonAllocator& allocator) {
    if (!array) {
        arrayLogger().w("%s:reason=nullObjectArray", "pushBackObjectArray");
        return false;
    }
    mValue.PushBack(JsonValue(array->mValue, allocator), allocator);
    mObjectList.emplace_back(ValueType::OBJECT_ARRAY, std::move(array));
    return true;
}

bool ObjectArray::pushBackValue(std::shared_ptr<JsonValue> value, JsonAllocator& allocator) {
    if (!value) {
        arrayLogger().w("%s:reason=nullValue", "pushBackValue");
        return false;
    }
    mValue.PushBack(JsonValue(*value, allocator), allocator);
    mObjectList.emplace_back(ValueType::VALUE, std::move(value));
    return true;
}

std::shared_ptr<void> ObjectArray::entryOf(const char* operation, uint32_t index, ValueType type) const {
    if (index >= mValue.Size() || index >= mObjectList.size()) {
        arrayLogger().d("%s:reason=indexOutOfBounds,index=%d,mValueSize=%d,mObjectListSize=%d", operation,
                        static_cast<int>(index), static_cast<int>(mValue.Size()),
                        static_cast<int>(mObjectList.size()));
        return nullptr;
    }
    const auto& entry = mObjectList[index];
    return entry.first == type ? entry.second : nullptr;
}

std::shared_ptr<ObjectProxy> ObjectArray::getObjectProxy(uint32_t index) const {
    return std::static_pointer_cast<ObjectProxy>(entryOf("getObjectProxy", index, ValueType::OBJECT_PROXY));
}

std::shared_ptr<ObjectDictionary> ObjectArray::getObjectDictionary(uint32_t index) const {
    return std::static_pointer_cast<ObjectDictionary>(
            entryOf("getObjectDictionary", index, ValueType::OBJECT_DICTIONARY));
}

std::shared_ptr<ObjectArray> ObjectArray::getObjectArray(uint32_t index) const {
    return std::static_pointer_cast<ObjectArray>(entryOf("getObjectArray", index, ValueType::OBJECT_ARRAY));
}

std::shared_ptr<JsonValue> ObjectArray::getValue(uint32_t index) const {
    return std::static_pointer_cast<JsonValue>(entryOf("getValue", index, ValueType::VALUE));
}

bool ObjectArray::erase(uint32_t index) {
    if (index >= mValue.Size() || index >= mObjectList.size()) {
        arrayLogger().d("%s:reason=indexOutOfBounds,index=%d,mValueSize=%d,mObjectListSize=%d", "erase",
                        static_cast<int>(index), static_cast<int>(mValue.Size()),
                        static_cast<int>(mObjectList.size()));
        return false;
    }
    mValue.Erase(mValue.Begin() + index);
    mObjectList.erase(mObjectList.begin() + index);
    return true;
}

uint32_t ObjectArray::getSize() const {
    return mValue.Size();
}

void ObjectArray::clear() {
    mValue.Clear();
    mObjectList.clear();
}

void ObjectArray::copyFrom(const ObjectArray& source, const IReviver* reviver) {
    if (&source == this) return;
    clear();
    auto copy = fromSource(text::toText(source.mValue), reviver);
    if (!copy) return;
    mValue.Swap(copy->mValue);
    mDocument.Swap(copy->mDocument);
    mObjectList = copy->mObjectList;
}

JsonAllocator& ObjectArray::getAllocator() {
    return mDocument.GetAllocator();
}

}  // namespace outreach
}  // namespace pallox

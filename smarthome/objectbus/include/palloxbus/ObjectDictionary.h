/* The value types of every bus payload: a JSON object or array together
 * with the live nested dictionaries, arrays and object proxies it holds. */
#ifndef PALLOXBUS_OBJECT_DICTIONARY_H
#define PALLOXBUS_OBJECT_DICTIONARY_H

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "palloxbus/Types.h"

namespace pallox {
namespace outreach {

// Turns object references ({"$ref_BOR": address}) into proxies.
class PALLOXBUS_EXPORT IReviver {
public:
    virtual ~IReviver() = default;
    virtual std::shared_ptr<ObjectProxy> getObjectProxyIfReference(const JsonValue& value) const = 0;
    virtual bool isValueRefToObjectProxy(const JsonValue& value) const = 0;
};

// The member name of an object reference.
constexpr const char* kReferenceKey = "$ref_BOR";

class PALLOXBUS_EXPORT ObjectDictionary {
public:
    ObjectDictionary();
    ObjectDictionary(const ObjectDictionary&) = delete;
    ObjectDictionary& operator=(const ObjectDictionary&) = delete;

    static std::unique_ptr<ObjectDictionary> fromSource(const std::string& text, const IReviver* reviver);
    static std::unique_ptr<ObjectDictionary> fromJSONObject(const JsonValue* value, JsonAllocator& allocator,
                                                            const IReviver* reviver);

    void swapDocument(JsonDocument& document);

    bool addObjectProxy(const std::string& key, std::shared_ptr<ObjectProxy> proxy, JsonAllocator& allocator);
    bool addObjectDictionary(const std::string& key, std::shared_ptr<ObjectDictionary> dictionary,
                             JsonAllocator& allocator);
    bool addObjectArray(const std::string& key, std::shared_ptr<ObjectArray> array, JsonAllocator& allocator);

    std::shared_ptr<ObjectProxy> getObjectProxy(const std::string& key) const;
    std::shared_ptr<ObjectDictionary> getObjectDictionary(const std::string& key) const;
    std::shared_ptr<ObjectArray> getObjectArray(const std::string& key) const;

    bool removeObjectProxy(const std::string& key);
    bool removeObjectDictionary(const std::string& key);
    bool removeObjectArray(const std::string& key);

    void setObject();
    void copyFrom(const ObjectDictionary& source, const IReviver* reviver);

    JsonAllocator& getAllocator();
    // The JSON form; callers may add plain members with getAllocator().
    JsonValue& getJSONValue() { return mValue; }
    const JsonValue& getJSONValue() const { return mValue; }
    // The compact text of the JSON form.
    std::string toString() const;

private:
    JsonValue mValue;
    std::unordered_map<std::string, std::shared_ptr<ObjectProxy>> mObjectProxies;
    std::unordered_map<std::string, std::shared_ptr<ObjectDictionary>> mObjectDictionaries;
    std::unordered_map<std::string, std::shared_ptr<ObjectArray>> mObjectArrays;
    JsonDocument mDocument;
};

class PALLOXBUS_EXPORT ObjectArray {
public:
    enum class ValueType : int32_t { VALUE = 0, OBJECT_PROXY = 1, OBJECT_ARRAY = 2, OBJECT_DICTIONARY = 3 };

    ObjectArray();
    ObjectArray(const ObjectArray&) = delete;
    ObjectArray& operator=(const ObjectArray&) = delete;

    static std::unique_ptr<ObjectArray> fromSource(const std::string& text, const IReviver* reviver);
    static std::unique_ptr<ObjectArray> fromJSONArray(const JsonValue* value, JsonAllocator& allocator,
                                                      const IReviver* reviver);

    void swapDocument(JsonDocument& document);

    bool pushBackObjectProxy(std::shared_ptr<ObjectProxy> proxy, JsonAllocator& allocator);
    bool pushBackObjectDictionary(std::shared_ptr<ObjectDictionary> dictionary, JsonAllocator& allocator);
    bool pushBackObjectArray(std::shared_ptr<ObjectArray> array, JsonAllocator& allocator);
    bool pushBackValue(std::shared_ptr<JsonValue> value, JsonAllocator& allocator);

    std::shared_ptr<ObjectProxy> getObjectProxy(uint32_t index) const;
    std::shared_ptr<ObjectDictionary> getObjectDictionary(uint32_t index) const;
    std::shared_ptr<ObjectArray> getObjectArray(uint32_t index) const;
    std::shared_ptr<JsonValue> getValue(uint32_t index) const;

    bool erase(uint32_t index);
    uint32_t getSize() const;
    void clear();
    void copyFrom(const ObjectArray& source, const IReviver* reviver);
    JsonAllocator& getAllocator();
    const JsonValue& getJSONValue() const { return mValue; }

private:
    std::shared_ptr<void> entryOf(const char* operation, uint32_t index, ValueType type) const;

    JsonValue mValue;
    std::vector<std::pair<ValueType, std::shared_ptr<void>>> mObjectList;
    JsonDocument mDocument;
};

}  // namespace outreach
}  // namespace pallox

#endif

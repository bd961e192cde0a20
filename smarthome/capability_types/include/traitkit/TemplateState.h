/* The state of a single-value capability: the property's name, a default
 * value, the current value and its time of sample, with its published form
 * and its columns in the capability database. What depends on the value's
 * type is in TemplateValue<T>; each value type has its specialization (text
 * and bool here, the others with their capability types). Header code:
 * other deliverables make their own instantiations. */
#ifndef TRAITKIT_TEMPLATE_STATE_H
#define TRAITKIT_TEMPLATE_STATE_H

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "palloxbus/ObjectDictionary.h"
#include "traitkit/CapClock.h"
#include "traitkit/CapDbRecord.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/OrlinPropertySchema.h"
#include "traitkit_export.h"

namespace smarthome {

// The type-dependent forms of a state's value: text, JSON, database column.
template <typename T>
struct TemplateValue;

template <>
struct TemplateValue<std::string> {
    static constexpr CapDbRecord::FieldType kFieldType = CapDbRecord::TYPE_STRING;
    static std::string text(const std::string& value) { return value; }
    static JsonValue json(const std::string& value, JsonAllocator& allocator) { return jsonString(value, allocator); }
    static bool write(CapDbRecord& record, const std::string& column, const std::string& value) {
        return record.setFieldStr(column, value);
    }
    // An empty stored text keeps the value.
    static void read(const CapDbRecord& record, const std::string& column, std::string& value) {
        std::string stored = record.getFieldStr(column);
        if (!stored.empty()) {
            value = std::move(stored);
        }
    }
};

// Stored as the integer 1 or 0; read back as true above 0.
template <>
struct TemplateValue<bool> {
    static constexpr CapDbRecord::FieldType kFieldType = CapDbRecord::TYPE_INT;
    static std::string text(bool value) { return value ? "1" : "0"; }
    static JsonValue json(bool value, JsonAllocator& /*allocator*/) { return JsonValue(value); }
    static bool write(CapDbRecord& record, const std::string& column, bool value) {
        return record.setFieldInt(column, value ? 1 : 0);
    }
    // A column the row did not fill keeps the value.
    static void read(const CapDbRecord& record, const std::string& column, bool& value) {
        const int32_t stored = record.getFieldInt(column);
        if (stored != CapDbRecord::kUnsetInt) {
            value = stored > 0;
        }
    }
};

// A signed 32-bit integer column; the database layer's mark of a missing
// or unreadable value (the largest such integer) keeps the value.
template <>
struct TemplateValue<int> {
    static constexpr CapDbRecord::FieldType kFieldType = CapDbRecord::TYPE_INT;
    static std::string text(int value) { return std::to_string(value); }
    static JsonValue json(int value, JsonAllocator& /*allocator*/) { return JsonValue(value); }
    static bool write(CapDbRecord& record, const std::string& column, int value) {
        return record.setFieldInt(column, value);
    }
    static void read(const CapDbRecord& record, const std::string& column, int& value) {
        const int32_t stored = record.getFieldInt(column);
        if (stored != CapDbRecord::kUnsetInt) {
            value = stored;
        }
    }
};

// A signed 64-bit integer column; the database layer's mark of a missing
// value (the largest such integer) keeps the value.
template <>
struct TemplateValue<long long> {
    static constexpr CapDbRecord::FieldType kFieldType = CapDbRecord::TYPE_INT64;
    static std::string text(long long value) { return std::to_string(value); }
    static JsonValue json(long long value, JsonAllocator& /*allocator*/) { return JsonValue(static_cast<int64_t>(value)); }
    static bool write(CapDbRecord& record, const std::string& column, long long value) {
        return record.setFieldInt64(column, value);
    }
    static void read(const CapDbRecord& record, const std::string& column, long long& value) {
        const int64_t stored = record.getFieldInt64(column);
        if (stored != CapDbRecord::kUnsetInt64) {
            value = stored;
        }
    }
};

template <typename T>
class TRAITKIT_EXPORT ITemplateState : public CapabilityInstance::BaseState {
public:
    ITemplateState() : BaseState(true) {}
    ~ITemplateState() override = default;

    // Value back to the default, time of sample 0.
    virtual void reset() = 0;
    virtual const T& getValue() const = 0;
    // (changed, reason); the time of sample becomes now either way.
    virtual std::pair<bool, std::string> update(const T& value) = 0;
    virtual const T& getDefaultValue() const = 0;
    // name=value
    virtual std::string toString() const = 0;
    virtual std::string getName() const = 0;
    virtual bool equals(const CapabilityInstance::BaseState& other) const = 0;
    // Appends the published property of the state to `array`.
    virtual void appendProperty(pallox::outreach::ObjectArray& array, const std::string& nameSpace,
                                const std::string& instance) const = 0;
    virtual void restoreTimeOfSample(const CapDbRecord& record) = 0;
    virtual bool backupTimeOfSample(CapDbRecord& record) const = 0;
    virtual void addColumns(CapDbRecord::Columns& columns) const = 0;
    // The value under "value" of a property entry.
    virtual void addValue(pallox::outreach::ObjectDictionary& entry) const = 0;
    virtual void restoreValue(const CapDbRecord& record) = 0;
    virtual bool backupValue(CapDbRecord& record) const = 0;

    // An unset record of the state's columns.
    CapDbRecord getColumnRecord() const {
        CapDbRecord::Columns columns;
        addColumns(columns);
        return CapDbRecord(columns);
    }
    // The time first, the value only when that was set.
    bool backupToRecord(CapDbRecord& record) const { return backupTimeOfSample(record) && backupValue(record); }
    void restoreFromRecord(const CapDbRecord& record) {
        restoreTimeOfSample(record);
        restoreValue(record);
    }
};

template <typename T>
class TRAITKIT_EXPORT TemplateState : public ITemplateState<T> {
public:
    static constexpr const char* kTimeOfSample = "timeOfSample";

    TemplateState(std::string name, T defaultValue)
            : mName(std::move(name)), mDefaultValue(defaultValue), mValue(std::move(defaultValue)) {}
    TemplateState(const TemplateState&) = default;
    TemplateState& operator=(const TemplateState&) = default;
    ~TemplateState() override = default;

    void reset() override {
        mValue = mDefaultValue;
        mTimeOfSample = CapTimePoint();
    }
    const T& getValue() const override { return mValue; }
    std::pair<bool, std::string> update(const T& value) override {
        mTimeOfSample = CapClock::now();
        if (value == mValue) {
            return {false, "NoStateUpdated"};
        }
        mValue = value;
        return {true, ""};
    }
    const T& getDefaultValue() const override { return mDefaultValue; }
    std::string toString() const override { return mName + "=" + TemplateValue<T>::text(mValue); }
    std::string getName() const override { return mName; }
    bool equals(const CapabilityInstance::BaseState& other) const override {
        const auto* same = dynamic_cast<const ITemplateState<T>*>(&other);
        return same != nullptr && same->getValue() == mValue;
    }
    void appendProperty(pallox::outreach::ObjectArray& array, const std::string& nameSpace,
                        const std::string& instance) const override {
        auto entry = std::make_shared<pallox::outreach::ObjectDictionary>();
        auto& allocator = entry->getAllocator();
        auto& object = entry->getJSONValue();
        object.AddMember("namespace", jsonString(nameSpace, allocator), allocator);
        if (!instance.empty()) {
            object.AddMember("instance", jsonString(instance, allocator), allocator);
        }
        object.AddMember("name", jsonString(mName, allocator), allocator);
        addValue(*entry);
        object.AddMember("timeOfSample", jsonString(OrlinPropertySchema::getTimestamp(mTimeOfSample), allocator),
                         allocator);
        object.AddMember("uncertaintyInMilliseconds", 0, allocator);
        array.pushBackObjectDictionary(entry, array.getAllocator());
    }
    // Milliseconds in the record; a time the record did not fill, or one
    // that microseconds cannot hold, keeps the time.
    void restoreTimeOfSample(const CapDbRecord& record) override {
        constexpr int64_t kMicrosPerMilli = 1000;
        const int64_t millis = record.getFieldInt64(kTimeOfSample);
        if (millis == CapDbRecord::kUnsetInt64 || millis > std::numeric_limits<int64_t>::max() / kMicrosPerMilli ||
            millis < std::numeric_limits<int64_t>::min() / kMicrosPerMilli) {
            return;
        }
        mTimeOfSample = CapTimePoint(std::chrono::milliseconds(millis));
    }
    bool backupTimeOfSample(CapDbRecord& record) const override {
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(mTimeOfSample.time_since_epoch());
        return record.setFieldInt64(kTimeOfSample, millis.count());
    }
    void addColumns(CapDbRecord::Columns& columns) const override {
        columns[mName] = {TemplateValue<T>::kFieldType, nullptr};
        columns[kTimeOfSample] = {CapDbRecord::TYPE_INT64, nullptr};
    }
    void addValue(pallox::outreach::ObjectDictionary& entry) const override {
        auto& allocator = entry.getAllocator();
        entry.getJSONValue().AddMember("value", TemplateValue<T>::json(mValue, allocator), allocator);
    }
    void restoreValue(const CapDbRecord& record) override { TemplateValue<T>::read(record, mName, mValue); }
    bool backupValue(CapDbRecord& record) const override { return TemplateValue<T>::write(record, mName, mValue); }

    CapTimePoint getTimeOfSample() const { return mTimeOfSample; }

protected:
    // Takes the value as sampled now (for states with their own update rule).
    void take(const T& value) {
        mTimeOfSample = CapClock::now();
        mValue = value;
    }

private:
    std::string mName;
    T mDefaultValue;
    T mValue;
    CapTimePoint mTimeOfSample;
};

extern template class TemplateState<std::string>;
extern template class TemplateState<bool>;
extern template class TemplateState<long long>;
extern template class TemplateState<int>;

}  // namespace smarthome

#endif

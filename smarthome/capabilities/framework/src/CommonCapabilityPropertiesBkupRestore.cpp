#include "traitkit/CommonCapabilityPropertiesBkupRestore.h"

#include "hearthbase/JsonParse.h"
#include "hearthbase/JSONUtil.h"
#include "hearthbase/StringUtils.h"
#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/SmartHomeCapCommonProperties.h"

namespace smarthome {

namespace {

using Props = CommonCapabilityPropertiesBkupRestore;
using JsonPart = CommonCapabilityProperties::JsonPart;

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("CommonCapabilityPropertiesBkupRestore");

constexpr char NAME_SEPARATOR[] = ",";

const CapDbRecord& propColumns() {
    static const CapDbRecord* columns = new CapDbRecord(CapDbRecord::Columns{
        {Props::kColumnNamePropSupported, {CapDbRecord::TYPE_STRING, nullptr}},
        {Props::kColumnNamePropProactivelyReported, {CapDbRecord::TYPE_INT, nullptr}},
        {Props::kColumnNamePropRetrievable, {CapDbRecord::TYPE_INT, nullptr}},
        {Props::kColumnNamePropNonControllable, {CapDbRecord::TYPE_INT, nullptr}},
        {Props::kColumnNameInstance, {CapDbRecord::TYPE_STRING, nullptr}},
        {Props::kColumnNameConfiguration, {CapDbRecord::TYPE_STRING, nullptr}},
        {Props::kColumnNameCapabilityResources, {CapDbRecord::TYPE_STRING, nullptr}},
        {Props::kColumnNameSemantics, {CapDbRecord::TYPE_STRING, nullptr}},
    });
    return *columns;
}

void setPart(CapDbRecord& record, const char* column, const JsonPart& part) {
    if (part) {
        record.setFieldStr(column, JSONUtil::getStringForJSON(*part));
    }
}

// A stored JSON object, or nothing: an empty text, a text that is not JSON
// (logged) and JSON that is not an object all give no part.
JsonPart readPart(const std::string& text) {
    if (text.empty()) {
        return nullptr;
    }
    JsonDocument document;
    std::string error;
    if (!parseJson(document, text, &error)) {
        LOGGER.e("%s:event=parserError,reason=failedToParse,action=invalid,parseError=%s,source=%s",
                 "getBackedUpProperty", error.c_str(), text.c_str());
        return nullptr;
    }
    if (!document.IsObject()) {
        return nullptr;
    }
    auto part = std::make_shared<JsonValue>();
    part->Swap(document);  // the value lives on without its document
    return part;
}

}  // namespace

Props::~CommonCapabilityPropertiesBkupRestore() = default;

CapDbRecord Props::getCapDbRecord() {
    return propColumns();
}

void Props::setCapabilityProps(std::shared_ptr<CommonCapabilityProperties> properties) {
    mCommonCapProp = std::move(properties);
}

bool Props::backupProperty(const CapBkupRestore& target) const {
    if (!mCommonCapProp) {
        LOGGER.e("%s:event=CannotBackupProperty,reason=mCommonCapPropIsNull", __func__);
        return false;
    }
    CapDbRecord record = propColumns();
    std::string supported;
    for (const std::string& name : mCommonCapProp->getSupported()) {
        supported += name + NAME_SEPARATOR;
    }
    if (!supported.empty()) {
        supported.pop_back();
    }
    record.setFieldStr(kColumnNamePropSupported, supported);
    record.setFieldInt(kColumnNamePropProactivelyReported, mCommonCapProp->getProactivelyReported() ? 1 : 0);
    record.setFieldInt(kColumnNamePropRetrievable, mCommonCapProp->getRetrievable() ? 1 : 0);
    record.setFieldInt(kColumnNamePropNonControllable, mCommonCapProp->getNonControllable() ? 1 : 0);
    record.setFieldStr(kColumnNameInstance, mCommonCapProp->getInstance());
    setPart(record, kColumnNameConfiguration, mCommonCapProp->getConfiguration());
    setPart(record, kColumnNameCapabilityResources, mCommonCapProp->getCapabilityResources());
    setPart(record, kColumnNameSemantics, mCommonCapProp->getSemantics());
    if (!target.updateOrInsertToDb(record)) {
        LOGGER.e("%s:event=CannotBackupProperty,reason=UpdateOrInsertToDbfailed", __func__);
        return false;
    }
    return true;
}

std::shared_ptr<CommonCapabilityProperties> Props::getBackedUpProperty(const CapBkupRestore& source) {
    CapDbRecord record = propColumns();
    if (!source.retrieveFromDb(record)) {
        LOGGER.e("%s:event=ErrorGettingBackedUpProperty,reason=errorRetrieving from database", __func__);
        return nullptr;
    }
    const auto supported = StringUtils::split(record.getFieldStr(kColumnNamePropSupported), NAME_SEPARATOR);
    mCommonCapProp = std::make_shared<CommonCapabilityProperties>(
        supported, record.getFieldStr(kColumnNameInstance), record.getFieldInt(kColumnNamePropProactivelyReported) != 0,
        record.getFieldInt(kColumnNamePropRetrievable) != 0, record.getFieldInt(kColumnNamePropNonControllable) != 0,
        readPart(record.getFieldStr(kColumnNameConfiguration)),
        readPart(record.getFieldStr(kColumnNameCapabilityResources)),
        readPart(record.getFieldStr(kColumnNameSemantics)));
    return mCommonCapProp;
}

std::shared_ptr<CommonCapabilityProperties> OrlinCapabilityCommonPropertiesBkupRestore::getBackedUpProperty(
    const CapBkupRestore& source) {
    const auto stored = CommonCapabilityPropertiesBkupRestore::getBackedUpProperty(source);
    if (!stored) {
        return nullptr;
    }
    return OrlinCapabilityCommonProperties::restore(
        stored->getSupported(), stored->getConfiguration(), stored->getInstance(), stored->getCapabilityResources(),
        stored->getProactivelyReported(), stored->getRetrievable(), stored->getNonControllable(),
        stored->getSemantics());
}

std::shared_ptr<CommonCapabilityProperties> SmartHomeCapCommonPropertiesBkupRestore::getBackedUpProperty(
    const CapBkupRestore& source) {
    const auto stored = CommonCapabilityPropertiesBkupRestore::getBackedUpProperty(source);
    if (!stored) {
        return nullptr;
    }
    return SmartHomeCapCommonProperties::restore(stored->getSupported(), stored->getProactivelyReported(),
                                                 stored->getRetrievable());
}

}  // namespace smarthome

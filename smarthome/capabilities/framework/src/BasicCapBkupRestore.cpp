#include "traitkit/BasicCapBkupRestore.h"

#include "hearthbase/JSONUtil.h"
#include "hearthbase/JsonParse.h"
#include "hearthbase/StringUtils.h"
#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

using Backup = BasicCapBkupRestore;

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("BasicCapBkupRestore");

constexpr char CATEGORY_SEPARATOR = ',';
constexpr char COOKIE_PIECE_SEPARATOR = ',';
constexpr char COOKIE_PAIR_SEPARATOR = ':';
constexpr size_t COOKIE_PAIR_PARTS = 2;
constexpr char READ_FAILED[] = "%s:event=ErrorGettingBackedUpState,reason=errorRetrieving from database";

CapDbRecord textColumns(std::initializer_list<const char*> names) {
    CapDbRecord::Columns columns;
    for (const char* name : names) {
        columns[name] = {CapDbRecord::TYPE_STRING, nullptr};
    }
    return CapDbRecord(columns);
}

const CapDbRecord& stateColumns() {
    static const CapDbRecord* columns =
        new CapDbRecord(textColumns({Backup::kColumnNameStateSwVersion, Backup::kColumnNameStateFriendlyName,
                                     Backup::kColumnNameStateDispCategories, Backup::kColumnNameStateCookie}));
    return *columns;
}

const CapDbRecord& propColumns() {
    static const CapDbRecord* columns = new CapDbRecord(textColumns(
        {Backup::kColumnNamePropEndpointTypeId, Backup::kColumnNamePropManufacturerName,
         Backup::kColumnNamePropManufacturerModel, Backup::kColumnNamePropProtocolVersion,
         Backup::kColumnNamePropHwVersion, Backup::kColumnNamePropManufacturedDate, Backup::kColumnNamePropPowerSource,
         Backup::kColumnNamePropDescription, Backup::kColumnNamePropAdditionalAttributes,
         Backup::kColumnNamePropConnections, Backup::kColumnNamePropRelationships}));
    return *columns;
}

std::string categoriesText(const BasicCapability::Categories& categories) {
    std::string text;
    for (size_t i = 0; i < categories.size(); ++i) {
        text += (i == 0 ? "" : std::string(1, CATEGORY_SEPARATOR)) + Capability::toString(categories[i]);
    }
    return text;
}

std::string cookieText(const BasicCapability::Cookie& cookie) {
    JsonDocument object;
    object.SetObject();
    auto& allocator = object.GetAllocator();
    for (const auto& entry : cookie) {
        object.AddMember(jsonString(entry.first, allocator), jsonString(entry.second, allocator), allocator);
    }
    return JSONUtil::getStringForJSON(object);
}

// The older cookie form: comma-separated key:value pieces, the first of a
// repeated key kept.
BasicCapability::Cookie cookieOfPieces(const std::string& text) {
    BasicCapability::Cookie cookie;
    for (const std::string& piece : StringUtils::split(text, COOKIE_PIECE_SEPARATOR)) {
        const auto pair = StringUtils::split(piece, COOKIE_PAIR_SEPARATOR);
        if (pair.size() != COOKIE_PAIR_PARTS) {
            LOGGER.e("%s:failedToParseStateCookie", "getDeserialisedMap");
            continue;
        }
        cookie.emplace(pair[0], pair[1]);
    }
    return cookie;
}

}  // namespace

BasicCapBkupRestore::BasicCapBkupRestore(Capability::Protocol protocol, const std::string& label)
        : CapBkupRestore(protocol, label, Capability::toTableName(Capability::Name::BasicCapability),
                         CapDbRecord::merge(stateColumns(), propColumns())) {}

BasicCapBkupRestore::~BasicCapBkupRestore() = default;

void BasicCapBkupRestore::setCapability(std::shared_ptr<BasicCapability> capability) {
    mCapability = std::move(capability);
}

bool BasicCapBkupRestore::backupState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotRestoreState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    const auto& state = mCapability->getState();
    CapDbRecord record = stateColumns();
    record.setFieldStr(kColumnNameStateFriendlyName, state.friendlyName);
    record.setFieldStr(kColumnNameStateSwVersion, state.getSWVersionAsString());
    record.setFieldStr(kColumnNameStateDispCategories, categoriesText(state.displayCategories));
    record.setFieldStr(kColumnNameStateCookie, cookieText(state.cookie));
    if (!updateOrInsertToDb(record)) {
        LOGGER.e("%s:event=CannotBackupState,reason=UpdateOrInsertToDbfailed", __func__);
        return false;
    }
    return true;
}

std::shared_ptr<BasicCapability::State> BasicCapBkupRestore::getBackedUpState() const {
    CapDbRecord record = stateColumns();
    if (!retrieveFromDb(record)) {
        LOGGER.e(READ_FAILED, __func__);
        return nullptr;
    }
    auto state = std::make_shared<BasicCapability::State>();
    state->friendlyName = record.getFieldStr(kColumnNameStateFriendlyName);
    state->setSWVersion(BasicCapability::State::convertSWVersionStringToList(record.getFieldStr(kColumnNameStateSwVersion)));
    if (state->swVersion.empty()) {
        LOGGER.e("%s:event=errorGettingBackedupState,reason=missingSWVersion", __func__);
    }
    const std::string categories = record.getFieldStr(kColumnNameStateDispCategories);
    if (categories.empty()) {
        LOGGER.e("%s:event=errorGettingBackedupState,reason=missingDisplayCategories", __func__);
    }
    for (const std::string& category : StringUtils::split(categories, CATEGORY_SEPARATOR)) {
        state->displayCategories.push_back(Capability::toDisplayCategory(category));
    }
    const std::string cookie = record.getFieldStr(kColumnNameStateCookie);
    if (cookie.empty()) {
        LOGGER.e("%s:event=errorGettingBackedupState,reason=missingCookie", __func__);
    }
    state->setCookie(getDeserialisedMap(cookie));
    return state;
}

bool BasicCapBkupRestore::restoreState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotRestoreState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    const auto stored = getBackedUpState();
    if (!stored) {
        return false;
    }
    mCapability->getState() = *stored;
    LOGGER.i("%s:event=StateRestored", __func__);
    LOGGER.d("%s:state=%s", __func__, mCapability->getState().toString().c_str());
    return true;
}

bool BasicCapBkupRestore::backupProperty() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotBackupProperty,reason=mCapabilityIsNull", __func__);
        return false;
    }
    const auto& property = mCapability->getProperty();
    const auto& optional = property.optionalProperties;
    CapDbRecord record = propColumns();
    record.setFieldStr(kColumnNamePropEndpointTypeId, property.endpointTypeId);
    record.setFieldStr(kColumnNamePropManufacturerName, property.manufacturerName);
    record.setFieldStr(kColumnNamePropDescription, property.description);
    if (optional.isValid()) {
        record.setFieldStr(kColumnNamePropManufacturerModel, optional.manufacturerModel);
        record.setFieldStr(kColumnNamePropProtocolVersion, optional.protocolVersion);
        record.setFieldStr(kColumnNamePropHwVersion, optional.hwVersion);
        record.setFieldStr(kColumnNamePropManufacturedDate, optional.getManufDateAsString());
        record.setFieldStr(kColumnNamePropPowerSource, Capability::toString(optional.powerSource));
        record.setFieldStr(kColumnNamePropAdditionalAttributes, Capability::toString(optional.additionalAttributes));
        record.setFieldStr(kColumnNamePropConnections, Capability::toString(optional.connections));
        record.setFieldStr(kColumnNamePropRelationships, Capability::toString(optional.relationships));
    }
    if (!updateOrInsertToDb(record)) {
        LOGGER.e("%s:event=CannotBackupProperty,reason=UpdateOrInsertToDbfailed", __func__);
        return false;
    }
    return true;
}

std::shared_ptr<BasicCapability::Property> BasicCapBkupRestore::getBackedUpProperty() const {
    CapDbRecord record = propColumns();
    if (!retrieveFromDb(record)) {
        LOGGER.e(READ_FAILED, __func__);
        return nullptr;
    }
    auto property = std::make_shared<BasicCapability::Property>(record.getFieldStr(kColumnNamePropEndpointTypeId),
                                                                record.getFieldStr(kColumnNamePropManufacturerName),
                                                                record.getFieldStr(kColumnNamePropDescription));
    const std::string model = record.getFieldStr(kColumnNamePropManufacturerModel);
    if (model.empty()) {
        return property;
    }
    auto& optional = property->optionalProperties;
    optional.manufacturerModel = model;
    optional.protocolVersion = record.getFieldStr(kColumnNamePropProtocolVersion);
    optional.hwVersion = record.getFieldStr(kColumnNamePropHwVersion);
    optional.setManufDateFromString(record.getFieldStr(kColumnNamePropManufacturedDate));
    optional.powerSource = Capability::toPowerSource(record.getFieldStr(kColumnNamePropPowerSource));
    optional.additionalAttributes =
        Capability::AdditionalAttributes::fromJsonStr(record.getFieldStr(kColumnNamePropAdditionalAttributes));
    optional.connections = Capability::Connections::fromJsonStr(record.getFieldStr(kColumnNamePropConnections));
    optional.relationships = Capability::Relationships::fromJsonStr(record.getFieldStr(kColumnNamePropRelationships));
    if (optional.additionalAttributes.model.empty()) {
        optional.additionalAttributes.model = model;
    }
    return property;
}

bool BasicCapBkupRestore::restoreProperty() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotRestoreProperty,reason=mCapabilityIsNull", __func__);
        return false;
    }
    const auto stored = getBackedUpProperty();
    if (!stored) {
        return false;
    }
    mCapability->getProperty() = *stored;
    LOGGER.i("%s:event=PropertyRestored", __func__);
    LOGGER.d("%s:property=%s", __func__, BasicCapability::toString(mCapability->getProperty()).c_str());
    return true;
}

BasicCapability::Cookie BasicCapBkupRestore::getDeserialisedMap(const std::string& text) {
    constexpr const char* operation = "getDeserialisedMap";
    JsonDocument document;
    std::string error;
    if (!parseJson(document, text, &error)) {
        LOGGER.e("%s:event=parserError,reason=failedToParse,action=invalid,parseError=%s,source=%s", operation,
                 error.c_str(), text.c_str());
        LOGGER.i("%s:fallingBackToPreviousParsingMethod", operation);
        return cookieOfPieces(text);
    }
    BasicCapability::Cookie cookie;
    if (!document.IsObject()) {
        LOGGER.e("%s:event=parserError,reason=valueNotAnObject,action=invalid,key=%s", operation, "cookie");
        return cookie;
    }
    for (const auto& member : document.GetObject()) {
        const std::string key(member.name.GetString(), member.name.GetStringLength());
        // A value of another kind is kept as its JSON text.
        cookie[key] = member.value.IsString() ? std::string(member.value.GetString(), member.value.GetStringLength())
                                              : JSONUtil::getStringForJSON(member.value);
    }
    return cookie;
}

}  // namespace smarthome

// Mode, colour, colour-temperature, range, thermostat, inventory-level,
// print and acoustic-event mode requests come from other leaves
// of the bus: any bytes that the bus takes as a dictionary are read as the
// arguments of every request these capabilities know, into an action or a
// refusal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "palloxbus/ObjectDictionary.h"
#include "traitkit/AESCapabilityInstance.h"
#include "traitkit/ColorControllerCapabilityInstance.h"
#include "traitkit/ColorTemperatureControllerCapabilityInstance.h"
#include "traitkit/InventoryLevelSensorCapabilityInstance.h"
#include "traitkit/ModeIndicatorCapabilityInstance.h"
#include "traitkit/PrinterControllerCapabilityInstance.h"
#include "traitkit/RangeControllerCapabilityInstance.h"
#include "traitkit/TemplateAction.h"
#include "traitkit/ThermostatControllerCapabilityInstance.h"

namespace {

constexpr float kRangeMinimum = 0.0f;
constexpr float kRangeMaximum = 100.0f;

// A range value read as the range controller reads it: a taken value is
// within the range and reaches the adapter as a whole number within it.
void readRangeValue(const pallox::outreach::ObjectDictionary& arguments, const smarthome::CapSmartHomeLogger& logger) {
    using Range = smarthome::IRangeControllerCapabilityAction;
    using Action = smarthome::TemplateAction<bool(std::shared_ptr<smarthome::CapActionContext>, int32_t), Range, float>;
    Action action(logger, "SetRangeValue", nullptr, &Range::setRangeValue);
    action.setParamName("rangeValue");
    action.setCheckFunction([](float value) { return kRangeMinimum <= value && value <= kRangeMaximum; });
    smarthome::Capability::ErrorResponse::Value error{};
    const auto parsed = action.parse(arguments, error);
    if (!parsed) {
        if (error != smarthome::Capability::ErrorResponse::INVALID_VALUE &&
            error != smarthome::Capability::ErrorResponse::VALUE_OUT_OF_RANGE) {
            std::abort();
        }
        return;
    }
    const float value = std::get<0>(*std::static_pointer_cast<std::tuple<float>>(parsed));
    const int whole = smarthome::TemplateArgument<int, float>::convert(value);
    if (!(value >= kRangeMinimum && value <= kRangeMaximum) || whole < 0 || whole > 100) {
        std::abort();
    }
}

// The request `name` read with the thermostat's reader and check for P:
// the value taken, or none after a refusal of the two kinds it may give.
template <typename P>
std::shared_ptr<P> readThermostatParameter(const pallox::outreach::ObjectDictionary& arguments,
                                           const smarthome::CapSmartHomeLogger& logger, const char* name,
                                           const char* parameter, bool (*check)(const P&)) {
    using Thermostat = smarthome::IThermostatControllerCapabilityAction;
    using Action = smarthome::TemplateAction<bool(std::shared_ptr<smarthome::CapActionContext>, P), Thermostat, P>;
    Action action(logger, name, nullptr, nullptr);
    action.setParamName(parameter);
    action.setCheckFunction([check](P value) { return check(value); });
    smarthome::Capability::ErrorResponse::Value error{};
    const auto parsed = action.parse(arguments, error);
    if (!parsed) {
        if (error != smarthome::Capability::ErrorResponse::INVALID_VALUE &&
            error != smarthome::Capability::ErrorResponse::VALUE_OUT_OF_RANGE) {
            std::abort();
        }
        return nullptr;
    }
    return std::make_shared<P>(std::get<0>(*std::static_pointer_cast<std::tuple<P>>(parsed)));
}

// Thermostat requests read as the thermostat reads them: a taken mode is
// one of the five, taken setpoints are one to three temperatures within
// their scales' ranges, a taken change lies within its scale's bound.
void readThermostat(const pallox::outreach::ObjectDictionary& arguments, const smarthome::CapSmartHomeLogger& logger) {
    using smarthome::TargetSetpoints;
    using smarthome::Temperature;
    using smarthome::ThermostatMode;
    const auto mode = readThermostatParameter<ThermostatMode>(
        arguments, logger, "SetThermostatMode", ThermostatMode::kName,
        [](const ThermostatMode& value) { return value.mode != ThermostatMode::INVALID; });
    if (mode && (mode->mode < ThermostatMode::AUTO || mode->mode > ThermostatMode::OFF)) {
        std::abort();
    }
    const auto setpoints = readThermostatParameter<TargetSetpoints>(
        arguments, logger, "SetTargetTemperature", "",
        [](const TargetSetpoints& value) { return value.validateTemperatures(); });
    if (setpoints) {
        if (setpoints->getAll().empty() || setpoints->getAll().size() > TargetSetpoints::kSetPoints.size()) {
            std::abort();
        }
        for (const auto& entry : setpoints->getAll()) {
            if (!entry.second.validateTemperature() || !std::isfinite(entry.second.value)) {
                std::abort();
            }
        }
    }
    const auto delta = readThermostatParameter<Temperature>(
        arguments, logger, "AdjustTargetTemperature", "targetSetpointDelta",
        [](const Temperature& value) { return value.validateTemperatureDelta(); });
    if (delta && (!delta->validateTemperatureDelta() || !std::isfinite(delta->value))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const smarthome::CapSmartHomeLogger logger("CapTypesRequestFuzz");
    using smarthome::ModeIndicatorCapability;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto arguments = pallox::outreach::ObjectDictionary::fromSource(text, nullptr);
    if (!arguments) {
        return 0;
    }
    using smarthome::InventoryLevelSensorCapability;
    using Printer = smarthome::PrinterControllerCapability;
    // A level that is taken has a unit its type allows.
    const auto level =
        smarthome::InventoryLevelSensorCapabilityInstance::parseSetLevel("SetLevel", *arguments, nullptr, logger);
    if (level && !InventoryLevelSensorCapability::Parameter::validateLevel(InventoryLevelSensorCapability::Level(
                     level->type, static_cast<int32_t>(std::trunc(std::fmax(std::fmin(level->value, 1e9), -1e9))),
                     level->unit))) {
        std::abort();
    }
    // A print that is taken carries a complete file and print options.
    const auto job = smarthome::PrinterControllerCapabilityInstance::parseRequest("Print", *arguments, nullptr, logger);
    if (job && (!job->file || job->file->getUrl().empty() || job->file->getFormat().empty() ||
                job->file->getCompressionMode() == Printer::File::UNKNOWN || !job->printOptions ||
                job->printOptions->getColorMode() == Printer::PrintOptions::UNKNOWN_COLOR_MODE ||
                job->printOptions->getDuplexMode() == Printer::PrintOptions::UNKNOWN_DUPLEX_MODE)) {
        std::abort();
    }
    // A SetMode that is taken carries at most the two modes, the overall
    // one as a text.
    const auto aes = smarthome::AESCapabilityInstance::parseSetMode("SetMode", arguments->getJSONValue(), nullptr);
    if (aes && (aes->payload->MemberCount() > 2 ||
                (aes->payload->HasMember("overallMode") && !(*aes->payload)["overallMode"].IsString()))) {
        std::abort();
    }
    // A colour temperature that is taken is within the range.
    smarthome::ColorTemperatureControllerCapabilityInstance::Refusal refusal{};
    const auto white = smarthome::ColorTemperatureControllerCapabilityInstance::parseRequest(
        "SetColorTemperature", *arguments, nullptr, refusal, logger);
    if (white && (white->value < smarthome::ColorTemperatureControllerCapability::Parameter::kColorTemperatureRangeMin ||
                  white->value > smarthome::ColorTemperatureControllerCapability::Parameter::kColorTemperatureRangeMax)) {
        std::abort();
    }
    readRangeValue(*arguments, logger);
    readThermostat(*arguments, logger);
    for (const char* name : {"SetModes", "ReportState", "SetColor", "Other"}) {
        const auto mode = smarthome::ModeIndicatorCapabilityInstance::parseRequest(name, *arguments, nullptr, logger);
        // A SetModes that is taken always carries a mode the adapter knows.
        if (mode && mode->actionName == ModeIndicatorCapability::kSetModes &&
            (mode->securityState < ModeIndicatorCapability::State::DISABLED ||
             mode->securityState > ModeIndicatorCapability::State::AWAY)) {
            std::abort();
        }
        smarthome::ColorControllerCapabilityInstance::parseRequest(name, *arguments, nullptr, logger);
    }
    return 0;
}

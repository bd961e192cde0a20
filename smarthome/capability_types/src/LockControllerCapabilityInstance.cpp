/*
 * Describes a lock to the generic stateful capability code: how a lock state is written and read
 * as text, which actions exist and which adapter methods they call. One table of names serves both
 * directions, so a state saved to the database can be parsed again. The templates for state and
 * backup are instantiated here for LockState, and the constructor passes a state that starts as
 * UNKNOWN to the base class.
 */
#include "traitkit/LockControllerCapabilityInstance.h"

#include <istream>
#include <ostream>
#include <sstream>
#include <vector>

#include "traitkit/CapabilitySchemas.h"
#include "traitkit/TemplateBackupRestore.h"

namespace smarthome {

namespace {

// The position in the list is the numeric value of the LockState, so the order must follow the
// enum: "LOCKED" at index 3 stands for value 3.
const std::vector<const char*>& lockTexts() {
    static const auto* texts = new std::vector<const char*>{"UNKNOWN", "UNLOCKED", "LOCKING", "LOCKED", "UNLOCKING"};
    return *texts;
}

constexpr char INVALID_PREFIX[] = "INVALID_LOCK_STATE__";

std::shared_ptr<CommonCapabilityProperties> lockProperties(Reporting reporting, Retrievability retrievability) {
    return std::make_shared<OrlinCapabilityCommonProperties>(
        OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_LOCK_CONTROLLER,
        OrlinCapabilityCommonProperties::ORLIN_VERSION_3,
        CommonCapabilityProperties::Names{LockControllerCapabilityInstance::kStateName},
        reporting == Reporting::PROACTIVELY_REPORTED, retrievability == Retrievability::RETRIEVABLE);
}

}  // namespace

// A number outside the table stays visible instead of failing: 7 gives "INVALID_LOCK_STATE__7".
// The stream operator below does not read such a text back.
std::string toString(LockState state) {
    const auto index = static_cast<int32_t>(state);
    if (index >= 0 && static_cast<size_t>(index) < lockTexts().size()) {
        return lockTexts()[static_cast<size_t>(index)];
    }
    return INVALID_PREFIX + std::to_string(index);
}

std::ostream& operator<<(std::ostream& stream, LockState state) { return stream << toString(state); }

// Reads one word and compares it exactly. "LOCKED" gives the state with value 3; an unknown word
// sets failbit and leaves the state as it was.
std::istream& operator>>(std::istream& stream, LockState& state) {
    std::string word;
    if (!(stream >> word)) {
        return stream;
    }
    for (size_t index = 0; index < lockTexts().size(); ++index) {
        if (word == lockTexts()[index]) {
            state = static_cast<LockState>(index);
            return stream;
        }
    }
    stream.setstate(std::ios::failbit);
    return stream;
}

// The value passed in acts as the default: it stays when the column is empty or holds a word that
// is no lock state, as the result of the stream is not checked.
void TemplateValue<LockState>::read(const CapDbRecord& record, const std::string& column, LockState& value) {
    const std::string stored = record.getFieldStr(column);
    if (stored.empty()) {
        return;
    }
    std::istringstream stream(stored);
    stream >> value;
}

// Explicit instantiation places the template members for LockState in this unit, after the read()
// specialization they may use.
template class TemplateState<LockState>;
template class TemplateBackupRestore<LockState>;

const CapInfo LockControllerCapabilityInstance::kCapInfo =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::LockController);
const std::string LockControllerCapabilityInstance::kSchemaStr =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::LockController).schema.getSOS();

LockControllerCapabilityInstance::LockControllerCapabilityInstance(
    std::shared_ptr<pallox::outreach::api::ILeaf> leaf, std::shared_ptr<ILockControllerCapabilityAction> action,
    const std::string& name, Capability::Protocol protocol, std::shared_ptr<Looper> looper, Reporting reporting,
    Retrievability retrievability, RestoreState restoreState)
        : StatefulCapabilityInstance(std::move(leaf), std::move(action),
                                     CapabilitySchemas::capInfo(CapabilitySchemas::Instance::LockController), name,
                                     protocol, std::move(looper), lockProperties(reporting, retrievability),
                                     std::make_shared<TemplateState<LockState>>(kStateName, LockState::UNKNOWN),
                                     restoreState, "") {
    // The names are the request names the bus delivers. Lock and Unlock call the lock interface,
    // while ReportState uses the method of the common ICapabilityAction base.
    addTemplateAction("Lock", &ILockControllerCapabilityAction::lock);
    addTemplateAction("Unlock", &ILockControllerCapabilityAction::unlock);
    addTemplateAction("ReportState", &ICapabilityAction::reportState);
}

}  // namespace smarthome

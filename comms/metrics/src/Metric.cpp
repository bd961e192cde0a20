/*
 * Builds metric records and turns them into compact JSON text. The add methods only append to the
 * record's lists; the work happens in toString, which has toJson build a cJSON tree, prints it,
 * frees it and then redacts two values in the text. toJson attaches the scalar members first, then
 * destinations, timers, counters and metadata, the last three through one shared template.
 * Ownership drives the error handling: a node is deleted by whoever holds it until it is attached,
 * and by its parent afterwards.
 */
#include "statpush/Metric.h"

#include "talkutil/Json.h"
#include "talkutil/Logger.h"

namespace qzmp {
namespace {

using commsPackage::JsonBuilder;
using commsPackage::Logger;

constexpr char kTag[] = "COMMS-Metric";

// Logs and returns false, so a bool helper can report and give up in one statement. toJson and
// toString use it for the log line alone and ignore the result.
bool fail(const char *message) {
    Logger::logError(message, kTag);
    return false;
}

// One array member under `key` whose entries are {"name":..,"value":..};
// `fill` adds the two members to an entry object already in the array.
template <typename Entry, typename Fill>
bool addEntries(cJSON *root, const char *key, const std::vector<Entry> &entries, Fill fill,
                const char *const messages[6]) {
    // The array stays detached from `root` until every entry is in, so a failure midway deletes
    // the array alone and leaves no partial list in the tree. An empty list still adds an empty
    // array under `key`.
    cJSON *array = JsonBuilder::createArray();
    if (array == nullptr) {
        return fail(messages[0]);
    }
    for (const Entry &entry : entries) {
        cJSON *object = JsonBuilder::createObject();
        if (object == nullptr) {
            JsonBuilder::deleteJson(array);
            return fail(messages[1]);
        }
        // Until this succeeds the object has no parent, so both nodes are deleted here. Afterwards
        // the array owns it, and the later failure paths delete only the array; deleting the
        // object as well would free it twice.
        if (JsonBuilder::addObjectToArray(array, object) == nullptr) {
            JsonBuilder::deleteJson(object);
            JsonBuilder::deleteJson(array);
            return fail(messages[2]);
        }
        // The name must go in before the value: scrubForSensitiveInfo matches the two members in
        // exactly this order.
        if (JsonBuilder::addKeyValue(object, "name", entry.name) == nullptr) {
            JsonBuilder::deleteJson(array);
            return fail(messages[3]);
        }
        if (!fill(object, entry)) {
            JsonBuilder::deleteJson(array);
            return fail(messages[4]);
        }
    }
    // On success `root` takes over the array, so it must not be deleted here any more.
    if (JsonBuilder::addObject(root, key, array) == nullptr) {
        JsonBuilder::deleteJson(array);
        return fail(messages[5]);
    }
    return true;
}

// addEntries picks messages by position, so the order is fixed: create array, create entry, attach
// entry, add name, add value, attach array. The two tables below follow the same order.
const char *const kTimerMessages[] = {
    "addTimersToJson:ErrorCreatingArrayForTimerMetric", "addTimersToJson:ErrorCreatingObjectForTimerMetricEvent",
    "addTimersToJson:ErrorAddingTimerMetricEventObjectToArray", "addTimersToJson:FailedToAddTimerName",
    "addTimersToJson:FailedToAddTimerValue", "addTimersToJson:ErrorAddingTimerMetricArray"};
const char *const kCounterMessages[] = {
    "addCountersToJson:ErrorCreatingArrayForCounterMetric",
    "addCountersToJson:ErrorCreatingObjectForCounterMetricEvent",
    "addCountersToJson:ErrorAddingCounterMetricEventObjectToArray", "addCountersToJson:FailedToAddCounterName",
    "addCountersToJson:FailedToAddCounterValue", "addCountersToJson:ErrorAddingCounterMetricArray"};
const char *const kMetadataMessages[] = {
    "addMetadataToJson:ErrorCreatingArrayForMetricMetadata", "addMetadataToJson:ErrorCreatingObjectForMetricMetadata",
    "addMetadataToJson:ErrorAddingMetricMetadataObjectToArray", "addMetadataToJson:FailedToAddMetadataName",
    "addMetadataToJson:FailedToAddMetadataValue", "addMetadataToJson:ErrorAddingMetricMetadataRoot"};

}  // namespace

commsPackage::SharedPtr<MetricInterface> MetricInterface::createMetric(const std::string &programName,
                                                                       const std::string &sourceName,
                                                                       const std::vector<Destination> &destinations,
                                                                       Priority priority,
                                                                       const std::string &appIdentifier) {
    return commsPackage::SharedPtr<MetricInterface>(
        new Metric(programName, sourceName, destinations, priority, appIdentifier));
}

// The suffix is joined once, here: source "Player" with app "Radio" is stored as "Player.Radio",
// while an empty app leaves "Player" with no trailing dot.
Metric::Metric(const std::string &programName, const std::string &sourceName,
               const std::vector<Destination> &destinations, Priority priority, const std::string &appIdentifier)
    : m_programName(programName),
      m_sourceName(appIdentifier.empty() ? sourceName : sourceName + "." + appIdentifier),
      m_destinations(destinations), m_priority(priority), m_appIdentifier(appIdentifier) {}

Metric::~Metric() {
    if (Logger::isLoggable(commsPackage::LOG_LEVEL_DEBUG)) {
        Logger::logDebug("Destructor", kTag);
    }
}

bool Metric::addTimer(const std::string &name, double value) {
    m_timers.push_back({name, value});
    return true;
}

bool Metric::addCounter(const std::string &name, int value) {
    m_counters.push_back({name, value});
    return true;
}

void Metric::addMetadata(const std::string &name, const std::string &value) { m_metadata.push_back({name, value}); }

// The tree holds unredacted values, since redaction works on the printed text in toString. Code
// that prints this tree itself has to call scrubForSensitiveInfo on the result.
cJSON *Metric::toJson() {
    Logger::logInfo("toJson", kTag);
    cJSON *root = JsonBuilder::createObject();
    if (root == nullptr) {
        fail("toJson:ErrorCreatingObjectForMetric");
        return nullptr;
    }
    // The chain stops at the first step that fails, so later members are not attempted and one
    // message names the step. A failing list helper has already logged its own detail, giving two
    // log lines for one failure.
    const char *failure = nullptr;
    if (JsonBuilder::addKeyValue(root, "programName", m_programName) == nullptr) {
        failure = "toJson:FailedToAddProgramName";
    } else if (JsonBuilder::addKeyValue(root, "sourceName", m_sourceName) == nullptr) {
        failure = "toJson:FailedToAddSourceName";
    } else if (JsonBuilder::addKeyValue(root, "priority", std::to_string(m_priority)) == nullptr) {
        failure = "formatMessage:FailedToAddPriority";
    } else if (!addDestinationsToJson(root)) {
        failure = "toJson:ErrorAddingDestinations";
    } else if (!addTimersToJson(root)) {
        failure = "toJson:ErrorAddingTimers";
    } else if (!addCountersToJson(root)) {
        failure = "toJson:ErrorAddingCounters";
    } else if (!addMetadataToJson(root)) {
        failure = "toJson:ErrorAddingMetadata";
    }
    if (failure != nullptr) {
        fail(failure);
        // Everything attached so far belongs to `root`, so this one call frees the partial tree.
        JsonBuilder::deleteJson(root);
        return nullptr;
    }
    return root;
}

bool Metric::addDestinationsToJson(cJSON *root) {
    Logger::logInfo("addDestinationsToJson", kTag);
    cJSON *destinations = JsonBuilder::createObject();
    if (destinations == nullptr) {
        return fail("addDestinationsToJson:ErrorCreatingObjectForDestinations");
    }
    // Destinations form an object with null members rather than an array: PLATFORM and VEINAL
    // together give {"0":null,"1":null}. No destinations gives an empty object.
    for (Destination destination : m_destinations) {
        if (JsonBuilder::addNull(destinations, std::to_string(destination)) == nullptr) {
            JsonBuilder::deleteJson(destinations);
            return fail("addDestinationsToJson:FailedToAddDestination");
        }
    }
    if (JsonBuilder::addObject(root, "destination", destinations) == nullptr) {
        JsonBuilder::deleteJson(destinations);
        return fail("addDestinationsToJson:ErrorAddingDestinationsRoot");
    }
    return true;
}

bool Metric::addTimersToJson(cJSON *root) {
    Logger::logInfo("addTimersToJson", kTag);
    return addEntries(
        root, "timerMetric", m_timers,
        [](cJSON *object, const Timer &timer) { return JsonBuilder::addKeyValue(object, "value", timer.value); },
        kTimerMessages);
}

bool Metric::addCountersToJson(cJSON *root) {
    Logger::logInfo("addCountersToJson", kTag);
    return addEntries(
        root, "counterMetric", m_counters,
        [](cJSON *object, const Counter &counter) {
            // The cast picks the numeric overload that timers use. A double holds every int32_t
            // exactly, so no counter value is rounded.
            return JsonBuilder::addKeyValue(object, "value", static_cast<double>(counter.value));
        },
        kCounterMessages);
}

bool Metric::addMetadataToJson(cJSON *root) {
    Logger::logInfo("addMetadataToJson", kTag);
    return addEntries(
        root, "metricMetadata", m_metadata,
        [](cJSON *object, const Metadata &entry) { return JsonBuilder::addKeyValue(object, "value", entry.value); },
        kMetadataMessages);
}

std::string Metric::toString() {
    Logger::logInfo("toString", kTag);
    cJSON *root = toJson();
    if (root == nullptr) {
        fail("toString:ErrorConvertingMetricToJson");
        return "";
    }
    std::string text = JsonBuilder::serialize(root);
    // The text is a separate string, so the tree can go before the redaction edits it.
    JsonBuilder::deleteJson(root);
    scrubForSensitiveInfo(text);
    return text;
}

// Each key spans the end of one entry's name and the start of its value, so it matches only
// compact text with "value" directly after "name". Printing with spaces, or adding a member
// between the two, would leave the values readable.
void Metric::scrubForSensitiveInfo(std::string &text) {
    std::string serialKey = "\"DSN\",\"value\":\"";
    std::string nameKey = "\"platform\",\"value\":\"";
    replaceWithRedacted(serialKey, text);
    replaceWithRedacted(nameKey, text);
}

// Example: with the "DSN" key and the text {"name":"DSN","value":"A12"}, `start` lands on the A,
// the next quote is three characters on, and those three become "redacted". Text without the key
// is left unchanged.
void Metric::replaceWithRedacted(std::string &key, std::string &text) {
    size_t found = text.find(key);
    if (found == std::string::npos) {
        return;
    }
    size_t start = found + key.size();
    size_t quote = text.find('"', start);
    // With no closing quote the length is npos, so replace cuts everything to the end of the text.
    // An empty value gives length 0, and the word is simply inserted between the quotes.
    size_t length = quote == std::string::npos ? std::string::npos : quote - start;
    text.replace(start, length, "redacted");
}

}  // namespace qzmp

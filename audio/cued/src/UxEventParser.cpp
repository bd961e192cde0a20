#include "UxEventParser.h"

#include "clientsdk/Logger.h"

#include <rapidjson/error/en.h>
#include <rapidjson/filereadstream.h>

#include <cstdio>

namespace cued {

namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

constexpr const char* kParserTag = "UXEventParser";
constexpr const char* kFactoryTag = "UxEventFactory";
constexpr size_t kReadBufferSize = 65535;
// Nesting never costs stack: the parser works without recursion.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

bool readBool(const rapidjson::Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

std::string readString(const rapidjson::Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength())
                                                            : std::string();
}

bool hasString(const rapidjson::Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsString();
}

const char* parseErrorText(rapidjson::ParseErrorCode code) {
    return code <= rapidjson::kParseErrorTermination ? rapidjson::GetParseError_En(code) : "Unknown error.";
}

// The members one event definition shares between the library and a custom request.
struct Definition {
    std::string name;
    bool immediate = false;
    bool autoStop = false;
    corvane::util::Animation animation;
    std::list<std::shared_ptr<EarconDescriptor>> earcons;
};

// False (logged under `event`) when a member has the wrong shape.
bool readDefinition(const rapidjson::Value& object, const char* event, Definition& out) {
    out.immediate = readBool(object, "immediate");
    out.animation.groupId = -1;
    auto animation = object.FindMember("animation");
    if (animation != object.MemberEnd()) {
        if (!animation->value.IsObject()) {
            ocsdkError(LogEntry(kParserTag, event).d("reason", "(object) type mismatch for animation"));
            return false;
        }
        const auto& a = animation->value;
        out.animation.name = readString(a, "name");
        auto group = a.FindMember("groupId");
        if (group != a.MemberEnd() && group->value.IsInt64())
            out.animation.groupId = static_cast<int32_t>(static_cast<uint32_t>(group->value.GetInt64()));
        out.animation.transparent = readBool(a, "transparent");
        out.autoStop = readBool(object, "auto-stop");
    }
    auto earcons = object.FindMember("earcon");
    if (earcons != object.MemberEnd()) {
        if (!earcons->value.IsArray()) {
            ocsdkError(LogEntry(kParserTag, event).d("reason", "(object) type mismatch for earcon"));
            return false;
        }
        for (const auto& e : earcons->value.GetArray()) {
            if (!e.IsObject() || !hasString(e, "name")) {
                ocsdkError(LogEntry(kParserTag, event).m("Missing Name key"));
                return false;
            }
            auto descriptor = std::make_shared<EarconDescriptor>();
            descriptor->name = readString(e, "name");
            descriptor->tts = readBool(e, "tts");
            descriptor->fullPath = readString(e, "fullPath");
            auto offset = e.FindMember("offset");
            if (offset != e.MemberEnd() && offset->value.IsInt64()) descriptor->offset = offset->value.GetInt64();
            out.earcons.push_back(std::move(descriptor));
        }
    }
    return true;
}

}  // namespace

std::shared_ptr<UxEventFactory> UxEventFactory::create(std::shared_ptr<AttentionSystemController> controller,
                                                       std::shared_ptr<EarconHandlerInterface> earconHandler,
                                                       std::shared_ptr<MediaPlayerInterface> earconMediaPlayer,
                                                       std::shared_ptr<EarconProperty> earconProperty,
                                                       std::shared_ptr<ExternalAppUXInterface> externalApp,
                                                       bool preemptive, EventTimings timings) {
    const char* reason = nullptr;
    if (!controller)
        reason = "Null AttentionSystemController";
    else if (!earconHandler)
        reason = "Null EarconHandlerInterface";
    else if (!earconMediaPlayer)
        reason = "Null MediaPlayerInterface";
    else if (!earconProperty)
        reason = "Null Vipc EarconProperty";
    else if (!externalApp)
        reason = "Null ExternalAppInterface";
    if (reason) {
        ocsdkError(LogEntry(kFactoryTag, "createFailed").m(reason));
        return nullptr;
    }
    std::shared_ptr<UxEventFactory> factory(new UxEventFactory());
    factory->m_controller = std::move(controller);
    factory->m_earconHandler = std::move(earconHandler);
    factory->m_player = std::move(earconMediaPlayer);
    factory->m_earconProperty = std::move(earconProperty);
    factory->m_externalApp = std::move(externalApp);
    factory->m_preemptive = preemptive;
    factory->m_timings = std::move(timings);
    return factory;
}

std::shared_ptr<UxEventInterface> UxEventFactory::createEventHelper(
    const std::list<std::shared_ptr<EarconDescriptor>>& earcons, const corvane::util::Animation& animation,
    const std::string& eventName, bool autoStop, bool immediate, bool preemptive) {
    std::shared_ptr<UxEventInterface> animationEvent;
    if (!animation.name.empty())
        animationEvent = UxSingleAnimationEvent::create(m_controller, animation, eventName, preemptive, m_timings.now);
    UxComboEvent::EarconList earconEvents;
    for (const auto& earcon : earcons) {
        auto event = UxSingleEarconEvent::create(m_externalApp, m_earconHandler, m_earconProperty, eventName,
                                                 earcon->name, earcon->tts, preemptive, "", earcon->fullPath,
                                                 earcon->offset, m_timings.focusWait);
        if (event) earconEvents.push_back(std::move(event));
    }
    if (!animationEvent && earconEvents.empty()) {
        ocsdkError(LogEntry(kFactoryTag, "createEventHelper")
                       .d("createFailed reason", "both earcon name and led animation are null"));
        return nullptr;
    }
    if (earconEvents.empty()) return animationEvent;
    auto combo = UxComboEvent::create(animationEvent, std::move(earconEvents), eventName, autoStop, immediate, preemptive);
    if (combo) combo->setMediaPlayer(m_player);
    return combo;
}

std::shared_ptr<UXEventParser> UXEventParser::create(std::shared_ptr<UxEventFactory> factory,
                                                     const std::string& libraryPath) {
    if (!factory) {
        ocsdkError(LogEntry(kParserTag, "createFailed").m("Null UxEventFactory"));
        return nullptr;
    }
    std::shared_ptr<UXEventParser> parser(new UXEventParser(std::move(factory)));
    if (!parser->parseLibrary(libraryPath)) {
        ocsdkError(LogEntry(kParserTag, "createFailed").m("Failed To Parse Config File!"));
        return nullptr;
    }
    return parser;
}

bool UXEventParser::parseLibrary(const std::string& path) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        ocsdkError(LogEntry(kParserTag, "ParseUXEventLibraryInternal").d("FileNotFound", path));
        return false;
    }
    std::vector<char> buffer(kReadBufferSize);
    rapidjson::FileReadStream stream(file.get(), buffer.data(), buffer.size());
    rapidjson::Document document;
    document.ParseStream<kParseFlags>(stream);
    if (document.HasParseError()) {
        ocsdkError(LogEntry(kParserTag, "ParseUXEventLibraryInternal")
                       .d("ParseErrorCode", parseErrorText(document.GetParseError()))
                       .d("ParseErrorOffset", document.GetErrorOffset()));
        return false;
    }
    const rapidjson::Value* events = nullptr;
    if (document.IsObject()) {
        auto member = document.FindMember("events");
        if (member != document.MemberEnd() && member->value.IsArray()) events = &member->value;
    }
    if (!events) {
        ocsdkError(LogEntry(kParserTag, "ParseUXEventLibraryInternal").d("ParseFailed", "missingEventsArray"));
        return false;
    }
    bool loaded = true;
    for (const auto& element : events->GetArray()) {
        if (!element.IsObject() || !parseLibraryEvent(element)) {
            ocsdkError(LogEntry(kParserTag, "ParseUXEventLibraryInternal").m("error Parsing UXEventJson"));
            loaded = false;
        }
    }
    return loaded;
}

bool UXEventParser::parseLibraryEvent(const rapidjson::Value& element) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!hasString(element, "name")) {
        ocsdkError(LogEntry(kParserTag, "parseJsonToLibraryUXEvent").d("reason", "missingNamefield"));
        return false;
    }
    Definition definition;
    definition.name = readString(element, "name");
    if (!readDefinition(element, "parseJsonToLibraryUXEvent", definition)) return false;
    auto event = m_factory->createEventHelper(definition.earcons, definition.animation, definition.name,
                                              definition.autoStop, definition.immediate, m_factory->isPreemptive());
    if (!event) return false;
    m_library.emplace(event->getEventName(), std::move(event));
    return true;
}

std::shared_ptr<UxEventInterface> UXEventParser::getEvent(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_library.find(name);
    return it == m_library.end() ? nullptr : it->second;
}

std::shared_ptr<UxEventInterface> UXEventParser::createCustomUXEvent(const std::string& json,
                                                                     const std::string& nameSuffix) {
    rapidjson::Document document;
    document.Parse<kParseFlags>(json.c_str(), json.size());
    if (document.HasParseError()) {
        ocsdkError(LogEntry(kParserTag, "createCustomUXEvent")
                       .m("Error parsing json string")
                       .d("offset", document.GetErrorOffset())
                       .d("code", parseErrorText(document.GetParseError())));
        return nullptr;
    }
    if (!document.IsObject() || !hasString(document, "name")) {
        ocsdkError(LogEntry(kParserTag, "createCustomUXEvent").d("reason", "missingNamefield"));
        return nullptr;
    }
    Definition definition;
    definition.name = readString(document, "name");
    if (!nameSuffix.empty()) definition.name += "-" + nameSuffix;
    const bool preemptive = readBool(document, "preemptive");
    if (!readDefinition(document, "createCustomUXEvent", definition)) return nullptr;
    return m_factory->createEventHelper(definition.earcons, definition.animation, definition.name,
                                        definition.autoStop, definition.immediate, preemptive);
}

}  // namespace cued

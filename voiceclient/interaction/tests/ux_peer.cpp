// A publisher or client of the voice client's UX surface in another
// process, driven by lines on its standard input, one answer line each.
//   ux_peer vipc <service> [int:<name>=<value>|str:<name>=<text>]...
//                             a socket-IPC service (the LED controller, the
//                             speech UI, the setup, display, asset or update
//                             daemon) with properties peers may write, each
//                             write printed "SET <name> <value>"
//     event <name> [s:<text>|i:<int>]...   -> "SENT 1" / "SENT 0"
//     request <name>                       -> "CALLED 1" / "CALLED 0" (to the voice client)
//     subscribe <publisher> <event>        -> "SUBSCRIBED 1" / "0", then "EVENT <event> <params>"
//     getstr <name>                        -> "VALUE <text>" / "FAIL" (the voice client's property)
//     getint <name>                        -> "VALUE <n>" / "FAIL"
//     setint <name> <n>                    -> "WROTE 1" / "WROTE 0" (the voice client's property)
//     set <name> <n> / setstr <name> <text> -> "OWN 1": its own property changed
//     refuse <name> <n>                    -> "REFUSING <n>": the next n writes refused ("REFUSED ...")
//     (req:<name>=<0|1> serves a request, printed "GOT <name> <params>", answered as given)
//   ux_peer mipc <service> [int:<name>=<value>]...
//                             a D-Bus IPC publisher with integer properties
//     event <name> [s:<text>|i:<int>|b:<hex bytes>]...   -> "SENT 1" / "SENT 0"
// Prints "READY" first; ends with its input.
#include <atomic>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mipc.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/VipcWrapper.h"

namespace {

using corvane::util::VipcPayload;

void say(const std::string& line) { std::cout << line << std::endl; }

// "s:text" and "i:12" words into a payload.
bool fill(std::istringstream& words, VipcPayload& payload) {
    for (std::string word; words >> word;) {
        if (word.rfind("s:", 0) == 0) {
            if (!payload.addStringParam(word.substr(2))) return false;
        } else if (word.rfind("i:", 0) == 0) {
            if (!payload.addIntParam(std::stoi(word.substr(2)))) return false;
        } else {
            return false;
        }
    }
    return true;
}

std::string describe(VipcPayload& payload) {
    std::string out;
    for (;;) {
        std::string text;
        int number = 0;
        if (payload.getStringParam(text))
            out += " s:" + text;
        else if (payload.getIntParam(number))
            out += " i:" + std::to_string(number);
        else
            return out;
    }
}

// Prints each peer's write; refuses as many as it is told to.
template <typename T>
class Printing : public corvane::util::PropertyValidator<T> {
public:
    bool validate(const std::string& name, T value) override {
        std::ostringstream text;
        text << value;
        if (refusals > 0) {
            --refusals;
            say("REFUSED " + name + " " + text.str());
            return false;
        }
        say("SET " + name + " " + text.str());
        return true;
    }
    std::atomic<int> refusals{0};
};

int runVipc(const std::string& service, const std::vector<std::string>& properties) {
    auto wrapper = corvane::util::VipcWrapper::getInstance(service);
    if (!wrapper) return say("FAILED"), 1;
    std::map<std::string, std::shared_ptr<Printing<int>>> intValidators;
    std::map<std::string, std::shared_ptr<corvane::util::VipcWrapper::Property<int>>> ints;
    auto textValidator = std::make_shared<Printing<std::string>>();
    std::map<std::string, std::shared_ptr<corvane::util::VipcWrapper::Property<std::string>>> texts;
    for (const auto& property : properties) {
        const auto equals = property.find('=');
        if (equals == std::string::npos) return say("USAGE"), 2;
        const std::string value = property.substr(equals + 1);
        if (property.rfind("int:", 0) == 0) {
            const std::string name = property.substr(4, equals - 4);
            intValidators[name] = std::make_shared<Printing<int>>();
            ints[name] = wrapper->registerProperty(name, std::stoi(value), intValidators[name]);
        } else if (property.rfind("req:", 0) == 0) {
            // req:<name>=<answer 0|1>: a service request, each printed "GOT <name> <params>".
            const bool answer = value == "1";
            wrapper->registerServiceRequest(
                property.substr(4, equals - 4),
                [answer](std::string request, VipcPayload& payload, void*) {
                    say("GOT " + request + describe(payload));
                    return answer;
                },
                nullptr);
        } else if (property.rfind("str:", 0) == 0) {
            const std::string name = property.substr(4, equals - 4);
            texts[name] = wrapper->registerProperty(name, value, textValidator);
        } else {
            return say("USAGE"), 2;
        }
    }
    if (!wrapper->initServer(10)) return say("FAILED"), 1;
    const auto vantor = corvane::vipcDefs::COM_CORVANE_VANTOR;
    say("READY");
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string verb, name;
        words >> verb >> name;
        if (verb == "event") {
            // The wrapper's events carry their own name first.
            VipcPayload payload("");
            const bool sent = payload.addStringParam(name) && fill(words, payload) &&
                              wrapper->sendEvent(corvane::util::VIPC_WRAPPER_EVENT_GENERIC, name, payload);
            say(std::string("SENT ") + (sent ? "1" : "0"));
        } else if (verb == "request") {
            say(std::string("CALLED ") + (wrapper->sendRequestInternal(vantor, "", name) ? "1" : "0"));
        } else if (verb == "subscribe") {
            std::string event;
            words >> event;
            const bool done = wrapper->subscribe(
                name, event,
                [](std::string got, VipcPayload& payload, void*) { say("EVENT " + got + describe(payload)); },
                nullptr);
            say(std::string("SUBSCRIBED ") + (done ? "1" : "0"));
        } else if (verb == "set" && ints.count(name)) {
            int value = 0;
            words >> value;
            say(std::string("OWN ") + (ints[name]->setValue(value) ? "1" : "0"));
        } else if (verb == "setstr" && texts.count(name)) {
            std::string value;
            std::getline(words >> std::ws, value);
            say(std::string("OWN ") + (texts[name]->setValue(value) ? "1" : "0"));
        } else if (verb == "refuse" && intValidators.count(name)) {
            int count = 0;
            words >> count;
            intValidators[name]->refusals = count;
            say("REFUSING " + std::to_string(count));
        } else if (verb == "getint") {
            int value = 0;
            say(wrapper->readIntProperty(vantor, name, value) ? "VALUE " + std::to_string(value) : "FAIL");
        } else if (verb == "setint") {
            int value = 0;
            words >> value;
            say(std::string("WROTE ") + (wrapper->setIntProperty(vantor, name, value) ? "1" : "0"));
        } else if (verb == "getstr") {
            std::string value;
            say(wrapper->readStringProperty(vantor, name, value, 1024) ? "VALUE " + value : "FAIL");
        } else {
            say("USAGE");
        }
    }
    return 0;
}

// "0a0b..." as a byte-array parameter.
bool addBytes(MipcEventHandleStruct* event, const std::string& hex) {
    if (hex.size() % 2 != 0) return false;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return MipcAddCharArrayParam(event, bytes.data(), int(bytes.size())) == 0;
}

int runMipc(const std::string& service, const std::vector<std::string>& properties) {
    auto wrapper = corvane::util::MipcWrapper::create(service.c_str());
    if (!wrapper) return say("FAILED"), 1;
    std::vector<std::shared_ptr<corvane::util::MipcWrapper::Property<int>>> held;
    for (const auto& property : properties) {
        const auto equals = property.find('=');
        if (property.rfind("int:", 0) != 0 || equals == std::string::npos) return say("USAGE"), 2;
        held.push_back(wrapper->registerProperty(property.substr(4, equals - 4), std::stoi(property.substr(equals + 1)),
                                                 nullptr));
    }
    say("READY");
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string verb, name;
        words >> verb >> name;
        if (verb != "event") {
            say("USAGE");
            continue;
        }
        MipcEventHandleStruct* event = MipcNewEvent(wrapper->handle(), name.c_str());
        bool ok = event != nullptr;
        for (std::string word; ok && words >> word;) {
            if (word.rfind("s:", 0) == 0)
                ok = MipcAddStringParam(event, word.substr(2).c_str()) == 0;
            else if (word.rfind("i:", 0) == 0)
                ok = MipcAddIntParam(event, std::stoi(word.substr(2))) == 0;
            else if (word.rfind("b:", 0) == 0)
                ok = addBytes(event, word.substr(2));
            else
                ok = false;
        }
        if (ok) ok = MipcSendEvent(wrapper->handle(), event) == 0;
        if (event) MipcEventFree(event);
        say(std::string("SENT ") + (ok ? "1" : "0"));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "vipc") return runVipc(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "mipc") return runMipc(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    std::cerr << "usage: " << argv[0] << " vipc|mipc <service>" << std::endl;
    return 2;
}

/*
 * Turns the table's text into Service entries, one line at a time: name, then options, then the
 * remaining words as argv with device paths expanded. The first faulty line ends the parse and is
 * named in error. Entries from the lines before it stay in services, so the result has to be
 * checked before they are used.
 */
#include "port/initd/service_table.h"

#include <set>
#include <sstream>

#include "port/port_path.h"

namespace port {
namespace initd {

namespace {

bool validName(const std::string &name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool parseOptions(const std::string &word, Service &service) {
    // Stands for no options only when alone; in start,- it is an unknown option and refused.
    if (word == "-") return true;
    std::stringstream list(word);
    std::string option;
    while (std::getline(list, option, ',')) {
        if (option == "start")
            service.startAtBoot = true;
        else if (option == "oneshot")
            service.oneshot = true;
        else
            return false;
    }
    return true;
}

// "{/device/path}" becomes the host path of that device path.
std::string expand(const std::string &word) {
    // Of the nine characters in {/data/x} the middle seven go to port::path. A word such as {x},
    // without the slash, is passed on as it is.
    if (word.size() > 2 && word.front() == '{' && word.back() == '}' && word[1] == '/')
        return port::path(word.substr(1, word.size() - 2));
    return word;
}

}  // namespace

std::string stateProperty(const std::string &name) { return "init.svc." + name; }

bool parseServiceTable(const std::string &text, std::vector<Service> &services, std::string &error) {
    services.clear();
    std::set<std::string> names;
    std::stringstream lines(text);
    std::string line;
    // Blank and comment lines are counted too, so the number matches the line in the file.
    for (int number = 1; std::getline(lines, line); ++number) {
        std::stringstream words(line);
        std::string name, options, word;
        if (!(words >> name) || name[0] == '#') continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        Service service;
        service.name = name;
        if (!validName(name)) return error = where + "bad service name", false;
        if (!(words >> options) || !parseOptions(options, service)) return error = where + "bad options", false;
        while (words >> word) service.argv.push_back(expand(word));
        if (service.argv.empty()) return error = where + "no program", false;
        if (!names.insert(name).second) return error = where + "service " + name + " named twice", false;
        // Tested before the entry is added: 64 services fit and the 65th is refused.
        if (services.size() == kMaxServices) return error = where + "too many services", false;
        services.push_back(std::move(service));
    }
    return true;
}

}  // namespace initd
}  // namespace port

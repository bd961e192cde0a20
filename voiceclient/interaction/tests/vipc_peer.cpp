// Another process on the socket IPC, as the voice client's peers are:
// reads commands from its standard input and prints one answer each.
//   setint NAME VALUE   write the voice client's property: "ok" or "fail"
//   getint NAME         read it: "value N" or "fail"
//   setstr NAME VALUE   write a string property (VALUE to the line's end)
//   getstr NAME         read it: "value TEXT" or "fail"
// Prints "READY" first; ends with its input.
#include <iostream>
#include <sstream>
#include <string>

#include "vantorutil/VipcWrapper.h"

int main() {
    auto wrapper = corvane::util::VipcWrapper::getInstance("com.corvane.ledd");
    if (!wrapper || !wrapper->initServer(10)) {
        std::cout << "FAILED" << std::endl;
        return 1;
    }
    const auto vantor = corvane::vipcDefs::COM_CORVANE_VANTOR;
    std::cout << "READY" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string verb, name;
        int value = 0;
        words >> verb >> name;
        if (verb == "setint" && (words >> value)) {
            std::cout << (wrapper->setIntProperty(vantor, name, value) ? "ok" : "fail") << std::endl;
        } else if (verb == "getint") {
            std::cout << (wrapper->readIntProperty(vantor, name, value) ? "value " + std::to_string(value) : "fail")
                      << std::endl;
        } else if (verb == "setstr") {
            std::string text;
            std::getline(words >> std::ws, text);
            std::cout << (wrapper->setStringProperty(vantor, name, text) ? "ok" : "fail") << std::endl;
        } else if (verb == "getstr") {
            std::string text;
            constexpr int kLongest = 1024;
            std::cout << (wrapper->readStringProperty(vantor, name, text, kLongest) ? "value " + text : "fail")
                      << std::endl;
        } else {
            std::cout << "usage" << std::endl;
        }
    }
    return 0;
}

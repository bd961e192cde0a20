// Any text through the parser and the typed getters: no crash, no read
// past the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "talkutil/Json.h"

// Lines that parse go on to three typed getters and the array calls for each key, whatever type
// the value under that key has.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The size is passed along, so zero bytes inside the input stay in the text instead of ending
    // it.
    std::string text(reinterpret_cast<const char *>(data), size);
    cJSON *root = commsPackage::JsonParser::parseJson(text);
    if (root == nullptr) {
        return 0;
    }
    for (const std::string &key : commsPackage::JsonValueGetter::getKeys(root)) {
        commsPackage::JsonValueGetter::getString(root, key, "");
        commsPackage::JsonValueGetter::getInt(root, key, 0);
        commsPackage::JsonValueGetter::getBool(root, key, false);
        cJSON *array = commsPackage::JsonParser::getJsonArray(root, key);
        int count = commsPackage::JsonParser::getJsonArraySize(array);
        // Runs one step past the last element: with a count of 3 it asks for indices 0 to 3, so an
        // index just out of range is tried too.
        for (int i = 0; i <= count; ++i) {
            commsPackage::JsonParser::getJsonArrayItem(array, i);
        }
    }
    std::string printed = commsPackage::JsonBuilder::serialize(root);
    commsPackage::JsonParser::areEqual(printed, printed, true);
    commsPackage::JsonParser::deleteJson(root);
    return 0;
}

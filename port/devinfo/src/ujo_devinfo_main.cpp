// ujo-devinfo: shows and changes the stand-in device information table.
//   ujo-devinfo get ENTRY | set ENTRY VALUE | unset ENTRY
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "port/port_fs.h"
#include "port/json_depth.h"
#include "port/port_path.h"
#include "ujohal_device_info.h"

int main(int argc, char **argv) {
    // Stays empty unless argv[2] exists, so a bare command ends at the usage text.
    const std::string command = argc > 2 ? argv[1] : "";
    if (command == "get") {
        char value[4096] = {};
        // One byte is held back because the getter leaves a cut value unterminated; the zeroed
        // last byte then ends the string for printf.
        if (ujoDeviceInfoDsHal_getEntry(static_cast<ujohal_device_info_entry_t>(std::atoi(argv[2])), value,
                                        sizeof(value) - 1) < 1) {
            return 1;
        }
        std::printf("%s\n", value);
        return 0;
    }
    if ((command != "set" || argc != 4) && (command != "unset" || argc != 3)) {
        std::fprintf(stderr, "usage: ujo-devinfo get ENTRY | set ENTRY VALUE | unset ENTRY\n");
        return 2;
    }
    const std::string file = port::path("/devinfo.json");
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rapidjson::Document table;
    // A missing file gives empty text, which fails to parse; text nested too deep is not parsed,
    // and the document stays null. Both cases start from an empty object below.
    if (!port::jsonTooDeep(text)) table.Parse(text.c_str(), text.size());
    if (table.HasParseError() || !table.IsObject()) table.SetObject();
    // Removed for set as well, since AddMember does not look for an existing key and would leave a
    // duplicate.
    table.RemoveMember(argv[2]);
    if (command == "set") {
        auto &allocator = table.GetAllocator();
        // Passing the allocator makes the values own copies of the argument strings.
        table.AddMember(rapidjson::Value(argv[2], allocator), rapidjson::Value(argv[3], allocator), allocator);
    }
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    table.Accept(writer);
    const std::string folder = port::path("/");
    // Replaced by rename, so a concurrent query reads the old or the new table whole.
    return port::replaceFile(folder, "devinfo.json", out.GetString(), out.GetSize(), 0644, false) == 0 ? 0 : 1;
}

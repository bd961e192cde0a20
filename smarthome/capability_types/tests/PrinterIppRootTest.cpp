// The printer capability's keyword maps against a real IPP printer:
// ippeveprinter on loopback (in a network namespace of its own), its
// attributes read by ipptool. Every value the printer advertises for
// sides, compression, colour and orientation has its entry in the maps,
// and the keywords the maps send are among the advertised ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "traitkit/PrinterControllerCapability.h"

namespace smarthome {
namespace {

using Printer = PrinterControllerCapability;
using Options = Printer::PrintOptions;

// The values ipptool printed for `attribute` ("name (type) = a,b,c").
std::set<std::string> advertised(const std::string& listing, const std::string& attribute) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, attribute.size() + 2, attribute + " (") != 0) {
            continue;
        }
        const auto equals = line.find(" = ");
        std::set<std::string> values;
        std::istringstream list(line.substr(equals + 3));
        std::string value;
        while (std::getline(list, value, ',')) {
            values.insert(value);
        }
        return values;
    }
    return {};
}

template <typename Map>
std::set<std::string> keys(const Map& map) {
    std::set<std::string> names;
    for (const auto& entry : map) {
        names.insert(entry.first);
    }
    return names;
}

template <typename Map>
std::set<std::string> values(const Map& map) {
    std::set<std::string> names;
    for (const auto& entry : map) {
        names.insert(entry.second);
    }
    return names;
}

TEST(PrinterIppRootTest, TheMapsCoverWhatAnIppEverywherePrinterAdvertises) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the printer's network namespace needs root";
    }
    port::testing::TempRoot work("ipp");
    const auto result = port::testing::runProgram(IPP_PRINTER_SCRIPT, {work.path()}, "", true);
    ASSERT_EQ(result.code, 0) << result.output;
    const std::string& listing = result.output;

    const auto sides = advertised(listing, "sides-supported");
    EXPECT_EQ(sides, values(Options::getDuplexModeEnumToIppAttrMap())) << listing;
    EXPECT_EQ(sides, keys(Options::getDuplexModesIppAttrToEnumMap()));

    const auto compressions = advertised(listing, "compression-supported");
    ASSERT_FALSE(compressions.empty()) << listing;
    for (const auto& keyword : compressions) {
        EXPECT_EQ(Printer::File::getCompressionModesIppAttrToEnumMap().count(keyword), 1u) << keyword;
    }

    const auto colorModes = advertised(listing, "print-color-mode-supported");
    for (const auto& entry : Options::getColorModeEnumToIppAttrMap()) {
        EXPECT_EQ(colorModes.count(entry.second), 1u) << entry.second << " in " << listing;
    }
    const auto colorSupported = advertised(listing, "color-supported");
    ASSERT_EQ(colorSupported.size(), 1u) << listing;
    EXPECT_EQ(Options::getColorModesIppAttrToEnumMap().at(*colorSupported.begin()), Options::COLOR);

    EXPECT_EQ(advertised(listing, "orientation-requested-supported"), keys(Options::getLayoutsIppAttrToEnumMap()))
        << listing;
}

}  // namespace
}  // namespace smarthome

/* A process that attaches to a shared data stream in a region of the
 * shared-memory service and reads it as told, one command per line:
 *   attach NAME SIZE STREAMSIZE   -> maps SIZE bytes of the region and opens
 *                                    the stream in its first STREAMSIZE bytes:
 *                                    "attached DATASIZE" | "failed"
 *   reader any|ID POLICY NEW FORCE -> "reader ID" | "noreader"
 *   read WORDS TIMEOUTMS          -> reads (each read waiting up to TIMEOUTMS)
 *                                    until WORDS words came, the stream closed
 *                                    or a read failed other than by timing
 *                                    out; "read COUNT FNV LASTRESULT"
 *   tell                          -> "tell POSITION"
 *   quit
 * FNV is the 64-bit FNV-1a digest of the bytes read, in hex. */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clientsdk/SharedDataStream.h"
#include "sharedmem/IShmInterface.h"

using Stream = orlinClientSDK::qvxCommon::utils::sds::SharedDataStream<orlinClientSDK::qvx_core::sds::InterProcessSDSTraits>;
using orlinClientSDK::qvx_core::sds::Buffer;

namespace {

uint64_t fnv(uint64_t hash, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

struct Probe {
    std::shared_ptr<SharedMem::IShmInterface> service;
    std::unique_ptr<Stream> stream;
    std::unique_ptr<Stream::Reader> reader;

    std::string attach(const std::string& name, size_t size, size_t streamSize) {
        service = SharedMem::IShmInterface::asInterface(binderlite::getService(SharedMem::SHM_SERVICE_NAME));
        if (!service) return "failed";
        const int fd = service->openFile(name.c_str(), static_cast<unsigned>(size), O_RDWR);
        if (fd < 0) return "failed";
        void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (block == MAP_FAILED) return "failed";
        stream = Stream::open(std::make_shared<Buffer>(streamSize, static_cast<uint8_t*>(block)));
        return stream ? "attached " + std::to_string(stream->getDataSize()) : "failed";
    }

    std::string makeReader(const std::string& id, int policy, int startWithNewData, int force) {
        if (!stream) return "noreader";
        reader.reset();
        const auto readerPolicy = static_cast<Stream::ReaderPolicy>(policy);
        reader = id == "any" ? stream->createReader(readerPolicy, startWithNewData != 0)
                             : stream->createReader(std::stoul(id), readerPolicy, startWithNewData != 0, force != 0);
        return reader ? "reader " + std::to_string(reader->getId()) : "noreader";
    }

    std::string read(size_t words, long timeoutMs) {
        if (!reader) return "read 0 0 -4";
        std::vector<uint8_t> buffer(words * reader->getWordSize());
        uint64_t hash = 0xcbf29ce484222325ULL;
        size_t total = 0;
        ssize_t result = 0;
        while (total < words) {
            result = reader->read(buffer.data(), words - total, std::chrono::milliseconds(timeoutMs));
            if (result == Stream::Reader::TIMEDOUT) continue;
            if (result == Stream::Reader::WOULDBLOCK) {
                usleep(1000);
                continue;
            }
            if (result <= 0) break;
            hash = fnv(hash, buffer.data(), static_cast<size_t>(result) * reader->getWordSize());
            total += static_cast<size_t>(result);
        }
        char digest[17];
        std::snprintf(digest, sizeof digest, "%016" PRIx64, hash);
        return "read " + std::to_string(total) + " " + digest + " " + std::to_string(result);
    }
};

}  // namespace

int main() {
    Probe probe;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string answer;
        if (command == "attach") {
            std::string name;
            size_t size = 0, streamSize = 0;
            in >> name >> size >> streamSize;
            answer = probe.attach(name, size, std::min(size, streamSize));
        } else if (command == "reader") {
            std::string id;
            int policy = 0, startWithNewData = 0, force = 0;
            in >> id >> policy >> startWithNewData >> force;
            answer = probe.makeReader(id, policy, startWithNewData, force);
        } else if (command == "read") {
            size_t words = 0;
            long timeoutMs = 0;
            in >> words >> timeoutMs;
            answer = probe.read(words, timeoutMs);
        } else if (command == "tell") {
            answer = "tell " + std::to_string(probe.reader ? probe.reader->tell() : 0);
        } else if (command == "quit") {
            return 0;
        } else {
            answer = "unknown";
        }
        std::cout << answer << std::endl;
    }
    return 0;
}

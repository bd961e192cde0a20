/*
 * Drains a fetcher into a string on a second thread, which the destructor stops and joins.
 */
#include "media/testing/BackgroundReader.h"

#include <vector>

namespace Media {
namespace Testing {

// The string is assigned once, when reading ends, so it must outlive the thread and be read only
// after join().
BackgroundReader::BackgroundReader(std::shared_ptr<Sourcer::MediaFetcherInterface> fetcher, std::string &out)
    : mFetcher(std::move(fetcher)), mThread([this, &out] { out = readAll(*mFetcher); }) {}

BackgroundReader::~BackgroundReader() {
    mFetcher->stop();
    join();
}

void BackgroundReader::join() {
    // The check lets the destructor join again after a test already has.
    if (mThread.joinable()) mThread.join();
}

std::string BackgroundReader::readAll(Sourcer::MediaFetcherInterface &fetcher) {
    std::string out;
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        const int n = fetcher.readData(buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0) break;
        out.append(reinterpret_cast<char *>(buffer.data()), static_cast<size_t>(n));
    }
    return out;
}

}  // namespace Testing
}  // namespace Media

// The asset libraries' file work: HTTPS downloads into a file, digests,
// unpacking archives safely, and folder upkeep.
#ifndef CLIENTSDK_ASSETS_FILES_H
#define CLIENTSDK_ASSETS_FILES_H

#include <string>

namespace assetfiles {

struct Download {
    std::string url;
    std::string bearerToken;      // empty: no authorisation header
    std::string certificatePath;  // empty: the configured authorities
    size_t maxBytes = 0;
};

// Writes the answer's body into `file`; false (and no file) unless the
// answer is 2xx and within the size limit.
bool downloadToFile(const Download& download, const std::string& file);
// The lower-case hex SHA-256 of a file or a text; empty when unreadable.
std::string sha256OfFile(const std::string& file);
std::string sha256OfText(const std::string& text);
// Unpacks an archive into the existing folder `into`, refusing entries
// that leave it (absolute paths, "..", links); false for a damaged archive.
bool unpack(const std::string& archive, const std::string& into);
bool readFile(const std::string& file, std::string& text, size_t maxBytes);
// Writes through a temporary file and a rename.
bool writeFileAtomically(const std::string& file, const std::string& text);
bool makeFolder(const std::string& folder);
void removeTree(const std::string& path);
unsigned long long treeBytes(const std::string& path);

}  // namespace assetfiles

#endif

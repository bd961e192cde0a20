// Helpers shared by the database's source files.
#ifndef MESHMGR_MESH_CDB_INTERNAL_H
#define MESHMGR_MESH_CDB_INTERNAL_H

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include <cstdlib>
#include <cstring>

#include "blemesh_osal.h"
#include "meshmgr/mesh_cdb.h"

namespace meshcdb {

template <typename List, typename Entry>
void append(List &list, Entry *entry) {
    entry->next = nullptr;
    if (list.last) list.last->next = entry;
    else list.first = entry;
    list.last = entry;
}

template <typename Entry>
Entry *newEntry() {
    return static_cast<Entry *>(blemeshOsal_heapCalloc(1, sizeof(Entry)));
}

char *copyText(const char *text);

// Frees every entry with `release` (which frees what the entry holds) and
// leaves the list empty and usable.
template <typename List, typename Fn>
void clear(List &list, Fn release) {
    auto *entry = list.first;
    while (entry) {
        auto *next = entry->next;
        release(entry);
        blemeshOsal_heapFree(entry);
        entry = next;
    }
    list.first = nullptr;
    list.last = nullptr;
}

template <typename List>
void clear(List &list) {
    clear(list, [](auto *) {});
}

void freeAddrUuid(mesh_cdb_addr_uuid &a);
void freeModel(mesh_cdb_model *model);
void freeElement(mesh_cdb_element *element);
void freeNode(mesh_cdb_node *node);
void freeSections(mesh_cdb *cdb);

// Strict readers of one JSON value: false when the type or text is wrong.
bool readHex16(const cJSON *item, uint16_t *out);
bool readBytes16(const cJSON *item, uint8_t out[16]);
bool readInt(const cJSON *item, int64_t *out);
bool readFlag(const cJSON *item, uint8_t *out);
bool readAddrUuid(const cJSON *item, mesh_cdb_addr_uuid *out);
bool hexDigits(const char *text, size_t length);
// The bytes in lower-case hex, two digits each, into `out` (2 * length
// chars; no terminator).
void writeHex(const uint8_t *bytes, size_t length, char *out);

// The current database and the speaker's own entry.
struct ModuleState {
    mesh_cdb *current = nullptr;
    uint16_t tessel_address = 0;
    uint8_t tessel_count = 0;
    uint8_t tessel_prov_uuid[16] = {};
    char timestamp[28] = {};
};
ModuleState &state();

// Parses and loads a whole database text into a new object.
mesh_cdb_result loadText(mesh_cdb **out, const char *text, size_t length);
mesh_cdb_result loadSections(const cJSON *document, mesh_cdb *cdb);
// The database's text as saved; false (logged) when a record lacks a
// mandatory member.
bool writeDocument(const mesh_cdb *cdb, std::string &text);

// JSON text written value by value, byte for byte as cJSON_Print prints the
// same document: an object's members one a line, indented by tabs, as
// "key":<tab>value; an array's elements on one line, after ", ".
class JsonText {
public:
    // A member name of this program's own, given as a literal: its length
    // is known when compiled, and it needs no escape.
    struct Name {
        template <size_t N>
        constexpr Name(const char (&literal)[N]) : text(literal), length(N - 1) {}
        const char *text;
        size_t length;
    };

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The next member of the current object; its value follows.
    void key(const char *name);
    // The same for a name of this program's.
    void member(Name name);
    void string(const char *text);
    // A string of the bytes in lower-case hex, two digits each.
    void hex(const uint8_t *bytes, size_t length);
    void number(double value);
    void boolean(bool value);
    void null();
    // The text written so far.
    const std::string &text() {
        out_.resize(size_);
        return out_;
    }
    std::string take() {
        out_.resize(size_);
        size_ = 0;
        return std::move(out_);
    }
    // Room for `bytes` of text before the buffer grows.
    void reserve(size_t bytes) {
        if (bytes > out_.size()) out_.resize(bytes);
    }

private:
    struct Level {
        bool array;
        bool first;
    };

    // Bytes are written in place at the end of the text, `n` of them at
    // most: a save writes its whole text through these, a few bytes at a
    // time, and appending each piece to the string cost a call, a length
    // check and a copy per piece (most of a save's time on a large home).
    char *room(size_t n) {
        if (size_ + n > out_.size()) grow(n);
        return &out_[size_];
    }
    void grow(size_t n);
    void put(const char *bytes, size_t n) {
        std::memcpy(room(n), bytes, n);
        size_ += n;
    }
    void put(char c) {
        *room(1) = c;
        ++size_;
    }
    void tabs(size_t depth);

    // Before a value: the separator when it is an array's next element.
    void element();
    void quoted(const char *text);
    static bool plain(const char *text, size_t length);

    std::vector<Level> levels_;
    // The text is out_'s first size_ bytes; the rest is room.
    std::string out_;
    size_t size_ = 0;
};

}  // namespace meshcdb
#include "meshmgr/mesh_pdb.h"
namespace meshcdb {
// Parses a provisioning database text (the sequence offset added).
mesh_cdb_result parsePdb(const char *text, size_t length, mesh_pdb *pdb);

// fsync of a saved file; tests replace it to fail or to stop mid-save.
extern int (*syncFile)(int fd);

}  // namespace meshcdb

#endif

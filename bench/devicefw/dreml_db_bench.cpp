// Costs of the framework's database manager against SQLite's C API doing
// the same statements on the same file, at 100, 1000 and 10000 rows:
//
//   delete: one row deleted by its key and the file rebuilt (DELETE, VACUUM
//           and the page count read after it), the row written back
//           between operations outside the timing;
//   walk:   every row read in key order, one statement per row offset
//           (SELECT ... ORDER BY ... LIMIT 1 OFFSET n), until the offset
//           past the last row.
//
// The floor issues every statement the manager does, its check that the
// table exists included.
//
// Both sides' tables live in the one file, so a rebuild copies the same
// pages for each. Rows read and rows left are compared equal. Target: at
// most 1.5x each. Figures are medians over rounds that alternate which side
// goes first, on the monotonic clock.
//
//   dreml_db_bench [rounds, default 7]
#include <ftw.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "dreml/DremlDbManager.h"

namespace {

using devicefw::dreml::ColumnSpecs;
using devicefw::dreml::DremlDbManager;
using devicefw::dreml::IDremlDbManager;
using devicefw::dreml::TableCursor;
using devicefw::dreml::TableRow;
using Clock = std::chrono::steady_clock;

constexpr double kTarget = 1.5;
constexpr char kOurs[] = "EndpointInfo";
constexpr char kFloor[] = "EndpointInfoFloor";
constexpr int kDeletesPerBlock = 5;

[[noreturn]] void fail(const std::string& what) {
    bench::Report report;
    report.fail("dreml_db_bench: " + what);
    exit(report.exitCode());
}

std::string keyOf(int i) {
    char key[16];
    snprintf(key, sizeof(key), "ep-%06d", i);
    return key;
}

std::string dataOf(int i) {
    return "{\"endpoint\":\"" + keyOf(i) + "\",\"services\":[\"cast\",\"share\"],\"port\":" + std::to_string(8000 + i) +
           "}";
}

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor: the manager's statements through the C API.
class Floor {
public:
    explicit Floor(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            fail("cannot open " + path);
        }
    }
    ~Floor() { sqlite3_close(mDb); }
    void exec(const std::string& sql) {
        if (sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail(sql + ": " + sqlite3_errmsg(mDb));
        }
    }
    void write(const std::string& key, const std::string& data) {
        stepWith("REPLACE INTO '" + std::string(kFloor) + "' (EndpointID,EndpointData) VALUES (?,?);", {key, data});
    }
    // The manager asks whether the table exists before a delete or a read.
    void tableExists() {
        sqlite3_stmt* statement = prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
        sqlite3_bind_text(statement, 1, kFloor, -1, SQLITE_STATIC);
        if (sqlite3_step(statement) != SQLITE_ROW || sqlite3_column_int(statement, 0) != 1) {
            fail("no floor table");
        }
        sqlite3_finalize(statement);
    }
    // DELETE, then the rebuild and the page count the manager reads after it.
    void deleteAndRebuild(const std::string& key) {
        tableExists();
        stepWith("DELETE FROM '" + std::string(kFloor) + "' WHERE EndpointID =?;", {key});
        exec("VACUUM;");
        sqlite3_stmt* statement = prepare("PRAGMA page_count;");
        sqlite3_step(statement);
        if (sqlite3_column_int(statement, 0) <= 0) {
            fail("no page count");
        }
        sqlite3_finalize(statement);
    }
    std::vector<std::string> walk() {
        std::vector<std::string> keys;
        const std::string sql = "SELECT * FROM '" + std::string(kFloor) + "' ORDER BY EndpointID ASC LIMIT ? OFFSET ?;";
        for (int offset = 0;; ++offset) {
            tableExists();
            sqlite3_stmt* statement = prepare(sql);
            sqlite3_bind_int(statement, 1, 1);
            sqlite3_bind_int(statement, 2, offset);
            const int result = sqlite3_step(statement);
            TableRow row;
            if (result == SQLITE_ROW) {
                for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                    if (text == nullptr || *text == '\0') {
                        row.clear();
                        break;
                    }
                    row.emplace_back(sqlite3_column_name(statement, column), text);
                }
            }
            sqlite3_finalize(statement);
            if (row.empty()) {
                return keys;
            }
            keys.push_back(row[0].second);
        }
    }

private:
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            fail(sql + ": " + sqlite3_errmsg(mDb));
        }
        return statement;
    }
    void stepWith(const std::string& sql, const std::vector<std::string>& values) {
        sqlite3_stmt* statement = prepare(sql);
        for (size_t i = 0; i < values.size(); ++i) {
            sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
        }
        if (sqlite3_step(statement) != SQLITE_DONE) {
            fail(sql + ": " + sqlite3_errmsg(mDb));
        }
        sqlite3_finalize(statement);
    }
    sqlite3* mDb = nullptr;
};

std::vector<std::string> walkOurs(IDremlDbManager& db) {
    std::vector<std::string> keys;
    bool ascending = true;
    TableCursor cursor(0, 1);
    for (;;) {
        TableRow row;
        if (db.getNextRecordInTable(kOurs, "EndpointID", ascending, cursor, row) != 0) {
            fail("walk failed");
        }
        if (row.empty()) {
            return keys;
        }
        keys.push_back(row[0].second);
        cursor.setRowOffset(cursor.getRowOffset() + 1);
    }
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    char folderTemplate[] = "/dev/shm/dreml_db_bench.XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (folder == nullptr) {
        fail("cannot make a folder on /dev/shm");
    }
    bench::Report report;
    bool equal = true;
    struct Figures {
        int rows;
        bench::Blocks deletes;
        bench::Blocks walks;
    };
    std::vector<Figures> figures;
    for (const int rows : {100, 1000, 10000}) {
        const auto db = DremlDbManager::getInstance(folder, "bench" + std::to_string(rows));
        if (!db) {
            fail("no database manager");
        }
        // The floor's connection opens the file first, so both see its
        // page size change when the manager first opens it.
        Floor floor(std::string(folder) + "/dreml/bench" + std::to_string(rows));
        const ColumnSpecs specs = {{"EndpointID", {"TEXT", "PRIMARY KEY"}}, {"EndpointData", {"TEXT", "NOT NULL"}}};
        if (db->createTableIfNotExists(kOurs, specs, false, "") != 0 ||
            db->createTableIfNotExists(kFloor, specs, false, "") != 0) {
            fail("no tables");
        }
        // What the manager ran when it first opened the file.
        floor.exec("PRAGMA page_size = 1024;");
        floor.exec("VACUUM;");
        floor.exec("BEGIN;");
        for (int i = 0; i < rows; ++i) {
            floor.write(keyOf(i), dataOf(i));
        }
        floor.exec("COMMIT;");
        db->beginTransaction();
        for (int i = 0; i < rows; ++i) {
            db->updateTableRecord(kOurs, {{"EndpointID", keyOf(i)}, {"EndpointData", dataOf(i)}});
        }
        db->commit();

        Figures figure{rows, {}, {}};
        // Rows spread over the table, written back after each timed delete.
        const auto victim = [rows](int block, int i) { return (block * kDeletesPerBlock + i) * 7919 % rows; };
        int oursBlock = 0;
        int floorBlock = 0;
        figure.deletes = bench::alternate(
            rounds,
            [&] {
                double total = 0;
                for (int i = 0; i < kDeletesPerBlock; ++i) {
                    const int row = victim(oursBlock, i);
                    const auto start = Clock::now();
                    if (db->deleteTableRecord(kOurs, {{"EndpointID", keyOf(row)}}) != 0) {
                        return -1.0;
                    }
                    total += seconds(start);
                    db->updateTableRecord(kOurs, {{"EndpointID", keyOf(row)}, {"EndpointData", dataOf(row)}});
                }
                ++oursBlock;
                return total / kDeletesPerBlock;
            },
            [&] {
                double total = 0;
                for (int i = 0; i < kDeletesPerBlock; ++i) {
                    const int row = victim(floorBlock, i);
                    const auto start = Clock::now();
                    floor.deleteAndRebuild(keyOf(row));
                    total += seconds(start);
                    floor.write(keyOf(row), dataOf(row));
                }
                ++floorBlock;
                return total / kDeletesPerBlock;
            });
        std::vector<std::string> oursKeys, floorKeys;
        const int walkRounds = rows >= 10000 ? std::min(rounds, 3) : rounds;
        figure.walks = bench::alternate(
            walkRounds,
            [&] {
                const auto start = Clock::now();
                oursKeys = walkOurs(*db);
                return seconds(start);
            },
            [&] {
                const auto start = Clock::now();
                floorKeys = floor.walk();
                return seconds(start);
            });
        equal = equal && oursKeys == floorKeys && static_cast<int>(oursKeys.size()) == rows;
        figures.push_back(std::move(figure));
    }
    if (report.expect(equal, "dreml_db_bench: the two sides' rows differ")) {
        printf("dreml_db_bench: medians of %d rounds (3 for the walk of 10000 rows); rows equal\n", rounds);
        for (const auto& figure : figures) {
            const std::string rows = std::to_string(figure.rows);
            const double oursDelete = figure.deletes.medianOurs() * 1e6;
            const double floorDelete = figure.deletes.medianPeer() * 1e6;
            report.compare("delete with rebuild, " + rows + " rows (the same statements through SQLite's C API)",
                           oursDelete, floorDelete, "us", oursDelete / floorDelete, bench::atMost(kTarget));
            const double oursWalk = figure.walks.medianOurs() * 1e3;
            const double floorWalk = figure.walks.medianPeer() * 1e3;
            report.compare("full cursor walk, " + rows + " rows (the same statements through SQLite's C API)",
                           oursWalk, floorWalk, "ms", oursWalk / floorWalk, bench::atMost(kTarget));
        }
    }
    nftw(folder, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return report.exitCode();
}

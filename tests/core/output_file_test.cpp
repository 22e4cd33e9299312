// The one guard every output goes through: whatever the spelling, an output that is the open
// database or one of its companion files is refused and nothing is written.
#include "core/db/app_database.h"
#include "core/util/durable_file.h"
#include "core/util/errors.h"
#include "core/util/output_file.h"
#include "fixtures/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace tallymed {
namespace {

std::string bytesOf(const std::filesystem::path& file) {
    return readWholeTextFile(file);
}

std::set<std::string> namesIn(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Restores the working folder however the test ends.
struct WorkingFolder {
    explicit WorkingFolder(const std::filesystem::path& to) : saved(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~WorkingFolder() { std::filesystem::current_path(saved); }
    std::filesystem::path saved;
};

TEST(OutputFile, RefusesEverySpellingOfTheOpenDatabaseAndWritesNothing) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "data");
    const auto file = dir.path() / "data" / AppDatabase::fileName;
    auto store = AppDatabase::forFile(file);
    store->initialize();
    ASSERT_TRUE(std::filesystem::exists(file.string() + "-wal"));

    std::filesystem::create_symlink(file, dir / "link-to-db.csv");
    std::filesystem::create_symlink(file.string() + "-journal", dir / "link-to-absent-journal.pdf");
    std::filesystem::create_symlink(dir / "data", dir / "data-link");
    std::filesystem::create_hard_link(file, dir / "hard-link.tmdbackup");
    const WorkingFolder cwd(dir.path());

    const std::string fileName = AppDatabase::fileName;
    const struct {
        const char* what;
        std::filesystem::path target;
    } cases[] = {
        {"absolute", file},
        {"relative", std::filesystem::path("data") / fileName},
        {"dot steps", std::filesystem::path(".") / "data" / "." / fileName},
        {"parent steps", std::filesystem::path("data") / ".." / "data" / fileName},
        {"write-ahead log", std::filesystem::path("data") / (fileName + "-wal")},
        {"shared memory", file.string() + "-shm"},
        {"rollback journal that does not exist yet", file.string() + "-journal"},
        {"symbolic link", "link-to-db.csv"},
        {"link to a journal that does not exist yet", "link-to-absent-journal.pdf"},
        {"through a linked folder", std::filesystem::path("data-link") / (fileName + "-wal")},
        {"hard link", "hard-link.tmdbackup"},
    };
    const std::string before = bytesOf(file);
    const auto namesBefore = namesIn(dir / "data");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            writeFileReplacing(c.target, "overwritten");
            ADD_FAILURE() << "written";
        } catch (const StateError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Refusing to write to " + pathToUtf8(c.target) + ": it is the database file", 0),
                      0u)
                << e.what();
        }
        EXPECT_EQ(bytesOf(file), before);
        EXPECT_EQ(namesIn(dir / "data"), namesBefore);
        EXPECT_FALSE(std::filesystem::exists(file.string() + "-journal"));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link-to-db.csv"));

    // Names that only look alike are ordinary outputs.
    for (const std::string& name : {fileName + ".csv", fileName + "-wal.bak", "x" + fileName}) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(writeFileReplacing(dir / "data" / name, "report"));
        EXPECT_EQ(bytesOf(dir / "data" / name), "report");
    }

    // Once the store is closed the file is no longer guarded by the process, only by the
    // explicit check, which tools use before they open anything.
    store->close();
    EXPECT_NO_THROW(refuseDatabaseAsOutput(file));
    EXPECT_THROW(refuseDatabaseAsOutput("link-to-db.csv", file), StateError);
}

} // namespace
} // namespace tallymed

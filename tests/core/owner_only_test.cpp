/*
 * Tests restrictToOwner, which strips the group and others permissions from a file or folder and
 * reports failure through a std::error_code instead of throwing.
 */
#include "core/util/owner_only.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Removes anything an earlier run left, so each run starts from the permissions the test sets.
fs::path freshFolder(const char* name) {
    const fs::path folder = fs::path(::testing::TempDir()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

} // namespace

// A file or folder that others could read loses every permission but its owner's; a missing path
// is reported, not thrown.
TEST(OwnerOnly, LeavesOnlyTheOwnersPermissions) {
    const fs::path root = freshFolder("owner-only");
    const fs::path file = root / "tallymed.sqlite";
    std::ofstream(file) << "x";
    const fs::path folder = root / "backups";
    fs::create_directory(folder);
    // Group and others bits are granted first so there is something to strip.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);

    struct Case {
        fs::path path;
        fs::perms expected;
    };
    // The folder keeps owner_all, execute included, while the file keeps only read and write.
    for (const Case& c : {Case{file, fs::perms::owner_read | fs::perms::owner_write}, Case{folder, fs::perms::owner_all}}) {
        std::error_code error;
        tallymed::restrictToOwner(c.path, error);
        EXPECT_FALSE(error) << c.path << ": " << error.message();
        EXPECT_EQ(fs::status(c.path).permissions(), c.expected) << c.path;
    }

    std::error_code error;
    tallymed::restrictToOwner(root / "missing", error);
    EXPECT_TRUE(error);
}

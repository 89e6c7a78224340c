/*
 * Tests the write-then-place file replacement and its helpers: AtomicFileReplacement writes into a
 * temporary file named after the target, and commit, exchange or commit_if_absent place it, while
 * dropping an unplaced one removes its file. Other tests cover how temporary names yield the
 * writing process, how open_regular_file_for_writing refuses what is no regular file, and how
 * FolderLock makes a second holder wait up to its timeout. Most replacement checks end by
 * asserting that no file starting with "data.json.tmp" is left.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "base/atomic_file.hpp"
#include "base/file_read.hpp"
#include "base/folder_lock.hpp"
#include "base/open_folder.hpp"
#include "base/unique_fd.hpp"
#include "support/case_names.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing::TempWorkspace;

class AtomicFileTest : public ::testing::Test {
protected:
    // value() throws if the workspace root cannot be opened, which fails the test.
    OpenFolder folder() const { return OpenFolder::open(workspace.str(), false).value(); }
    // Any entry starting with "data.json.tmp" counts, so a displaced file must be removed before
    // this check.
    bool temporary_exists() const {
        for (const auto& entry : fs::directory_iterator(workspace.path())) {
            if (entry.path().filename().string().starts_with("data.json.tmp")) return true;
        }
        return false;
    }

    TempWorkspace workspace;
};

// What lies at the entry between the write of the replacement and its placing. A placing over
// an entry exchanges the two; one where there was none renames only while there still is none.
struct PlacingCase {
    const char* name;
    bool file_before;           // the entry the replacement was built from exists
    const char* file_at_commit; // what lies there at placing time; nullptr for nothing
    // Whether the replacement ends up at data.json.
    bool placed;
};

class AtomicFilePlacingTest : public AtomicFileTest, public ::testing::WithParamInterface<PlacingCase> {};

// Whatever lay at the entry comes out whole, under the temporary name, for the caller to tell
// by its status; the replacement's file is never taken back once at the entry.
TEST_P(AtomicFilePlacingTest, PlacesOverAnyFileAndHandsTheDisplacedOneBack) {
    const PlacingCase& c = GetParam();
    struct stat at_placing {};
    // The original entry holds "read", so the UnchangedFile case can leave it as it is.
    if (c.file_before) workspace.write("data.json", "read");
    auto replacement = AtomicFileReplacement::write(folder(), "data.json", "new");
    ASSERT_TRUE(replacement.has_value());
    // Another writer, going ahead without the lock, puts its own file in place meanwhile.
    if (c.file_at_commit == nullptr) {
        fs::remove(workspace.path() / "data.json");
    } else if (std::string_view(c.file_at_commit) != "read") {
        const fs::path other = workspace.write("other.tmp", c.file_at_commit);
        fs::rename(other, workspace.path() / "data.json");
    }
    // The inode at the entry just before placing is what a displaced file must match.
    if (c.file_at_commit != nullptr) {
        ASSERT_EQ(::stat((workspace.path() / "data.json").c_str(), &at_placing), 0);
    }
    // The status of the written temporary file, to show later that this same file sits at the
    // entry.
    const struct stat written = replacement->status();

    std::optional<DisplacedFile> displaced;
    bool placed = false;
    // An entry that existed is exchanged; otherwise commit_if_absent places only if nothing
    // appeared. An exchange that finds no entry, as in FileRemovedMeanwhile, returns no displaced
    // file and counts as not placed.
    if (c.file_before) {
        auto exchanged = replacement->exchange();
        ASSERT_TRUE(exchanged.has_value()) << exchanged.error().message();
        displaced = std::move(*exchanged);
        placed = displaced.has_value();
    } else {
        auto committed = replacement->commit_if_absent();
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
        placed = *committed;
    }
    EXPECT_EQ(placed, c.placed);
    // Assigning an error destroys the replacement now, so its cleanup has run before the checks
    // below.
    replacement = std::unexpected(Error("dropped"));

    if (placed) {
        EXPECT_EQ(workspace.read("data.json"), "new");
        struct stat now {};
        ASSERT_EQ(::stat((workspace.path() / "data.json").c_str(), &now), 0);
        // The same inode and the same modification nanoseconds show the written file was moved,
        // not copied.
        EXPECT_EQ(now.st_ino, written.st_ino);
        EXPECT_EQ(now.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
    } else if (c.file_at_commit == nullptr) {
        EXPECT_FALSE(fs::exists(workspace.path() / "data.json"));
    } else {
        // Not placed where another writer's file appeared: that file stays.
        EXPECT_EQ(workspace.read("data.json"), c.file_at_commit);
    }
    if (displaced) {
        EXPECT_TRUE(displaced->name.starts_with("data.json.tmp")) << displaced->name;
        ASSERT_TRUE(displaced->status);
        // For UnchangedFile the displaced file is the original; for FileReplacedMeanwhile it is
        // the other writer's.
        EXPECT_EQ(displaced->status->st_ino, at_placing.st_ino);
        EXPECT_EQ(workspace.read(displaced->name), c.file_at_commit);
        // Removed here so temporary_exists below sees only what the replacement left.
        fs::remove(workspace.path() / displaced->name);
    }
    EXPECT_FALSE(temporary_exists());
}

// FileCreatedMeanwhile traces as: no file before, so commit_if_absent runs, finds the other
// writer's file, returns false, and that file stays.
INSTANTIATE_TEST_SUITE_P(
    Entries, AtomicFilePlacingTest,
    ::testing::Values(PlacingCase{"UnchangedFile", true, "read", true},
                      PlacingCase{"FileReplacedMeanwhile", true, "another writer's", true},
                      PlacingCase{"FileRemovedMeanwhile", true, nullptr, false},
                      PlacingCase{"NoFileStillNone", false, nullptr, true},
                      PlacingCase{"FileCreatedMeanwhile", false, "another writer's", false}),
    testing::NamedCase());

TEST_F(AtomicFileTest, OldFileStaysUntilCommitAndNothingIsLeftBehind) {
    workspace.write("data.json", "old");
    {
        auto replacement = AtomicFileReplacement::write(folder(), "data.json", "new");
        ASSERT_TRUE(replacement) << replacement.error().message();
        EXPECT_EQ(workspace.read("data.json"), "old");
        // Until commit, the replacement lives only in its temporary file.
        EXPECT_TRUE(temporary_exists());
    }
    // Dropped without commit: the temporary file is gone and the old text stays.
    EXPECT_EQ(workspace.read("data.json"), "old");
    EXPECT_FALSE(temporary_exists());

    auto replacement = AtomicFileReplacement::write(folder(), "data.json", "new");
    ASSERT_TRUE(replacement);
    ASSERT_TRUE(replacement->commit());
    EXPECT_EQ(workspace.read("data.json"), "new");
    EXPECT_FALSE(temporary_exists());
}

// A write cut short removes its temporary file; a link planted where a temporary file might go
// is left alone, its target untouched.
TEST_F(AtomicFileTest, FailedWritesKeepTheOldFile) {
    workspace.write("data.json", "old");
    {
        // With the limit at 4 bytes, the 12-byte text cannot be written in full; the expected
        // message reports error 27.
        testing::FileSizeLimit limit(4);
        auto cut = AtomicFileReplacement::write(folder(), "data.json", "far too long");
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().message(), "File too large (os error 27)");
    }
    EXPECT_FALSE(temporary_exists());

    TempWorkspace outside;
    const fs::path target = outside.write("target", "keep");
    // Planted under a name of the same form as this process's own temporary names,
    // data.json.tmp-<pid>-<n>.
    const fs::path planted = workspace.path() / fmt::format("data.json.tmp-{}-0", ::getpid());
    fs::create_symlink(target, planted);
    fs::create_symlink(target, workspace.path() / "data.json.tmp");
    auto replacement = AtomicFileReplacement::write(folder(), "data.json", "new");
    ASSERT_TRUE(replacement) << replacement.error().message();
    ASSERT_TRUE(replacement->commit());
    // Both links remain links and their target keeps "keep": the replacement neither followed nor
    // removed them.
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_TRUE(fs::is_symlink(workspace.path() / "data.json.tmp"));
    EXPECT_EQ(outside.read("target"), "keep");
    EXPECT_EQ(workspace.read("data.json"), "new");
}

// Two writers replacing one file at once, as two daemons on a workspace may when one goes
// without the lock: neither takes the other's temporary file away, and the later commit wins.
TEST_F(AtomicFileTest, OverlappingReplacementsEachCommitTheirOwnText) {
    workspace.write("data.json", "old");
    auto first = AtomicFileReplacement::write(folder(), "data.json", "first");
    ASSERT_TRUE(first) << first.error().message();
    auto second = AtomicFileReplacement::write(folder(), "data.json", "second");
    ASSERT_TRUE(second) << second.error().message();
    ASSERT_TRUE(first->commit());
    EXPECT_EQ(workspace.read("data.json"), "first");
    // The first commit neither disturbed the second replacement's temporary file nor blocks its
    // later commit.
    auto committed = second->commit();
    ASSERT_TRUE(committed) << committed.error().message();
    EXPECT_EQ(workspace.read("data.json"), "second");
    EXPECT_FALSE(temporary_exists());
}

// The temporary file is under a shared lock for as long as its replacement lives, so one who
// finds it can tell a live writer's file from a leftover.
TEST_F(AtomicFileTest, TemporaryFileIsHeldWhileItsReplacementLives) {
    // True when an exclusive non-blocking lock on the first matching temporary file is refused,
    // meaning some descriptor holds a lock on it.
    const auto temporary_held = [&] {
        for (const auto& entry : fs::directory_iterator(workspace.path())) {
            if (!entry.path().filename().string().starts_with("data.json.tmp-")) continue;
            UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
            // LOCK_NB makes the check fail at once instead of waiting for the holder.
            return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
        }
        return false;
    };
    {
        auto replacement = AtomicFileReplacement::write(folder(), "data.json", "new");
        ASSERT_TRUE(replacement) << replacement.error().message();
        EXPECT_TRUE(temporary_held());
    }
    EXPECT_FALSE(temporary_exists());
}

TEST(TemporaryFileWriterTest, ReadsTheProcessOfATemporaryName) {
    struct Case {
        const char* entry;
        std::optional<pid_t> writer;
    };
    // The name must continue with "-<pid>-<counter>" after the target's name; a zero, negative,
    // non-numeric or out-of-range pid, a missing counter or another target's name all give
    // nullopt.
    for (const Case& c : {Case{"data.json.tmp-4242-7", 4242}, Case{"data.json.tmp-1-0", 1},
                          Case{"data.json.tmp-0-7", std::nullopt}, Case{"data.json.tmp--4-7", std::nullopt},
                          Case{"data.json.tmp-4242", std::nullopt}, Case{"data.json.tmp-x-7", std::nullopt},
                          Case{"data.json.tmp", std::nullopt}, Case{"other.json.tmp-4242-7", std::nullopt},
                          Case{"data.json.tmp-99999999999999999999-7", std::nullopt}}) {
        EXPECT_EQ(temporary_file_writer("data.json", c.entry), c.writer) << c.entry;
    }
}

// The writing opener never waits for a reader of a FIFO and refuses what is no regular file.
TEST(RegularFileForWritingTest, OpensOnlyRegularFilesAndNeverFollowsALink) {
    TempWorkspace workspace;
    const std::string fifo = workspace.str() + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = workspace.write("a.txt", "x").string();
    const std::string link = workspace.str() + "/link";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

    struct Case {
        std::string path;
        int flags;
        std::string error;  // empty: opens
    };
    // The write-only FIFO open fails with error 6 rather than waiting for a reader; the read-write
    // FIFO open gets the opener's own refusal, not an OS error; a link is never followed.
    const Case cases[] = {
        {file, O_WRONLY | O_APPEND, ""},
        {workspace.str() + "/new.txt", O_WRONLY | O_CREAT, ""},
        {workspace.str() + "/absent.txt", O_WRONLY, "No such file or directory (os error 2)"},
        {fifo, O_WRONLY, "No such device or address (os error 6)"},
        {fifo, O_RDWR, "Is not a regular file"},
        {link, O_WRONLY, "Too many levels of symbolic links (os error 40)"},
        {workspace.str(), O_RDWR, "Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        auto fd = open_regular_file_for_writing(c.path, c.flags);
        if (c.error.empty()) {
            EXPECT_TRUE(fd) << c.path << ": " << fd.error().message();
        } else {
            ASSERT_FALSE(fd) << c.path;
            EXPECT_EQ(fd.error().message(), c.error) << c.path;
        }
    }
    // After the cases, appending "yz" to "x" checks that the returned descriptor writes as its
    // flags say.
    auto fd = open_regular_file_for_writing(file, O_WRONLY | O_APPEND);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_all(fd->get(), "yz"));
    EXPECT_TRUE(fd->close());
    // A successful close leaves the descriptor empty.
    EXPECT_FALSE(*fd);
    EXPECT_EQ(workspace.read("a.txt"), "xyz");
}

TEST(FolderLockTest, SecondHolderWaitsForTheFirst) {
    constexpr std::chrono::seconds kPatient{60};
    TempWorkspace workspace;
    const OpenFolder folder = OpenFolder::open(workspace.str(), false).value();
    // Held in an optional so the test can release the lock at a chosen moment with reset.
    auto held = std::make_optional(FolderLock::acquire(folder, kPatient));
    ASSERT_TRUE(*held) << (*held).error().message();
    auto second = std::async(std::launch::async, [&] { return FolderLock::acquire(folder, kPatient).has_value(); });
    // At 200 ms the second acquire must still be waiting.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    held.reset();
    // Releasing the first lock lets the second acquire succeed.
    EXPECT_TRUE(second.get());
}

TEST(FolderLockTest, WaitForAHolderThatNeverLetsGoEndsAtTheTimeout) {
    constexpr std::chrono::milliseconds kTimeout{300};
    TempWorkspace workspace;
    const OpenFolder folder = OpenFolder::open(workspace.str(), false).value();
    auto held = FolderLock::acquire(folder, kTimeout);
    ASSERT_TRUE(held) << held.error().message();
    const auto started = std::chrono::steady_clock::now();
    auto second = FolderLock::acquire(folder, kTimeout);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "Timed out after 300 ms waiting for the lock on " + workspace.str());
    // The wait lasts at least the timeout; the upper bound only guards against a hang.
    EXPECT_GE(waited, kTimeout);
    EXPECT_LT(waited, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vesk

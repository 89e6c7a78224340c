/*
 * Checks the capped file readers: read_file_bytes fails on any missing or non-regular path,
 * read_file_if_present turns only a missing path into an empty optional, and RegularFile offers
 * opening with extra flags, a reported size, and whole or piecewise reading, each bounded by a
 * byte cap that holds whatever the size says.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_read.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

TEST(FileReadTest, ReadsRegularFilesAndRefusesOtherKindsWithoutWaiting) {
    testing::TempWorkspace workspace;
    const std::string file = workspace.write("a.txt", "one\ntwo").string();
    const std::string fifo = workspace.str() + "/pipe";
    // This FIFO has no writer, so the reads below must return their refusal instead of blocking on
    // it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = workspace.str() + "/missing";

    EXPECT_EQ(read_file_bytes(file, kMaxReadBytes).value(), "one\ntwo");
    EXPECT_EQ(read_file_if_present(file, kMaxReadBytes).value(), "one\ntwo");

    EXPECT_EQ(read_file_bytes(missing, kMaxReadBytes).error().message(), "No such file or directory (os error 2)");
    // Only absence maps to nullopt; a FIFO or a directory is still an error from both readers.
    EXPECT_EQ(read_file_if_present(missing, kMaxReadBytes).value(), std::nullopt);

    EXPECT_EQ(read_file_bytes(fifo, kMaxReadBytes).error().message(), "Is not a regular file");
    EXPECT_EQ(read_file_if_present(fifo, kMaxReadBytes).error().message(), "Is not a regular file");
    EXPECT_EQ(read_file_bytes(workspace.str(), kMaxReadBytes).error().message(), "Is a directory (os error 21)");
    EXPECT_EQ(read_file_if_present(workspace.str(), kMaxReadBytes).error().message(), "Is a directory (os error 21)");
}

TEST(FileReadTest, ExtraOpenFlagsApply) {
    testing::TempWorkspace workspace;
    const std::string file = workspace.write("a.txt", "x").string();
    const std::string link = workspace.str() + "/link";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(RegularFile::open(link).value().read_rest(kMaxReadBytes).value(), "x");
    // With O_NOFOLLOW a symlink as the last component fails with ELOOP, whose system text the
    // error carries.
    EXPECT_EQ(RegularFile::open(link, O_NOFOLLOW).error().message(), "Too many levels of symbolic links (os error 40)");
}

TEST(FileReadTest, EveryReadStopsAtItsCapWhateverTheSizeSaid) {
    testing::TempWorkspace workspace;
    const std::string file = workspace.write("a.txt", std::string(100'000, 'x')).string();

    // A file of exactly the cap reads whole; one byte less fails, and a cap of 0 fails on any file
    // that is not empty.
    EXPECT_EQ(read_file_bytes(file, 100'000).value().size(), 100'000u);
    EXPECT_EQ(read_file_bytes(file, 99'999).error().message(), "File is larger than 99999 bytes");
    EXPECT_EQ(read_file_if_present(file, 10).error().message(), "File is larger than 10 bytes");
    EXPECT_EQ(read_file_bytes(file, 0).error().message(), "File is larger than 0 bytes");

    std::size_t seen = 0;
    auto opened = RegularFile::open(file);
    ASSERT_TRUE(opened.has_value());
    const Status pieces = opened->read_pieces([&](std::string_view piece) { seen += piece.size(); }, 70'000);
    EXPECT_EQ(pieces.error().message(), "File is larger than 70000 bytes");
    // The callback may have seen part of the file before the cap stopped the read, but never more
    // than the cap in total.
    EXPECT_LE(seen, 70'000u);

    // pagemap says 0 bytes and holds gigabytes: only the cap ends the read.
    auto pagemap = RegularFile::open("/proc/self/pagemap");
    // Skipped rather than failed where the process has no pagemap to open.
    if (!pagemap) GTEST_SKIP() << "no /proc/self/pagemap: " << pagemap.error().message();
    EXPECT_EQ(pagemap->size(), 0u);
    EXPECT_EQ(pagemap->read_rest(1 << 20).error().message(), "File is larger than 1048576 bytes");
}

}  // namespace
}  // namespace vesk

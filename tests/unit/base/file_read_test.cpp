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
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = workspace.str() + "/missing";

    EXPECT_EQ(read_file_bytes(file).value(), "one\ntwo");
    EXPECT_EQ(read_file_if_present(file).value(), "one\ntwo");

    EXPECT_EQ(read_file_bytes(missing).error().message(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_file_if_present(missing).value(), std::nullopt);

    EXPECT_EQ(read_file_bytes(fifo).error().message(), "Is not a regular file");
    EXPECT_EQ(read_file_if_present(fifo).error().message(), "Is not a regular file");
    EXPECT_EQ(read_file_bytes(workspace.str()).error().message(), "Is a directory (os error 21)");
    EXPECT_EQ(read_file_if_present(workspace.str()).error().message(), "Is a directory (os error 21)");
}

TEST(FileReadTest, ExtraOpenFlagsApply) {
    testing::TempWorkspace workspace;
    const std::string file = workspace.write("a.txt", "x").string();
    const std::string link = workspace.str() + "/link";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(RegularFile::open(link).value().read_rest().value(), "x");
    EXPECT_EQ(RegularFile::open(link, O_NOFOLLOW).error().message(), "Too many levels of symbolic links (os error 40)");
}

}  // namespace
}  // namespace vesk

/*
 * Tests the ZIP reader. Each case builds an archive in a temporary workspace with write_zip,
 * sometimes damages its bytes, then opens it with ZipArchive::open and looks up entries by index
 * or by exact name. Opening checks the archive's structure. Reading an entry inflates it and
 * checks it as UTF-8, so damaged entry data shows up only at read time. Inflation is capped per
 * entry, and also by a total that every read of one opened archive shares.
 */
#include "indexer/documents/zip_archive.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/office_builder.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using testing::TempWorkspace;
using testing::write_zip;
using testing::ZipPart;

class ZipArchiveTest : public ::testing::Test {
protected:
    std::string write(const std::vector<ZipPart>& parts) {
        const auto path = workspace_.path() / "archive.zip";
        write_zip(path, parts);
        return path.string();
    }

    // Reads back through the workspace by bare file name, so it only finds files that sit directly
    // in the workspace root, as write() puts them.
    std::string read_bytes(const std::string& path) { return workspace_.read(std::filesystem::path(path).filename().string()); }

    void overwrite(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    TempWorkspace workspace_;
};

TEST_F(ZipArchiveTest, ListsEntriesInArchiveOrderAndReadsThemByExactName) {
    const std::string path = write({{"b.xml", "<b/>"}, {"a/c.xml", "caf\u00e9"}, {"empty", ""}});
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive) << archive.error().message();
    ASSERT_EQ(archive->entry_count(), 3u);
    EXPECT_EQ(archive->entry_name(0).value(), "b.xml");
    EXPECT_EQ(archive->entry_name(1).value(), "a/c.xml");
    // Index 3 is one past the last of three entries, so it yields an error rather than a name.
    EXPECT_FALSE(archive->entry_name(3));
    EXPECT_EQ(archive->read_text("a/c.xml").value(), "caf\u00e9");
    EXPECT_EQ(archive->read_text("empty").value(), "");
    // Lookup is by exact, case-sensitive name: b.xml exists, but B.xml does not match it.
    EXPECT_FALSE(archive->open_entry("B.xml"));
    EXPECT_FALSE(archive->open_entry("missing.xml"));
}

TEST_F(ZipArchiveTest, OpeningFailsForAMissingFileAndForBytesThatAreNoArchive) {
    EXPECT_FALSE(ZipArchive::open((workspace_.path() / "absent.zip").string()));
    const auto garbage = workspace_.write("garbage.zip", "this is not a zip archive at all");
    EXPECT_FALSE(ZipArchive::open(garbage.string()));
    const auto empty = workspace_.write("empty.zip", "");
    EXPECT_FALSE(ZipArchive::open(empty.string()));
}

TEST_F(ZipArchiveTest, TruncatedArchiveFailsToOpen) {
    const std::string path = write({{"word/document.xml", std::string(4096, 'x')}});
    const std::string bytes = read_bytes(path);
    // Keeping only the first half drops the end-of-central-directory record that a ZIP file keeps
    // at its tail, so open itself fails.
    overwrite(path, bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(ZipArchive::open(path));
}

TEST_F(ZipArchiveTest, DamagedEntryDataFailsTheRead) {
    std::string content;
    // 2000 numbered runs make a deflated stream long enough that bytes 8 to 39 past its start lie
    // inside it.
    for (int i = 0; i < 2000; ++i) content += fmt::format("<w:t>word {}</w:t>", i);
    const std::string path = write({{"word/document.xml", content}});
    std::string bytes = read_bytes(path);
    // The local header comes first: its name, then its extra field, then the deflated data.
    const std::size_t name = bytes.find("word/document.xml");
    // The fixed part of a local file header is 30 bytes and ends right before the name. Its bytes
    // 28 and 29 hold the extra-field length, little-endian.
    const std::size_t header = name - 30;
    const auto extra = static_cast<std::size_t>(static_cast<unsigned char>(bytes[header + 28]) |
                                                (static_cast<unsigned char>(bytes[header + 29]) << 8));
    // 17 is the length of word/document.xml, so data points at the first byte after the name and
    // the extra field.
    const std::size_t data = name + 17 + extra;
    // Flipping 32 bytes inside the compressed stream leaves the central directory untouched, so
    // the archive still opens and only the read of this entry fails.
    for (std::size_t i = 8; i < 40; ++i) bytes[data + i] = static_cast<char>(bytes[data + i] ^ 0x5A);
    overwrite(path, bytes);
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive) << archive.error().message();
    EXPECT_FALSE(archive->read_text("word/document.xml"));
}

TEST_F(ZipArchiveTest, EntryThatIsNotUtf8FailsTheRead) {
    // A lone 0xE9 byte is not a complete UTF-8 sequence.
    const std::string path = write({{"latin1.xml", "caf\xE9"}});
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive);
    auto text = archive->read_text("latin1.xml");
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().message().find("is not valid UTF-8"), std::string::npos) << text.error().message();
}

TEST_F(ZipArchiveTest, EntryMayInflateToTheLimitAndNoFurther) {
    const std::string path = write({{"exact", std::string(kMaxZipEntryBytes, ' ')},
                                    {"over", std::string(kMaxZipEntryBytes + 1, ' ')}});
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive);
    auto exact = archive->read_text("exact");
    ASSERT_TRUE(exact) << exact.error().message();
    EXPECT_EQ(exact->size(), kMaxZipEntryBytes);
    auto over = archive->read_text("over");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(),
              fmt::format("ZIP entry over of {} inflates past the limit of 67108864 bytes", path));
}

TEST_F(ZipArchiveTest, AllEntriesOfOneArchiveShareOneInflationBudget) {
    // Each entry is 60 MiB, under the per-entry cap. Four reads total 251658240 bytes, within
    // 268435456, and a fifth would bring the total to 314572800.
    constexpr std::size_t kEntryBytes = 60u << 20;
    std::vector<ZipPart> parts;
    for (int i = 0; i < 5; ++i) parts.push_back({fmt::format("part{}", i), std::string(kEntryBytes, ' ')});
    const std::string path = write(parts);
    parts.clear();
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(archive->read_text(fmt::format("part{}", i))) << i;
    // part4 is no larger than the four before it, so its failure comes from the shared total, not
    // from its own size.
    auto fifth = archive->read_text("part4");
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error().message(),
              fmt::format("ZIP archive {} inflates past the limit of 268435456 bytes", path));
}

}  // namespace
}  // namespace vesk

// The parse workers claim files out of order to keep busy while large files wait for room, yet
// must hand every outcome out in the files' order, whatever the budgets, and never stall.
#include <gtest/gtest.h>

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "indexer/parallel_parsing.hpp"
#include "support/case_names.hpp"
#include "support/office_builder.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using testing::TempWorkspace;

struct BudgetCase {
    const char* name;
    ParseBudget budget;
};

class ParallelParserTest : public ::testing::TestWithParam<BudgetCase> {};

// File i defines functions f<i>_0 ... f<i>_<k-1>; a few are far larger than the others, and one
// has gone missing since the walk.
struct Fixture {
    TempWorkspace workspace;
    std::vector<FileEntry> files;
    std::vector<std::uint64_t> sizes;
    std::vector<int> functions;

    Fixture() {
        for (int i = 0; i < 60; ++i) {
            const int count = i % 7 == 3 ? 400 : 1 + i % 5;
            std::string text;
            for (int k = 0; k < count; ++k) {
                text += "function f" + std::to_string(i) + "_" + std::to_string(k) + "() { return " +
                        std::to_string(k) + "; }\n";
            }
            const std::string path = fmt::format("m{}.js", i);
            if (i != 41) workspace.write(path, text);
            files.push_back({path, std::string(64, '0'), "javascript"});
            sizes.push_back(text.size());
            functions.push_back(i == 41 ? -1 : count);
        }
    }
};

TEST_P(ParallelParserTest, HandsEveryOutcomeOutInOrder) {
    Fixture fixture;
    ParallelParser parser(
        fixture.files, fixture.sizes,
        [&](const FileEntry& entry) {
            return FileSource{(fixture.workspace.path() / entry.path).string(), fixture.workspace.str()};
        },
        4,
        GetParam().budget);
    for (std::size_t i = 0; i < fixture.files.size(); ++i) {
        auto parsed = parser.next();
        ASSERT_TRUE(parsed) << "file " << i;
        if (fixture.functions[i] < 0) {
            EXPECT_EQ(parsed->outcome, ParsedFile::Outcome::Failed) << "file " << i;
            continue;
        }
        ASSERT_EQ(parsed->outcome, ParsedFile::Outcome::Parsed) << "file " << i;
        ASSERT_EQ(parsed->symbols.size(), static_cast<std::size_t>(fixture.functions[i])) << "file " << i;
        EXPECT_EQ(parsed->symbols.front().name, fmt::format("f{}_0", i));
    }
    EXPECT_FALSE(parser.next());
}

INSTANTIATE_TEST_SUITE_P(Budgets, ParallelParserTest,
                         ::testing::Values(BudgetCase{"one_file_at_a_time", {1, 0, 1}},
                                           BudgetCase{"small_files_pass_large_ones", {4096, 1 << 20, 16}},
                                           BudgetCase{"results_wait_on_a_tight_budget", {4096, 1, 60}},
                                           BudgetCase{"everything_at_once", {1 << 30, 1 << 30, 4096}}),
                         testing::NamedCase());

// The pass's stop reaches the workers: a document they read stops inflating and fails, so the
// pass need not wait for it; code is parsed as ever.
TEST(ParallelParserStopTest, DocumentsStopInflatingOnceAStopIsRequested) {
    TempWorkspace workspace;
    testing::write_zip(workspace.path() / "a.docx", testing::docx_parts(testing::word_paragraph({"alpha"})));
    testing::PdfBuilder pdf;
    pdf.add_text_page("BT (alpha) Tj ET");
    workspace.write("b.pdf", pdf.build());
    workspace.write("c.js", "function c() {}\n");
    const std::vector<FileEntry> files = {{"a.docx", std::string(64, '0'), "docx"},
                                          {"b.pdf", std::string(64, '0'), "pdf"},
                                          {"c.js", std::string(64, '0'), "javascript"}};
    std::stop_source stop;
    stop.request_stop();
    ParallelParser parser(
        files, {1, 1, 1},
        [&](const FileEntry& entry) { return FileSource{(workspace.path() / entry.path).string(), workspace.str()}; }, 2,
        ParseBudget{}, stop.get_token());
    auto word = parser.next();
    ASSERT_TRUE(word);
    EXPECT_EQ(word->outcome, ParsedFile::Outcome::DocumentFailed);
    EXPECT_EQ(word->error.message(), "Stopped reading ZIP entry word/document.xml of " + (workspace.path() / "a.docx").string());
    auto pdf_file = parser.next();
    ASSERT_TRUE(pdf_file);
    EXPECT_EQ(pdf_file->outcome, ParsedFile::Outcome::DocumentFailed);
    EXPECT_EQ(pdf_file->error.message(), "Stopped reading PDF at page 1");
    auto code = parser.next();
    ASSERT_TRUE(code);
    EXPECT_EQ(code->outcome, ParsedFile::Outcome::Parsed);
}

}  // namespace
}  // namespace vesk

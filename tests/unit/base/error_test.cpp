/*
 * Checks format_error_report: a bare message gets an "Error: " prefix and a newline, one cause is
 * indented four spaces under "Caused by:", and several causes are numbered; also checks
 * os_error_text's "text (os error N)" form.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.hpp"

namespace vesk {
namespace {

TEST(ErrorReportTest, PlainMessage) {
    EXPECT_EQ(format_error_report(Error("File exists (os error 17)")), "Error: File exists (os error 17)\n");
}

TEST(ErrorReportTest, OneCauseIsIndented) {
    const Error error("unable to open database file: x/index.db", {"Error code 14: Unable to open the database file"});
    EXPECT_EQ(format_error_report(error),
              "Error: unable to open database file: x/index.db\n\nCaused by:\n"
              "    Error code 14: Unable to open the database file\n");
}

TEST(ErrorReportTest, SeveralCausesAreNumbered) {
    const Error error("outer", {"inner", "root"});
    // Numbering starts at 0 and keeps the causes' given order.
    EXPECT_EQ(format_error_report(error), "Error: outer\n\nCaused by:\n    0: inner\n    1: root\n");
}

TEST(ErrorReportTest, OsErrorText) {
    EXPECT_EQ(os_error_text(EEXIST), "File exists (os error 17)");
}

}  // namespace
}  // namespace vesk

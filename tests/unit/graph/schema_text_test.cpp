// Two definitions compare equal when their tokens are the same, however they were spaced; what a
// quoted name or string holds is never touched, so a default of 'a  b' is not one of 'a b'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/schema_text.hpp"
#include "support/case_names.hpp"

namespace vesk {
namespace {

// One case: the raw definition, the text normalise_definition should make of it, and the pieces
// definition_parts should cut that text into.
struct DefinitionTextCase {
    const char* name;
    std::string sql;
    // Blank runs of any kind become one space, and blanks beside "(", ")" and "," and at either
    // end go, as "t (\n\ta  INTEGER ," becomes "t(a INTEGER,".
    std::string normalised;
    // The text before the outermost "(", then each top-level item of its list, then all text after
    // its ")" as one piece, such as "WITHOUT ROWID,STRICT". Commas inside nested brackets or
    // quotes never split.
    std::vector<std::string> parts;
};

class SchemaTextTest : public ::testing::TestWithParam<DefinitionTextCase> {};

TEST_P(SchemaTextTest, NormalisesBlanksAndSplitsTheList) {
    const std::string normalised = normalise_definition(GetParam().sql);
    EXPECT_EQ(normalised, GetParam().normalised);
    // Parts are cut from the normalised text, not the raw SQL, so the expected pieces are in
    // normalised form.
    EXPECT_EQ(definition_parts(normalised), GetParam().parts);
}

// In these cases a quote left open keeps its blanks to the end and stays in the last item.
// Blank-only input yields "" and no parts.
INSTANTIATE_TEST_SUITE_P(
    Definitions, SchemaTextTest,
    ::testing::Values(
        DefinitionTextCase{"BlanksOfEveryKind", "CREATE TABLE t (\n\ta  INTEGER ,\r\n b TEXT\f)  ",
                           "CREATE TABLE t(a INTEGER,b TEXT)", {"CREATE TABLE t", "a INTEGER", "b TEXT"}},
        DefinitionTextCase{"QuotedTextKeptAsItIs",
                           "CREATE TABLE \"my  t\" (a DEFAULT 'x , (y', [b  c] TEXT, `d  e`, f DEFAULT 'it''s  so')",
                           "CREATE TABLE \"my  t\"(a DEFAULT 'x , (y',[b  c] TEXT,`d  e`,f DEFAULT 'it''s  so')",
                           {"CREATE TABLE \"my  t\"", "a DEFAULT 'x , (y'", "[b  c] TEXT", "`d  e`",
                            "f DEFAULT 'it''s  so'"}},
        DefinitionTextCase{"NestedListAndWhatFollows",
                           "CREATE TABLE t (a, CHECK (a IN (1, 2)), PRIMARY KEY (a)) WITHOUT ROWID, STRICT",
                           "CREATE TABLE t(a,CHECK(a IN(1,2)),PRIMARY KEY(a))WITHOUT ROWID,STRICT",
                           {"CREATE TABLE t", "a", "CHECK(a IN(1,2))", "PRIMARY KEY(a)", "WITHOUT ROWID,STRICT"}},
        DefinitionTextCase{"NoList", "CREATE VIRTUAL TABLE v USING m", "CREATE VIRTUAL TABLE v USING m",
                           {"CREATE VIRTUAL TABLE v USING m"}},
        DefinitionTextCase{"UnterminatedQuote", "CREATE TABLE t (a DEFAULT 'x  ", "CREATE TABLE t(a DEFAULT 'x  ",
                           {"CREATE TABLE t", "a DEFAULT 'x  "}},
        DefinitionTextCase{"Empty", " \n ", "", {}}),
    testing::NamedCase());

}  // namespace
}  // namespace vesk

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The text of a CREATE statement as sqlite_schema keeps it, laid out one way: outside quoted names
// and strings every run of white space becomes one blank, and none is kept beside "(", ")" or ","
// or at either end. Two statements of the same tokens give the same text however they were spaced.
std::string normalise_definition(std::string_view sql);

// The parts of a normalised definition: what comes before its first "(", each item of the list in
// those parentheses (split at the commas outside nested parentheses and quotes), and what follows
// the list when anything does. A text without a list is one part; an empty text has none.
std::vector<std::string> definition_parts(std::string_view normalised);

}  // namespace vesk

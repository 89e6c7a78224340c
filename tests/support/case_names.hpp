#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vesk::testing {

// Name generators for parameterised suites: the names stay the same from run to run, so
// `ctest -R` can pick a case and a report names the same case each time.

// Names a case by its `name` field.
struct NamedCase {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
        return std::string(param_info.param.name);
    }
};

// Names a case by its `label` field.
struct LabelledCase {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
        return std::string(param_info.param.label);
    }
};

// A name for a case that has none: its position in the table, then the ASCII letters and digits of
// `text` with every other run of bytes written as one '_' ("3_keep_log" for case 3, "!keep.log").
// The position keeps names unique where two texts read the same.
std::string numbered_case_name(std::size_t index, std::string_view text);

// Names a case without a name field by its position and the text of the given string fields,
// e.g. NumberedCase<&MatchCase::line, &MatchCase::path> (in parentheses inside the macro, for the comma).
template <auto... Fields>
struct NumberedCase {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
        std::string text;
        ((text += std::string_view(param_info.param.*Fields), text += ' '), ...);
        return numbered_case_name(param_info.index, text);
    }
};

}  // namespace vesk::testing

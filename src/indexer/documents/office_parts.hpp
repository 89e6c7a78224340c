#pragma once

#include <string_view>

// The names inside an Office Open XML archive that the outlines and the text readers look at.

namespace vesk {

inline constexpr std::string_view kWordPart = "word/document.xml";
inline constexpr std::string_view kWordTextElement = "w:t";
inline constexpr std::string_view kSlideTextElement = "a:t";
inline constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
inline constexpr std::string_view kSheetElement = "sheet";
inline constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";
inline constexpr std::string_view kSharedStringElement = "t";

// True iff an archive entry is a slide: ppt/slides/slide*.xml.
constexpr bool is_slide_entry(std::string_view name) {
    return name.starts_with("ppt/slides/slide") && name.ends_with(".xml");
}

}  // namespace vesk

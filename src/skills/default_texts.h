#pragma once
// The SKILL.md texts of the four default skills, built into the program.

#include <string_view>

namespace nokrem::skills {

extern const std::string_view DEFAULT_PDF_SKILL;
extern const std::string_view DEFAULT_DOCX_SKILL;
extern const std::string_view DEFAULT_XLSX_SKILL;
extern const std::string_view DEFAULT_PPTX_SKILL;

}  // namespace nokrem::skills

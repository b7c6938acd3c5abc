#pragma once

// Windows's code pages as this system knows them, which typed text becomes key bytes in
// (keys/TypedText.h).

#include <optional>
#include <string>

namespace velmora::platform {

// The system's own code page for what the user types, where it has one: on Windows the ANSI code
// page (65001 when that is UTF-8). None elsewhere, where the locale's environment tells it.
std::optional<unsigned> SystemCodePage();

// The form of `character` (not ASCII) in the Windows code page `codePage`: one byte, or two in
// 932, 936, 949 and 950. Empty when the code page has no form of its own for it: a look-alike (a
// "best fit": "a" for "ā"), a default character ("?") or a decomposition ("e" and a combining
// mark for "ẹ") is no form. On Windows this is WideCharToMultiByte with WC_NO_BEST_FIT_CHARS and
// its used-default flag.
std::string CodePageForm(char32_t character, unsigned codePage);

}  // namespace velmora::platform

// The code pages through the system's own converter. Without WC_NO_BEST_FIT_CHARS it writes a
// look-alike for a character the code page lacks ("a" for "ā"), and without it the default
// character "?"; either would make two different passwords one key.

#include <windows.h>

#include <optional>
#include <string>

#include "../CodePages.h"

namespace velmora::platform {

std::optional<unsigned> SystemCodePage() {
    return ::GetACP();
}

std::string CodePageForm(char32_t character, unsigned codePage) {
    std::wstring wide;
    if (character >= 0x10000) {
        const char32_t rest = character - 0x10000;
        wide += static_cast<wchar_t>(0xd800 + (rest >> 10));
        wide += static_cast<wchar_t>(0xdc00 + (rest & 0x3ff));
    } else {
        wide += static_cast<wchar_t>(character);
    }
    char form[8];
    BOOL usedDefault = FALSE;
    const int n = ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                                        static_cast<int>(wide.size()), form, sizeof form, nullptr,
                                        &usedDefault);
    if (n <= 0 || usedDefault) {
        return {};
    }
    return std::string(form, static_cast<std::size_t>(n));
}

}  // namespace velmora::platform

// Lists what typed text becomes on this system, for scripts/test-windows to compare with what it
// becomes on Windows: without an argument the form of each character of the Basic Multilingual
// Plane beyond ASCII in each code page, one line each ("1252 00E4 E4", nothing for a character
// without one); with --user the code page of the user's language.

#include <cstdio>
#include <cstring>
#include <string>

#include "keys/TypedText.h"
#include "platform/CodePages.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--user") == 0) {
        std::printf("%u\n", velmora::UserCodePage());
        return 0;
    }
    for (const unsigned codePage : velmora::kCodePages) {
        for (char32_t c = 0x80; c < 0x10000; ++c) {
            if (c >= 0xd800 && c < 0xe000) {
                continue;  // surrogates are no characters
            }
            const std::string form = velmora::platform::CodePageForm(c, codePage);
            if (form.empty()) {
                continue;
            }
            std::printf("%u %04X", codePage, static_cast<unsigned>(c));
            for (const char byte : form) {
                std::printf(" %02X", static_cast<unsigned char>(byte));
            }
            std::printf("\n");
        }
    }
    return 0;
}

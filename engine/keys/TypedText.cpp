/*
 * Turns typed text, held as UTF-8, into key bytes in one of three charsets: the bytes as they are,
 * checked UTF-8, or a Windows code page with each non-ASCII character mapped by the platform. The
 * charset comes from an environment value or a setting. Failing those, it is the user's code page,
 * which the platform reports or a locale name maps by its language, territory and modifier.
 * DecodeUtf8 is shared by Utf16FromUtf8 and KeyBytes. A character that cannot be coded is named in
 * a refusal together with its U+ number.
 */
#include "keys/TypedText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "platform/CodePages.h"

namespace velmora {
namespace {

// Only ASCII letters are lowered, so the result does not depend on the process locale.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// The code pages Windows gives the languages that have one other than cp1252, each with the codes
// of its languages as locale names spell them. Any other language, and none, gets cp1252.
struct CodePageLanguages {
    unsigned codePage;
    std::string_view languages;  // separated by blanks
};
// The codes are split at single blanks and must equal a locale's whole language part, so "sr"
// never matches "srn".
constexpr CodePageLanguages kLanguages[] = {
    {1250, "bs cs hr hu pl ro sk sl sq tk"},  // Central European
    // Cyrillic; Serbian in Latin letters and Uzbek in Cyrillic ones go by their script, below
    {1251, "ba be bg kk ky mk mn ru sah sr tg tt uk"},
    {1253, "el"},               // Greek
    {1254, "az tr uz"},         // Turkish, and Turkic languages in Latin letters
    {1255, "he iw"},            // Hebrew
    {1256, "ar ckb fa ug ur"},  // Arabic script
    {1257, "et lt lv"},         // Baltic
    {1258, "vi"},               // Vietnamese
    {874, "th"},                // Thai
    {932, "ja"},                // Japanese
    {936, "zh"},                // Simplified Chinese; Traditional by its territory, below
    {949, "ko"},                // Korean
};

// A character that does not show as itself between quotes.
bool Invisible(char32_t c) {
    // Characters in these ranges get only their U+ number in CharacterText.
    return c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad ||  // controls, no-break space
           (c >= 0x300 && c <= 0x36f) ||                         // combining marks
           (c >= 0x2000 && c <= 0x200f) ||                       // spaces, joiners, marks
           (c >= 0x2028 && c <= 0x202f) ||                       // breaks, embeddings
           (c >= 0x205f && c <= 0x206f) ||                       // invisible operators
           c == 0x3000 || c == 0xfeff || (c >= 0xfff0 && c <= 0xffff);
}

}  // namespace

// Returns the code point at `at` and stores its byte count in `length`, or returns 0 with length 0
// for a byte that starts no valid sequence; `at` must be below the size. For example, C3 A9 gives
// 0x03 << 6 | 0x29 = 0xE9 with length 2.
char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    length = 0;
    char32_t code = 0;
    std::size_t size = 0;
    unsigned char low = 0x80;  // the second byte's range, narrowed for overlong forms and more
    unsigned char high = 0xbf;
    // Leads C0, C1 and anything above F4 are refused outright. E0 and F0 raise the floor of the
    // second byte to refuse overlong forms, ED lowers its ceiling to refuse surrogates, and F4
    // lowers it to stop above U+10FFFF.
    if (lead < 0x80) {
        length = 1;
        return lead;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        size = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        size = 3;
        code = lead & 0x0f;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        size = 4;
        code = lead & 0x07;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The size is checked first, so a sequence cut off at the end is refused without reading past
    // it.
    if (at + size > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t k = 1; k < size; ++k) {
        if ((byte(k) & 0xc0) != 0x80) {
            return 0;
        }
        code = code << 6 | (byte(k) & 0x3f);
    }
    length = size;
    return code;
}

namespace {

// Chooses one to four bytes by the value's size alone, with no range check.
void AppendUtf8(std::string& out, char32_t character) {
    if (character < 0x80) {
        out += static_cast<char>(character);
    } else if (character < 0x800) {
        out += static_cast<char>(0xc0 | character >> 6);
        out += static_cast<char>(0x80 | (character & 0x3f));
    } else if (character < 0x10000) {
        out += static_cast<char>(0xe0 | character >> 12);
        out += static_cast<char>(0x80 | (character >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (character & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | character >> 18);
        out += static_cast<char>(0x80 | (character >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (character >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (character & 0x3f));
    }
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const char32_t character = DecodeUtf8(text, at, length);
        // Each undecodable byte becomes one U+FFFD and decoding resumes at the next byte, so no
        // input is refused.
        if (length == 0) {
            wide += u'\xfffd';
            ++at;
            continue;
        }
        at += length;
        if (character < 0x10000) {
            wide += static_cast<char16_t>(character);
        } else {
            // U+1F600 minus 0x10000 is 0xF600, which gives D800 + 0x3D = D83D and then DC00 +
            // 0x200 = DE00.
            wide += static_cast<char16_t>(0xd800 + ((character - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xdc00 + ((character - 0x10000) & 0x3ff));
        }
    }
    return wide;
}

std::string Utf8FromUtf16(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char32_t unit = text[at];
        char32_t character = unit;
        if (unit >= 0xd800 && unit <= 0xdbff && at + 1 < text.size() && text[at + 1] >= 0xdc00 &&
            text[at + 1] <= 0xdfff) {
            character = 0x10000 + ((unit - 0xd800) << 10) + (text[at + 1] - 0xdc00);
            ++at;
        } else if (unit >= 0xd800 && unit <= 0xdfff) {
            character = 0xfffd;
        }
        AppendUtf8(bytes, character);
    }
    return bytes;
}

Charset ChosenCharset(std::string_view environment, std::string_view setting) {
    // A non-empty environment value wins even when it names no charset; the setting is then
    // skipped and the user's charset is used.
    if (const auto charset = CharsetNamed(environment.empty() ? setting : environment)) {
        return *charset;
    }
    return UserCharset();
}

std::optional<Charset> CharsetNamed(std::string_view name) {
    const std::string lower = Lower(name);
    if (lower == "utf-8" || lower == "utf8") {
        return Charset{Charset::Kind::Utf8, kUtf8CodePage};
    }
    if (lower == "bytes") {
        return Charset{Charset::Kind::Bytes, 0};
    }
    // "Windows-1251", "CP1251" and "1251" all reach "1251", and this must equal a listed code page
    // in decimal, so "cp01251" is not found.
    std::string_view number = lower;
    for (const std::string_view prefix : {"cp", "windows-"}) {
        if (number.substr(0, prefix.size()) == prefix) {
            number.remove_prefix(prefix.size());
            break;
        }
    }
    for (const unsigned codePage : kCodePages) {
        if (number == std::to_string(codePage)) {
            return Charset{Charset::Kind::CodePage, codePage};
        }
    }
    return std::nullopt;
}

std::vector<std::string> CharsetNames() {
    // Every name returned is one that CharsetNamed accepts.
    std::vector<std::string> names = {"utf-8", "bytes"};
    for (const unsigned codePage : kCodePages) {
        names.push_back("cp" + std::to_string(codePage));
    }
    return names;
}

unsigned CodePageOfLocale(std::string_view name) {
    const std::string locale = Lower(name);
    // "sr_RS.UTF-8@latin" gives language "sr", territory "rs" and modifier "latin", hence code
    // page 1250; the part after the dot is never used.
    const std::string language = locale.substr(0, locale.find_first_of("_.@"));
    const std::size_t at = locale.find('@');
    const std::string modifier = at == std::string::npos ? "" : locale.substr(at + 1);
    std::string territory;
    // A territory is read only from an underscore that comes before any '@'; when there is no
    // underscore, find returns npos, which is never below `at`.
    if (const std::size_t underscore = locale.find('_'); underscore < at) {
        territory =
            locale.substr(underscore + 1, locale.find_first_of(".@", underscore) - underscore - 1);
    }
    if (language == "zh" && (territory == "tw" || territory == "hk" || territory == "mo")) {
        return 950;
    }
    if (language == "sr" && modifier == "latin") {
        return 1250;
    }
    if (language == "uz" && modifier == "cyrillic") {
        return 1251;
    }
    for (const CodePageLanguages& entry : kLanguages) {
        for (std::size_t start = 0; start < entry.languages.size();) {
            const std::size_t end =
                std::min(entry.languages.find(' ', start), entry.languages.size());
            if (entry.languages.substr(start, end - start) == language) {
                return entry.codePage;
            }
            start = end + 1;
        }
    }
    // Any language not listed, including an empty name, gets 1252.
    return 1252;
}

std::string LocaleOfEnvironment() {
    // The locale is the first non-empty of these, taken in this order; when all are unset the name
    // is empty, which CodePageOfLocale maps to 1252.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

unsigned UserCodePage() {
    // The platform's own code page, where it reports one, wins over the environment.
    if (const std::optional<unsigned> system = platform::SystemCodePage()) {
        return *system;
    }
    return CodePageOfLocale(LocaleOfEnvironment());
}

Charset UserCharset() {
    const unsigned codePage = UserCodePage();
    // The UTF-8 code page gets the Utf8 kind, so KeyBytes copies checked UTF-8 instead of mapping
    // each character.
    if (codePage == kUtf8CodePage) {
        return Charset{Charset::Kind::Utf8, kUtf8CodePage};
    }
    return Charset{Charset::Kind::CodePage, codePage};
}

std::string CharacterText(char32_t character) {
    char number[16];
    // Prints at least four hex digits, so 0xE9 becomes U+00E9, and a visible é is shown as "é"
    // (U+00E9).
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(character));
    if (Invisible(character)) {
        return number;
    }
    std::string text = "\"";
    AppendUtf8(text, character);
    return text + "\" (" + number + ")";
}

TypedTextRefusal::TypedTextRefusal()
    : Refusal("The text typed is not UTF-8 text!\r\nNothing was touched."), notUtf8_(true) {}

TypedTextRefusal::TypedTextRefusal(char32_t character, unsigned codePage)
    : Refusal("The character " + CharacterText(character) + " has no form in code page " +
              std::to_string(codePage) + "!\r\nChoose a password without it."),
      character_(character),
      codePage_(codePage) {}

std::string KeyBytes(std::string_view text, const Charset& charset) {
    if (charset.kind == Charset::Kind::Bytes) {
        // The Bytes charset takes the text as given, without checking it.
        return std::string(text);
    }
    const bool utf8 = charset.kind == Charset::Kind::Utf8;
    std::string bytes;
    bytes.reserve(text.size());
    // A password text may be long, but holds few characters beyond ASCII.
    std::unordered_map<char32_t, std::string> forms;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const char32_t character = DecodeUtf8(text, at, length);
        // Invalid UTF-8 is refused under both the Utf8 and the code page charsets.
        if (length == 0) {
            throw TypedTextRefusal();
        }
        if (utf8 || character < 0x80) {
            bytes.append(text.substr(at, length));
        } else {
            auto form = forms.find(character);
            // The platform is asked once for each distinct character, and ASCII never reaches it.
            if (form == forms.end()) {
                form = forms.emplace(character, platform::CodePageForm(character, charset.codePage))
                           .first;
            }
            // An empty form is refused, and the refusal names the character and the code page.
            if (form->second.empty()) {
                throw TypedTextRefusal(character, charset.codePage);
            }
            bytes += form->second;
        }
        at += length;
    }
    return bytes;
}

}  // namespace velmora

#pragma once

// Typed text (a password box, the password text's memo, a password typed on a terminal) becomes
// key bytes by one rule on every system: its characters in the ANSI code page that Windows uses
// for the user's language, one byte each (two for some in the East Asian code pages). A file
// coded on Windows with a password is so decoded on Linux with the same password typed, and the
// other way round.
//
// On Linux the language is that of the locale the environment names (LC_ALL, LC_CTYPE, LANG),
// whether or not that locale is installed, and typed text is read as UTF-8. On Windows it is the
// system's ANSI code page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Refusal.h"

namespace velmora {

// How typed text becomes key bytes.
struct Charset {
    enum class Kind {
        CodePage,  // its characters in a Windows code page; one the code page cannot hold refuses
        Utf8,      // its characters in UTF-8
        Bytes,     // its bytes exactly as read, unchecked
    };
    Kind kind = Kind::CodePage;
    unsigned codePage = 1252;  // for CodePage
    bool operator==(const Charset&) const = default;
};

// The code pages typed text can be turned into: the ANSI code pages of Windows.
inline constexpr unsigned kCodePages[] = {874,  932,  936,  949,  950,  1250, 1251,
                                          1252, 1253, 1254, 1255, 1256, 1257, 1258};
inline constexpr unsigned kUtf8CodePage = 65001;

// The choice `name` makes, in any case: "utf-8" (or "utf8"), "bytes", or a code page of
// kCodePages as "cp1251", "windows-1251" or "1251". Nothing for any other name.
std::optional<Charset> CharsetNamed(std::string_view name);
// One name for each choice CharsetNamed() knows: "utf-8", "bytes", "cp874", ..., "cp1258".
std::vector<std::string> CharsetNames();

// The code page Windows uses for the language of the locale `name` ("de_DE.UTF-8", "sr_RS@latin",
// "C"). The language is what comes before "_", "." or "@"; Chinese also looks at the territory
// (zh_TW, zh_HK and zh_MO write Traditional Chinese), Serbian and Uzbek at the script ("@latin",
// "@cyrillic"). cp1252 without a language ("C", "POSIX", "") and for a language that has no code
// page of its own.
unsigned CodePageOfLocale(std::string_view name);

// The locale that decides how text is read, as POSIX orders them: the first of LC_ALL, LC_CTYPE
// and LANG that is set and not empty; empty when none is.
std::string LocaleOfEnvironment();

// The rule where nothing chooses another: the code page of the user's language.
Charset UserCharset();

// The charset the windows type passwords in: the one `environment` (the variable
// VELMORA_CHARSET) names when it is not empty, else the one `setting` (the user's stored choice)
// names, else UserCharset(). A name that means nothing is passed over for UserCharset().
Charset ChosenCharset(std::string_view environment, std::string_view setting);

// The code point of the UTF-8 character at `at` of `text`, and its length in `length`; a length
// of 0 when the bytes there are not one (overlong forms, surrogates and code points past
// U+10FFFF are not).
char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length);

// Texts between UTF-8 and UTF-16 (Windows' own texts): each byte that starts no character, and
// each lone surrogate, becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::u16string_view text);

// `character` as a message names it: "€" (U+20AC); only U+202E for a character that would not
// show, or would change how the text around it shows (controls, format characters, combining
// marks).
std::string CharacterText(char32_t character);

// Typed text cannot become key bytes: it is not UTF-8, or one of its characters has no form in
// the code page. The text (the window's message) names the character, never the rest.
class TypedTextRefusal : public Refusal {
public:
    // Text that is not UTF-8.
    TypedTextRefusal();
    // `character` has no form in `codePage`.
    TypedTextRefusal(char32_t character, unsigned codePage);

    bool NotUtf8() const { return notUtf8_; }
    char32_t Character() const { return character_; }
    unsigned CodePage() const { return codePage_; }

private:
    bool notUtf8_ = false;
    char32_t character_ = 0;
    unsigned codePage_ = 0;
};

// `text`, typed and read as UTF-8, in `charset`'s bytes: for a code page, each character's one
// form there, never a look-alike or a replacement. Throws TypedTextRefusal when `text` is not
// UTF-8 (unless `charset` takes bytes) and when the code page cannot hold a character of it.
// Line breaks stay as they are: they are ASCII, whose characters are the same byte in every
// code page.
std::string KeyBytes(std::string_view text, const Charset& charset);

// The code page of the user's language: from the locale's environment (CodePageOfLocale() of
// LocaleOfEnvironment()); on Windows the system's ANSI code page, kUtf8CodePage when that is
// UTF-8.
unsigned UserCodePage();

}  // namespace velmora

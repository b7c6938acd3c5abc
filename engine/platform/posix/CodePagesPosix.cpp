// The code pages through the C library's iconv, which has every Windows code page. Its
// converters know more than the forms a code page has of its own: some map a second character to
// a form (U+301C and U+FF5E both to 81 60 in cp932, "¥" to "\"), and those of cp1255 and cp1258
// take a character apart into a letter and a combining mark. A character's form counts only when
// it is as long as one character is in the code page and reads back as that very character.
//
// Where Windows's own tables differ from the C library's, Windows's form is taken (kWindowsForms).
// What remains different: Windows also gives the C1 controls (U+0080 to U+009F) and some private
// use characters the bytes its code pages leave unassigned, which are refused here; no one types
// them.

#include <iconv.h>

#include <optional>
#include <string>

#include "../CodePages.h"
#include "base/Refusal.h"

namespace velmora::platform {
namespace {

// One character in UTF-32LE, as iconv reads and writes it.
std::string Utf32(char32_t character) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(character >> (8 * i) & 0xff);
    }
    return bytes;
}

// A converter from one encoding to another, from a state of its own each time.
class Converter {
public:
    Converter(const std::string& to, const std::string& from)
        : cd_(::iconv_open(to.c_str(), from.c_str())) {
        if (cd_ == kNone) {
            throw Refusal("This system cannot convert text between " + from + " and " + to + "!");
        }
    }
    ~Converter() { ::iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // `in` converted whole, or nothing when any of it has no form in the other encoding.
    std::optional<std::string> Convert(std::string in) {
        char out[16];
        char* inAt = in.data();
        std::size_t inLeft = in.size();
        char* outAt = out;
        std::size_t outLeft = sizeof out;
        // Without //TRANSLIT a character without a form stops it; the last call flushes what a
        // converter with a state holds back.
        const bool converted =
            ::iconv(cd_, &inAt, &inLeft, &outAt, &outLeft) != static_cast<std::size_t>(-1) &&
            inLeft == 0 &&
            ::iconv(cd_, nullptr, nullptr, &outAt, &outLeft) != static_cast<std::size_t>(-1);
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (!converted) {
            return std::nullopt;
        }
        return std::string(out, static_cast<std::size_t>(outAt - out));
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    iconv_t cd_;
};

// Characters whose form in Windows's tables is not the C library's. cp950 has two forms for a few
// box-drawing characters, and Windows writes the later one; cp1255 gained a vowel point.
struct WindowsForm {
    unsigned codePage;
    char32_t character;
    const char* form;
};
constexpr WindowsForm kWindowsForms[] = {
    {950, 0x2550, "\xf9\xf9"},  // ═
    {950, 0x255e, "\xf9\xe9"},  // ╞
    {950, 0x2561, "\xf9\xeb"},  // ╡
    {950, 0x256a, "\xf9\xea"},  // ╪
    {1255, 0x05ba, "\xca"},     // holam haser for vav
};

}  // namespace

std::optional<unsigned> SystemCodePage() {
    return std::nullopt;
}

std::string CodePageForm(char32_t character, unsigned codePage) {
    for (const WindowsForm& known : kWindowsForms) {
        if (known.codePage == codePage && known.character == character) {
            return known.form;
        }
    }
    const std::string name = "CP" + std::to_string(codePage);
    const std::string original = Utf32(character);
    const std::optional<std::string> form = Converter(name, "UTF-32LE").Convert(original);
    const bool doubleBytes =
        codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
    if (!form || form->empty() || form->size() > (doubleBytes ? 2u : 1u)) {
        return {};
    }
    const std::optional<std::string> back = Converter("UTF-32LE", name).Convert(*form);
    return back == original ? *form : std::string();
}

}  // namespace velmora::platform

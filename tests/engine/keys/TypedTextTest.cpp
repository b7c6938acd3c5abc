// Typed text as key bytes: the code page of the user's language, each character's one form in
// it, and the choices that override it. The same cases run under wine through the system's own
// converter (tests/windows/), so both systems must give the same bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TypedTextCases.h"
#include "keys/TypedText.h"
#include "platform/CodePages.h"

namespace velmora {
namespace {

using namespace velmora::testing;

TEST(TypedTextTest, EachLanguageTypesItsCodePage) {
    for (const TypedCase& c : kTypedCases) {
        SCOPED_TRACE(std::string(c.locale) + ": " + c.typed);
        const Charset charset{Charset::Kind::CodePage, CodePageOfLocale(c.locale)};
        if (c.refused == 0) {
            EXPECT_EQ(Hex(KeyBytes(c.typed, charset)), c.bytes);
            continue;
        }
        try {
            KeyBytes(c.typed, charset);
            ADD_FAILURE() << "not refused";
        } catch (const TypedTextRefusal& refusal) {
            EXPECT_FALSE(refusal.NotUtf8());
            EXPECT_EQ(static_cast<std::uint32_t>(refusal.Character()), std::uint32_t{c.refused});
            EXPECT_EQ(refusal.CodePage(), charset.codePage);
        }
    }
}

TEST(TypedTextTest, ARefusalNamesTheCharacterAndNotThePassword) {
    try {
        KeyBytes("geheim\xe2\x82\xac", {Charset::Kind::CodePage, 932});
        ADD_FAILURE() << "not refused";
    } catch (const TypedTextRefusal& refusal) {
        EXPECT_STREQ(refusal.what(),
                     "The character \"\xe2\x82\xac\" (U+20AC) has no form in code page 932!\r\n"
                     "Choose a password without it.");
    }
    // A character that would not show, or would turn the text around it, is named by number.
    EXPECT_EQ(CharacterText(0x20ac), "\"\xe2\x82\xac\" (U+20AC)");
    EXPECT_EQ(CharacterText(0x1f511), "\"\xf0\x9f\x94\x91\" (U+1F511)");
    EXPECT_EQ(CharacterText(0x202e), "U+202E");
    EXPECT_EQ(CharacterText(0x301), "U+0301");
    EXPECT_EQ(CharacterText(0x85), "U+0085");
}

TEST(TypedTextTest, TextThatIsNotUtf8IsRefusedUnlessBytesAreAskedFor) {
    const std::vector<std::string> broken = {
        "pass \xe9 word",    // cp1252, not UTF-8
        "\xc3",              // cut short
        "\xc0\xaf",          // an overlong "/"
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // past U+10FFFF
    };
    for (const std::string& text : broken) {
        SCOPED_TRACE(Hex(text));
        for (const Charset& charset : {Charset{Charset::Kind::CodePage, 1252},
                                       Charset{Charset::Kind::Utf8, kUtf8CodePage}}) {
            try {
                KeyBytes(text, charset);
                ADD_FAILURE() << "not refused";
            } catch (const TypedTextRefusal& refusal) {
                EXPECT_TRUE(refusal.NotUtf8());
            }
        }
        EXPECT_EQ(KeyBytes(text, {Charset::Kind::Bytes, 0}), text);
    }
    EXPECT_EQ(KeyBytes("P\xc3\xa4sswort", {Charset::Kind::Utf8, kUtf8CodePage}), "P\xc3\xa4sswort");
    // Line breaks and every other ASCII byte stay as they are.
    EXPECT_EQ(KeyBytes("a\r\nb\n\x01\x7f", {Charset::Kind::CodePage, 950}), "a\r\nb\n\x01\x7f");
}

// No two characters share a form: two different passwords never make one key. Every character
// of the Basic Multilingual Plane is tried in each code page.
TEST(TypedTextTest, NoTwoCharactersShareAForm) {
    for (const unsigned codePage : kCodePages) {
        SCOPED_TRACE(codePage);
        std::map<std::string, char32_t> owners;
        std::size_t held = 0;
        for (char32_t c = 0x80; c < 0x10000; ++c) {
            if (c >= 0xd800 && c < 0xe000) {
                continue;
            }
            const std::string form = platform::CodePageForm(c, codePage);
            if (form.empty()) {
                continue;
            }
            ++held;
            ASSERT_LE(form.size(), 2u);
            // ASCII is the same byte in every code page, and belongs to ASCII alone.
            ASSERT_GE(static_cast<unsigned char>(form[0]), 0x80) << std::hex << std::uint32_t{c};
            const auto [owner, added] = owners.emplace(form, c);
            EXPECT_TRUE(added) << std::hex << "U+" << std::uint32_t{c} << " and U+"
                               << std::uint32_t{owner->second} << " are both " << Hex(form);
        }
        // Every single-byte code page holds most of its 128 upper bytes; the others thousands.
        EXPECT_GT(held, codePage >= 932 && codePage <= 950 ? 8000u : 96u);
    }
}

TEST(TypedTextTest, TheChoiceByName) {
    const std::map<std::string, std::optional<Charset>> names = {
        {"cp1251", Charset{Charset::Kind::CodePage, 1251}},
        {"CP1251", Charset{Charset::Kind::CodePage, 1251}},
        {"windows-1251", Charset{Charset::Kind::CodePage, 1251}},
        {"Windows-1250", Charset{Charset::Kind::CodePage, 1250}},
        {"1251", Charset{Charset::Kind::CodePage, 1251}},
        {"cp874", Charset{Charset::Kind::CodePage, 874}},
        {"932", Charset{Charset::Kind::CodePage, 932}},
        {"utf-8", Charset{Charset::Kind::Utf8, kUtf8CodePage}},
        {"UTF8", Charset{Charset::Kind::Utf8, kUtf8CodePage}},
        {"bytes", Charset{Charset::Kind::Bytes, 0}},
        {"cp437", std::nullopt},  // a code page, but not one Windows types text in
        {"koi8-r", std::nullopt},
        {"cp", std::nullopt},
        {"01251", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, charset] : names) {
        EXPECT_EQ(CharsetNamed(name), charset) << name;
    }
    for (const std::string& name : CharsetNames()) {
        EXPECT_TRUE(CharsetNamed(name)) << name;
    }
    EXPECT_EQ(CharsetNames().size(), 2 + std::size(kCodePages));
}

TEST(TypedTextTest, TheLanguageOfALocaleName) {
    const std::map<std::string, unsigned> locales = {
        {"", 1252},
        {"C", 1252},
        {"POSIX", 1252},
        {"C.UTF-8", 1252},
        {"en_US.UTF-8", 1252},
        {"de", 1252},
        {"fr_CA.ISO-8859-1", 1252},
        {"ca_ES@valencia", 1252},
        {"pt_BR.UTF-8", 1252},
        {"hi_IN", 1252},  // no code page of its own
        {"cs_CZ.UTF-8", 1250},
        {"sr_RS", 1251},
        {"sr_RS@latin", 1250},
        {"uz_UZ.UTF-8", 1254},
        {"uz_UZ@cyrillic", 1251},
        {"RU_ru.utf8", 1251},
        {"uk_UA", 1251},
        {"el_GR.UTF-8", 1253},
        {"tr_TR.UTF-8", 1254},
        {"he_IL.UTF-8", 1255},
        {"fa_IR", 1256},
        {"lv_LV.UTF-8", 1257},
        {"vi_VN", 1258},
        {"th_TH.UTF-8", 874},
        {"ja_JP.eucJP", 932},
        {"zh_CN.GB18030", 936},
        {"zh_SG.UTF-8", 936},
        {"zh", 936},
        {"zh_TW.UTF-8", 950},
        {"zh_HK.Big5-HKSCS", 950},
        {"zh_MO", 950},
        {"ko_KR.EUC-KR", 949},
    };
    for (const auto& [locale, codePage] : locales) {
        EXPECT_EQ(CodePageOfLocale(locale), codePage) << locale;
    }
}

#ifndef _WIN32
// The locale's environment as POSIX orders it; on Windows the system's code page decides.
class UserLanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name)) {
                saved_[name] = value;
            }
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const char* name : kVariables) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : saved_) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    static constexpr const char* kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::map<std::string, std::string> saved_;
};

TEST_F(UserLanguageTest, LcAllThenLcCtypeThenLangDecide) {
    struct Case {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        unsigned codePage;
    };
    for (const Case& c : std::vector<Case>{
             {nullptr, nullptr, nullptr, 1252},  // nothing set
             {nullptr, nullptr, "ru_RU.UTF-8", 1251},
             {nullptr, "el_GR.UTF-8", "ru_RU.UTF-8", 1253},
             {"ja_JP.UTF-8", "el_GR.UTF-8", "ru_RU.UTF-8", 932},
             {"", "", "ru_RU.UTF-8", 1251},  // empty is as not set
             {"C", "el_GR.UTF-8", "ru_RU.UTF-8", 1252},
             {nullptr, nullptr, "xx_YY.UTF-8", 1252},  // no such locale anywhere
         }) {
        const char* values[] = {c.lcAll, c.lcCtype, c.lang};
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            if (values[i] != nullptr) {
                ::setenv(kVariables[i], values[i], 1);
            } else {
                ::unsetenv(kVariables[i]);
            }
        }
        EXPECT_EQ(UserCharset(), (Charset{Charset::Kind::CodePage, c.codePage}))
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " "
            << (c.lang ? c.lang : "-");
    }
    ::setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(KeyBytes("P\xc3\xa4sswort", UserCharset()), "P\xe4sswort");
}

// The windows' choice: the environment's name before the stored one, the user's language when
// neither names a charset.
TEST_F(UserLanguageTest, TheEnvironmentThenTheSettingThenTheLanguageChooseTheCharset) {
    ::setenv("LANG", "ru_RU.UTF-8", 1);
    const Charset language{Charset::Kind::CodePage, 1251};
    const Charset utf8{Charset::Kind::Utf8, kUtf8CodePage};
    const Charset bytes{Charset::Kind::Bytes, 0};
    struct Case {
        const char* environment;
        const char* setting;
        Charset chosen;
    };
    for (const Case& c : std::vector<Case>{
             {"", "", language},
             {"utf-8", "bytes", utf8},
             {"", "bytes", bytes},
             {"nonsense", "bytes", language},  // a name that means nothing is passed over
             {"", "nonsense", language},
             {"CP1250", "", {Charset::Kind::CodePage, 1250}},
         }) {
        EXPECT_EQ(ChosenCharset(c.environment, c.setting), c.chosen)
            << c.environment << " / " << c.setting;
    }
}
#endif

TEST(Utf16Test, RoundTripsEveryPlaneAndReplacesWhatIsNoCharacter) {
    const std::string text = "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x94\x91";  // a ä € and an emoji
    const std::u16string wide = Utf16FromUtf8(text);
    EXPECT_EQ(wide, (std::u16string{u'a', 0xe4, 0x20ac, 0xd83d, 0xdd11}));
    EXPECT_EQ(Utf8FromUtf16(wide), text);
    EXPECT_EQ(Utf16FromUtf8(""), u"");
    // Bytes that start no character (cp1252's é, a cut-off euro sign, an overlong "/") and lone
    // surrogates each become U+FFFD; what follows them is kept.
    EXPECT_EQ(Utf16FromUtf8("\xe9t\xe9"), (std::u16string{0xfffd, u't', 0xfffd}));
    EXPECT_EQ(Utf16FromUtf8("\xe2\x82"), (std::u16string{0xfffd, 0xfffd}));
    EXPECT_EQ(Utf16FromUtf8("\xc0\xafx"), (std::u16string{0xfffd, 0xfffd, u'x'}));
    EXPECT_EQ(Utf8FromUtf16(std::u16string{0xd83d, u'x', 0xdd11}), "\xef\xbf\xbdx\xef\xbf\xbd");
}

}  // namespace
}  // namespace velmora

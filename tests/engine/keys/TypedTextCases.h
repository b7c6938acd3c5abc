#pragma once

// What a password typed in each language becomes: the bytes Windows gives it in that language's
// code page, or the character it refuses. Shared by the tests on Linux and under wine.

#include <cstdio>
#include <string>

namespace velmora::testing {

struct TypedCase {
    const char* locale;
    const char* typed;     // UTF-8
    const char* bytes;     // in hex, when it is taken
    char32_t refused = 0;  // the character refused, when it is not
};

inline const TypedCase kTypedCases[] = {
    {"de_DE.UTF-8", "P\xc3\xa4sswort", "50 E4 73 73 77 6F 72 74"},               // Pässwort
    {"de_DE.UTF-8", "\xe2\x82\xac 5", "80 20 35"},                               // € 5
    {"C", "caf\xc3\xa9", "63 61 66 E9"},                                         // café
    {"pl_PL.UTF-8", "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87", "5A 61 BF F3 B3 E6"},  // Zażółć
    {"sr_RS@latin", "\xc5\xa0ifra", "8A 69 66 72 61"},                           // Šifra
    {"ru_RU.UTF-8", "\xd0\x9f\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c",          // Пароль
     "CF E0 F0 EE EB FC"},
    {"ru_RU.UTF-8", "\xe2\x82\xac", "88"},                                       // €
    {"el_GR.UTF-8", "\xce\x9a\xcf\x89\xce\xb4\xce\xb9\xce\xba\xcf\x8c\xcf\x82",  // Κωδικός
     "CA F9 E4 E9 EA FC F2"},
    {"tr_TR.UTF-8", "\xc5\x9fifre", "FE 69 66 72 65"},                   // şifre
    {"he_IL.UTF-8", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "F9 EC E5 ED"},  // שלום
    {"ar_EG.UTF-8", "\xd8\xb3\xd8\xb1", "D3 D1"},                        // سر
    {"lt_LT.UTF-8", "\xc4\x85\xc5\xbeuolas", "E0 FE 75 6F 6C 61 73"},    // ąžuolas
    {"vi_VN", "\xc4\x90\xc3\xa0", "D0 E0"},                              // Đà
    {"th_TH.UTF-8", "\xe0\xb8\xa3\xe0\xb8\xab\xe0\xb8\xb1\xe0\xb8\xaa",  // รหัส
     "C3 CB D1 CA"},
    {"ja_JP.UTF-8", "\xe3\x83\x91\xe3\x82\xb9", "83 70 83 58"},  // パス
    {"ja_JP.UTF-8", "\xef\xbd\x9e", "81 60"},                    // ～
    {"zh_CN.UTF-8", "\xe5\xaf\x86\xe7\xa0\x81", "C3 DC C2 EB"},  // 密码
    {"zh_TW.UTF-8", "\xe5\xaf\x86\xe7\xa2\xbc", "B1 4B BD 58"},  // 密碼
    {"ko_KR.UTF-8", "\xec\x95\x94\xed\x98\xb8", "BE CF C8 A3"},  // 암호
    {"zh_TW.UTF-8", "\xe2\x95\x90", "F9 F9"},  // ═, which cp950 also reads from A2 A4
    {"de_DE.UTF-8", "", ""},                   // empty
    // Refused: no form of its own in the code page, and no look-alike taken for it.
    {"ru_RU.UTF-8", "P\xc3\xa4sswort", nullptr, 0xe4},      // ä
    {"de_DE.UTF-8", "\xc4\x81", nullptr, 0x101},            // ā, not a
    {"de_DE.UTF-8", "\xd0\x9f", nullptr, 0x41f},            // П
    {"el_GR.UTF-8", "\xc3\xa9", nullptr, 0xe9},             // é
    {"ja_JP.UTF-8", "\xe3\x80\x9c", nullptr, 0x301c},       // 〜, not ～
    {"ja_JP.UTF-8", "\xc2\xa5", nullptr, 0xa5},             // ¥, not "\"
    {"zh_CN.UTF-8", "\xec\x95\x94", nullptr, 0xc554},       // 암
    {"vi_VN", "Vi\xe1\xbb\x87t", nullptr, 0x1ec7},          // ệ, not e+.
    {"de_DE.UTF-8", "\xf0\x9f\x94\x91", nullptr, 0x1f511},  // 🔑
};

// `bytes` in hex: "50 E4 73".
inline std::string Hex(const std::string& bytes) {
    std::string hex;
    for (const char c : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
        if (!hex.empty()) {
            hex += ' ';
        }
        hex += digits;
    }
    return hex;
}

}  // namespace velmora::testing

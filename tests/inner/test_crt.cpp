// The working directory's name, read in UTF-16, written in the code page of
// the C runtime's file calls: exactly, or not at all.  The names here are
// ones that no folder under Wine can have (a lone surrogate: Wine makes no
// such file name), in the code pages a Windows may read paths in: ANSI 1252,
// OEM 850 and UTF-8, which newer Windows may use as both.  The bytes are
// those of each code page's table.
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "crt.h"

namespace {

struct Caso {
  const wchar_t *nombre;
  std::optional<std::string> cp1252, cp850, utf8;  // none: the name is not given
};

const Caso CASOS[] = {
    {L"caf\u00E9", "caf\xE9", "caf\x82", "caf\xC3\xA9"},
    {L"\u20AC", "\x80", std::nullopt, "\xE2\x82\xAC"},                          // €: 850 lacks it
    {L"\u65E5\u672C", std::nullopt, std::nullopt, "\xE6\x97\xA5\xE6\x9C\xAC"},  // 日本: ?? in 1252
    {L"\uFF21\uFF02\uFF22", std::nullopt, std::nullopt,                         // Ａ＂Ｂ: A"B by best fit
     "\xEF\xBC\xA1\xEF\xBC\x82\xEF\xBC\xA2"},
    {L"\U0001F600", std::nullopt, std::nullopt, "\xF0\x9F\x98\x80"},  // a surrogate pair
    // Lone surrogates: '?' in 1252 and 850, U+FFFD in UTF-8.
    {L"a\xD800" L"b", std::nullopt, std::nullopt, std::nullopt},
    {L"a\xDC00" L"b", std::nullopt, std::nullopt, std::nullopt},
    {L"a\xD83D", std::nullopt, std::nullopt, std::nullopt},
    {L"\xDE00\xD83D", std::nullopt, std::nullopt, std::nullopt},  // a pair the wrong way round
};

TEST(NombreEnPagina, GivesOnlyANameThatReadsBackAsItself) {
  const std::string lent(64, 'x');
  for (const Caso &c : CASOS) {
    const std::pair<UINT, std::optional<std::string>> paginas[] = {{1252, c.cp1252}, {850, c.cp850}, {CP_UTF8, c.utf8}};
    for (const auto &[pagina, bytes] : paginas) {
      const std::string caso = std::to_string(pagina) + " " + (bytes ? *bytes : "(none)");
      if (!bytes) {
        std::string texto = lent;
        EXPECT_FALSE(crt_nombre_en_pagina(pagina, c.nombre, texto.data(), 64)) << caso;
        EXPECT_EQ(texto, lent) << caso;
        continue;
      }
      // Exactly the name and its zero, then a byte short: nothing written.
      const int32_t justo = int32_t(bytes->size()) + 1;
      std::string texto = lent;
      EXPECT_TRUE(crt_nombre_en_pagina(pagina, c.nombre, texto.data(), justo)) << caso;
      EXPECT_EQ(texto, *bytes + '\0' + lent.substr(justo)) << caso;
      texto = lent;
      EXPECT_FALSE(crt_nombre_en_pagina(pagina, c.nombre, texto.data(), justo - 1)) << caso;
      EXPECT_EQ(texto, lent) << caso;
    }
  }
}

}  // namespace
#endif

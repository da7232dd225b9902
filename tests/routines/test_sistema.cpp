// The directory and random-number routines, against the real C runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "biblioteca.h"

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using refhost::Host;

namespace {

int32_t llama(const char *r, Host &h) { return h.call(rutina(r)); }

int32_t llama_con_texto(const char *r, const std::string &texto) {
  Host h;
  h.add_text(texto);
  return llama(r, h);
}

TEST(Rand, HandsOutTheGeneratorsSequence) {
  siembra_generador(12345);
  const int32_t a = saca_del_generador(), b = saca_del_generador();
  siembra_generador(12345);
  Host h;
  ASSERT_EQ(llama("RMDLLrand", h), 0);
  EXPECT_EQ(h.result(), a);
  ASSERT_EQ(llama("RMDLLrand", h), 0);
  EXPECT_EQ(h.result(), b);
}

TEST(Rand, RefusedCallDrawsNothingAndFailedStoreUsesAValue) {
  siembra_generador(99);
  const int32_t a = saca_del_generador(), b = saca_del_generador();
  siembra_generador(99);
  Host viejo(0x06FF);
  EXPECT_EQ(llama("RMDLLrand", viejo), 1);
  Host rehusa;
  rehusa.fail_at(0);
  EXPECT_EQ(llama("RMDLLrand", rehusa), 1);
  EXPECT_EQ(saca_del_generador(), a);
  siembra_generador(99);
  Host falla;
  falla.fail_at(1);
  EXPECT_EQ(llama("RMDLLrand", falla), 1);
  EXPECT_FALSE(falla.result().has_value());
  EXPECT_EQ(saca_del_generador(), b);
}

#if RUTINAS_GENERADOR_POR_HILO
// msvcrt keeps the generator per thread: every thread starts at seed 1's
// sequence, and one thread's seeding and drawing move no other's.  So does
// a thread that was running before the library was loaded.
TEST(Rand, EachThreadStartsAtSeedOnesSequence) {
  const struct {
    const char *hilo;
    std::function<void(std::function<void()>)> corre;
  } hilos[] = {
      {"started after the load", [](auto cuerpo) { lanza_hilo(cuerpo).join(); }},
      {"from before the load", [](auto cuerpo) { en_hilo_anterior(cuerpo); }},
  };
  for (const auto &c : hilos) {
    siembra_generador(7);
    Host h;
    ASSERT_EQ(llama("RMDLLrand", h), 0);
    ASSERT_EQ(llama("RMDLLrand", h), 0);
    std::vector<int32_t> otro;
    c.corre([&] {
      for (int i = 0; i < 3; ++i) {
        Host g;
        if (llama("RMDLLrand", g) == 0 && g.result()) otro.push_back(*g.result());
      }
    });
    EXPECT_EQ(otro, (std::vector<int32_t>{41, 18467, 6334})) << c.hilo;
  }
}
#endif

// A directory of a name no other run has, made under the temporary
// directory, as mkdtemp makes one: two suites may run at once on one machine.
// create_directory makes it or finds it taken, in one step.
fs::path directorio_nuevo(const std::string &prueba) {
  std::random_device azar;
  for (;;) {
    char sufijo[16];
    std::snprintf(sufijo, sizeof sufijo, "%08x", static_cast<unsigned>(azar()));
    const fs::path p = fs::temp_directory_path() / ("rutinas-" + prueba + "-" + sufijo);
    if (fs::create_directory(p)) return p;
  }
}

// Each test works in a scratch directory of its own and leaves the working
// directory as it found it.
class Directorios : public ::testing::Test {
 protected:
  void SetUp() override {
    antes_ = fs::current_path();
    scratch_ = directorio_nuevo(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::current_path(scratch_);
    scratch_ = fs::current_path();  // as the runtime spells it
  }
  void TearDown() override {
    fs::current_path(antes_);
    fs::remove_all(scratch_);
  }
  bool vacio() { return fs::is_empty(scratch_); }

  fs::path antes_, scratch_;
};

TEST_F(Directorios, GetcwdWithRoomToSpareAndExactRoom) {
  const std::string cwd = scratch_.string();
  for (int32_t room : {int32_t(cwd.size()) + 1, int32_t(cwd.size()) + 100, 511}) {
    Host h;
    h.add_text(std::string(511, 'x'), 512);
    h.add_integer(room);
    EXPECT_EQ(llama("RMDLL_getcwd", h), 0);
    EXPECT_EQ(h.text(0), cwd) << room;
    EXPECT_EQ(h.integer(1), room);
    EXPECT_TRUE(h.guards_intact());
  }
}

// A name that does not fit comes back as an empty text, never as the text's
// old content, and nothing is written beyond the room.
TEST_F(Directorios, GetcwdWithTooLittleRoomGivesAnEmptyText) {
  const std::string cwd = scratch_.string();
  const std::string lent(511, 'x');
  for (int32_t room : {int32_t(cwd.size()), 1}) {
    Host h;
    h.add_text(lent, 512);
    h.add_integer(room);
    EXPECT_EQ(llama("RMDLL_getcwd", h), 0);
    EXPECT_EQ(h.text(0), "") << room;
    EXPECT_EQ(h.text_bytes(0).substr(room), (lent + '\0').substr(room)) << room;
  }
}

// The room goes to the C runtime as it came: a name longer than any buffer
// of the library's own might be, with a room that fits it exactly and one a
// byte short.  Windows keeps a working directory's name under MAX_PATH (260).
#if defined(_WIN32)
constexpr std::size_t NOMBRE_LARGO = 250;
#else
constexpr std::size_t NOMBRE_LARGO = 301;
#endif

// Makes a working directory whose name is NOMBRE_LARGO bytes or more, goes
// there and gives its name.
std::string entra_en_hondo(const fs::path &scratch) {
  fs::path hondo = scratch;
  while (hondo.string().size() < NOMBRE_LARGO)
    hondo /= std::string(std::min<std::size_t>(40, NOMBRE_LARGO - hondo.string().size()), 'h');
  fs::create_directories(hondo);
  fs::current_path(hondo);
  return fs::current_path().string();
}

TEST_F(Directorios, GetcwdHandsTheRoomOnUnchanged) {
  const std::string cwd = entra_en_hondo(scratch_);
  ASSERT_GE(cwd.size(), NOMBRE_LARGO);
  const std::string lent(cwd.size() + 20, 'x');
  for (const bool cabe : {true, false}) {
    const int32_t room = int32_t(cwd.size()) + (cabe ? 1 : 0);
    Host h;
    h.add_text(lent, lent.size() + 1);
    h.add_integer(room);
    EXPECT_EQ(llama("RMDLL_getcwd", h), 0);
    EXPECT_EQ(h.text(0), cabe ? cwd : "") << room;
    EXPECT_EQ(h.text_bytes(0).substr(room), (lent + '\0').substr(room)) << room;
  }
}

// A room larger than the text's is the caller's mistake: the reference host
// catches the name written beyond the text in its guard and measures it.
TEST_F(Directorios, GetcwdBeyondTheTextsRoomIsMeasured) {
  const std::string cwd = entra_en_hondo(scratch_);
  ASSERT_GE(cwd.size(), NOMBRE_LARGO);
  Host h;
  h.add_text("", 64);
  h.add_integer(1000);
  EXPECT_EQ(llama("RMDLL_getcwd", h), 0);
  EXPECT_EQ(h.overrun(0), cwd.size() + 1 - 64);
  EXPECT_EQ(h.text(0), cwd.substr(0, 64));
}

// The name is written into the host's own text: when storing it back fails,
// the text holds it all the same.
TEST_F(Directorios, GetcwdWritesInPlace) {
  Host h;
  h.add_text("como vino");
  h.add_integer(256);
  h.fail_at(3);  // PutStringArg
  EXPECT_EQ(llama("RMDLL_getcwd", h), 1);
  EXPECT_EQ(h.text(0), scratch_.string());
}

TEST_F(Directorios, GetcwdWithNoRoomLeavesTheTextAsLent) {
  for (int32_t room : {0, -1, INT32_MIN}) {
    Host h;
    h.add_text("como vino", 64);
    h.add_integer(room);
    EXPECT_EQ(llama("RMDLL_getcwd", h), 0);
    EXPECT_EQ(h.text_bytes(0), std::string("como vino") + std::string(55, '\0')) << room;
    EXPECT_EQ(h.log().back().op, refhost::Op::EndCall);
    EXPECT_EQ(h.log().size(), 5u);
  }
}

#if defined(_WIN32)
// On Windows the name comes in the code page that the C runtime's narrow file
// calls read paths in, exactly, or not at all: a name with a character that
// code page lacks would come as '?' or as a look-alike, the name of another
// folder or of none.  The folders are made and entered with the wide calls,
// and every name the routine gives leads RMDLL_chdir back to its folder.  The
// bytes are those of the code pages of the Wines the suite runs under: ANSI
// 1252, and OEM 437 or 850, which hold é at 0x82; and UTF-8 as both, in
// rutinas_tests_utf8, whose manifest asks for it.
TEST_F(Directorios, GetcwdGivesOnlyANameTheCodePageHoldsExactly) {
  const UINT ansi = GetACP(), oem = GetOEMCP();
  ASSERT_TRUE(ansi == 1252 || ansi == CP_UTF8) << ansi;
  // rutinas_tests_utf8 carries its manifest as resource 1 of RT_MANIFEST.
  ASSERT_EQ(ansi == CP_UTF8, FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_MANIFEST) != nullptr) << ansi;
  ASSERT_TRUE(oem == 437 || oem == 850 || oem == CP_UTF8) << oem;
  ASSERT_TRUE(AreFileApisANSI());
  const std::string aqui = scratch_.string() + "\\";
  const struct {
    const wchar_t *carpeta;
    const char *cp1252, *cp_oem, *utf8;  // null: no name
  } carpetas[] = {
      {L"\u65E5\u672C", nullptr, nullptr, "\xE6\x97\xA5\xE6\x9C\xAC"},                    // 日本: ?? in 1252
      {L"\uFF21\uFF02\uFF22", nullptr, nullptr, "\xEF\xBC\xA1\xEF\xBC\x82\xEF\xBC\xA2"},  // Ａ＂Ｂ: A"B by best fit
      {L"caf\u00E9", "caf\xE9", "caf\x82", "caf\xC3\xA9"},                                   // café
  };
  struct Caso {
    const wchar_t *carpeta;
    bool oem;  // the process set the file calls to the OEM code page
    std::string nombre;
  };
  std::vector<Caso> casos;
  for (const auto &c : carpetas) {
    for (const bool en_oem : {false, true}) {
      const char *propio = (en_oem ? oem : ansi) == CP_UTF8 ? c.utf8 : en_oem ? c.cp_oem : c.cp1252;
      casos.push_back({c.carpeta, en_oem, propio ? aqui + propio : ""});
    }
  }
  const std::string lent(511, 'x');
  for (const auto &c : casos) {
    const std::string caso = c.nombre + (c.oem ? " (OEM)" : " (ANSI)");
    _wmkdir(c.carpeta);
    ASSERT_EQ(_wchdir(c.carpeta), 0) << caso;
    const struct Apis {
      explicit Apis(bool oem) {
        if (oem) SetFileApisToOEM();
      }
      ~Apis() { SetFileApisToANSI(); }
    } apis(c.oem);
    // Room to spare, then exactly the name and its zero, then a byte short.
    for (const int32_t room : {512, int32_t(c.nombre.size()) + 1, int32_t(c.nombre.size())}) {
      if (room == 0) continue;
      Host h;
      h.add_text(lent, 512);
      h.add_integer(room);
      EXPECT_EQ(llama("RMDLL_getcwd", h), 0) << caso << " " << room;
      const bool cabe = !c.nombre.empty() && room > int32_t(c.nombre.size());
      EXPECT_EQ(h.text(0), cabe ? c.nombre : "") << caso << " " << room;
      // No part of a name that is not given reaches the text.
      if (!cabe) {
        EXPECT_EQ(h.text_bytes(0).substr(1), lent.substr(1) + '\0') << caso << " " << room;
      }
    }
    ASSERT_EQ(_wchdir(L".."), 0);
    if (!c.nombre.empty()) {
      EXPECT_EQ(llama_con_texto("RMDLL_chdir", c.nombre), 0);
      EXPECT_EQ(fs::current_path(), scratch_ / c.carpeta) << caso;
      fs::current_path(scratch_);
    }
  }
}
#endif

TEST_F(Directorios, ChdirThenGetcwd) {
  fs::create_directory("sub");
  EXPECT_EQ(llama_con_texto("RMDLL_chdir", "sub"), 0);
  EXPECT_EQ(fs::current_path(), scratch_ / "sub");
  Host h;
  h.add_text("");
  h.add_integer(256);
  EXPECT_EQ(llama("RMDLL_getcwd", h), 0);
  EXPECT_EQ(h.text(0), (scratch_ / "sub").string());
}

TEST_F(Directorios, ChdirToAMissingDirectoryStaysPut) {
  EXPECT_EQ(llama_con_texto("RMDLL_chdir", "no-existe"), 0);
  EXPECT_EQ(fs::current_path(), scratch_);
}

TEST_F(Directorios, MkdirMakesOneDirectoryAtMost) {
  EXPECT_EQ(llama_con_texto("RMDLL_mkdir", "nuevo"), 0);
  EXPECT_TRUE(fs::is_directory("nuevo"));
  EXPECT_EQ(llama_con_texto("RMDLL_mkdir", "nuevo"), 0);  // exists already
  EXPECT_TRUE(fs::is_directory("nuevo"));
  EXPECT_EQ(llama_con_texto("RMDLL_mkdir", "falta/hijo"), 0);
  EXPECT_FALSE(fs::exists("falta"));
}

// RMDLL_mkdir asks for every permission, less the umask: with none, 0777;
// with 027, nothing for others and no writing for the group.  Windows keeps
// no such mode: its runtime shows a directory that is not read-only as every
// permission.
TEST_F(Directorios, MkdirAsksForEveryPermissionLessTheUmask) {
#if defined(_WIN32)
  EXPECT_EQ(llama_con_texto("RMDLL_mkdir", "nuevo"), 0);
  EXPECT_EQ(fs::status("nuevo").permissions(), fs::perms::all);
#else
  for (const mode_t mascara : {mode_t{0}, mode_t{027}}) {
    const std::string nombre = "nuevo" + std::to_string(mascara);
    const mode_t antes = umask(mascara);
    const int32_t resultado = llama_con_texto("RMDLL_mkdir", nombre);
    umask(antes);
    EXPECT_EQ(resultado, 0);
    EXPECT_EQ(fs::status(nombre).permissions(), fs::perms(0777 & ~mascara)) << std::oct << mascara;
  }
#endif
}

TEST_F(Directorios, RmdirRemovesOnlyEmptyDirectories) {
  fs::create_directories("lleno/dentro");
  fs::create_directory("hueco");
  EXPECT_EQ(llama_con_texto("RMDLL_rmdir", "lleno"), 0);
  EXPECT_TRUE(fs::is_directory("lleno/dentro"));
  EXPECT_EQ(llama_con_texto("RMDLL_rmdir", "hueco"), 0);
  EXPECT_FALSE(fs::exists("hueco"));
}

TEST_F(Directorios, EmptyPathChangesNothing) {
  for (const char *r : {"RMDLL_mkdir", "RMDLL_chdir", "RMDLL_rmdir"}) {
    EXPECT_EQ(llama_con_texto(r, ""), 0) << r;
    EXPECT_TRUE(vacio()) << r;
    EXPECT_EQ(fs::current_path(), scratch_) << r;
  }
}

TEST_F(Directorios, RelativePathsFollowChdir) {
  fs::create_directory("sub");
  ASSERT_EQ(llama_con_texto("RMDLL_chdir", "sub"), 0);
  EXPECT_EQ(llama_con_texto("RMDLL_mkdir", "interior"), 0);
  EXPECT_TRUE(fs::is_directory(scratch_ / "sub" / "interior"));
  EXPECT_EQ(llama_con_texto("RMDLL_rmdir", "interior"), 0);
  EXPECT_FALSE(fs::exists(scratch_ / "sub" / "interior"));
}

// Whether or not the failing fetch filled its argument first.
TEST_F(Directorios, FailedFetchCallsNothing) {
  fs::create_directory("hueco");
  for (const bool entrega : {false, true}) {
    for (const char *r : {"RMDLL_mkdir", "RMDLL_chdir", "RMDLL_rmdir"}) {
      Host h;
      h.add_text(std::string(r) == "RMDLL_mkdir" ? "nuevo" : "hueco");
      h.deliver_when_failing(entrega);
      h.fail_at(1);
      EXPECT_EQ(llama(r, h), 1) << r;
    }
    EXPECT_FALSE(fs::exists("nuevo"));
    EXPECT_TRUE(fs::is_directory("hueco"));
    EXPECT_EQ(fs::current_path(), scratch_);

    for (std::size_t k : {1, 2}) {  // the text, then the room
      Host cwd;
      cwd.add_text("como vino");
      cwd.add_integer(256);
      cwd.deliver_when_failing(entrega);
      cwd.fail_at(k);
      EXPECT_EQ(llama("RMDLL_getcwd", cwd), 1);
      EXPECT_EQ(cwd.text(0), "como vino") << k << " " << entrega;
    }
  }
}

}  // namespace

// The directory and random-number routines, against the real C runtime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "biblioteca.h"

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
  std::srand(12345);
  const int32_t a = std::rand(), b = std::rand();
  std::srand(12345);
  Host h;
  ASSERT_EQ(llama("RMDLLrand", h), 0);
  EXPECT_EQ(h.result(), a);
  ASSERT_EQ(llama("RMDLLrand", h), 0);
  EXPECT_EQ(h.result(), b);
}

TEST(Rand, RefusedCallDrawsNothingAndFailedStoreUsesAValue) {
  std::srand(99);
  const int32_t a = std::rand(), b = std::rand();
  std::srand(99);
  Host viejo(0x06FF);
  EXPECT_EQ(llama("RMDLLrand", viejo), 1);
  Host rehusa;
  rehusa.fail_at(0);
  EXPECT_EQ(llama("RMDLLrand", rehusa), 1);
  EXPECT_EQ(std::rand(), a);
  std::srand(99);
  Host falla;
  falla.fail_at(1);
  EXPECT_EQ(llama("RMDLLrand", falla), 1);
  EXPECT_FALSE(falla.result().has_value());
  EXPECT_EQ(std::rand(), b);
}

// Each test works in a scratch directory of its own and leaves the working
// directory as it found it.
class Directorios : public ::testing::Test {
 protected:
  void SetUp() override {
    antes_ = fs::current_path();
    scratch_ = fs::temp_directory_path() /
               ("rutinas-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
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

TEST_F(Directorios, GetcwdWithTooLittleRoomWritesNothingBeyondIt) {
  const std::string cwd = scratch_.string();
  const std::string lent(511, 'x');
  for (int32_t room : {int32_t(cwd.size()), 1}) {
    Host h;
    h.add_text(lent, 512);
    h.add_integer(room);
    EXPECT_EQ(llama("RMDLL_getcwd", h), 0);
    EXPECT_NE(h.text(0), cwd);
    EXPECT_EQ(h.text_bytes(0).substr(room), (lent + '\0').substr(room)) << room;
  }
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

TEST_F(Directorios, FailedFetchCallsNothing) {
  Host mk;
  mk.add_text("nuevo");
  mk.fail_at(1);
  EXPECT_EQ(llama("RMDLL_mkdir", mk), 1);
  EXPECT_TRUE(vacio());

  Host cwd;
  cwd.add_text("como vino");
  cwd.add_integer(256);
  cwd.fail_at(2);
  EXPECT_EQ(llama("RMDLL_getcwd", cwd), 1);
  EXPECT_EQ(cwd.text(0), "como vino");
}

}  // namespace

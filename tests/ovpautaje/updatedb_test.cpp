/*
 * Checks how an updatedb program is found, how its kind is told from its --version answer, and how
 * it is run to index a folder. Shell scripts written into a temporary home take the program's
 * place and log their runs in one file, while a PathGuard points PATH at them. A test writes the
 * script first, sets the guard, then calls the code and, where the arguments matter, reads the
 * log.
 */
#include "ovpautaje/updatedb.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rastreo/stand_in.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

class UpdatedbTest : public ovtest::TempHomeTest {
 protected:
  fs::path bin() const { return home() / "bin"; }
  fs::path calls() const { return home() / "calls"; }
  fs::path index() const { return data() / "locatedb"; }

  // A stand-in that prints `version` for "--version" and ends with `status` otherwise.
  void stand_in(const std::string& name, const std::string& version, int status = 0) const {
    ovtest::write_stand_in(
        bin(), name, calls(),
        "if [ \"$1\" = --version ]; then echo '" + version + "'; exit 0; fi\nexit " + std::to_string(status) + "\n");
  }
};

TEST_F(UpdatedbTest, EachKindGetsItsOwnArguments) {
  struct Case {
    std::string version;
    std::vector<std::string> args;  // empty: refused
  };
  const std::string idx = index().string();
  const std::string h = home().string();
  const Case cases[] = {
      {"updatedb (plocate) 1.1.18", {"-o", idx, "-U", h, "-l", "no"}},
      {"updatedb (mlocate) 0.26", {"-o", idx, "-U", h, "-l", "no"}},
      {"updatedb (GNU findutils) 4.9.0", {"--output=" + idx, "--localpaths=" + h}},
      {"slocate 3.1", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // The log gathers runs, so without this the last case's lines would be counted in this one.
    fs::remove(calls());
    stand_in("updatedb", c.version);
    ovtest::PathGuard path(bin(), false);
    const auto done = ov::actualizar_indice(index(), home());
    const auto got = ovtest::read_lines(calls());
    if (c.args.empty()) {
      ASSERT_FALSE(done) << c.version;
      EXPECT_NE(done.error().find("desconocido"), std::string::npos) << done.error();
      EXPECT_EQ(got, std::vector<std::string>{"--version"}) << c.version;  // never run to index
      continue;
    }
    EXPECT_TRUE(done) << c.version << ": " << (done ? "" : done.error());
    // The log holds one line for each run, its arguments joined by '|', so the expected list is
    // joined alike.
    std::string joined;
    for (const auto& a : c.args) joined += (joined.empty() ? "" : "|") + a;
    EXPECT_EQ(got, (std::vector<std::string>{"--version", joined})) << c.version;
  }
}

TEST_F(UpdatedbTest, AFailingRunOrAMissingProgramFails) {
  stand_in("updatedb", "updatedb (plocate) 1.1.18", 1);
  {
    ovtest::PathGuard path(bin(), false);
    EXPECT_FALSE(ov::actualizar_indice(index(), home()));
  }
  // Nothing on PATH and nothing in the system folders.
  ovtest::PathGuard path(home() / "empty", true);
  // The list names the folders to search besides PATH; empty, it keeps an updatedb installed on
  // the machine out of the test.
  EXPECT_FALSE(ov::buscar_updatedb({}));
  const auto done = ov::actualizar_indice(index(), home(), ov::kLimiteUpdatedb, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "updatedb no encontrado");
}

TEST_F(UpdatedbTest, PlocatesOwnNameIsFoundOnPathOrInTheSystemFolders) {
  stand_in("updatedb.plocate", "updatedb (plocate) 1.1.18");
  {
    ovtest::PathGuard path(bin(), true);
    EXPECT_EQ(ov::buscar_updatedb({}), bin() / "updatedb.plocate");
  }
  ovtest::PathGuard path(home() / "empty", true);
  // The folders are tried in order, and the first, which does not exist, must not end the search.
  EXPECT_EQ(ov::buscar_updatedb({home() / "none", bin()}), bin() / "updatedb.plocate");
  // `updatedb` itself on PATH wins.
  const fs::path other = home() / "other";
  ovtest::write_stand_in(other, "updatedb", calls(), "exit 0\n");
  ovtest::PathGuard first(other, true);
  EXPECT_EQ(ov::buscar_updatedb({bin()}), other / "updatedb");
}

TEST_F(UpdatedbTest, FindutilsRefusesAFolderItWouldSplit) {
  // findutils reads --localpaths as a list split at spaces, so "a b" would become two folders;
  // plocate takes -U as one path.
  EXPECT_FALSE(ov::argumentos_updatedb("updatedb (GNU findutils) 4.9.0", index(), home() / "a b"));
  EXPECT_TRUE(ov::argumentos_updatedb("updatedb (plocate) 1.1.18", index(), home() / "a b"));
}

}  // namespace

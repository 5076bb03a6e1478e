// The name part the schedule tools show for a path held in their files.
#include "ovpautaje/ultimo_componente.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

TEST(UltimoComponente, TableOfPaths) {
  struct Caso {
    std::string_view ruta;
    std::optional<std::string_view> esperado;
  };
  const Caso casos[] = {
      {"/m/a.mp3", "a.mp3"},   {"a.mp3", "a.mp3"},  {"/m/carpeta/", "carpeta"},
      {"//m//b//", "b"},       {"/m/./", "m"},      {"/m/x/.", "x"},
      {"../x", "x"},           {"", std::nullopt},  {"/", std::nullopt},
      {"/m/..", std::nullopt}, {".", std::nullopt}, {"/m/.../", "..."},
  };
  for (const Caso& c : casos) EXPECT_EQ(ov::ultimo_componente(c.ruta), c.esperado) << '"' << c.ruta << '"';
}

}  // namespace

#pragma once
// The fixture of the tests that show a tool's windows on the common laptop screen once per language: a HOME of
// its own, the test application, the translations in the language of the parameter, and at the end the windows
// closed, their last idles run and the translations reset for the next test.
// Header-only, like ventana_en_pantalla.hpp: only window tests, which link the translations, include it.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string_view>

#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/i18n.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace ovtest {

// The languages every such test runs in: INSTANTIATE_TEST_SUITE_P(Idiomas, Fixture, ovtest::kIdiomas).
inline const auto kIdiomas = ::testing::Values("es", "en", "pt");

class EnPantallaPorIdiomaTest : public TempHomeTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app_ = aplicacion_de_prueba();
    i18n::detail::reset_for_tests();
    i18n::init(std::string_view(GetParam()));
  }
  void TearDown() override {
    cerrar_ventanas();
    run_for(0.05);  // the windows' own idles run before the translations and the HOME go
    i18n::detail::reset_for_tests();
    TempHomeTest::TearDown();
  }
  // Hides and frees the test's windows; the first step of TearDown.
  virtual void cerrar_ventanas() {}

  Glib::RefPtr<Gtk::Application> app_;
};

}  // namespace ovtest

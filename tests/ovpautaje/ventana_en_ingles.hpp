#pragma once
// The fixture of the schedule tools' in-process window tests: a fresh HOME, the one test application, the English
// texts, and the window under test (`ventana_`) hidden and destroyed after each test with the main context pumped,
// so nothing it left queued runs into the next test.

#include <gtkmm.h>

#include <chrono>
#include <memory>

#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/i18n.hpp"
#include "support/temp_home.hpp"

namespace ovtest {

template <class Ventana>
class VentanaEnIngles : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    app_ = aplicacion_de_prueba();
    i18n::detail::reset_for_tests();
    i18n::init("en");
  }
  void TearDown() override {
    if (ventana_) ventana_->set_visible(false);
    ventana_.reset();
    run_for(0.02);
    i18n::detail::reset_for_tests();
    TempHomeTest::TearDown();
  }

  Glib::RefPtr<Gtk::Application> app_;
  std::unique_ptr<Ventana> ventana_;
};

}  // namespace ovtest

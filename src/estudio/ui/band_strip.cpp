/*
 * Builds one band's column from top to bottom (texts, meters, knob grid, switches), then gives its
 * controls their accessible names. The widgets are managed: each belongs to the container it is
 * put in, so the raw pointers in the struct hold only while that widget tree lives. The knobs
 * differ: the struct owns them, and only their drawing areas sit in the grid.
 */
#include "estudio/ui/band_strip.hpp"

#include <fmt/format.h>

#include "estudio/ui/meter.hpp"
#include "ovpautaje/i18n.hpp"

namespace ov {
namespace {

Gtk::Label* label(const std::string& text, const char* css_class) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->add_css_class(css_class);
  return l;
}

Gtk::Separator* hsep() { return Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL); }

// The box is switched on before anyone can connect to it, so this first state sets off no handler.
Gtk::CheckButton* check(const char* text) {
  auto* c = Gtk::make_managed<Gtk::CheckButton>(text);
  c->set_active(true);
  c->add_css_class("band-check");
  return c;
}

}  // namespace

BandStrip::BandStrip(int index, const std::string& freq_text, std::shared_ptr<AtomicF32> level,
                     std::shared_ptr<AtomicF32> reduction) {
  root = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  root->set_hexpand(true);
  root->add_css_class("band-strip");
  // The index counts from 0 and the text from 1: index 0 shows as "B1".
  root->append(*label(fmt::format("B{}", index + 1), "band-num"));
  freq_label = label(freq_text, "band-freq");
  root->append(*freq_label);

  auto* captions = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  captions->set_halign(Gtk::Align::CENTER);
  captions->append(*label("VU", "meter-lbl"));
  captions->append(*label("GR", "meter-lbl"));
  root->append(*captions);

  auto* meters = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
  meters->set_halign(Gtk::Align::CENTER);
  // The flag tells the two meters apart: false for the level, true for the gain reduction.
  level_meter = build_meter(std::move(level), false);
  reduction_meter = build_meter(std::move(reduction), true);
  meters->append(*level_meter);
  meters->append(*reduction_meter);
  root->append(*meters);
  root->append(*hsep());

  // After the name and unit come the lowest, highest and starting values: THR runs from -60 to 0
  // dB and starts at -18.
  thr = std::make_unique<Knob>("THR", "dB", -60.0f, 0.0f, -18.0f);
  ratio = std::make_unique<Knob>("RATIO", ":1", 1.0f, 20.0f, 3.0f);
  atk = std::make_unique<Knob>("ATK", "ms", 0.1f, 200.0f, 10.0f);
  rel = std::make_unique<Knob>("REL", "ms", 10.0f, 2000.0f, 150.0f);
  gain = std::make_unique<Knob>("GAIN", "dB", 0.0f, 24.0f, 3.0f);
  lvl = std::make_unique<Knob>("LVL", "dB", -12.0f, 0.0f, -0.5f);
  // Two knobs a row: six knobs stacked, with the meters above them, make a strip taller than a 768-pixel
  // screen, and a strip is wide enough for two side by side. The two switches share the foot row.
  auto* knobs = Gtk::make_managed<Gtk::Grid>();
  knobs->set_column_homogeneous(true);
  knobs->set_halign(Gtk::Align::CENTER);
  // The order of this array decides the places in the grid: REL, at i = 3, goes to column 3 % 2 =
  // 1 and row 3 / 2 = 1.
  Knob* placed[] = {thr.get(), ratio.get(), atk.get(), rel.get(), gain.get(), lvl.get()};
  for (int i = 0; i < 6; ++i) knobs->attach(placed[i]->area(), i % 2, i / 2);
  root->append(*knobs);
  root->append(*hsep());
  auto* switches = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  switches->set_halign(Gtk::Align::CENTER);
  clip_check = check("CLIP");
  on_check = check("ON");
  switches->append(*clip_check);
  switches->append(*on_check);
  root->append(*switches);

  // A screen reader hears which band each control belongs to: the strips' own texts repeat in every band.
  const std::string band = std::to_string(index + 1);
  auto name = [&band](const char* key) {
    return i18n::fill(i18n::tr("acc.band_control"), {{"{n}", band}, {"{control}", i18n::tr(key)}});
  };
  thr->set_accessible_name(name("acc.knob_thr"));
  ratio->set_accessible_name(name("acc.knob_ratio"));
  atk->set_accessible_name(name("acc.knob_atk"));
  rel->set_accessible_name(name("acc.knob_rel"));
  gain->set_accessible_name(name("acc.knob_gain"));
  lvl->set_accessible_name(name("acc.knob_lvl"));
  // The call takes pairs of property and value up to the closing -1, which must stay. The
  // temporary string lives until the whole call ends, so its `c_str()` is still valid inside.
  gtk_accessible_update_property(GTK_ACCESSIBLE(clip_check->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name("acc.band_clip").c_str(), -1);
  gtk_accessible_update_property(GTK_ACCESSIBLE(on_check->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name("acc.band_on").c_str(), -1);
  gtk_accessible_update_property(GTK_ACCESSIBLE(level_meter->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name("acc.band_vu").c_str(), -1);
  gtk_accessible_update_property(GTK_ACCESSIBLE(reduction_meter->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name("acc.band_gr").c_str(), -1);
}

}  // namespace ov

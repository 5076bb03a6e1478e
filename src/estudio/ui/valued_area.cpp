/*
 * Subclasses GtkRange so that a callback does the drawing while the range's adjustment carries the
 * value. valued_area creates the object and then fills in its size and callback, which GTK's
 * measure and snapshot calls read from the private struct. Values take a separate path through
 * tell_area_value, and tell_lit_share sits on top of it to drop repeats.
 */
#include "estudio/ui/valued_area.hpp"

#include <memory>
#include <string>
#include <vector>

namespace ov {
namespace {

// Kept behind a pointer because GObject hands out zeroed memory and runs no C++ constructors,
// while the std::function inside needs a real construction and destruction.
struct AreaPriv {
  int width = 0;
  int height = 0;
  AreaDraw draw;
};

}  // namespace
}  // namespace ov

extern "C" {

typedef struct {
  GtkRange parent_instance;
  ov::AreaPriv* priv;
} OvValuedArea;

typedef struct {
  GtkRangeClass parent_class;
} OvValuedAreaClass;

G_DEFINE_TYPE(OvValuedArea, ov_valued_area, GTK_TYPE_RANGE)

static void ov_valued_area_measure(GtkWidget* w, GtkOrientation o, int, int* min, int* nat, int* min_base,
                                   int* nat_base) {
  // The size asked for is both minimum and natural, whatever the other dimension is; -1 tells GTK
  // there is no baseline.
  const ov::AreaPriv& p = *reinterpret_cast<OvValuedArea*>(w)->priv;
  *min = *nat = o == GTK_ORIENTATION_HORIZONTAL ? p.width : p.height;
  *min_base = *nat_base = -1;
}

// The range's own trough and slider are hidden and never placed.
static void ov_valued_area_size_allocate(GtkWidget*, int, int, int) {}

static void ov_valued_area_snapshot(GtkWidget* w, GtkSnapshot* s) {
  const ov::AreaPriv& p = *reinterpret_cast<OvValuedArea*>(w)->priv;
  const int width = gtk_widget_get_width(w);
  const int height = gtk_widget_get_height(w);
  // The callback is empty until valued_area assigns it, and calling an empty std::function would
  // throw.
  if (!p.draw || width <= 0 || height <= 0) return;
  const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  // The context belongs to this function; destroying it completes the drawing recorded in the
  // snapshot.
  cairo_t* cr = gtk_snapshot_append_cairo(s, &bounds);
  p.draw(cr, width, height);
  cairo_destroy(cr);
}

static void ov_valued_area_finalize(GObject* o) {
  // Pairs with the new in ov_valued_area_init. The parent's finalize must still run to release the
  // range's own state.
  delete reinterpret_cast<OvValuedArea*>(o)->priv;
  G_OBJECT_CLASS(ov_valued_area_parent_class)->finalize(o);
}

static void ov_valued_area_class_init(OvValuedAreaClass* k) {
  GtkWidgetClass* wk = GTK_WIDGET_CLASS(k);
  wk->measure = ov_valued_area_measure;
  wk->size_allocate = ov_valued_area_size_allocate;
  wk->snapshot = ov_valued_area_snapshot;
  G_OBJECT_CLASS(k)->finalize = ov_valued_area_finalize;
  // Style rules match this widget as a drawingarea node, not as a range.
  gtk_widget_class_set_css_name(wk, "drawingarea");
}

static void ov_valued_area_init(OvValuedArea* self) {
  self->priv = new ov::AreaPriv();
  GtkWidget* w = GTK_WIDGET(self);
  // The parent's init has already run, so its trough exists here; hiding that direct child hides
  // the slider inside it too.
  for (GtkWidget* h = gtk_widget_get_first_child(w); h != nullptr; h = gtk_widget_get_next_sibling(h)) {
    gtk_widget_set_visible(h, FALSE);
  }
  // The range's clicks, drags, wheel and key bindings would move its value by its own geometry.
  GListModel* model = gtk_widget_observe_controllers(w);
  // Gathered before removing, because the observed list shrinks with each removal and an index
  // walk would skip entries. Each item arrives with a reference, dropped after its removal.
  std::vector<GtkEventController*> controllers;
  for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
    auto* c = GTK_EVENT_CONTROLLER(g_list_model_get_item(model, i));
    controllers.push_back(c);
  }
  g_object_unref(model);
  for (GtkEventController* c : controllers) {
    gtk_widget_remove_controller(w, c);
    g_object_unref(c);
  }
}

}  // extern "C"

namespace ov {

Gtk::Widget* valued_area(GtkAccessibleRole role, int width, int height, AreaDraw draw) {
  auto* w = GTK_WIDGET(g_object_new(ov_valued_area_get_type(), "accessible-role", role, nullptr));
  OvValuedArea* self = reinterpret_cast<OvValuedArea*>(w);
  self->priv->width = width;
  self->priv->height = height;
  self->priv->draw = std::move(draw);
  return Gtk::manage(Glib::wrap(w));
}

void tell_area_value(Gtk::Widget& area, double min, double max, double now, const std::string& text) {
  GtkRange* r = GTK_RANGE(area.gobj());
  // For 0..100 the step is 1 and the page 10. The page size stays 0 because an adjustment limits
  // its value to the maximum minus that size.
  GtkAdjustment* a = gtk_range_get_adjustment(r);
  // The bridge reads the range's adjustment; the range copies it into the accessible properties.
  gtk_adjustment_configure(a, now, min, max, (max - min) / 100, (max - min) / 10, 0);
  gtk_accessible_update_property(GTK_ACCESSIBLE(area.gobj()), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, min,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, max, GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, now,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, text.c_str(), -1);
}

bool tell_lit_share(Gtk::Widget& meter, int lit, int count) {
  // Stored one above the count: 0, the pointer a widget starts with, is a meter not yet told anything.
  constexpr const char* kTold = "ov-meter-told";
  // With 3 segments lit the pointer holds 4 and reads back as 3. A first call reads -1, so even 0
  // lit segments are announced once.
  const int told = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(meter.gobj()), kTold)) - 1;
  if (told == lit) return false;
  g_object_set_data(G_OBJECT(meter.gobj()), kTold, GINT_TO_POINTER(lit + 1));
  // Multiplying first keeps the integer division useful: 5 of 12 gives 500 / 12 = 41. A count of 0
  // reads as 0%.
  const int percent = count > 0 ? lit * 100 / count : 0;
  tell_area_value(meter, 0, 100, percent, std::to_string(percent) + "%");
  return true;
}

}  // namespace ov

// The grid editor's list model seen through a real tree view on the rig's display: the view's rows, and the row it
// has selected, follow the vector through slices, single-row edits and an emptying that outruns the vector.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovpautaje/gui_app.hpp"
#include "ovpautaje/ui/comun.hpp"
#include "ovpautaje/ui/modelo_items.hpp"
#include "ovpautaje/ui/ventana_rejilla.hpp"
#include "support/ventana_en_pantalla.hpp"
#include "support/wait.hpp"

namespace {

using Items = std::vector<std::string>;

class ModeloItemsEnVista : public ::testing::Test {
 protected:
  void SetUp() override {
    // The grid editor's own column, rows of fixed height as there.
    vista_.append_column("", ov::ui::columnas_items().item);
    gtk_tree_view_set_model(vista_.gobj(), modelo_.gobj());
    vista_.get_column(0)->set_sizing(Gtk::TreeViewColumn::Sizing::FIXED);
    vista_.set_fixed_height_mode(true);
    desplazable_.set_child(vista_);
    ventana_.set_child(desplazable_);
    ventana_.set_default_size(300, 200);
    ventana_.present();
    ASSERT_TRUE(ovtest::esperar_dibujada(ventana_));
    avisos_ = ovtest::avisos_glib();
  }
  void TearDown() override {
    gtk_tree_view_set_model(vista_.gobj(), nullptr);
    ventana_.hide();
  }

  // The rows as the view's model gives them, after a frame has drawn them.
  Items filas() {
    ovtest::run_for(0.03);
    Items out;
    for (const auto& fila : vista_.get_model()->children()) {
      Glib::ustring texto;
      fila.get_value(0, texto);
      out.push_back(texto.raw());
    }
    return out;
  }
  std::optional<std::size_t> elegida() { return ov::ui::seleccion_indice(vista_); }

  // First: GTK is ready before the widgets below are made.
  Glib::RefPtr<Gtk::Application> app_ = ovtest::aplicacion_de_prueba();
  ov::ui::ModeloItems::Items items_ = std::make_shared<Items>();
  ov::ui::ModeloItems modelo_{&items_};
  Gtk::Window ventana_;
  Gtk::ScrolledWindow desplazable_;
  Gtk::TreeView vista_;
  int avisos_ = 0;
};

TEST_F(ModeloItemsEnVista, RowsAndSelectionFollowSlicesAndEdits) {
  *items_ = {"a", "b", "c", "d", "e", "f"};
  modelo_.crecer(4);
  EXPECT_EQ(filas(), (Items{"a", "b", "c", "d"}));
  modelo_.crecer(6);
  EXPECT_EQ(filas(), *items_);

  // The selected row stays on its item while rows come and go before it.
  ov::ui::seleccionar_fila(vista_, 3);
  items_->insert(items_->begin() + 1, "x");
  modelo_.insertada(1);
  EXPECT_EQ(filas(), (Items{"a", "x", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(elegida(), 4u);
  items_->erase(items_->begin());
  modelo_.borrada(0);
  EXPECT_EQ(filas(), (Items{"x", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(elegida(), 3u);
  items_->push_back("g");
  modelo_.insertada(items_->size() - 1);
  ov::ui::seleccionar_fila(vista_, 6);
  EXPECT_EQ(elegida(), 6u);
  std::swap((*items_)[5], (*items_)[6]);
  modelo_.cambiada(5);
  modelo_.cambiada(6);
  EXPECT_EQ(filas(), (Items{"x", "b", "c", "d", "e", "g", "f"}));

  // A row past the end is not one.
  GtkTreeIter iter;
  EXPECT_FALSE(gtk_tree_model_iter_nth_child(modelo_.gobj(), &iter, nullptr, 7));
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(modelo_.gobj(), &iter, nullptr, 6));
  EXPECT_FALSE(gtk_tree_model_iter_next(modelo_.gobj(), &iter));
  EXPECT_EQ(ovtest::avisos_glib(), avisos_);
}

// A list being let go of after its vector was already replaced by a shorter one: the rows past the new vector's end
// are drawn empty until they go, and the next list comes in once they have.
TEST_F(ModeloItemsEnVista, EmptyingOutrunsAShorterVectorAndTheNextListComesIn) {
  *items_ = Items(50, "viejo");
  modelo_.crecer(50);
  ov::ui::seleccionar_fila(vista_, 40);
  items_ = std::make_shared<Items>(Items{"n1", "n2"});
  modelo_.menguar(20);
  Items quedan(20, "");
  quedan[0] = "n1";
  quedan[1] = "n2";
  EXPECT_EQ(filas(), quedan);
  EXPECT_EQ(elegida(), std::nullopt);
  modelo_.menguar(0);
  EXPECT_TRUE(filas().empty());
  modelo_.crecer(items_->size());
  EXPECT_EQ(filas(), *items_);
  EXPECT_EQ(ovtest::avisos_glib(), avisos_);
}

}  // namespace

#pragma once
// What the report window's lists show: the row widgets a list view has built, top to bottom, and their labels.
// A list view builds rows only for what is on screen, so these are the rows a person sees.

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/wait.hpp"

namespace ov {

// Rows of the list's store.
inline int filas(Gtk::ListView& lista) {
  return static_cast<int>(g_list_model_get_n_items(G_LIST_MODEL(lista.get_model()->gobj())));
}

// The content (our box) of every row the list has laid out, top to bottom.
inline std::vector<Gtk::Widget*> filas_dibujadas(Gtk::ListView& lista) {
  std::vector<std::pair<float, Gtk::Widget*>> orden;
  for (Gtk::Widget* fila = lista.get_first_child(); fila != nullptr; fila = fila->get_next_sibling()) {
    Gtk::Widget* contenido = fila->get_first_child();
    graphene_rect_t caja;
    if (contenido == nullptr || !fila->get_child_visible() || fila->get_height() <= 0 ||
        !gtk_widget_compute_bounds(fila->gobj(), GTK_WIDGET(lista.gobj()), &caja)) {
      continue;
    }
    orden.emplace_back(caja.origin.y, contenido);
  }
  std::sort(orden.begin(), orden.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Gtk::Widget*> resultado;
  for (const auto& [y, w] : orden) resultado.push_back(w);
  return resultado;
}

// The row at `indice` from the top once the list has laid it out; null when it does not within the limit.
inline Gtk::Widget* fila_dibujada(Gtk::ListView& lista, int indice, ovtest::Limit limite = 5.0) {
  Gtk::Widget* fila = nullptr;
  ovtest::run_until(
      [&] {
        const auto dibujadas = filas_dibujadas(lista);
        fila = static_cast<int>(dibujadas.size()) > indice ? dibujadas[static_cast<size_t>(indice)] : nullptr;
        return fila != nullptr;
      },
      limite);
  return fila;
}

// The texts of a row's labels, left to right.
inline std::vector<std::string> textos_fila(Gtk::ListView& lista, int indice) {
  std::vector<std::string> textos;
  Gtk::Widget* fila = fila_dibujada(lista, indice);
  if (fila == nullptr) return textos;
  for (Gtk::Widget* w = fila->get_first_child(); w != nullptr; w = w->get_next_sibling()) {
    if (auto* l = dynamic_cast<Gtk::Label*>(w)) textos.push_back(l->get_text());
  }
  return textos;
}

}  // namespace ov

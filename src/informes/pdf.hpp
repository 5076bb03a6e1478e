#pragma once
// The A4 PDF report: a section per title with the dates and times it was aired, a footer with the totals
// and a last page with the day summary split into national and intercultural seconds.
// thread: any; the report window runs it on a worker thread so the window never freezes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "informes/datos.hpp"

namespace ov {

// A title as a section band shows it when space is no concern: the title whole up to 68 bytes, else its
// first 68 bytes (never ending inside a character) followed by "…".
std::string titulo_recortado(std::string_view titulo);

// The whole document as PDF bytes, drawn in memory. `medio` is the station name of every page header.
// An error carries cairo's status text.
Result<std::string> dibujar_pdf(const std::vector<Entrada>& entradas, std::string_view categoria,
                                std::string_view desde, std::string_view hasta, std::string_view medio);

// Draws the report with the station name of the player's settings and writes it to `ruta` atomically: on
// any failure the old file of that name, or none, stays as it was.
Status generar_pdf(const std::vector<Entrada>& entradas, std::string_view categoria, std::string_view desde,
                   std::string_view hasta, const std::filesystem::path& ruta);

// The PDF button's action on a copy of the loaded entries: writes the report to the export path and
// returns the status text, `rep.status_pdf_ok` with the path or `rep.status_pdf_err` with the reason.
// After success the report is opened with `xdg-open` (not waited for); after a failure nothing is opened.
std::string accion_generar_pdf(std::string_view categoria, std::string_view desde, std::string_view hasta,
                               const std::vector<Entrada>& entradas);

}  // namespace ov

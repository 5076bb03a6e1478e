#pragma once
// Exported reports: the name and folder shared by the CSV and PDF files, and the CSV export with the
// status text that the report window shows for it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "informes/datos.hpp"

namespace ov {

// `~/Downloads` when anything of that name exists there, else the home folder, joined with
// "OV6-reporte-" + category lower-cased with blanks as "-" + "-" + desde + "_" + hasta + extension.
// Without a home folder there is no place for the report: an error.
Result<std::filesystem::path> ruta_exportacion(std::string_view categoria, std::string_view desde,
                                               std::string_view hasta, std::string_view extension);

// The CSV text: the header "Archivo,Fecha,Hora,Duracion_seg" and one row per entry. A cell a spreadsheet
// would take for a formula (starting "=", "+", "-" or "@") gets a leading "'"; a cell holding a quote,
// comma or line break is quoted with its quotes doubled. Ordinary rows are written as they were read.
std::string texto_csv(const std::vector<Entrada>& entradas);

// Writes `texto_csv` to `ruta` atomically: a failed export leaves the old file, or none, never half a file.
Status exportar_csv(const std::vector<Entrada>& entradas, const std::filesystem::path& ruta);

// The CSV button's action on a copy of the loaded entries: exports to the export path and returns the
// status text, `rep.status_csv_ok` with the path or `rep.status_csv_err` with the system's message.
std::string accion_exportar_csv(std::string_view categoria, std::string_view desde, std::string_view hasta,
                                const std::vector<Entrada>& entradas);

}  // namespace ov

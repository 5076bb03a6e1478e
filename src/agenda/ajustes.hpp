#pragma once
// The scheduler's settings and record live in `~/.ovtv/data/agenda/`: `ajustes` (settings, written by hand, one
// "name = value" a line) and `registro` (what it filled, its own).

#include <filesystem>
#include <string>
#include <vector>

namespace ov::agenda {

struct Ajustes {
  // Music the queue keeps ahead, by its lines' durations.
  int anticipacion_minutos = 20;
  // A slot missed while the scheduler was not running (or a minute a daylight-saving jump skipped) is filled late up
  // to this many minutes after its minute, otherwise logged once as missed.
  int gracia_minutos = 5;
};

// `<data>/agenda`.
std::filesystem::path carpeta_agenda(const std::filesystem::path& data);

// Reads `<data>/agenda/ajustes`: "anticipacion_minutos = 20", "gracia_minutos = 5"; blank lines and lines beginning
// with "#" are skipped. A missing file gives the defaults; an unknown name or a value out of range (look-ahead 1…240,
// grace 0…120) keeps the default and adds a message to `avisos`.
Ajustes leer_ajustes(const std::filesystem::path& data, std::vector<std::string>& avisos);

}  // namespace ov::agenda

#pragma once
// The language of the music finder, the playlist editor and the report program. They share one file,
// `ondivo_config` in the data folder, whose line 17 names the language; no program of ours writes it.

#include <optional>
#include <string>
#include <string_view>

namespace ov {

// Line 17 of a language file's text, trimmed; nothing when the text has fewer lines or the line is blank.
// Lines end at "\n" (a "\r" before it belongs to the line end).
std::optional<std::string> idioma_de_texto(std::string_view texto);

// Line 17 of `~/.ovtv/data/ondivo_config`, trimmed. No home folder, no file, an unreadable or non-UTF-8 file,
// too few lines or a blank line all give nothing, silently: the locale then decides.
std::optional<std::string> leer_idioma_herramientas();

// Chooses the process's language once, before any window exists: the language file's value handed to
// `i18n::init` unchanged (so "EN" or "fr" defer to the locale), or no value. Returns `i18n::init`'s choice.
int iniciar_idioma_herramientas();

}  // namespace ov

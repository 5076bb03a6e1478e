/*
 * Checks how the interface language is chosen and what the text tables hold. The I18nEnv tests set
 * locale variables, call init and look at the three places its choice shows: the return value,
 * LOCALE and the texts from tr. The stored choice belongs to the whole process and the first init
 * fixes it, so the fixture resets it around each test. The I18nTable tests compare the tables with
 * the key list below and with one another, and the I18nFill test covers the replacing of marks in
 * a text.
 */
#include "ovpautaje/i18n.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text.hpp"

namespace {

// The key list is the contract between the table and every window that looks texts up.
constexpr std::string_view kExpectedKeys[] = {
    "win.player",
    "win.pautaje",
    "win.processor",
    "win.config",
    "btn.ok",
    "btn.cancel",
    "btn.save",
    "btn.close",
    "btn.interrupt",
    "btn.generate",
    "btn.all",
    "btn.choose_folder",
    "btn.edit_list",
    "btn.select",
    "btn.operador",
    "btn.open",
    "now.stopped_end",
    "now.app_name",
    "now.no_track",
    "now.stopped_after",
    "now.no_ad",
    "deck.a",
    "deck.b",
    "tool.start",
    "tool.stop_general",
    "tool.next",
    "tool.hora",
    "tool.pisador",
    "tool.duck",
    "tool.buscador",
    "tool.pautaje",
    "tool.parrilla",
    "tool.playlist",
    "tool.botonera",
    "tool.config",
    "tool.visor",
    "tool.record",
    "tool.reportes",
    "tool.auto_refill",
    "tool.vaciar_playlist",
    "cola.titulo",
    "cola.vaciar",
    "cola.no_tandas",
    "vol.fmt",
    "tip.empty_queue",
    "tip.vu_meter",
    "tip.dsp_on",
    "tip.dsp_off",
    "tip.upvol",
    "tip.downvol",
    "tip.client_port",
    "tip.client_token",
    "tip.gen_id",
    "tip.silence",
    "tip.relay",
    "tip.relay_id",
    "tip.no_repeat",
    "cfg.audio_main",
    "cfg.audio_cue",
    "cfg.medio_name",
    "cfg.crossfade",
    "cfg.pisador_on",
    "cfg.pisador_dir",
    "cfg.pisador_every",
    "cfg.pisador_excl",
    "cfg.nacionales",
    "cfg.intercultural",
    "cfg.silence",
    "cfg.upvol",
    "cfg.downvol",
    "cfg.client_port",
    "cfg.client_token",
    "cfg.client_token_ph",
    "cfg.relay",
    "cfg.relay_id",
    "cfg.no_repeat",
    "cfg.folders_n",
    "cfg.refused",
    "cfg.replace",
    "cfg.pick_pisador",
    "preset.label",
    "preset.save_dialog",
    "preset.name_label",
    "preset.default_name",
    "lang.label",
    "lang.auto",
    "lang.restart_title",
    "lang.restart_body",
    "dialogo.url.title",
    "dialogo.url.label",
    "dialogo.url.history",
    "dialogo.url.use",
    "dialogo.url.delete_tip",
    "dialogo.url.duration",
    "dialogo.url.duration_tip",
    "dialogo.url.continuous_hint",
    "dialogo.url.add",
    "dia.lunes",
    "dia.martes",
    "dia.miercoles",
    "dia.jueves",
    "dia.viernes",
    "dia.sabado",
    "dia.domingo",
    "tree.home",
    "tree.system",
    "parr.win_title",
    "parr.titulo",
    "parr.pisadores_hora",
    "parr.pisadores_ph",
    "parr.pis_browse_tip",
    "parr.fuentes_audio",
    "parr.col_nombre",
    "parr.btn_marca_hora",
    "parr.subir_item",
    "parr.bajar_item",
    "parr.eliminar_item",
    "parr.parrilla_musical",
    "parr.btn_leer",
    "parr.btn_leer_tip",
    "parr.btn_grabar",
    "parr.btn_grabar_tip",
    "parr.frame_horas",
    "parr.frame_dia",
    "parr.tip_hora",
    "parr.tip_dia",
    "boto.menu_asignar",
    "boto.menu_quitar",
    "boto.sel_audio",
    "boto.filtro_audio",
    "boto.filtro_todos",
    "visor.win_title",
    "visor.header",
    "visor.btn_refresh",
    "visor.pautaje_dia",
    "visor.col_nombre",
    "visor.col_tiempo",
    "visor.col_dias",
    "visor.col_inicio",
    "visor.col_fin",
    "visor.parrilla_header",
    "visor.hora_actual",
    "visor.hora_siguiente",
    "visor.sin_programacion",
    "visor.aleatorio",
    "visor.lista",
    "buscador.win_title",
    "buscador.btn_search_tip",
    "buscador.entry_ph",
    "buscador.btn_clear",
    "buscador.btn_index",
    "buscador.btn_index_tip",
    "buscador.col_tema",
    "buscador.col_tiempo",
    "buscador.col_ruta",
    "buscador.status_ready",
    "buscador.status_listo",
    "buscador.status_buscando",
    "buscador.status_resultados",
    "buscador.status_indexando",
    "buscador.status_index_ok",
    "buscador.status_index_err",
    "buscador.btn_pause",
    "buscador.btn_resume",
    "buscador.btn_stop",
    "buscador.btn_play_now_tip",
    "buscador.btn_first",
    "buscador.btn_last",
    "buscador.menu_cue",
    "buscador.menu_add",
    "rep.win_title",
    "rep.title",
    "rep.subtitle",
    "rep.categoria",
    "rep.cat_com",
    "rep.cat_par",
    "rep.cat_ev",
    "rep.rango_fechas",
    "rep.desde",
    "rep.hasta",
    "rep.btn_cargar",
    "rep.buscar_audio",
    "rep.buscar_ph",
    "rep.buscar_hint",
    "rep.col_fecha",
    "rep.col_total",
    "rep.col_nacional",
    "rep.col_intercult",
    "rep.col_archivo",
    "rep.col_emisiones",
    "rep.col_dur_total",
    "rep.btn_pdf",
    "rep.btn_csv",
    "rep.status_inicio",
    "rep.status_vacio",
    "rep.status_resumen",
    "rep.status_pdf_ok",
    "rep.status_pdf_err",
    "rep.status_csv_ok",
    "rep.status_csv_err",
    "pl.win_title",
    "pl.tip_del",
    "pl.tip_up",
    "pl.tip_down",
    "pl.tip_play_cue",
    "pl.tip_stop_cue",
    "pl.tip_clock",
    "pl.col_tema",
    "pl.col_tiempo",
    "pl.col_ruta",
    "pl.btn_clear",
    "pl.btn_load",
    "pl.btn_save",
    "pl.load_title",
    "pl.save_title",
    "pl.filter",
    "pl.default_name",
    "arbol.pautar_carpeta",
    "paut.tip_acumulado",
    "paut.tip_corte",
    "paut.col_comercial",
    "paut.col_dias",
    "paut.col_inicio",
    "paut.col_fin",
    "paut.col_ruta",
    "paut.fecha_inicio",
    "paut.fecha_fin",
    "paut.tip_limpiar",
    "paut.confirm_caducados",
    "paut.info_caducados",
    "paut.tipo_comerciales",
    "paut.tipo_eventos",
    "paut.tipo_eventos_espera",
    "paut.tip_subir",
    "paut.tip_bajar",
    "paut.tip_eliminar",
    "paut.tip_play_cue",
    "paut.tip_url",
    "paut.tip_hora",
    "paut.tip_linea",
    "dlg.ruta_archivo",
    "dlg.copiar_ruta",
    "dlg.ins_stream_title",
    "dlg.url_lbl",
    "dlg.duracion_s",
    "dlg.btn_insertar",
    "dlg.confirm_interrumpir",
    "dlg.filter_zip",
    "dlg.recovery_title",
    "dlg.recovery_body",
    "dlg.error",
    "dlg.backup_title",
    "dlg.backup_body",
    "dlg.backup_err",
    "dlg.sel_backup",
    "dlg.btn_restore",
    "dlg.recovery_err",
    "dlg.token_title",
    "dlg.token_body",
    "playlist.titulo",
    "playlist.total",
    "panel.comerciales_tandas",
    "panel.eventos_espera",
    "panel.eventos",
    "ctx.cue",
    "ctx.ins_hora",
    "ctx.ins_stream",
    "ctx.load_list",
    "ctx.regen",
    "ctx.del_cola",
    "cue.win_title",
    "cue.btn_pause",
    "cue.btn_resume",
    "cue.btn_stop",
    "cue.same_output",
    "visor.err_lectura",
    "dlg.save_err",
    "dlg.overwrite_title",
    "dlg.overwrite_body",
    "dlg.btn_replace",
    "dlg.folder_bad",
    "paut.err_sin_dias",
    "paut.err_fechas",
    "arbol.err_utf8",
    "boto.err_ruta",
    "boto.err_guardar",
    "boto.err_danado",
    "boto.err_leer",
    "boto.err_carpeta",
    "preset.err_save",
    "dialogo.url.err_esquema",
    "paut.err_cambio_disco",
    "paut.err_limpieza",
    "dialogo.url.err_historial",
    "parr.preguntar_guardar",
    "parr.btn_si",
    "parr.btn_no",
    "parr.err_separador",
    "parr.err_tipo",
    "parr.err_leer",
    "parr.err_guardar",
    "parr.err_copiar",
    "paut.cargando",
    "paut.err_cargando",
    "paut.vacia_ayuda",
    "parr.vacia_ayuda",
    "parr.cargando",
    "parr.err_cargando",
    "dlg.valor_linea",
    "err.archivo_utf8",
    "err.archivo_nul",
    "err.archivo_grande",
    "err.entrada_utf8",
    "err.entrada_tab",
    "err.entrada_ruta",
    "err.entrada_dias",
    "err.entrada_fecha",
    "err.parr_item_salto",
    "err.parr_item_utf8",
    "err.pisador_salto",
    "err.pisador_utf8",
    "err.boto_pestana_utf8",
    "err.boto_utf8",
    "err.boto_salto",
    "err.cfg_salto",
    "err.cfg_utf8",
    "err.cfg_no_sobrescribe",
    "err.cfg_carpeta_salto",
    "err.cfg_carpeta_comillas",
    "err.cfg_carpeta_utf8",
    "tip.tanda_subir",
    "tip.tanda_bajar",
    "tip.tanda_quitar",
    "playlist.vacia",
    "queue.edits_waiting",
    "cfg.refused_defaults",
    "cfg.refused_banner",
    "cfg.refused_defaults_no_remote",
    "cfg.refused_handed_over",
    "cfg.refused_banner_no_remote",
    "remote.not_listening",
    "report.waiting",
    "err.archivo_grande_escribir",
    "buscador.err_audio",
    "buscador.err_escribir",
    "buscador.err_leer",
    "paut.escribiendo",
    "paut.err_escribiendo",
    "parr.guardando",
    "parr.copiando",
    "parr.err_ocupada",
    // What screen readers say of controls that show no text, and the hints of a first start.
    "acc.band_control",
    "acc.knob_thr",
    "acc.knob_ratio",
    "acc.knob_atk",
    "acc.knob_rel",
    "acc.knob_gain",
    "acc.knob_lvl",
    "acc.band_clip",
    "acc.band_on",
    "acc.band_vu",
    "acc.band_gr",
    "acc.seek_a",
    "acc.seek_b",
    "acc.seek_comm",
    "acc.seek_cue",
    "acc.jingle_empty",
    "tip.jingle_empty",
    "acc.finder_search",
    "buscador.status_sin_indice",
    "acc.slot_kind",
    "acc.slot_hour",
    "acc.slot_minute",
    "pl.empty_hint",
    "acc.playlist",
    "acc.slot_entries",
    "acc.files",
    "acc.folders",
    "acc.grid_items",
    "boto.preparando_audio",
    "boto.vacio_ayuda",
    "acc.vu_left",
    "acc.vu_right",
};
// A key added or removed above must change this number as well, and
// EveryLanguageHoldsTheKeyListInTheSameOrder then demands the same change in each table.
static_assert(std::size(kExpectedKeys) == 383);

// Searches the table directly instead of going through tr, so it works for any language without
// touching the stored choice. A missing key records a failure and yields an empty view, which lets
// the calling loop go on to its other keys.
std::string_view value_of(int language, std::string_view key) {
  for (const i18n::Entry& entry : i18n::table(language)) {
    if (entry.key == key) return entry.value;
  }
  ADD_FAILURE() << "no key " << key << " in table " << language;
  return {};
}

// Every "{name}" the caller is expected to fill in.
std::multiset<std::string> placeholders(std::string_view text) {
  // A multiset, because a mark used twice in one language must be used twice in the others too.
  std::multiset<std::string> found;
  // The search resumes one character after the opening brace, not after the closing one, so
  // "{a{b}" would yield both "{a{b}" and "{b}".
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open);
    // If no closing brace follows this opening one, none can follow a later one either, so the
    // search may end.
    if (close == std::string_view::npos) break;
    // The + 1 takes in the closing brace: in "Vol: {up}%" the braces stand at 5 and 8, and four
    // characters give "{up}".
    found.emplace(text.substr(open, close - open + 1));
  }
  return found;
}

// Saves the three locale variables, clears them and forgets the stored language; puts everything back afterwards
// so that other tests in this program see the process as it was.
class I18nEnv : public ::testing::Test {
 protected:
  // Listed in order of precedence, the order in which the case table below gives their values too.
  static constexpr std::array<const char*, 3> kVariables = {"LC_ALL", "LC_MESSAGES", "LANG"};

  void SetUp() override {
    for (std::size_t i = 0; i < kVariables.size(); ++i) {
      // The value is copied at once, since the pointer from getenv may stop being valid when the
      // environment is changed. An unset variable is kept apart from an empty one, because an
      // empty LC_ALL still decides the language.
      const char* value = std::getenv(kVariables[i]);
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    ClearEnvironment();
    i18n::detail::reset_for_tests();
  }

  // Also runs after a failed ASSERT in the test body, so a failing test does not leave its locale
  // or its stored language to the next one.
  void TearDown() override {
    for (std::size_t i = 0; i < kVariables.size(); ++i) Set(kVariables[i], saved_[i]);
    i18n::detail::reset_for_tests();
  }

  // No value means unset, which differs from setting an empty string. The final 1 makes setenv
  // replace a value that is already there.
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  static void ClearEnvironment() {
    for (const char* name : kVariables) unsetenv(name);
  }

 private:
  // Same positions as kVariables, so both loops can pair a name with its saved value by index.
  std::array<std::optional<std::string>, 3> saved_;
};

// Only the exact codes "es", "en" and "pt" count; any other code is ignored and the environment is
// asked. There the first variable that is set decides, even if it names no known language:
// LC_ALL=fr_FR.UTF-8 gives English although LANG says es_ES.
TEST_F(I18nEnv, InitChoosesFromCodeThenEnvironment) {
  using std::nullopt;
  struct Case {
    const char* what;
    std::optional<std::string_view> code;
    std::optional<std::string> lc_all, lc_messages, lang;
    int expected;
  };
  // The language is what stands before "_", "." or "@", in either case, so "ES@euro" is Spanish. A
  // hyphen does not cut, so "pt-BR" matches nothing and gives English. A value that is not valid
  // UTF-8 is passed over, and the next variable decides.
  const Case cases[] = {
      {"code pt beats the environment", "pt", "es_ES.UTF-8", nullopt, "es_ES.UTF-8", i18n::kPortuguese},
      {"code es", "es", nullopt, nullopt, nullopt, i18n::kSpanish},
      {"code en beats LANG", "en", nullopt, nullopt, "pt_BR.UTF-8", i18n::kEnglish},
      {"LC_ALL region and charset", nullopt, "pt_BR.UTF-8", nullopt, nullopt, i18n::kPortuguese},
      {"empty LC_ALL decides alone", nullopt, "", nullopt, "es_AR.UTF-8", i18n::kEnglish},
      {"LC_MESSAGES=C decides before LANG", nullopt, nullopt, "C", "es_ES", i18n::kEnglish},
      {"LC_MESSAGES when LC_ALL unset", nullopt, nullopt, "es_MX.UTF-8", "en_US.UTF-8", i18n::kSpanish},
      {"upper case with modifier", nullopt, nullopt, nullopt, "ES@euro", i18n::kSpanish},
      {"bare language", nullopt, nullopt, nullopt, "pt", i18n::kPortuguese},
      {"hyphen is not a separator", nullopt, nullopt, nullopt, "pt-BR", i18n::kEnglish},
      {"POSIX", nullopt, nullopt, nullopt, "POSIX", i18n::kEnglish},
      {"other language", nullopt, "fr_FR.UTF-8", nullopt, "es_ES", i18n::kEnglish},
      {"code PT is not exact, LANG decides", "PT", nullopt, nullopt, "es_ES.UTF-8", i18n::kSpanish},
      {"code fr falls to LC_ALL", "fr", "pt_PT", nullopt, nullopt, i18n::kPortuguese},
      {"code with a blank", "pt ", nullopt, nullopt, nullopt, i18n::kEnglish},
      {"empty code", "", nullopt, nullopt, "es_ES", i18n::kSpanish},
      {"not valid UTF-8 counts as unset", nullopt, "es\xff_ES", nullopt, "pt_BR.UTF-8", i18n::kPortuguese},
      {"nothing set", nullopt, nullopt, nullopt, nullopt, i18n::kEnglish},
  };
  // Indexed by the language constants, so the order has to stay Spanish, English, Portuguese.
  const std::array<std::string_view, 3> save_texts = {"Guardar", "Save", "Salvar"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearEnvironment();
    Set("LC_ALL", c.lc_all);
    Set("LC_MESSAGES", c.lc_messages);
    Set("LANG", c.lang);
    // Without this reset the first case would fix Portuguese and the later ones would only see
    // their choice in the return value of init.
    i18n::detail::reset_for_tests();

    EXPECT_EQ(i18n::init(c.code), c.expected);
    // Checked apart from the return value, because init can return one language while another
    // stays stored, as the next test shows.
    EXPECT_EQ(i18n::LOCALE.load(), c.expected);
    EXPECT_EQ(i18n::tr("btn.save"), save_texts[c.expected]);
  }
}

// init works out and returns its own choice each time, but only the first call stores it. The
// second call returns Spanish from its code and the third Spanish from LANG, while LOCALE and the
// texts stay Portuguese.
TEST_F(I18nEnv, SecondInitReturnsItsChoiceButKeepsTheFirst) {
  EXPECT_EQ(i18n::init("pt"), i18n::kPortuguese);
  setenv("LANG", "es_ES.UTF-8", 1);
  EXPECT_EQ(i18n::init("es"), i18n::kSpanish);
  EXPECT_EQ(i18n::init(std::nullopt), i18n::kSpanish);
  EXPECT_EQ(i18n::LOCALE.load(), i18n::kPortuguese);
  EXPECT_EQ(i18n::tr("now.no_track"), "Sem faixa");
}

TEST_F(I18nEnv, ConcurrentInitStoresExactlyOneChoice) {
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized, so each thread writes to its own element
  // without a lock.
  std::vector<std::string> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value: the loop changes it while earlier threads may still be
    // running.
    threads.emplace_back([i, &seen] {
      i18n::init(i % 2 == 0 ? "es" : "pt");
      // Read straight after this thread's own init returns: by then the winning choice must be in
      // force, even if another thread made it.
      seen[i] = i18n::tr("btn.save");
    });
  }
  // The texts may only be read once all threads are joined.
  for (std::thread& t : threads) t.join();

  const int stored = i18n::LOCALE.load();
  // Either language may win the race, so the test accepts both but wants all eight texts in the
  // one that was stored.
  ASSERT_TRUE(stored == i18n::kSpanish || stored == i18n::kPortuguese);
  for (const std::string& text : seen) EXPECT_EQ(text, stored == i18n::kSpanish ? "Guardar" : "Salvar");
}

// Looking a text up before init must not consult the environment, hence English in spite of LANG.
// LOCALE has to remain kUnset, or the lookup would use up the one choice that init is allowed to
// store.
TEST_F(I18nEnv, TrBeforeInitIsEnglishAndStoresNothing) {
  setenv("LANG", "es_ES.UTF-8", 1);
  EXPECT_EQ(i18n::tr("now.no_track"), "No track");
  EXPECT_EQ(i18n::tr("win.config"), "OV Settings");
  EXPECT_EQ(i18n::LOCALE.load(), i18n::kUnset);
}

TEST_F(I18nEnv, UnmatchedKeysComeBackUnchanged) {
  ASSERT_EQ(i18n::init("es"), i18n::kSpanish);
  // Keys match whole and by exact bytes: other case, added blanks, a shortened key and a
  // lengthened one are all misses. A miss returns the key itself, so the empty key gives an empty
  // text.
  for (std::string_view key :
       {"no.such_key", "BTN.SAVE", "Btn.save", "btn.save ", " btn.save", "btn.sav", "btn", "btn.save.x", ""}) {
    EXPECT_EQ(i18n::tr(key), key);
  }
  // A key with an embedded NUL must not match its prefix.
  EXPECT_EQ(i18n::tr(std::string_view("btn.save\0x", 10)), std::string("btn.save\0x", 10));
  // A hit at the end shows that the misses above came from the keys and not from an unloaded
  // table.
  EXPECT_EQ(i18n::tr("btn.save"), "Guardar");
}

// The text is read once from left to right and an inserted value is not searched again. Unknown
// marks such as "{pat}" and a lone "{" stay as they are.
TEST(I18nFill, EveryMarkOnceOverTheTextNeverInsideAValue) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"{n} de {n}", "2 de 2"},
      {"a {path} b", "a /x/{err}{path} b"},
      // The error stands after the path: a path holding "{err}" must not take the error in.
      {"{path}: {err}", "/x/{err}{path}: falta {path}"},
      {"sin marcas", "sin marcas"},
      {"{pat}{n}{", "{pat}2{"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The path value holds "{err}" and "{path}" on purpose. For "{path}: {err}" the first mark
    // becomes "/x/{err}{path}" with its braces intact, and only the mark after the colon takes in
    // the error text.
    EXPECT_EQ(i18n::fill(c.text, {{"{n}", "2"}, {"{path}", "/x/{err}{path}"}, {"{err}", "falta {path}"}}), c.expected)
        << c.text;
  }
  // One mark begins like the other, and the values are given in the opposite order to the text. A
  // mark is compared with its closing brace, so "{h}" cannot match the start of "{hs}".
  EXPECT_EQ(i18n::fill("{h}:{hs}", {{"{hs}", "08"}, {"{h}", "07"}}), "07:08");
  // An empty mark must match nothing, although an empty string can be found at every position of a
  // text.
  EXPECT_EQ(i18n::fill("a{}b", "", "x"), "a{}b");
}

TEST(I18nTable, EveryLanguageHoldsTheKeyListInTheSameOrder) {
  std::set<std::string_view> expected(std::begin(kExpectedKeys), std::end(kExpectedKeys));
  // The comparison at the end works on sets, which would silently merge a key listed twice.
  ASSERT_EQ(expected.size(), std::size(kExpectedKeys)) << "the key list itself has a duplicate";

  // The English table serves as the reference for the order of the other languages.
  const auto english = i18n::table(i18n::kEnglish);
  for (int language = 0; language < i18n::kLanguageCount; ++language) {
    SCOPED_TRACE(language);
    const auto entries = i18n::table(language);
    // A wrong size ends the test here, since the loop below uses one index for two tables.
    ASSERT_EQ(entries.size(), i18n::kKeyCount);

    std::set<std::string_view> keys;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].key, english[i].key) << "at position " << i;
      // insert reports false in second when the key is already there, which is how a repeated key
      // is caught.
      EXPECT_TRUE(keys.insert(entries[i].key).second) << "duplicate " << entries[i].key;
      EXPECT_FALSE(entries[i].value.empty()) << entries[i].key;
      // Each text has to be valid UTF-8, accents and emoji included.
      EXPECT_TRUE(ov::is_valid_utf8(entries[i].value)) << entries[i].key;
    }
    // Catches a key renamed alike in all tables, which the position check against English cannot
    // see.
    EXPECT_EQ(keys, expected);
  }
}

// Compares the marks regardless of their order, so a translation may move them within the sentence
// but may not drop, rename or repeat one. A mark spelled differently in one language would not be
// filled in and would reach the user as "{name}".
TEST(I18nTable, PlaceholdersAreTheSameInEveryLanguage) {
  for (const i18n::Entry& entry : i18n::table(i18n::kEnglish)) {
    const auto wanted = placeholders(entry.value);
    for (int language : {i18n::kSpanish, i18n::kPortuguese}) {
      EXPECT_EQ(placeholders(value_of(language, entry.key)), wanted) << entry.key << " in table " << language;
    }
  }
}

// Pins whole texts, including emoji, double spaces and line breaks, for a few rows. The other
// table tests would not notice a changed wording, as they look only at keys, marks, emptiness and
// encoding.
TEST(I18nTable, RowsShownByteForByte) {
  struct Row {
    std::string_view key;
    // The position is the language number used in the loop below, so the texts cannot be reordered
    // on their own.
    std::array<std::string_view, 3> text;  // es, en, pt
  };
  const Row rows[] = {
      {"vol.fmt",
       {"Vol: {up}%  |  Duck: {dn}%  |  Fundido: {mix}s", "Vol: {up}%  |  Duck: {dn}%  |  Fade: {mix}s",
        "Vol: {up}%  |  Duck: {dn}%  |  Fade: {mix}s"}},
      {"ctx.cue", {"🎧  Preescuchar (CUE)", "🎧  Pre-listen (CUE)", "🎧  Pré-escuta (CUE)"}},
      {"ctx.ins_hora", {"🕐  Insertar Hora aquí", "🕐  Insert hour here", "🕐  Inserir Hora aqui"}},
      {"ctx.ins_stream", {"📡  Insertar Streaming aquí", "📡  Insert streaming here", "📡  Inserir Streaming aqui"}},
      {"dlg.backup_body",
       {"✅ Respaldo creado exitosamente.\n{n} archivos guardados en:\n{path}",
        "✅ Backup created successfully.\n{n} files saved to:\n{path}",
        "✅ Backup criado com sucesso.\n{n} arquivos salvos em:\n{path}"}},
      {"deck.a", {"🎵 Deck A (temas impares)", "🎵 Deck A (odd tracks)", "🎵 Deck A (faixas ímpares)"}},
      {"visor.parrilla_header",
       {"Parrilla musical — Hora actual: {h}:00  |  Siguiente: {hs}:00",
        "Music schedule — Current hour: {h}:00  |  Next: {hs}:00",
        "Grade musical — Hora atual: {h}:00  |  Próxima: {hs}:00"}},
      {"cue.win_title", {"🎧 CUE: {title}", "🎧 CUE: {title}", "🎧 CUE: {title}"}},
  };
  for (const Row& row : rows) {
    for (int language = 0; language < i18n::kLanguageCount; ++language) {
      EXPECT_EQ(value_of(language, row.key), row.text[language]) << row.key << " in table " << language;
    }
  }
}

}  // namespace

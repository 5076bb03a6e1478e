#pragma once
// Text reports for remote clients: the filled schedule slots of a kind, the queue, one day's grid and a
// day's played-audio log. Every outcome, a refusal included, is a list of lines without line ends.
// thread: a worker of the server's pool (a schedule report reads up to 288 files).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace servidor {

// "eventos", "comerciales", "playlist", "parrilla" (`fecha` YYYYmmdd: the day shown) or "emitidos" (`fecha`
// YYYYmmdd or YYYY-mm-dd: the log `logs/<fecha>.log` of the data folder); one refusal line otherwise.
std::vector<std::string> generar_reporte(const std::filesystem::path& datos, std::string_view tipo_r,
                                         std::string_view fecha);

// Every filled slot of one schedule kind, at the twelve five-minute marks of each hour.
std::vector<std::string> listar_pautaje_activo(const std::filesystem::path& datos, std::string_view tipo);

}  // namespace servidor

#pragma once
// Small text rules shared by the report window and the PDF report.

#include <string>
#include <string_view>

namespace ov {

// "2024-03-01" as "01/03/2024"; a text that is not such a calendar date comes back unchanged.
std::string fecha_dia_mes_ano(std::string_view fecha);

}  // namespace ov

# What keeps `make check` inside CI's time on a small machine: the heavy third-party headers parsed once
# per build instead of once per translation unit, and a linker that does not spend minutes on the test
# programs' debug information.

# Precompiled headers. Almost every translation unit of src/ parses gtkmm, GStreamer, spdlog/fmt and the
# standard library. Each header set is compiled once, in a small target of its own whose usage requirements
# (include folders, definitions, -m flags) are those of the targets that reuse it, and every such target
# reuses that one file (`ov_use_pch`). CMake adds -Winvalid-pch, so under -Werror a set that does not fit a
# target's flags stops the build instead of silently costing the time it was meant to save.
option(OV_PCH "Precompile the heavy third-party headers" ON)

set(ov_pch_std <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdlib> <filesystem>
    <functional> <map> <memory> <mutex> <optional> <set> <string> <string_view> <system_error> <thread>
    <utility> <vector>)
set(ov_pch_gtk <glib.h> <gst/gst.h> <gtkmm.h> <spdlog/spdlog.h> <fmt/format.h>)

# ov_pch_set(<name> LINK <usage requirements…> HEADERS <headers…>): the donor target ov_pch_<name>.
function(ov_pch_set name)
  cmake_parse_arguments(ARG "" "" "LINK;HEADERS" ${ARGN})
  if(NOT OV_PCH)
    return()
  endif()
  add_library(ov_pch_${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_link_libraries(ov_pch_${name} PRIVATE ${ARG_LINK})
  # Only C++ sources take it: the generated GResource bundles are C.
  set(headers "")
  foreach(h ${ARG_HEADERS})
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  target_precompile_headers(ov_pch_${name} PRIVATE ${headers})
  ov_warnings(ov_pch_${name})
endfunction()

# ov_use_pch(<target> <name>): <target>'s C++ sources start from the precompiled header set <name>.
function(ov_use_pch target name)
  if(OV_PCH AND TARGET ov_pch_${name})
    target_precompile_headers(${target} REUSE_FROM ov_pch_${name})
  endif()
endfunction()

# A faster linker when the machine has one: the test programs carry hundreds of megabytes of debug
# information, which the default linker spends most of a link copying.
option(OV_FAST_LINKER "Link with lld when it is installed" ON)
if(OV_FAST_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" OV_HAVE_LLD)
  if(OV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The linked programs keep their debug information compressed: about a quarter of the size (a test program
# 210 MB -> 61 MB) for under a second more per link, so the three builds `make check` makes fit on a
# machine with little disk left. gdb and the sanitizers' symbolizer read it as it is.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" OV_HAVE_COMPRESSED_DEBUG)
if(OV_HAVE_COMPRESSED_DEBUG)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

# Files compiled on their own in a unity build (see OV_UNITY_BUILD): their file-local names (anonymous
# namespace, `using` declarations) clash with a neighbour's in the same batch. Paths relative to the calling folder.
function(ov_unity_skip)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Warnings for our own code only (system headers stay quiet).
function(ov_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(OV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A static library made of every .cpp below src/<name>. New files are picked up on the next build.
function(ov_library name)
  cmake_parse_arguments(ARG "" "" "LINK;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT srcs)
    # A folder whose first sources have not landed yet still links for its users.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
  ov_warnings(${name})
  if("PkgConfig::GTKMM" IN_LIST ARG_LINK)
    ov_use_pch(${name} gtk)
  else()
    ov_use_pch(${name} base)
  endif()
endfunction()

# A program of the suite. Every program lands in one folder (build/bin), so the player's launchers
# find the tools beside their own executable.
#   ov_program(ov-mirador SOURCES src/bin/ov-mirador.cpp LINK ovpautaje)
function(ov_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  ov_warnings(${name})
  ov_use_pch(${name} gtk)
endfunction()

# Embeds files (icons, style sheets) into a target with GResource.
#   ov_resources(target NAME ovpautaje_icons XML ${CMAKE_CURRENT_SOURCE_DIR}/icons.gresource.xml)
# The XML's files are looked up relative to the XML's own folder; the C source is generated at build
# time and compiled into the target. Register the bundle by calling `g_resources_register(<NAME>_get_resource())`
# (declare `extern "C" GResource* <NAME>_get_resource(void);`): the call also keeps the object linked
# when the target is a static library.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
function(ov_resources target)
  cmake_parse_arguments(ARG "" "NAME;XML" "" ${ARGN})
  get_filename_component(xml_dir ${ARG_XML} DIRECTORY)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_resources.c)
  execute_process(COMMAND ${GLIB_COMPILE_RESOURCES} --generate-dependencies --sourcedir=${xml_dir} ${ARG_XML}
                  OUTPUT_VARIABLE deps OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" deps "${deps}")
  add_custom_command(OUTPUT ${out}
                     COMMAND ${GLIB_COMPILE_RESOURCES} --target=${out} --sourcedir=${xml_dir} --generate-source
                             --c-name ${ARG_NAME} ${ARG_XML}
                     DEPENDS ${ARG_XML} ${deps} VERBATIM)
  # The generated source holds the files as one long string literal, which -Wpedantic would refuse. It is
  # C: the precompiled headers are C++ only.
  set_source_files_properties(${out} PROPERTIES COMPILE_OPTIONS "-Wno-overlength-strings" SKIP_PRECOMPILE_HEADERS ON)
  target_sources(${target} PRIVATE ${out})
endfunction()

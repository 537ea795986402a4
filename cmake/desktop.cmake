# The desktop program: GTK 3 + WebKitGTK 4.1 windows around the back-end, with the UI build
# embedded (each file Brotli-compressed) from QL_ASSETS_DIR.
pkg_check_modules(QL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 epoxy)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(QL_BROTLI brotli REQUIRED)

if(EXISTS ${CMAKE_SOURCE_DIR}/frontend/dist/index.html)
  set(QL_ASSETS_DEFAULT ${CMAKE_SOURCE_DIR}/frontend/dist)
else()
  set(QL_ASSETS_DEFAULT ${CMAKE_SOURCE_DIR}/app-config/placeholder)
endif()
# Not cached: a build folder configured before the UI was first built still picks it up.
if(NOT QL_ASSETS_DIR)
  set(QL_ASSETS_DIR ${QL_ASSETS_DEFAULT})
endif()

# Any change in the UI build regenerates the table.
file(GLOB_RECURSE QL_ASSET_FILES CONFIGURE_DEPENDS ${QL_ASSETS_DIR}/*)
set(QL_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${QL_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/app-config/gen_assets.py ${QL_ASSETS_DIR} ${QL_ASSETS_CPP} __QL_STYLE_NONCE__
  DEPENDS ${QL_ASSET_FILES} ${CMAKE_SOURCE_DIR}/app-config/gen_assets.py
  COMMENT "Embedding the UI from ${QL_ASSETS_DIR}"
  VERBATIM)

# The built-in configuration and the asset table, shared by the program and its tests.
add_library(ql_appconfig STATIC ${CMAKE_SOURCE_DIR}/app-config/app_config.cpp ${QL_ASSETS_CPP})
target_include_directories(ql_appconfig PUBLIC ${CMAKE_SOURCE_DIR}/app-config)
target_link_libraries(ql_appconfig PUBLIC ql_backend)
set_source_files_properties(${QL_ASSETS_CPP} PROPERTIES COMPILE_OPTIONS "-O0;-g0")

# The page extension, a module each page's process loads from the folder beside the program: it
# hands the pages their events as bytes. Built with the program, which works without it too.
pkg_check_modules(QL_WEBEXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
add_library(quorlane-page-extension MODULE ${CMAKE_SOURCE_DIR}/src/desktop/page_extension_main.cpp)
target_include_directories(quorlane-page-extension PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(quorlane-page-extension PRIVATE PkgConfig::QL_WEBEXT)
set_target_properties(quorlane-page-extension PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/page-extension)

# The page's bridge script, embedded as it is type-checked and tested in the front-end.
set(QL_BRIDGE_SCRIPT ${CMAKE_SOURCE_DIR}/frontend/src/bridge/bridgeScript.js)
set(QL_BRIDGE_SCRIPT_H ${CMAKE_BINARY_DIR}/generated/bridge_script_text.h)
add_custom_command(
  OUTPUT ${QL_BRIDGE_SCRIPT_H}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/app-config/gen_bridge_script.py ${QL_BRIDGE_SCRIPT} ${QL_BRIDGE_SCRIPT_H}
  DEPENDS ${QL_BRIDGE_SCRIPT} ${CMAKE_SOURCE_DIR}/app-config/gen_bridge_script.py
  COMMENT "Embedding the bridge script"
  VERBATIM)

file(GLOB QL_DESKTOP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*_gtk.cpp ${CMAKE_SOURCE_DIR}/src/desktop/*_gtk.cpp ${CMAKE_SOURCE_DIR}/src/lib/quorlane_main.cpp)
add_executable(quorlane ${QL_DESKTOP_SOURCES} ${QL_BRIDGE_SCRIPT_H})
target_include_directories(quorlane PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(quorlane PRIVATE ql_appconfig ql_backend PkgConfig::QL_GTK)
target_link_options(quorlane PRIVATE ${QL_PROGRAM_LINK_OPTIONS})
add_dependencies(quorlane quorlane-page-extension)

# The desktop tests also check the embedded table; tests/ is read after this file.
function(ql_link_desktop_tests)
  if(TARGET test_desktop)
    target_link_libraries(test_desktop PRIVATE ql_appconfig)
    add_dependencies(test_desktop quorlane)
    target_compile_definitions(test_desktop PRIVATE QL_DESKTOP_PATH="$<TARGET_FILE:quorlane>")
  endif()
  # The paste tests read the real GTK clipboard under Xvfb.
  if(TARGET test_paste)
    target_sources(test_paste PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/clipboard_gtk.cpp)
    target_link_libraries(test_paste PRIVATE PkgConfig::QL_GTK)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ql_link_desktop_tests)

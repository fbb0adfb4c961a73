# The desktop shell quillo-gestion: the shell's rules in src/, the web-view host backend in src/host/.
# Included by src/CMakeLists.txt.
pkg_check_modules(QUILLO_GTK_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
find_package(nlohmann_json 3 REQUIRED)

# The interface's export folder, compressed into the program. The development shell embeds an empty table: its
# pages come from the development server.
if(QUILLO_DEV)
  quillo_embed_bundle(quillo_ui_bundle ${QUILLO_UI_OUT} EMPTY)
else()
  quillo_embed_bundle(quillo_ui_bundle ${QUILLO_UI_OUT})
endif()

# The shell's rules that need no window system, in a library of their own so that unit tests can use them.
add_library(quillo_shell_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_icon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context_thread.cpp)
target_include_directories(quillo_shell_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quillo_shell_core PUBLIC quillo_bundle_runtime quillo_common nlohmann_json::nlohmann_json)
target_compile_options(quillo_shell_core PRIVATE ${QUILLO_WARNINGS})
if(QUILLO_DEV)
  target_compile_definitions(quillo_shell_core PRIVATE QUILLO_DEV=1 "QUILLO_DEV_URL=\"${QUILLO_DEV_URL}\"")
endif()

add_executable(quillo-gestion
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/gtk_webkit.cpp)
target_link_libraries(quillo-gestion PRIVATE
  quillo_shell_core quillo_ui_bundle quillo_print PkgConfig::QUILLO_GTK_WEBKIT nlohmann_json::nlohmann_json)
target_compile_options(quillo-gestion PRIVATE ${QUILLO_WARNINGS})

# quillo_embed_bundle(<target> <export-dir> [EMPTY])
#
# Creates the static library <target> that defines quillo::bundle::embedded_assets() with every file of
# <export-dir>, Brotli-compressed by quillo-bundle. The table is generated again when a file of the folder is
# added, removed or changed. With EMPTY the folder is not read and the table has no entry (development shell).
# The compressed files are assembled from one blob with .incbin, so a bundle of tens of megabytes compiles in
# about the time of a small file. Output format: ELF (Linux); other platforms need their own assembler file.
function(quillo_embed_bundle target export_dir)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "EMPTY" "" "")
  get_filename_component(export_dir "${export_dir}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.generated")
  set(table "${out}/asset_table.generated.cpp")
  set(assembler "${out}/asset_blob.S")
  set(blob "${out}/asset_blob.bin")
  file(MAKE_DIRECTORY "${out}")

  if(ARG_EMPTY)
    set(files "")
    set(command $<TARGET_FILE:quillo-bundle> --empty "${out}")
  else()
    if(NOT IS_DIRECTORY "${export_dir}")
      message(FATAL_ERROR "quillo_embed_bundle(${target}): ${export_dir} is not a folder")
    endif()
    file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${export_dir}/*")
    set(command $<TARGET_FILE:quillo-bundle> "${export_dir}" "${out}")
  endif()

  # A removed file changes no input's time, so the list of files is an input too; it is rewritten only when
  # the list changes.
  set(inputs "${out}/inputs.list")
  string(JOIN "\n" listing ${files})
  if(EXISTS "${inputs}")
    file(READ "${inputs}" previous)
    if(NOT previous STREQUAL listing)
      file(WRITE "${inputs}" "${listing}")
    endif()
  else()
    file(WRITE "${inputs}" "${listing}")
  endif()

  add_custom_command(
    OUTPUT "${table}" "${assembler}" "${blob}"
    COMMAND ${command}
    DEPENDS quillo-bundle "${inputs}" ${files}
    COMMENT "Embedding ${export_dir} as ${target}"
    VERBATIM)
  set_source_files_properties("${assembler}" PROPERTIES OBJECT_DEPENDS "${blob}")

  add_library(${target} STATIC "${table}" "${assembler}")
  target_link_libraries(${target} PUBLIC quillo_bundle_runtime)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUILLO_WARNINGS}>)
endfunction()

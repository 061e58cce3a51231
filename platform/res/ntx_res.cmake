# Resource libraries and executables' own bundles, compiled by ntxrc.
# Safe to include from the top level before platform/res is added: the rules
# name the ntxrc target, which is resolved when the build is generated.
include_guard(GLOBAL)
#
# ntx_add_resource_library(<target> [OUTPUT_NAME name] SCRIPTS s... [MANIFEST m...]
#                          [VERSION a.b.c.d] [INCLUDE_DIRS d...])
#   A MODULE library lib<name>.so in the build's library folder whose only
#   exported symbol is NtxResourceBundle, with a version record (a library's);
#   the build fails when a script is wrong or a manifest requirement is not met.
#
# ntx_target_resources(<target> [SCRIPTS s...] [MANIFEST m...] [VERSION a.b.c.d]
#                      [FILETYPE app|dll] [INCLUDE_DIRS d...])
#   Compiles a bundle into an executable (or test) and exports its
#   NtxResourceBundle, so GetModuleHandle(NULL) finds it. VERSION adds the
#   version record (default: the project's version, else 1.0.0.0).
#
# ntx_embed_resources(<target> SYMBOL <name> SCRIPTS s... [MANIFEST m...] [INCLUDE_DIRS d...])
#   Compiles a bundle into any target as the hidden function
#   `const void* <name>(std::size_t* size)`; the code registers it with
#   res::RegisterEmbeddedBundle (a layer's own texts, test fixtures).

function(_ntx_compile_bundle target out_cpp)
  cmake_parse_arguments(R "" "OUTPUT_NAME;VERSION;FILETYPE;SYMBOL;TAG" "SCRIPTS;MANIFEST;INCLUDE_DIRS;EXTRA_SCRIPTS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.res${R_TAG})
  file(MAKE_DIRECTORY ${dir})
  set(args)
  set(deps)
  foreach(s IN LISTS R_SCRIPTS R_EXTRA_SCRIPTS)
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args ${abs})
    list(APPEND deps ${abs})
  endforeach()
  foreach(m IN LISTS R_MANIFEST)
    get_filename_component(abs ${m} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --manifest ${abs})
    list(APPEND deps ${abs})
  endforeach()
  foreach(d IN LISTS R_INCLUDE_DIRS)
    get_filename_component(abs ${d} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args -I ${abs})
  endforeach()
  if(R_SYMBOL)
    list(APPEND args --symbol ${R_SYMBOL})
  endif()
  add_custom_command(
    OUTPUT ${dir}/bundle.cpp ${dir}/bundle.ntxres
    COMMAND ntxrc -o ${dir}/bundle.ntxres --emit-cpp ${dir}/bundle.cpp --depfile ${dir}/bundle.d ${args}
    DEPENDS ntxrc ${deps}
    DEPFILE ${dir}/bundle.d
    COMMENT "Compiling the resources of ${target}"
    VERBATIM)
  set(${out_cpp} ${dir}/bundle.cpp PARENT_SCOPE)
endfunction()

# The version script of a target: a.b.c.d from VERSION, the project's
# version or 1.0.0.0.
function(_ntx_version_script target version filetype out)
  if(NOT version)
    if(PROJECT_VERSION)
      set(version ${PROJECT_VERSION})
    else()
      set(version 1.0.0.0)
    endif()
  endif()
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts n)
  while(n LESS 4)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  list(JOIN parts " " four)
  set(vscript ${CMAKE_CURRENT_BINARY_DIR}/${target}.res/version.ntxr)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target}.res)
  file(CONFIGURE OUTPUT ${vscript} CONTENT
    "// Written by the build: the version record of ${target}.\nversion {\n    fileversion ${four}\n    productversion ${four}\n    filetype ${filetype}\n    value \"ProductVersion\" \"${version}\"\n}\n")
  set(${out} ${vscript} PARENT_SCOPE)
endfunction()

function(ntx_add_resource_library target)
  cmake_parse_arguments(R "" "OUTPUT_NAME;VERSION" "SCRIPTS;MANIFEST;INCLUDE_DIRS" ${ARGN})
  if(NOT R_SCRIPTS)
    message(FATAL_ERROR "ntx_add_resource_library(${target}): SCRIPTS is required")
  endif()
  _ntx_version_script(${target} "${R_VERSION}" dll vscript)
  _ntx_compile_bundle(${target} cpp SCRIPTS ${R_SCRIPTS} EXTRA_SCRIPTS ${vscript} MANIFEST ${R_MANIFEST}
                      INCLUDE_DIRS ${R_INCLUDE_DIRS})
  add_library(${target} MODULE ${cpp})
  if(NOT R_OUTPUT_NAME)
    set(R_OUTPUT_NAME ${target})
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${R_OUTPUT_NAME}
    PREFIX "lib"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
endfunction()

function(ntx_target_resources target)
  cmake_parse_arguments(R "" "VERSION;FILETYPE" "SCRIPTS;MANIFEST;INCLUDE_DIRS" ${ARGN})
  if(NOT R_FILETYPE)
    set(R_FILETYPE app)
  endif()
  _ntx_version_script(${target} "${R_VERSION}" ${R_FILETYPE} vscript)
  _ntx_compile_bundle(${target} cpp SCRIPTS ${R_SCRIPTS} EXTRA_SCRIPTS ${vscript} MANIFEST ${R_MANIFEST}
                      INCLUDE_DIRS ${R_INCLUDE_DIRS})
  target_sources(${target} PRIVATE ${cpp})
  target_link_options(${target} PRIVATE "LINKER:--export-dynamic-symbol=NtxResourceBundle")
endfunction()

function(ntx_embed_resources target)
  cmake_parse_arguments(R "" "SYMBOL" "SCRIPTS;MANIFEST;INCLUDE_DIRS" ${ARGN})
  if(NOT R_SYMBOL OR NOT R_SCRIPTS)
    message(FATAL_ERROR "ntx_embed_resources(${target}): SYMBOL and SCRIPTS are required")
  endif()
  _ntx_compile_bundle(${target} cpp SCRIPTS ${R_SCRIPTS} MANIFEST ${R_MANIFEST} INCLUDE_DIRS ${R_INCLUDE_DIRS}
                      SYMBOL ${R_SYMBOL} TAG .${R_SYMBOL})
  target_sources(${target} PRIVATE ${cpp})
endfunction()

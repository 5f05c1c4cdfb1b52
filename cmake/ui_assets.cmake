# The web interface: built with npm from ui/ and embedded as the asset table.
#
# Target vantrel_assets (static): src/shell/assets.cpp plus the generated
# table; link it for shell/assets.h. VANTREL_UI_DIST names the folder of the
# page's built files (index.html and assets/) that the table was made from.
#
# This file is also the build step's script: the custom command runs it with
# -P to install the page's packages when needed and build the page.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: -DNPM=... -DUI_DIR=... -DOUT_DIR=...
  # One build at a time per ui/ folder: several build folders share node_modules.
  file(LOCK ${UI_DIR}/.build.lock GUARD PROCESS TIMEOUT 1800)
  set(stamp ${UI_DIR}/node_modules/.vantrel-installed)
  if(NOT EXISTS ${stamp} OR ${UI_DIR}/package-lock.json IS_NEWER_THAN ${stamp})
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund
                    WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
    endif()
    file(TOUCH ${stamp})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env VANTREL_UI_OUT=${OUT_DIR} ${NPM} run build
                  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm run build failed in ${UI_DIR}")
  endif()
  return()
endif()

find_program(VANTREL_NODE node)
find_program(VANTREL_NPM npm)
if(NOT VANTREL_NODE OR NOT VANTREL_NPM)
  message(FATAL_ERROR "node and npm are needed to build the web interface (ui/); run scripts/setup")
endif()

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_executable(vantrel-embed-assets ${CMAKE_SOURCE_DIR}/tools/embed-assets/embed_assets.cpp)
target_link_libraries(vantrel-embed-assets PRIVATE PkgConfig::BROTLIENC PkgConfig::SODIUM)

set(VANTREL_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(VANTREL_UI_DIST ${CMAKE_BINARY_DIR}/ui/dist)
set(vantrel_asset_table ${CMAKE_BINARY_DIR}/ui/asset_table.cpp)

file(GLOB_RECURSE vantrel_ui_sources CONFIGURE_DEPENDS ${VANTREL_UI_DIR}/src/*)
add_custom_command(
  OUTPUT ${vantrel_asset_table}
  COMMAND ${CMAKE_COMMAND} -DNPM=${VANTREL_NPM} -DUI_DIR=${VANTREL_UI_DIR} -DOUT_DIR=${VANTREL_UI_DIST}
          -P ${CMAKE_CURRENT_LIST_FILE}
  COMMAND vantrel-embed-assets ${VANTREL_UI_DIST} ${vantrel_asset_table}
  DEPENDS ${vantrel_ui_sources}
          ${VANTREL_UI_DIR}/index.html ${VANTREL_UI_DIR}/package.json ${VANTREL_UI_DIR}/package-lock.json
          ${VANTREL_UI_DIR}/vite.config.ts ${VANTREL_UI_DIR}/tsconfig.json
          ${CMAKE_CURRENT_LIST_FILE} vantrel-embed-assets
  COMMENT "Building the web interface and its asset table"
  VERBATIM)

add_library(vantrel_assets STATIC ${vantrel_asset_table} ${CMAKE_SOURCE_DIR}/src/shell/assets.cpp)
target_link_libraries(vantrel_assets PUBLIC PkgConfig::BROTLIDEC)
target_include_directories(vantrel_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)

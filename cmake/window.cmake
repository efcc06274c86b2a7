# The window program: the GTK shell, the generated application context and the embedded
# front end. Included by the top-level CMakeLists.txt.

pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)

# The build-time packer: front end files and config/ into constant data.
# It takes the JSON writers from src/support, not the core library, which needs its output.
add_executable(asset_packer ${CMAKE_SOURCE_DIR}/tools/asset_packer/asset_packer.cpp
               ${CMAKE_SOURCE_DIR}/src/support/json.cpp ${CMAKE_SOURCE_DIR}/src/support/text.cpp)
target_include_directories(asset_packer PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(asset_packer PRIVATE nlohmann_json::nlohmann_json fmt::fmt PkgConfig::ICU
                      PkgConfig::BROTLI PkgConfig::CRYPTO PkgConfig::LIBPNG)

# The application context from config/, part of the core library (tests read it too).
set(TAVRIN_GENERATED ${CMAKE_BINARY_DIR}/generated)
file(GLOB_RECURSE TAVRIN_CONFIG_FILES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/config/*.json ${CMAKE_SOURCE_DIR}/config/icons/*)
add_custom_command(
  OUTPUT ${TAVRIN_GENERATED}/context_data.cpp
  COMMAND asset_packer context ${CMAKE_SOURCE_DIR}/config ${TAVRIN_GENERATED}/context_data.cpp
  DEPENDS asset_packer ${TAVRIN_CONFIG_FILES}
  COMMENT "Generating the application context from config/")
target_sources(tavrin_core PRIVATE ${TAVRIN_GENERATED}/context_data.cpp)

# The front end: `npm run build` in web/ whenever its sources change.
set(TAVRIN_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(TAVRIN_WEB_DIST ${TAVRIN_WEB_DIR}/dist CACHE PATH "the built front end to embed")
set(TAVRIN_WEB_STAMP ${CMAKE_BINARY_DIR}/web-build.stamp)
if(EXISTS ${TAVRIN_WEB_DIR}/package.json AND TAVRIN_WEB_DIST STREQUAL "${TAVRIN_WEB_DIR}/dist")
  find_program(NPM_EXECUTABLE npm REQUIRED)
  file(GLOB_RECURSE TAVRIN_WEB_SOURCES CONFIGURE_DEPENDS
       ${TAVRIN_WEB_DIR}/src/* ${TAVRIN_WEB_DIR}/public/*)
  file(GLOB TAVRIN_WEB_TOP CONFIGURE_DEPENDS
       ${TAVRIN_WEB_DIR}/index.html ${TAVRIN_WEB_DIR}/package.json ${TAVRIN_WEB_DIR}/package-lock.json
       ${TAVRIN_WEB_DIR}/vite.config.* ${TAVRIN_WEB_DIR}/tsconfig*.json)
  add_custom_command(
    OUTPUT ${TAVRIN_WEB_STAMP}
    COMMAND ${NPM_EXECUTABLE} run build
    COMMAND ${CMAKE_COMMAND} -E touch ${TAVRIN_WEB_STAMP}
    WORKING_DIRECTORY ${TAVRIN_WEB_DIR}
    DEPENDS ${TAVRIN_WEB_SOURCES} ${TAVRIN_WEB_TOP}
    COMMENT "Building the web front end")
else()
  add_custom_command(OUTPUT ${TAVRIN_WEB_STAMP} COMMAND ${CMAKE_COMMAND} -E touch ${TAVRIN_WEB_STAMP})
endif()

# The asset store. The packer runs on every build and rewrites its outputs only when the
# front end's files changed.
set(TAVRIN_ASSET_OUTPUTS
    ${TAVRIN_GENERATED}/assets_data.cpp ${TAVRIN_GENERATED}/assets_blob.S
    ${TAVRIN_GENERATED}/assets.bin ${TAVRIN_GENERATED}/assets_index.json)
add_custom_target(tavrin_assets
  COMMAND asset_packer assets ${TAVRIN_WEB_DIST} ${TAVRIN_GENERATED}/assets_data.cpp
          ${TAVRIN_GENERATED}/assets.bin ${TAVRIN_GENERATED}/assets_blob.S
          ${TAVRIN_GENERATED}/assets_index.json
  BYPRODUCTS ${TAVRIN_ASSET_OUTPUTS}
  DEPENDS asset_packer ${TAVRIN_WEB_STAMP}
  COMMENT "Packing the web front end")

# The link and bridge scripts the shell injects, as string constants.
set(TAVRIN_SCRIPTS_CPP "// Generated from src/shell/gtk/scripts/. Do not edit.\n#include <string_view>\n\nnamespace tavrin::gtk::scripts {\n")
foreach(script bridge opener_links shell_links)
  set(script_file ${CMAKE_SOURCE_DIR}/src/shell/gtk/scripts/${script}.js)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script_file})
  file(READ ${script_file} script_text)
  string(APPEND TAVRIN_SCRIPTS_CPP "extern const std::string_view ${script} = R\"TAVRINJS(${script_text})TAVRINJS\";\n")
endforeach()
string(APPEND TAVRIN_SCRIPTS_CPP "}  // namespace tavrin::gtk::scripts\n")
file(WRITE ${TAVRIN_GENERATED}/gtk_scripts.cpp.new "${TAVRIN_SCRIPTS_CPP}")
configure_file(${TAVRIN_GENERATED}/gtk_scripts.cpp.new ${TAVRIN_GENERATED}/gtk_scripts.cpp COPYONLY)

pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1)
if(GTK3_FOUND AND WEBKIT_FOUND)
  enable_language(ASM)
  option(TAVRIN_DEV_BUILD "Load the page from the development server instead of the asset store" OFF)
  file(GLOB TAVRIN_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp)
  set_source_files_properties(${TAVRIN_GENERATED}/assets_blob.S PROPERTIES
    OBJECT_DEPENDS ${TAVRIN_GENERATED}/assets.bin)
  add_executable(quorvel-tavrin
    ${CMAKE_SOURCE_DIR}/src/main.cpp ${TAVRIN_GTK_SOURCES}
    ${TAVRIN_GENERATED}/gtk_scripts.cpp ${TAVRIN_GENERATED}/assets_data.cpp
    ${TAVRIN_GENERATED}/assets_blob.S)
  add_dependencies(quorvel-tavrin tavrin_assets)
  target_link_libraries(quorvel-tavrin PRIVATE tavrin_core PkgConfig::GTK3 PkgConfig::WEBKIT)
  if(TAVRIN_DEV_BUILD)
    target_compile_definitions(quorvel-tavrin PRIVATE TAVRIN_DEV_BUILD=1)
  endif()
else()
  message(STATUS "GTK 3 or WebKitGTK 4.1 not found: the window program is not built")
endif()

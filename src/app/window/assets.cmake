# The embedded web interface: the host program tools/embed_assets turns a
# built interface folder into one generated C++ source (Brotli streams in a
# perfect-hash table, CSP script hashes) compiled into velmar_app.
if(NOT TARGET velmar_embed_assets)
  add_executable(velmar_embed_assets "${PROJECT_SOURCE_DIR}/tools/embed_assets/embed_assets.cpp")
  target_include_directories(velmar_embed_assets PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(velmar_embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
endif()

# velmar_embed_asset_folder(<target> <folder> <qualified function> <output.cpp>)
function(velmar_embed_asset_folder target folder function output)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
  add_custom_command(OUTPUT "${output}"
    COMMAND velmar_embed_assets "${folder}" "${output}" "${function}"
    DEPENDS velmar_embed_assets ${files}
    COMMENT "Embedding the web interface from ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()

set(VELMAR_UI_DIST "${PROJECT_SOURCE_DIR}/ui/dist" CACHE PATH "The built web interface to embed")
if(EXISTS "${VELMAR_UI_DIST}/index.html")
  set(velmar_assets_folder "${VELMAR_UI_DIST}")
else()
  message(STATUS "Velmar: ${VELMAR_UI_DIST} is not built (run npm ci && npm run build in ui/); "
                 "embedding the minimal entry page instead")
  set(velmar_assets_folder "${PROJECT_SOURCE_DIR}/tools/embed_assets/fallback")
  # Building the interface later changes ui/, which re-runs the configuration.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/ui")
endif()
velmar_embed_asset_folder(velmar_app "${velmar_assets_folder}" "velmar::app::window::embedded_assets"
  "${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp")

option(VELMAR_UI_DEV_SERVER "Load the web interface from the development server at 127.0.0.1:1420" OFF)
if(VELMAR_UI_DEV_SERVER)
  target_compile_definitions(velmar_app PRIVATE VELMAR_UI_DEV_SERVER=1)
endif()

# Builds the page (npm), checks that it holds the files the program expects, and embeds them,
# Brotli-compressed, into the vorn_assets library.
add_executable(vorn-embed ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp)
target_link_libraries(vorn-embed PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)
# The embedder runs at build time: never instrument it.
target_compile_options(vorn-embed PRIVATE -fno-sanitize=all)
target_link_options(vorn-embed PRIVATE -fno-sanitize=all)

set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(UI_DIST ${UI_DIR}/dist)
set(UI_STAMP ${CMAKE_BINARY_DIR}/ui-build.stamp)
file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS
  ${UI_DIR}/src/* ${UI_DIR}/public/* ${UI_DIR}/scripts/* ${UI_DIR}/index.html ${UI_DIR}/package.json
  ${UI_DIR}/package-lock.json ${UI_DIR}/vite.config.* ${UI_DIR}/tsconfig*.json)
list(FILTER UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")

if(VORN_BUILD_UI)
  add_custom_command(OUTPUT ${UI_STAMP}
    COMMAND npm run --silent build
    COMMAND npm run --silent check-dist
    COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
    WORKING_DIRECTORY ${UI_DIR}
    DEPENDS ${UI_INPUTS}
    COMMENT "Building the page"
    VERBATIM)
else()
  add_custom_command(OUTPUT ${UI_STAMP} COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP})
endif()

set(ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(OUTPUT ${ASSETS_CPP}
  COMMAND vorn-embed ${UI_DIST} ${ASSETS_CPP}
  DEPENDS vorn-embed ${UI_STAMP}
  COMMENT "Embedding the page"
  VERBATIM)
add_library(vorn_assets STATIC ${ASSETS_CPP})
target_include_directories(vorn_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)

# The page and its embedding: the front-end build into dist/ (or the tests' fixture page when web/
# is absent), and the asset table generated from it by tools/embed_assets.cpp, a program of the
# build machine.
if(CMAKE_CROSSCOMPILING)
  # Cross-building: the embedder is compiled with the build machine's own compiler and libraries.
  find_program(ORVANE_HOST_CXX NAMES c++ g++ REQUIRED)
  set(ORVANE_EMBED_TOOL ${CMAKE_BINARY_DIR}/host/orvane_embed_assets)
  add_custom_command(OUTPUT ${ORVANE_EMBED_TOOL}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
    COMMAND ${ORVANE_HOST_CXX} -std=c++20 -O2 ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp
      -o ${ORVANE_EMBED_TOOL} -lbrotlienc -lcrypto
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp
    COMMENT "Building the asset embedder for the build machine"
    VERBATIM)
else()
  add_subdirectory(tools)
  set(ORVANE_EMBED_TOOL orvane_embed_assets)
endif()

# The page: built from web/ when it is there, else the small fixture page of the tests.
set(ORVANE_DIST_NAMES index.html assets/index-srievRVb.js assets/index-B1ZgVBaJ.css)
if(EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  set(ORVANE_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
  file(GLOB_RECURSE ORVANE_WEB_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/src/* ${CMAKE_SOURCE_DIR}/web/public/*)
  file(GLOB ORVANE_WEB_CONFIG CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/*.html ${CMAKE_SOURCE_DIR}/web/*.json ${CMAKE_SOURCE_DIR}/web/*.ts
    ${CMAKE_SOURCE_DIR}/web/*.js)
  list(TRANSFORM ORVANE_DIST_NAMES PREPEND ${ORVANE_DIST_DIR}/ OUTPUT_VARIABLE ORVANE_DIST_FILES)
  add_custom_command(OUTPUT ${ORVANE_DIST_FILES}
    COMMAND npm run build
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
    DEPENDS ${ORVANE_WEB_SOURCES} ${ORVANE_WEB_CONFIG}
    COMMENT "Building the page into dist/"
    VERBATIM)
else()
  set(ORVANE_DIST_DIR ${CMAKE_SOURCE_DIR}/tests/fixtures/dist)
  list(TRANSFORM ORVANE_DIST_NAMES PREPEND ${ORVANE_DIST_DIR}/ OUTPUT_VARIABLE ORVANE_DIST_FILES)
endif()

# An asset table generated from a dist folder (which must hold exactly the three files).
function(orvane_embed_page out_cpp dist_dir)
  set(files ${ORVANE_DIST_NAMES})
  list(TRANSFORM files PREPEND ${dist_dir}/)
  add_custom_command(OUTPUT ${out_cpp}
    COMMAND ${ORVANE_EMBED_TOOL} ${dist_dir} ${out_cpp}
    DEPENDS ${ORVANE_EMBED_TOOL} ${files}
    COMMENT "Embedding the page of ${dist_dir}"
    VERBATIM)
endfunction()
set(ORVANE_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
orvane_embed_page(${ORVANE_ASSETS_CPP} ${ORVANE_DIST_DIR})


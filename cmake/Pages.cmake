# The pages: npm builds apps/desktop into QUORVEL_PAGES_DIR, which the build
# embeds as the asset table `quorvel_pages`.
set(PAGES_SRC ${CMAKE_SOURCE_DIR}/apps/desktop)
set(PAGES_STAMP ${CMAKE_BINARY_DIR}/pages.stamp)
if(QUORVEL_BUILD_PAGES)
  file(GLOB_RECURSE PAGE_SOURCES CONFIGURE_DEPENDS
    ${PAGES_SRC}/src/*  ${PAGES_SRC}/public/*)
  set(NODE_MODULES_STAMP ${PAGES_SRC}/node_modules/.package-lock.json)
  add_custom_command(
    OUTPUT ${NODE_MODULES_STAMP}
    COMMAND npm ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${PAGES_SRC}
    DEPENDS ${PAGES_SRC}/package.json ${PAGES_SRC}/package-lock.json
    COMMENT "Installing the pages' npm packages"
    VERBATIM)
  add_custom_command(
    OUTPUT ${PAGES_STAMP}
    COMMAND npm run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${PAGES_STAMP}
    WORKING_DIRECTORY ${PAGES_SRC}
    DEPENDS ${NODE_MODULES_STAMP} ${PAGE_SOURCES} ${PAGES_SRC}/angular.json ${PAGES_SRC}/.postcssrc.json
            ${PAGES_SRC}/tsconfig.json ${PAGES_SRC}/tsconfig.app.json ${PAGES_SRC}/tools/build.mjs
    COMMENT "Building the pages"
    VERBATIM)
else()
  add_custom_command(OUTPUT ${PAGES_STAMP} COMMAND ${CMAKE_COMMAND} -E touch ${PAGES_STAMP})
endif()
embed_assets(quorvel_pages quorvel_embedded_pages ${QUORVEL_PAGES_DIR} ${PAGES_STAMP})

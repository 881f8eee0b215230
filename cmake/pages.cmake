# The pages: with QZ_PAGES on (the default) the build runs the page build in frontend/ and embeds
# its output; off, the launcher embeds the small fixture in QZ_ASSETS_DIR (backend-only builds).
option(QZ_PAGES "Build the pages from frontend/ and embed them; off embeds QZ_ASSETS_DIR" ON)
if(QZ_PAGES)
  find_program(QZ_NPM npm REQUIRED)
  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/frontend/src/* ${PROJECT_SOURCE_DIR}/frontend/static/*)
  set(pages_stamp ${PROJECT_BINARY_DIR}/pages.built)
  # Each build tree keeps its own page build, so building one never changes what another embeds.
  set(pages_out ${PROJECT_BINARY_DIR}/pages)
  set(pages_env "")
  if(QZ_SITE_URL)
    set(pages_env ${CMAKE_COMMAND} -E env VITE_QZ_SITE_URL=${QZ_SITE_URL})
  endif()
  add_custom_command(
    OUTPUT ${pages_stamp}
    COMMAND ${pages_env} bash ${PROJECT_SOURCE_DIR}/frontend/build-pages.sh ${pages_out}
    COMMAND ${CMAKE_COMMAND} -E touch ${pages_stamp}
    DEPENDS ${page_sources}
      ${PROJECT_SOURCE_DIR}/frontend/package.json ${PROJECT_SOURCE_DIR}/frontend/package-lock.json
      ${PROJECT_SOURCE_DIR}/frontend/svelte.config.js ${PROJECT_SOURCE_DIR}/frontend/vite.config.ts
      ${PROJECT_SOURCE_DIR}/frontend/.env ${PROJECT_SOURCE_DIR}/frontend/scripts/subset-fonts.mjs
    COMMENT "Building the pages"
    VERBATIM)
  add_custom_target(qz_pages DEPENDS ${pages_stamp})
  # Shadows the cache value: the asset table reads the page build's output.
  set(QZ_ASSETS_DIR ${pages_out})
  set(QZ_ASSETS_STAMP ${pages_stamp})
endif()

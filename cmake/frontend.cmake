# The page: built by npm from frontend/, packed with its MIME types by a host tool, and linked into the
# programs as read-only data through the object library `lorvane_page` (see src/platform/embedded_page.h).
find_program(LORVANE_NPM npm)
if(NOT LORVANE_NPM OR NOT EXISTS "${LORVANE_NPM}")
  message(FATAL_ERROR
    "npm was not found (LORVANE_NPM=${LORVANE_NPM}), so the page in frontend/ cannot be built. "
    "Install Node.js and npm (./scripts/setup does), then configure again.")
endif()
enable_language(ASM)

set(LORVANE_PAGE_SOURCE_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(LORVANE_PAGE_OUT_DIR ${CMAKE_BINARY_DIR}/page)
set(LORVANE_PAGE_DEPS_STAMP ${CMAKE_BINARY_DIR}/page-deps.stamp)
set(LORVANE_PAGE_STAMP ${CMAKE_BINARY_DIR}/page.stamp)
set(LORVANE_PAGE_PACK ${CMAKE_BINARY_DIR}/page.pack)

# Every file that can change the built page; the glob is re-checked at each build, so added files count.
file(GLOB_RECURSE LORVANE_PAGE_INPUTS CONFIGURE_DEPENDS
  ${LORVANE_PAGE_SOURCE_DIR}/src/* ${LORVANE_PAGE_SOURCE_DIR}/public/* ${LORVANE_PAGE_SOURCE_DIR}/build/*)
list(APPEND LORVANE_PAGE_INPUTS
  ${LORVANE_PAGE_SOURCE_DIR}/index.html
  ${LORVANE_PAGE_SOURCE_DIR}/package.json
  ${LORVANE_PAGE_SOURCE_DIR}/package-lock.json
  ${LORVANE_PAGE_SOURCE_DIR}/vite.config.ts
  ${LORVANE_PAGE_SOURCE_DIR}/tsconfig.json)

add_custom_command(
  OUTPUT ${LORVANE_PAGE_DEPS_STAMP}
  COMMAND ${CMAKE_COMMAND} -DNPM=${LORVANE_NPM} -DPAGE_DIR=${LORVANE_PAGE_SOURCE_DIR}
          -P ${CMAKE_SOURCE_DIR}/cmake/page_deps.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${LORVANE_PAGE_DEPS_STAMP}
  DEPENDS ${LORVANE_PAGE_SOURCE_DIR}/package.json ${LORVANE_PAGE_SOURCE_DIR}/package-lock.json
          ${CMAKE_SOURCE_DIR}/cmake/page_deps.cmake
  COMMENT "Checking the page's npm packages"
  VERBATIM)

add_custom_command(
  OUTPUT ${LORVANE_PAGE_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env LORVANE_PAGE_OUT_DIR=${LORVANE_PAGE_OUT_DIR} ${LORVANE_NPM} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${LORVANE_PAGE_STAMP}
  WORKING_DIRECTORY ${LORVANE_PAGE_SOURCE_DIR}
  DEPENDS ${LORVANE_PAGE_INPUTS} ${LORVANE_PAGE_DEPS_STAMP}
  COMMENT "Building the page (npm run build)"
  VERBATIM)

add_executable(lorvane_page_pack ${CMAKE_SOURCE_DIR}/cmake/page_pack.cpp
                                 ${CMAKE_SOURCE_DIR}/src/platform/page_pack.cpp)
target_include_directories(lorvane_page_pack PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(lorvane_page_pack PRIVATE PkgConfig::ZSTD)

add_custom_command(
  OUTPUT ${LORVANE_PAGE_PACK}
  COMMAND lorvane_page_pack ${LORVANE_PAGE_OUT_DIR} ${LORVANE_PAGE_PACK}
  DEPENDS ${LORVANE_PAGE_STAMP} lorvane_page_pack
  COMMENT "Packing the page"
  VERBATIM)

set(LORVANE_PAGE_ASM ${CMAKE_BINARY_DIR}/page_blob.S)
configure_file(${CMAKE_SOURCE_DIR}/cmake/page_blob.S.in ${LORVANE_PAGE_ASM} @ONLY)
# The assembler reads the pack through .incbin, so a new pack must reassemble the blob.
set_source_files_properties(${LORVANE_PAGE_ASM} PROPERTIES OBJECT_DEPENDS ${LORVANE_PAGE_PACK})

# An object library: its one object is linked straight into each program that names it, which is what
# resolves the weak pack symbols of embedded_page.cpp in lorvane_platform.
add_library(lorvane_page OBJECT ${LORVANE_PAGE_ASM})
target_link_libraries(lorvane_page INTERFACE lorvane_platform)

# Installs the page's npm packages when frontend/node_modules is missing or older than the lock file.
# Run as: cmake -DNPM=... -DPAGE_DIR=... -P page_deps.cmake
set(marker ${PAGE_DIR}/node_modules/.package-lock.json)
if(EXISTS ${marker} AND NOT ${PAGE_DIR}/package-lock.json IS_NEWER_THAN ${marker})
  return()
endif()
message(STATUS "Installing the page's npm packages (npm ci)")
execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${PAGE_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci in ${PAGE_DIR} failed (${result})")
endif()

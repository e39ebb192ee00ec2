# The desktop program: the GTK/WebKitGTK shell, the libsoup servers and the `lorvane` executable.
pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBSOUP3 IMPORTED_TARGET libsoup-3.0)

if(NOT LIBSOUP3_FOUND)
  message(WARNING "libsoup-3.0 not found: lorvane and `lorvane-headless serve` are not built")
  return()
endif()

lorvane_layer(soup FOLDERS platform/soup DEPENDS platform common LINKS PkgConfig::LIBSOUP3)

if(TARGET lorvane-headless)
  target_link_libraries(lorvane-headless PRIVATE lorvane_soup)
endif()

# The platform and gallery tests exercise the servers too; their programs are defined later, with the
# other suites.
function(lorvane_link_platform_tests)
  foreach(suite platform gallery)
    if(TARGET lorvane_${suite}_tests)
      target_link_libraries(lorvane_${suite}_tests PRIVATE lorvane_soup)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lorvane_link_platform_tests)

if(NOT GTK3_FOUND OR NOT WEBKIT2GTK_FOUND)
  message(WARNING "gtk+-3.0 or webkit2gtk-4.1 not found: the desktop program is not built")
  return()
endif()

# WebKit's JavaScriptCore is built without RTTI and binds to the program's own copies of libstdc++'s inline
# shared_ptr code; UBSan's vptr check in those copies then fails inside JavaScriptCore. Everything linked
# into the desktop program leaves that one check out.
if(LORVANE_SANITIZE)
  foreach(layer common records platform commands shell catalog metadata viewer_metadata gallery actions app soup)
    target_compile_options(lorvane_${layer} PRIVATE -fno-sanitize=vptr)
  endforeach()
endif()

lorvane_layer(gtk FOLDERS platform/gtk DEPENDS soup platform common LINKS PkgConfig::GTK3 PkgConfig::WEBKIT2GTK)
if(LORVANE_AUTOMATION)
  target_compile_definitions(lorvane_gtk PRIVATE LORVANE_AUTOMATION=1)
endif()
if(LORVANE_SANITIZE)
  target_compile_options(lorvane_gtk PRIVATE -fno-sanitize=vptr)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/src/main.cpp)
  add_executable(lorvane ${CMAKE_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(lorvane PRIVATE lorvane_gtk lorvane_app)
  if(LORVANE_SANITIZE)
    target_compile_options(lorvane PRIVATE -fno-sanitize=vptr)
  endif()
  if(TARGET lorvane_page)
    target_link_libraries(lorvane PRIVATE lorvane_page)
  endif()
endif()

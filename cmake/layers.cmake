# One static library per layer of src/, each declaring the layers it builds on. A layer may only name layers
# declared before it, so the declared graph has no cycle; and every `#include "folder/..."` in a layer's
# files must reach its own folders or a layer it depends on (directly or through others), checked when
# CMake configures. An include that would close a cycle therefore stops the configuration with the file
# and the missing dependency named. docs/architecture.md draws the same graph.

# Folder prefixes (relative to src/, with a trailing slash) and the layer that owns each.
set_property(GLOBAL PROPERTY LORVANE_LAYER_FOLDERS "")

# lorvane_layer(NAME FOLDERS f... [EXCLUDE f...] [DEPENDS layer...] [LINKS target...] [PRIVATE_LINKS target...])
#   NAME           the library is lorvane_NAME
#   FOLDERS        folders below src/ whose .cpp files build it, recursively
#   EXCLUDE        subfolders of those that other layers own
#   DEPENDS        lower layers (by NAME) it includes and links
#   LINKS          outside libraries its own headers expose, so every layer above sees their headers too
#   PRIVATE_LINKS  outside libraries only its own sources use: the layers above link them but get neither
#                  their include paths nor their definitions, so a call to one from above does not compile
function(lorvane_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "FOLDERS;EXCLUDE;DEPENDS;LINKS;PRIVATE_LINKS")
  foreach(dep IN LISTS L_DEPENDS)
    if(NOT TARGET lorvane_${dep})
      message(FATAL_ERROR "layer ${name} depends on ${dep}, which is not declared before it")
    endif()
  endforeach()
  get_property(owned GLOBAL PROPERTY LORVANE_LAYER_FOLDERS)
  foreach(folder IN LISTS L_FOLDERS)
    list(APPEND owned "${folder}/=${name}")
  endforeach()
  set_property(GLOBAL PROPERTY LORVANE_LAYER_FOLDERS "${owned}")

  set(sources "")
  foreach(folder IN LISTS L_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(folder IN LISTS L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/${folder}/")
  endforeach()
  add_library(lorvane_${name} STATIC ${sources})
  target_include_directories(lorvane_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  foreach(dep IN LISTS L_DEPENDS)
    target_link_libraries(lorvane_${name} PUBLIC lorvane_${dep})
  endforeach()
  if(L_LINKS)
    target_link_libraries(lorvane_${name} PUBLIC ${L_LINKS})
  endif()
  if(L_PRIVATE_LINKS)
    target_link_libraries(lorvane_${name} PRIVATE ${L_PRIVATE_LINKS})
  endif()
  set_property(TARGET lorvane_${name} PROPERTY LORVANE_LAYER_DEPENDS "${L_DEPENDS}")
  set_property(TARGET lorvane_${name} PROPERTY LORVANE_LAYER_FOLDERS "${L_FOLDERS}")
endfunction()

# The layer that owns src/<path>: the one whose folder is the longest prefix of it.
function(lorvane_owner_of path out)
  get_property(owned GLOBAL PROPERTY LORVANE_LAYER_FOLDERS)
  set(best "")
  set(best_length 0)
  foreach(entry IN LISTS owned)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 prefix)
    list(GET pair 1 layer)
    string(LENGTH "${prefix}" length)
    string(FIND "${path}" "${prefix}" at)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best "${layer}")
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(lorvane_reachable_layers name out)
  set(result ${name})
  get_property(deps TARGET lorvane_${name} PROPERTY LORVANE_LAYER_DEPENDS)
  foreach(dep IN LISTS deps)
    lorvane_reachable_layers(${dep} below)
    list(APPEND result ${below})
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The system headers that only some folders may include, as "header-prefix=folder,folder": the toolkit and
# web view only in platform/gtk, libsoup only in the servers and the window, GLib and GIO only in the
# platform implementations, SQLite only in the catalog. A prefix matches the start of the included name.
set(LORVANE_SYSTEM_HEADER_RULES
    "gtk/=platform/gtk/" "gdk/=platform/gtk/" "webkit2/=platform/gtk/" "jsc/=platform/gtk/"
    "libsoup/=platform/soup/,platform/gtk/"
    "glib=platform/linux/,platform/soup/,platform/gtk/" "gio/=platform/linux/,platform/soup/,platform/gtk/"
    "gobject/=platform/linux/,platform/soup/,platform/gtk/"
    "sqlite3.h=catalog/")

# Fails the configuration when src/<relative> includes a system header its folder may not use.
function(lorvane_check_system_includes file relative)
  file(STRINGS ${file} includes REGEX "^#include <")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include <([^>]+)>.*" "\\1" included "${line}")
    foreach(rule IN LISTS LORVANE_SYSTEM_HEADER_RULES)
      string(REPLACE "=" ";" pair "${rule}")
      list(GET pair 0 prefix)
      list(GET pair 1 folders)
      string(FIND "${included}" "${prefix}" at)
      if(NOT at EQUAL 0)
        continue()
      endif()
      string(REPLACE "," ";" folders "${folders}")
      set(permitted FALSE)
      foreach(folder IN LISTS folders)
        string(FIND "${relative}" "${folder}" within)
        if(within EQUAL 0)
          set(permitted TRUE)
        endif()
      endforeach()
      if(NOT permitted)
        list(JOIN folders ", " shown)
        message(FATAL_ERROR "src/${relative} includes <${included}>, which only ${shown} may use "
                            "(see cmake/layers.cmake and docs/architecture.md)")
      endif()
    endforeach()
  endforeach()
endfunction()

# Called once every layer is declared: checks each layer's includes against its dependencies, and its
# system headers against the folders allowed them.
function(lorvane_check_layers)
  get_property(owned GLOBAL PROPERTY LORVANE_LAYER_FOLDERS)
  set(layers "")
  foreach(entry IN LISTS owned)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 1 layer)
    list(APPEND layers ${layer})
  endforeach()
  list(REMOVE_DUPLICATES layers)
  foreach(layer IN LISTS layers)
    lorvane_reachable_layers(${layer} allowed)
    get_property(folders TARGET lorvane_${layer} PROPERTY LORVANE_LAYER_FOLDERS)
    foreach(folder IN LISTS folders)
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp
           ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
      foreach(file IN LISTS files)
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR}/src ${file})
        lorvane_owner_of("${relative}" file_owner)
        if(NOT file_owner STREQUAL layer)
          continue()
        endif()
        lorvane_check_system_includes(${file} "${relative}")
        file(STRINGS ${file} includes REGEX "^#include \"[a-z_]+/")
        foreach(line IN LISTS includes)
          string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
          lorvane_owner_of("${included}" included_owner)
          if(included_owner STREQUAL "")
            continue()
          endif()
          list(FIND allowed ${included_owner} found)
          if(found EQUAL -1)
            message(FATAL_ERROR "src/${relative} includes ${included}, but layer ${layer} does not build on "
                                "layer ${included_owner} (see cmake/layers.cmake and docs/architecture.md)")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endfunction()

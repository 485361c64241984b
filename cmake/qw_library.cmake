# The libraries of src/, each one a unit of the layers in src/layers.txt.
#
# qw_library(NAME SOURCES... HEADERS... [PRIVATE_HEADERS...]
#            [PUBLIC libraries...] [PRIVATE libraries...]): a library of the
# folder of src/ that declares it. HEADERS are its public headers, those
# its users include; PRIVATE_HEADERS its own internals, which only its
# sources (and the tests and benches that ask, qw_see_private_headers)
# include. Both sit beside the sources and are linked, at their path under
# src/ ("screen/elements.h"), into include roots of the library's own in
# the build tree: include/NAME for the public headers, on the include path
# of the library and of its users, and private/NAME for the private ones,
# on the library's alone. So a target reaches the public headers of the
# libraries it links and no other header; nothing puts src/ itself on an
# include path. A public header includes no private one: its users could
# not build.
#
# qw_see_private_headers(TARGET LIBRARY...): TARGET, a test or a bench,
# also reaches the private headers of each LIBRARY, those it tests from
# inside. A library of src/ never does.
#
# qw_write_libraries(PATH): writes, for the layer test, one line per library
# of src/: its name, folder under src/, level in the layer order (0 the
# lowest), then, after bars, its direct link libraries, public headers,
# private headers and sources.

set(QW_LAYERS_FILE ${PROJECT_SOURCE_DIR}/src/layers.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QW_LAYERS_FILE})

# The level of each folder named in the layer file, as QW_LAYER_<folder>.
file(STRINGS ${QW_LAYERS_FILE} qw_layer_lines REGEX "^[ \t]*[^# \t]")
list(LENGTH qw_layer_lines qw_layer_level)
foreach(line IN LISTS qw_layer_lines)
  math(EXPR qw_layer_level "${qw_layer_level} - 1")
  string(REGEX MATCHALL "[^ \t]+" folders "${line}")
  foreach(folder IN LISTS folders)
    set(QW_LAYER_${folder} ${qw_layer_level})
  endforeach()
endforeach()

function(qw_library name)
  cmake_parse_arguments(L "" "" "SOURCES;HEADERS;PRIVATE_HEADERS;PUBLIC;PRIVATE" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${folder}")
  if(NOT DEFINED QW_LAYER_${top})
    message(FATAL_ERROR "${name}: src/${top} is not a layer of ${QW_LAYERS_FILE}")
  endif()

  # The include roots are made anew at each configure, so that a header
  # taken off a list is gone from them. Symbolic links keep them in step
  # with the sources without a copy.
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  set(privateRoot ${PROJECT_BINARY_DIR}/private/${name})
  foreach(kind IN ITEMS root privateRoot)
    file(REMOVE_RECURSE ${${kind}})
    file(MAKE_DIRECTORY ${${kind}}/${folder})
  endforeach()
  foreach(header IN LISTS L_HEADERS L_PRIVATE_HEADERS)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${name}: no header ${header} in src/${folder}")
    endif()
    if(header IN_LIST L_PRIVATE_HEADERS)
      set(into ${privateRoot})
    else()
      set(into ${root})
    endif()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${into}/${folder}/${header} SYMBOLIC)
  endforeach()

  add_library(${name} ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${root} PRIVATE ${privateRoot})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  set_target_properties(${name} PROPERTIES
    QW_FOLDER ${folder} QW_LAYER ${QW_LAYER_${top}} QW_HEADERS "${L_HEADERS}"
    QW_PRIVATE_HEADERS "${L_PRIVATE_HEADERS}" QW_PRIVATE_ROOT ${privateRoot} QW_SOURCES "${L_SOURCES}")
  set_property(GLOBAL APPEND PROPERTY QW_LIBRARIES ${name})
endfunction()

function(qw_see_private_headers target)
  get_target_property(folder ${target} QW_FOLDER)
  if(folder)
    message(FATAL_ERROR "${target}: a library of src/ reaches only the public headers of others")
  endif()
  foreach(library IN LISTS ARGN)
    get_target_property(privateRoot ${library} QW_PRIVATE_ROOT)
    if(NOT privateRoot)
      message(FATAL_ERROR "${target}: ${library} is not a library of src/")
    endif()
    target_include_directories(${target} PRIVATE ${privateRoot})
  endforeach()
endfunction()

function(qw_write_libraries path)
  get_property(libraries GLOBAL PROPERTY QW_LIBRARIES)
  set(content "")
  foreach(library IN LISTS libraries)
    get_target_property(folder ${library} QW_FOLDER)
    get_target_property(layer ${library} QW_LAYER)
    set(lists "")
    foreach(property IN ITEMS QW_HEADERS QW_PRIVATE_HEADERS QW_SOURCES)
      get_target_property(items ${library} ${property})
      if(NOT items)
        set(items "")
      endif()
      list(JOIN items " " items)
      string(APPEND lists " | ${items}")
    endforeach()
    string(APPEND content "${library} ${folder} ${layer}"
      " | $<JOIN:$<TARGET_PROPERTY:${library},LINK_LIBRARIES>, >${lists}\n")
  endforeach()
  file(GENERATE OUTPUT ${path} CONTENT "${content}")
endfunction()

# The libraries of src/, each one a unit of the layers in src/layers.txt.
#
# qw_library(NAME SOURCES... HEADERS... [PUBLIC libraries...]
#            [PRIVATE libraries...]): a library of the folder of src/ that
# declares it. The library's include path, and its users', holds its own
# HEADERS alone: they are linked, at their path under src/
# ("screen/elements.h"), into an include root of the library's own in the
# build tree (include/NAME). So a target reaches the headers of the
# libraries it links and of no other; nothing puts src/ itself on an
# include path.
#
# qw_write_libraries(PATH): writes, for the layer test, one line per library
# of src/: its name, folder under src/, level in the layer order (0 the
# lowest), direct link libraries and headers.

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
  cmake_parse_arguments(L "" "" "SOURCES;HEADERS;PUBLIC;PRIVATE" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${folder}")
  if(NOT DEFINED QW_LAYER_${top})
    message(FATAL_ERROR "${name}: src/${top} is not a layer of ${QW_LAYERS_FILE}")
  endif()

  # The include root is made anew at each configure, so that a header taken
  # off the list is gone from it. Symbolic links keep it in step with the
  # sources without a copy.
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header IN LISTS L_HEADERS)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${name}: no header ${header} in src/${folder}")
    endif()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()

  add_library(${name} ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  set_target_properties(${name} PROPERTIES
    QW_FOLDER ${folder} QW_LAYER ${QW_LAYER_${top}} QW_HEADERS "${L_HEADERS}")
  set_property(GLOBAL APPEND PROPERTY QW_LIBRARIES ${name})
endfunction()

function(qw_write_libraries path)
  get_property(libraries GLOBAL PROPERTY QW_LIBRARIES)
  set(content "")
  foreach(library IN LISTS libraries)
    get_target_property(folder ${library} QW_FOLDER)
    get_target_property(layer ${library} QW_LAYER)
    get_target_property(headers ${library} QW_HEADERS)
    list(JOIN headers " " headers)
    string(APPEND content "${library} ${folder} ${layer}"
      " | $<JOIN:$<TARGET_PROPERTY:${library},LINK_LIBRARIES>, >"
      " | ${headers}\n")
  endforeach()
  file(GENERATE OUTPUT ${path} CONTENT "${content}")
endfunction()

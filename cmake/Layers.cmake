# The platform's layers: one static library each, which may use only the layers it links.
#
#   platform_layer(NAME DIR dir SOURCES source... [USES library...])
#
# The layer's headers are included as "dir/header.h". Each layer sees them through an include
# root of its own under the build tree (build/layers/NAME/dir, a link to the layer's source
# directory: the one whose CMakeLists.txt calls this), and a library sees the roots of the
# layers it links and of no other: a header of a higher layer is not found, so including one
# fails to compile. USES names the lower layers and the system libraries the layer links
# (PUBLIC: what a layer's headers include, its users see too).
function(platform_layer name)
  cmake_parse_arguments(L "" "DIR" "SOURCES;USES" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${L_DIR})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${L_DIR} SYMBOLIC)
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${L_USES})
endfunction()

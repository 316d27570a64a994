# dorvale_room(NAME SOURCES FILE... [ROOMS ROOM...] [LIBRARIES LIB...])
#
# Makes src/NAME a library of its own, dorvale_NAME, from the sources
# listed, linked to the rooms named (those below it) and the libraries.
# Its headers are reached as "NAME/..." through a directory of the build
# that holds nothing but src/NAME, so a room sees only itself and the rooms
# it links: an include of a room above it does not build.
#
# DORVALE_ROOM_OPTIONS are compile options for the rooms alone (the fuzz
# build's coverage instrumentation).
function(dorvale_room name)
  cmake_parse_arguments(PARSE_ARGV 1 ROOM "" "" "SOURCES;ROOMS;LIBRARIES")
  list(TRANSFORM ROOM_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/${name}/)
  add_library(dorvale_${name} STATIC ${ROOM_SOURCES})
  set(include ${CMAKE_BINARY_DIR}/rooms/${name})
  file(MAKE_DIRECTORY ${include})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${include}/${name} SYMBOLIC)
  target_include_directories(dorvale_${name} PUBLIC ${include})
  list(TRANSFORM ROOM_ROOMS PREPEND dorvale_)
  target_link_libraries(dorvale_${name} PUBLIC ${ROOM_ROOMS} ${ROOM_LIBRARIES})
  target_compile_options(dorvale_${name} PRIVATE ${DORVALE_ROOM_OPTIONS})
endfunction()

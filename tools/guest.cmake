# add_guest(NAME SOURCES src.c... [CFLAGS flag...] [NO_RUNTIME])
# Builds ${CMAKE_BINARY_DIR}/guests/NAME/vanobj.o from Windows C sources with tools/guestcc.
function(add_guest name)
  cmake_parse_arguments(G "NO_RUNTIME" "" "SOURCES;CFLAGS" ${ARGN})
  set(out_dir ${CMAKE_BINARY_DIR}/guests/${name})
  set(out ${out_dir}/vanobj.o)
  set(sources)
  foreach(src ${G_SOURCES})
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  endforeach()
  set(flags)
  foreach(flag ${G_CFLAGS})
    list(APPEND flags --cflag=${flag})
  endforeach()
  if(G_NO_RUNTIME)
    list(APPEND flags --no-runtime)
  endif()
  set(toolkit ${CMAKE_SOURCE_DIR}/tools/guestcc
      ${CMAKE_SOURCE_DIR}/tools/guest/runtime.c ${CMAKE_SOURCE_DIR}/tools/guest/guest.h
      ${CMAKE_SOURCE_DIR}/tools/guest/setup.c ${CMAKE_SOURCE_DIR}/tools/guest/setup.h
      ${CMAKE_SOURCE_DIR}/exports.def)
  # guestcc checks the object with this build's object checker (tools/vanobj-check).
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${CMAKE_COMMAND} -E env VANOBJ_CHECK=$<TARGET_FILE:vanobj-check> I386_PROBE=$<TARGET_FILE:i386probe>
            ${CMAKE_SOURCE_DIR}/tools/guestcc -o ${out} ${flags} ${sources}
    DEPENDS ${sources} ${toolkit} vanobj-check i386probe
    COMMENT "Building guest ${name}")
  add_custom_target(guest_${name} ALL DEPENDS ${out})
endfunction()

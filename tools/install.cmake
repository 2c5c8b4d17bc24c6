# What `cmake --install` puts under the prefix, and the .deb that CPack builds from it:
#   bin/vantor-play                 the launcher (tools/play)
#   lib/vantor-cup/                 the two programs and what the launcher runs beside them
#   lib/vantor-cup/demo/            the demo game directory (copied for the player by --demo);
#                                   under lib: its object is i386 code
#   share/applications, share/icons, share/man/man6, share/doc/vantor-cup
# The launcher finds the programs in ../lib/vantor-cup from its own directory, so an installed
# tree works under any prefix.
set(VANTOR_LIBDIR lib/vantor-cup)

install(PROGRAMS tools/play DESTINATION bin RENAME vantor-play)
install(TARGETS platform_al platform_ao i386probe playprobe settingsprobe vanobj-check DESTINATION ${VANTOR_LIBDIR})
install(PROGRAMS tools/run DESTINATION ${VANTOR_LIBDIR})
install(PROGRAMS ${CMAKE_BINARY_DIR}/vantor-confine DESTINATION ${VANTOR_LIBDIR})
if(VANTOR_WOW64)
  install(FILES tools/lintian-overrides-amd64 DESTINATION share/lintian/overrides RENAME vantor-cup)
else()
  install(FILES tools/confine/lintian-overrides DESTINATION share/lintian/overrides RENAME vantor-cup)
endif()
# The object checker's command, as in the source tree: it runs the checker program of its
# parent directory through the runner there.
install(PROGRAMS tools/vanobj-check DESTINATION ${VANTOR_LIBDIR}/tools)
install(FILES ${CMAKE_BINARY_DIR}/VERSION DESTINATION ${VANTOR_LIBDIR})

install(FILES ${CMAKE_BINARY_DIR}/guests/demo/vanobj.o DESTINATION ${VANTOR_LIBDIR}/demo)
install(FILES demo/data/level1.dat DESTINATION ${VANTOR_LIBDIR}/demo/data)

install(FILES share/vantor-cup.desktop DESTINATION share/applications)
install(FILES share/vantor-cup.svg DESTINATION share/icons/hicolor/scalable/apps)

# The manual page is help2man's reading of the launcher's --help and --version, so the two
# never disagree; installed compressed. The launcher runs under its installed name (a link), so
# that its usage lines name the command a user types; help2man takes the synopsis from "Usage:"
# lines continued by "or:" lines, so the launcher's usage lines are put in that form on the way.
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(manpage ${CMAKE_BINARY_DIR}/vantor-play.6)
file(WRITE ${man_dir}/vantor-play "#!/bin/sh
PLATFORM_BUILD=\"${CMAKE_BINARY_DIR}\" \"${man_dir}/launcher/vantor-play\" \"$@\" |
  sed -e '1s/^usage:/Usage:/' -e '2,3s/^       /     or: /'
")
add_custom_command(OUTPUT ${manpage}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}/launcher
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${CMAKE_SOURCE_DIR}/tools/play ${man_dir}/launcher/vantor-play
  COMMAND chmod +x ${man_dir}/vantor-play
  COMMAND help2man --section=6 --manual=Games "--name=play a game converted for the Vantor Cup platform"
          --include=${CMAKE_SOURCE_DIR}/share/vantor-play.h2m --no-info --output=${manpage} ${man_dir}/vantor-play
  COMMAND gzip -9 -n -f ${manpage}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/play ${CMAKE_SOURCE_DIR}/share/vantor-play.h2m ${CMAKE_BINARY_DIR}/VERSION
  COMMENT "Writing the launcher's manual page"
  VERBATIM)
add_custom_target(manpage ALL DEPENDS ${manpage}.gz)
install(FILES ${manpage}.gz DESTINATION share/man/man6)

# The package's copyright notice and changelog, where Debian keeps them.
# Whoever builds the package maintains it: the default is a placeholder address.
set(VANTOR_PACKAGER "Vantor Cup platform developers <vantor-cup@packages.invalid>"
    CACHE STRING "The package's maintainer, as Name <address>")
string(TIMESTAMP VANTOR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(share/copyright ${CMAKE_BINARY_DIR}/doc/copyright COPYONLY)
configure_file(share/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/doc/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  COMMENT "Compressing the changelog")
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION share/doc/vantor-cup)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor-cup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Plays the Windows game Vantor Cup (and its demo) on Linux")
# The extended description below the summary (CPack indents its lines).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A runtime platform that loads the game converted into an
ELF32 object (vanobj.o) and answers its Windows and DirectX 5 calls with X11,
OpenGL and OpenAL or libao. It comes with the launcher vantor-play and a small
demo game of its own.")
set(CPACK_PACKAGE_CONTACT "${VANTOR_PACKAGER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A runtime for another system's programs, as DOSBox and Wine are.
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(VANTOR_PACKAGE_LIBRARIES
  "libc6, libstdc++6, libgcc-s1, libx11-6, libxrandr2, libgl1, libglx-mesa0, libgl1-mesa-dri, libopenal1, libao4, libsdl2-2.0-0, libpng16-16, libinih1")
if(VANTOR_WOW64)
  # The 64-bit programs: an amd64 package with amd64 libraries only, the Unicorn engine running
  # the game's code where the machine has no 32-bit code segment.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VANTOR_PACKAGE_LIBRARIES}, libunicorn2")
else()
  # The programs are i386 programs: on amd64 the package installs with the i386 architecture added.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VANTOR_PACKAGE_LIBRARIES}")
  # Machines that do not run 32-bit programs need the emulator.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qemu-user")
endif()
include(CPack)

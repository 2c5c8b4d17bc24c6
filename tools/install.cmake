# What `cmake --install` puts under the prefix, and the .deb that CPack builds from it:
#   bin/vantor-play                 the launcher (tools/play)
#   lib/vantor-cup/                 the two programs and what the launcher runs beside them
#   share/vantor-cup/demo/          the demo game directory (copied for the player by --demo)
#   share/applications, share/icons, share/man/man6
# The launcher finds the programs in ../lib/vantor-cup from its own directory, so an installed
# tree works under any prefix.
set(VANTOR_LIBDIR lib/vantor-cup)
set(VANTOR_DATADIR share/vantor-cup)

install(PROGRAMS tools/play DESTINATION bin RENAME vantor-play)
install(TARGETS platform_al platform_ao i386probe playprobe DESTINATION ${VANTOR_LIBDIR})
install(PROGRAMS tools/run DESTINATION ${VANTOR_LIBDIR})
# The object checker reads its tables from its parent directory, as in the source tree.
install(PROGRAMS tools/vanobj-check DESTINATION ${VANTOR_LIBDIR}/tools)
install(FILES exports.def loader_messages.def ${CMAKE_BINARY_DIR}/VERSION DESTINATION ${VANTOR_LIBDIR})

install(FILES ${CMAKE_BINARY_DIR}/guests/demo/vanobj.o DESTINATION ${VANTOR_DATADIR}/demo)
install(FILES demo/data/level1.dat DESTINATION ${VANTOR_DATADIR}/demo/data)

install(FILES share/vantor-cup.desktop DESTINATION share/applications)
install(FILES share/vantor-cup.svg DESTINATION share/icons/hicolor/scalable/apps)

# The manual page is the launcher's --help, so the two never disagree.
set(manpage ${CMAKE_BINARY_DIR}/vantor-play.6)
add_custom_command(OUTPUT ${manpage}
  COMMAND ${CMAKE_SOURCE_DIR}/tools/manpage ${CMAKE_SOURCE_DIR}/tools/play ${manpage}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/play ${CMAKE_SOURCE_DIR}/tools/manpage ${CMAKE_BINARY_DIR}/VERSION
  COMMENT "Writing the launcher's manual page")
add_custom_target(manpage ALL DEPENDS ${manpage})
install(FILES ${manpage} DESTINATION share/man/man6)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor-cup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Plays the Windows game Vantor Cup (and its demo) on Linux")
set(CPACK_PACKAGE_CONTACT "Vantor Cup platform developers <vantor-cup@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The programs are i386 programs: on amd64 the package installs with the i386 architecture added.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6, libstdc++6, libgcc-s1, libx11-6, libxrandr2, libgl1, libglx-mesa0, libgl1-mesa-dri, libopenal1, libao4, python3:any, util-linux")
include(CPack)

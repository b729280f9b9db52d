# What `cmake --install` lays out besides the programs (cli/ and app/ui/ install those, and cli/ the
# data folder share/tarsenkit), and the Debian package CPack builds from the same layout. The
# programs find share/tarsenkit beside their bin/ folder, so an installed copy needs no source tree.
include(GNUInstallDirs)

set(TARSEN_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The manual page is made from the built program's own help texts.
set(TARSEN_MAN_PAGE ${CMAKE_BINARY_DIR}/packaging/tarsen.1)
add_custom_command(
  OUTPUT ${TARSEN_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -DTARSEN=$<TARGET_FILE:tarsen> -DVERSION=${PROJECT_VERSION}
          -DOUT=${TARSEN_MAN_PAGE} -P ${TARSEN_PACKAGING_DIR}/MakeManPage.cmake
  DEPENDS tarsen ${TARSEN_PACKAGING_DIR}/MakeManPage.cmake
  COMMENT "Writing the tarsen manual page from the commands' help")
add_custom_target(tarsen_man_page ALL DEPENDS ${TARSEN_MAN_PAGE})

install(FILES ${TARSEN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TARSEN_PACKAGING_DIR}/tarsen.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarsen)
if(TARGET tarsen-gui)
  install(FILES ${TARSEN_PACKAGING_DIR}/tarsen-gui.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${TARSEN_PACKAGING_DIR}/tarsenkit.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${TARSEN_PACKAGING_DIR}/icons/tarsenkit.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
install(FILES README.md ${TARSEN_PACKAGING_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarsenkit)

# Debian package: `cpack -G DEB` in the build folder. Its dependencies are worked out by
# dpkg-shlibdeps from the libraries the programs link; the phone backup tool is run as a child
# process, so it is recommended rather than linked.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarsenkit)
set(CPACK_PACKAGE_VENDOR "Tarsen Kit")
set(CPACK_PACKAGE_CONTACT "Tarsen Kit developers <tarsenkit@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recover iPhone data, deleted records included, from device backups")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tarsen Kit reads the app databases of an iPhone backup without changing them, carves deleted\n\
rows out of the SQLite pages, free blocks and write-ahead logs, and exports messages, contacts,\n\
calls, notes, calendar, Safari, WhatsApp, WeChat and QQ records as CSV, HTML and JSON.\n\
The package holds the command-line program tarsen and the desktop program tarsen-gui.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libimobiledevice-utils, usbmuxd")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

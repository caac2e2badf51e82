# Installation as Linux users expect (GNUInstallDirs) and a .deb built by CPack
# whose dependencies are the runtime libraries the binary links.
install(FILES ${PROJECT_SOURCE_DIR}/data/com.corvanta.hollin.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/com.corvanta.hollin.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 32 64 128 256)
  set(icon ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png)
  if(EXISTS ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME com.corvanta.hollin.png)
  endif()
endforeach()
# hollin-agent's user unit, where the user manager looks for packaged units.
install(FILES ${PROJECT_SOURCE_DIR}/data/hollin-agent.service DESTINATION lib/systemd/user)
if(EXISTS ${PROJECT_SOURCE_DIR}/icons/icon.svg)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME com.corvanta.hollin.svg)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hollin-app)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Corvanta)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hollin")
set(CPACK_PACKAGE_DESCRIPTION
    "Desktop print client of the Corvanta cloud printing service: receives print jobs from the service and prints them through CUPS.")
set(CPACK_PACKAGE_CONTACT "Corvanta <support@corvanta.com>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# TLS for the broker link (wss) comes from the GIO module, not a linked
# library; hollin-agent's sd_notify is libsystemd (also found by shlibdeps,
# named so the package keeps it whatever dpkg-shlibdeps makes of it).
# libcurl and libcups are opened at run time, so shlibdeps cannot see them;
# 7.85 is the first libcurl with the protocol lists the downloads set.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "glib-networking, libsystemd0, libcurl4 (>= 7.85), libcups2")
# Users get a stripped binary; the build tree keeps the debug info.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups-client, xdg-utils, gnome-keyring")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)

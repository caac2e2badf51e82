# Installation as Linux users expect (GNUInstallDirs) and two .debs built by
# CPack from one build: hollin-agent (the headless program, nothing
# graphical) and hollin-app (the desktop program). Their dependencies are the
# runtime libraries each binary links, plus what is opened at run time.

# ---- Manual pages, from scdoc sources ---------------------------------------
find_program(SCDOC scdoc)
set(HOLLIN_MAN_PAGES hollin-agent)
if(HOLLIN_BUILD_APP)
  list(APPEND HOLLIN_MAN_PAGES hollin-app)
endif()
if(SCDOC)
  foreach(page IN LISTS HOLLIN_MAN_PAGES)
    set(src ${PROJECT_SOURCE_DIR}/data/man/${page}.1.scd)
    set(out ${PROJECT_BINARY_DIR}/man/man1/${page}.1)
    add_custom_command(OUTPUT ${out}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/man1
                       COMMAND ${SCDOC} < ${src} > ${out}
                       DEPENDS ${src} VERBATIM)
    list(APPEND HOLLIN_MAN_OUTPUTS ${out})
    if(page STREQUAL "hollin-agent")
      set(component agent)
    else()
      set(component app)
    endif()
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
  add_custom_target(man ALL DEPENDS ${HOLLIN_MAN_OUTPUTS})
else()
  message(WARNING "scdoc not found: the manual pages are not built (scripts/install-deps)")
endif()

# ---- hollin-agent ------------------------------------------------------------
# Its user unit, where the user manager looks for packaged units, and its
# bash completion, where bash-completion loads it on demand.
install(FILES ${PROJECT_SOURCE_DIR}/data/hollin-agent.service DESTINATION lib/systemd/user
        COMPONENT agent)
install(FILES ${PROJECT_SOURCE_DIR}/data/hollin-agent.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME hollin-agent COMPONENT agent)

# ---- hollin-app ---------------------------------------------------------------
if(HOLLIN_BUILD_APP)
  install(FILES ${PROJECT_SOURCE_DIR}/data/com.corvanta.hollin.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
  install(FILES ${PROJECT_SOURCE_DIR}/data/com.corvanta.hollin.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)
  foreach(size 32 64 128 256)
    set(icon ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png)
    if(EXISTS ${icon})
      install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
              RENAME com.corvanta.hollin.png COMPONENT app)
    endif()
  endforeach()
  if(EXISTS ${PROJECT_SOURCE_DIR}/icons/icon.svg)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME com.corvanta.hollin.svg COMPONENT app)
  endif()
endif()

# ---- The packages ---------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL agent)
if(HOLLIN_BUILD_APP)
  list(APPEND CPACK_COMPONENTS_ALL app)
endif()
set(CPACK_PACKAGE_NAME hollin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Corvanta)
set(CPACK_PACKAGE_CONTACT "Corvanta <support@corvanta.com>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# TLS for the broker link (wss) comes from the GIO module, not a linked
# library; sd_notify is libsystemd (also found by shlibdeps, named so the
# package keeps it whatever dpkg-shlibdeps makes of it). libcurl and libcups
# are opened at run time, so shlibdeps cannot see them; 7.85 is the first
# libcurl with the protocol lists the downloads set.
set(HOLLIN_RUNTIME_DEPENDS "glib-networking, libsystemd0, libcurl4 (>= 7.85), libcups2")

set(CPACK_DEBIAN_AGENT_PACKAGE_NAME hollin-agent)
set(CPACK_DEBIAN_AGENT_PACKAGE_DEPENDS "${HOLLIN_RUNTIME_DEPENDS}")
set(CPACK_DEBIAN_AGENT_PACKAGE_RECOMMENDS "cups")
set(CPACK_DEBIAN_AGENT_PACKAGE_SUGGESTS "gnome-keyring")
string(CONCAT CPACK_COMPONENT_AGENT_DESCRIPTION
       "Headless print agent for the Corvanta cloud printing service\n"
       "Receives print jobs from the service and prints them through CUPS, as a\n"
       "systemd user service or from a terminal, without a desktop.")

set(CPACK_DEBIAN_APP_PACKAGE_NAME hollin-app)
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "${HOLLIN_RUNTIME_DEPENDS}")
# The page shows emoji (printer cards, toasts): without a colour emoji font
# they are empty boxes.
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS
    "cups-client, xdg-utils, gnome-keyring, fonts-noto-color-emoji")
string(CONCAT CPACK_COMPONENT_APP_DESCRIPTION
       "Desktop print client of the Corvanta cloud printing service\n"
       "Receives print jobs from the service and prints them through CUPS, with\n"
       "a window and a tray icon.")

# Users get stripped binaries; the build tree keeps the debug info.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)

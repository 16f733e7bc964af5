# The install layout, below a prefix (cmake --install --prefix P, or the release
# package unpacked into P):
#   lib/tessaran-desktop/   the install folder the updater replaces as a whole:
#                           the program, its helper, the engine libraries in
#                           _libs/, the install record install.json and the
#                           update configuration updater.json
#   bin/tessaran-desktop    a link to the program
#   share/applications/     the desktop entry
#   share/icons/hicolor/    the icon in the usual sizes
# The web interface is compiled into the program.
set(TESSARAN_APP_ID jp.tolvenmarke.tessaran-desktop)
set(TESSARAN_INSTALL_FOLDER lib/tessaran-desktop)
set(TESSARAN_PACKAGE_KIND tar.gz)

install(TARGETS tessaran-desktop tessaran-error-dialog RUNTIME DESTINATION ${TESSARAN_INSTALL_FOLDER})
# The update configuration of a release (updater.json: the manifest's address and
# the signing key's public half) goes with the program; without one, no updates.
set(TESSARAN_UPDATER_CONFIG "" CACHE FILEPATH "The update configuration file installed as updater.json beside the program")
if(TESSARAN_UPDATER_CONFIG)
  install(FILES ${TESSARAN_UPDATER_CONFIG} DESTINATION ${TESSARAN_INSTALL_FOLDER} RENAME updater.json)
endif()
if(TESSARAN_HAVE_ENGINE)
  install(FILES ${CMAKE_BINARY_DIR}/_libs/libsherpa-onnx-c-api.so ${CMAKE_BINARY_DIR}/_libs/libonnxruntime.so
          DESTINATION ${TESSARAN_INSTALL_FOLDER}/_libs)
endif()

set(icons_dir ${CMAKE_BINARY_DIR}/icons)
add_custom_command(
  OUTPUT ${icons_dir}/hicolor/256x256/apps/${TESSARAN_APP_ID}.png
  COMMAND tessaran-icons ${icons_dir} ${TESSARAN_APP_ID}
  DEPENDS tessaran-icons
  COMMENT "Writing the icon in the hicolor sizes"
  VERBATIM)
add_custom_target(tessaran_icons ALL DEPENDS ${icons_dir}/hicolor/256x256/apps/${TESSARAN_APP_ID}.png)
install(DIRECTORY ${icons_dir}/hicolor DESTINATION share/icons)

set(TESSARAN_EXEC "@TESSARAN_EXEC@")  # filled in at install time
configure_file(${PROJECT_SOURCE_DIR}/cmake/tessaran-desktop.desktop.in ${CMAKE_BINARY_DIR}/desktop-entry.in @ONLY)
# Written at install time, when the prefix is known. A release package is
# unpacked into a prefix chosen later: its entry names the program by its link
# in bin/, found through PATH.
install(CODE "
  set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TESSARAN_INSTALL_FOLDER}\")
  file(WRITE \"\${folder}/install.json\"
    \"{\\\"version\\\":\\\"${TESSARAN_APP_VERSION}\\\",\\\"kind\\\":\\\"${TESSARAN_PACKAGE_KIND}\\\"}\\n\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../${TESSARAN_INSTALL_FOLDER}/tessaran-desktop
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/tessaran-desktop\" SYMBOLIC)
  if(\"\$ENV{TESSARAN_PACKAGING}\")
    set(TESSARAN_EXEC tessaran-desktop)
  else()
    set(TESSARAN_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/tessaran-desktop\")
  endif()
  configure_file(\"${CMAKE_BINARY_DIR}/desktop-entry.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${TESSARAN_APP_ID}.desktop\" @ONLY)
  message(STATUS \"Installed version ${TESSARAN_APP_VERSION} in \${folder}\")
")

# The release package: the tree below the prefix as tar.gz
# (tessaran-desktop-<version>-linux-<arch>.tar.gz), made by `cpack` in the build
# tree; scripts/release.sh signs it and writes the manifest.
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME tessaran-desktop)
set(CPACK_PACKAGE_VENDOR "Tolvenmarke")
set(CPACK_PACKAGE_VERSION ${TESSARAN_APP_VERSION})
set(CPACK_PACKAGE_FILE_NAME tessaran-desktop-${TESSARAN_APP_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-config.cmake)
include(CPack)

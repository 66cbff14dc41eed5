# The program `pelko`: main.cpp on the GTK framework, with the local connection
# page (fallback/index.html and next-path.js) compiled in as a GResource.
if(PELKO_WITH_GTK AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  set(fallback_dir ${PROJECT_SOURCE_DIR}/fallback)
  set(fallback_files index.html next-path.js)
  set(fallback_xml ${PROJECT_BINARY_DIR}/generated/fallback.gresource.xml)
  set(fallback_c ${PROJECT_BINARY_DIR}/generated/fallback_resource.c)
  set(fallback_entries "")
  set(fallback_deps "")
  foreach(f ${fallback_files})
    string(APPEND fallback_entries "    <file>${f}</file>\n")
    list(APPEND fallback_deps ${fallback_dir}/${f})
  endforeach()
  file(WRITE ${fallback_xml}
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<gresources>
  <gresource prefix=\"/app/pelko/desktop/fallback\">
${fallback_entries}  </gresource>
</gresources>
")
  add_custom_command(
    OUTPUT ${fallback_c}
    COMMAND ${GLIB_COMPILE_RESOURCES} --target=${fallback_c} --sourcedir=${fallback_dir}
            --generate-source ${fallback_xml}
    DEPENDS ${fallback_xml} ${fallback_deps}
    COMMENT "Embedding the local connection page")

  add_executable(pelko main.cpp ${fallback_c})
  target_link_libraries(pelko PRIVATE pelko_core pelko_framework_gtk)
  if(PELKO_INSPECTION)
    target_compile_definitions(pelko PRIVATE PELKO_INSPECTION=1)
  endif()
  install(TARGETS pelko RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/web_extension ${PROJECT_BINARY_DIR}/src/web_extension)
  add_dependencies(pelko pelko-navigation pelko-transcription)

  # The options are answered with no display and no session bus at all
  # (tests/shell/ checks them beside a running pelko).
  set(no_desktop env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
                 DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent)
  add_test(NAME "pelko --version without a desktop"
           COMMAND sh -c "out=$(\"$@\" --version) && [ \"$out\" = 'pelko ${PELKO_VERSION}' ]"
                   sh ${no_desktop} $<TARGET_FILE:pelko>)
  add_test(NAME "pelko --help without a desktop"
           COMMAND sh -c "\"$@\" --help | grep -q '^Usage: pelko '" sh ${no_desktop} $<TARGET_FILE:pelko>)
  add_test(NAME "pelko refuses an unknown option with status 2"
           COMMAND sh -c "\"$@\" --frobnicate 2>&1 >/dev/null | grep -qx \"pelko: unrecognized option '--frobnicate'\"; [ $? -eq 0 ] && { \"$@\" --frobnicate 2>/dev/null; [ $? -eq 2 ]; }"
                   sh ${no_desktop} $<TARGET_FILE:pelko>)
  set_tests_properties("pelko --version without a desktop" "pelko --help without a desktop"
                       "pelko refuses an unknown option with status 2"
                       PROPERTIES LABELS unit TIMEOUT 30)
endif()

# The desktop entry registers the URL scheme "pelko" (MimeType) and is named
# after the application id, as desktops expect of a GApplication.
if(PELKO_WITH_GTK AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  include(GNUInstallDirs)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/pelko.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications RENAME app.pelko.desktop.desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/pelko.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # The status item's icon, which hosts recolour to match their panel; the
  # program looks for it there (src/menu_bar_icon.h).
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/pelko-symbolic.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)
  # What software centres show of pelko; it names the desktop entry above.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.pelko.desktop.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # Who made what the installed tree holds (libvosk.so's notice with it when
  # it is installed too).
  if(PELKO_BUNDLE_VOSK)
    file(READ ${PROJECT_SOURCE_DIR}/packaging/copyright-vosk PELKO_COPYRIGHT_BUNDLED)
  else()
    set(PELKO_COPYRIGHT_BUNDLED "")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in
                 ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # `cmake --install` into a scratch root holds every file an installed pelko
  # needs, each where it is looked for, the desktop entry and the metainfo
  # pass their validators, and the installed program answers --version.
  add_test(NAME installed-tree
    COMMAND sh -c "rm -rf \"$1\" && DESTDIR=\"$1\" \"$0\" --install \"$2\" >/dev/null && \"$3\" \"$1\" \"$4\"; status=$?; rm -rf \"$1\"; exit $status"
            ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}/install-check ${PROJECT_BINARY_DIR}
            ${PROJECT_SOURCE_DIR}/packaging/check-installed-tree ${CMAKE_INSTALL_PREFIX})
  set_tests_properties(installed-tree PROPERTIES LABELS unit TIMEOUT 60)
endif()

# The Debian package: `cpack -G DEB` in a build folder configured for it,
#
#   cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
#         -DAPP_BASE_URL=https://app.example.com
#   cmake --build build/package
#   cd build/package && cpack -G DEB
#
# It holds what `cmake --install` puts in place, under the prefix the build was
# configured for (the program has its installed folders compiled in), with its
# dependencies computed from its binaries by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME pelko)
set(CPACK_PACKAGE_VERSION ${PELKO_VERSION})
set(CPACK_PACKAGE_VENDOR "The pelko developers")
set(CPACK_PACKAGE_CONTACT "The pelko developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Meetings and calendar, with live transcription")
set(CPACK_PACKAGE_DESCRIPTION
    "pelko is the desktop application of the hosted meetings-and-calendar service
at ${APP_BASE_URL}. It keeps the next calendar event in the system tray
with a countdown to it, and transcribes meetings live on the device.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What the binaries do not name: xdg-open opens outside links and the
# Downloads folder; the en-US engine reads the system's PocketSphinx model.
set(pelko_package_depends "xdg-utils")
if(PELKO_TRANSCRIPTION_LOCALE STREQUAL "en-US")
  string(APPEND pelko_package_depends ", pocketsphinx-en-us")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${pelko_package_depends}")

# A build with the inspection interface, sanitizers or fuzzing instrumentation
# is never shipped:
# cpack refuses it.
set(pelko_package_refusal "")
if(PELKO_INSPECTION)
  set(pelko_package_refusal "this build has the inspection interface (PELKO_INSPECTION=ON)")
elseif(PELKO_SANITIZE)
  set(pelko_package_refusal "this build has sanitizers (PELKO_SANITIZE=${PELKO_SANITIZE})")
elseif(PELKO_FUZZ)
  set(pelko_package_refusal "this build is instrumented for fuzzing (PELKO_FUZZ=ON)")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake
"if(NOT \"${pelko_package_refusal}\" STREQUAL \"\")
  message(FATAL_ERROR \"pelko is not packaged from this build: ${pelko_package_refusal}\")
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)

include(CPack)

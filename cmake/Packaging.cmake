# Installation and packages. `cmake --install` lays out one application
# directory, <prefix>/launcher: the program, its three libraries (found
# through the run path $ORIGIN, so the directory works wherever it is copied),
# the sample "applications.ini" and "suspend.sh", and the start script.
# `cpack` turns that directory into a Debian package (below /opt) and a plain
# tarball, for the architecture being built (amd64, or armhf through
# cmake/toolchain-armhf.cmake).

set(LAUNCHER_INSTALL_DIR launcher CACHE STRING
    "Application directory, relative to the installation prefix")
set(CMAKE_INSTALL_RPATH "\$ORIGIN")

# The files of the application directory that are not built.
install(FILES dist/applications.ini dist/launcher.service DESTINATION ${LAUNCHER_INSTALL_DIR})
# The sleep picture folder below the default HEARTH_ROOT, empty.
install(DIRECTORY DESTINATION ${LAUNCHER_INSTALL_DIR}/sleep)
install(PROGRAMS dist/suspend.sh dist/launcher-start.sh dist/system-check.sh dist/launcher.init
    DESTINATION ${LAUNCHER_INSTALL_DIR})

# Debian's name of the target architecture.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(LAUNCHER_DEB_ARCH amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(LAUNCHER_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(LAUNCHER_DEB_ARCH armhf)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86)$")
    set(LAUNCHER_DEB_ARCH i386)
else()
    set(LAUNCHER_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Launcher developers <launcher@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Application launcher and power supervisor for e-ink readers")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${LAUNCHER_DEB_ARCH})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

# The tarball holds the application directory itself ("launcher/...").
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ARCHIVE_FILE_EXTENSION tar.gz)

set(CPACK_PACKAGING_INSTALL_PREFIX /opt)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagingGenerator.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LAUNCHER_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The files a reader's owner edits survive an upgrade of the package.
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles
    "${CPACK_PACKAGING_INSTALL_PREFIX}/${LAUNCHER_INSTALL_DIR}/applications.ini\n"
    "${CPACK_PACKAGING_INSTALL_PREFIX}/${LAUNCHER_INSTALL_DIR}/suspend.sh\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
# The Qt, C and C++ libraries the program links, as dpkg-shlibdeps finds
# them (it knows the multiarch armhf libraries of a cross build too).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/SleepGovernor ${PROJECT_BINARY_DIR}/hearth ${PROJECT_BINARY_DIR}/input
    ${PROJECT_BINARY_DIR}/windowserver ${PROJECT_BINARY_DIR}/widgets ${PROJECT_BINARY_DIR}/displaywarden)

include(CPack)

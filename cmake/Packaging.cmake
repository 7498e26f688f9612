# Installation and packages. `cmake --install` lays out one application
# directory, <prefix>/launcher: the program, its libraries (found through the
# run path $ORIGIN, so the directory works wherever it is copied), the sample
# "applications.ini" and "suspend.sh", and the start script. Qt platform
# plugins of the project's own install into "platforms" in the application
# directory, where Qt looks for them, and so are in the package and the
# bundle without more ado.
# `cpack` turns that directory into a Debian package (/usr/lib/launcher, see
# cmake/DebianLayout.cmake); the target "bundle" makes the reader bundle, a
# tarball with Debian's Qt and C library (scripts/make-bundle.sh).

set(LAUNCHER_INSTALL_DIR launcher CACHE STRING
    "Application directory, relative to the installation prefix")
set(CMAKE_INSTALL_RPATH "\$ORIGIN")

# The files of the application directory that are not built.
install(FILES dist/applications.ini dist/launcher.service dist/launcher-start.env
    DESTINATION ${LAUNCHER_INSTALL_DIR})
# The sleep picture folder below the default HEARTH_ROOT, with one sample
# picture (drawn at build time: a 600 x 800 grey PNG).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(LAUNCHER_SAMPLE_SLEEP_PICTURE ${PROJECT_BINARY_DIR}/sleep/moon.png)
add_custom_command(OUTPUT ${LAUNCHER_SAMPLE_SLEEP_PICTURE}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/make-sleep-pictures.py
            ${PROJECT_BINARY_DIR}/sleep moon.png
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-sleep-pictures.py ${PROJECT_SOURCE_DIR}/scripts/pngwriter.py
    VERBATIM)
add_custom_target(sample_sleep_picture ALL DEPENDS ${LAUNCHER_SAMPLE_SLEEP_PICTURE})
install(FILES ${LAUNCHER_SAMPLE_SLEEP_PICTURE} DESTINATION ${LAUNCHER_INSTALL_DIR}/sleep)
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Launcher developers <launcher@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "application launcher and power supervisor for e-ink readers")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Shows one button per configured application on the reader's screen and runs
 the chosen one as its only child. It puts the device to sleep and wakes it
 (power button, sleep cover, inactivity timer, command pipe), with a sleep
 picture, a suspend script and front light control.")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${LAUNCHER_DEB_ARCH})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_PACKAGING_INSTALL_PREFIX /usr/lib)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LAUNCHER_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/launcher")
# Files below /etc are the package's configuration files; the maintainer
# scripts make the data and log folders, enable the service and take it all
# away on purge.
set(LAUNCHER_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/dist/debian)
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles
    "/etc/default/launcher\n/etc/init.d/launcher\n/etc/launcher/applications.ini\n/etc/launcher/suspend.sh\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles
    ${LAUNCHER_DEBIAN_DIR}/postinst ${LAUNCHER_DEBIAN_DIR}/prerm ${LAUNCHER_DEBIAN_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
# Moves the files a Debian system wants elsewhere (configuration below /etc,
# the unit, the documentation) out of the application directory.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianLayout.cmake)
set(CPACK_LAUNCHER_SOURCE_DIR ${PROJECT_SOURCE_DIR})
# The Qt, C and C++ libraries the program links, as dpkg-shlibdeps finds
# them (it knows the multiarch armhf libraries of a cross build too).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/SleepGovernor ${PROJECT_BINARY_DIR}/hearth ${PROJECT_BINARY_DIR}/input
    ${PROJECT_BINARY_DIR}/windowserver ${PROJECT_BINARY_DIR}/widgets ${PROJECT_BINARY_DIR}/displaywarden)

include(CPack)

# The reader bundle, made from the installed tree.
add_custom_target(bundle
    COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/make-bundle.sh ${PROJECT_BINARY_DIR}
    DEPENDS launcher
    VERBATIM)

# Read by cpack once per generator: the Debian package installs below /opt,
# the tarball holds the application directory alone.
if(CPACK_GENERATOR STREQUAL "TGZ")
    set(CPACK_PACKAGING_INSTALL_PREFIX "")
    set(CPACK_SET_DESTDIR OFF)
endif()

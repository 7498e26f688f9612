# Run by cpack on the Debian package's staging tree, after the installation:
# the application directory stays /usr/lib/launcher, but what a Debian system
# keeps elsewhere moves out. "applications.ini" and "suspend.sh" become
# configuration files in /etc/launcher, linked from the application
# directory where the launcher looks for them; the start script's environment
# file is /etc/default/launcher (settings and log below /var); the unit and
# the init script go where systemd and sysvinit find them.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(app "${stage}/usr/lib/launcher")
set(dist "${CPACK_LAUNCHER_SOURCE_DIR}/dist")
if(NOT EXISTS "${app}/launcher")
    message(FATAL_ERROR "DebianLayout.cmake: no application directory in ${stage}")
endif()

file(MAKE_DIRECTORY "${stage}/etc/launcher" "${stage}/etc/default" "${stage}/etc/init.d"
    "${stage}/lib/systemd/system" "${stage}/usr/share/doc/launcher")
foreach(name applications.ini suspend.sh)
    file(RENAME "${app}/${name}" "${stage}/etc/launcher/${name}")
    file(CREATE_LINK "/etc/launcher/${name}" "${app}/${name}" SYMBOLIC)
endforeach()
file(COPY_FILE "${dist}/debian/launcher.default" "${stage}/etc/default/launcher")
file(REMOVE "${app}/launcher-start.env")
file(CREATE_LINK "/etc/default/launcher" "${app}/launcher-start.env" SYMBOLIC)
file(RENAME "${app}/launcher.service" "${stage}/lib/systemd/system/launcher.service")
file(RENAME "${app}/launcher.init" "${stage}/etc/init.d/launcher")
# Sleep pictures live below HEARTH_ROOT, /var/lib/launcher; the sample
# picture waits in /usr/share/launcher for the first installation to copy it
# there (postinst).
file(MAKE_DIRECTORY "${stage}/usr/share/launcher")
file(RENAME "${app}/sleep/moon.png" "${stage}/usr/share/launcher/moon.png")
file(REMOVE_RECURSE "${app}/sleep")

set(doc "${stage}/usr/share/doc/launcher")
file(COPY_FILE "${dist}/debian/copyright" "${doc}/copyright")
file(COPY_FILE "${CPACK_LAUNCHER_SOURCE_DIR}/docs/device.md" "${doc}/device.md")
execute_process(COMMAND gzip -9nc "${dist}/debian/changelog"
    OUTPUT_FILE "${doc}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${doc}/copyright" "${doc}/device.md" "${doc}/changelog.gz" "${stage}/etc/default/launcher"
    "${stage}/usr/share/launcher/moon.png"
    "${stage}/lib/systemd/system/launcher.service"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Debian's hardening flags for every program and library of the tree (as
# dpkg-buildflags gives them): stack protector, fortified C library calls,
# format strings checked, and the relocations read-only after start-up
# (RELRO with BIND_NOW). scripts/hardening-check.sh checks the shipped
# binaries. _FORTIFY_SOURCE needs the optimiser: not in a Debug build.
option(LAUNCHER_HARDENING "Build with Debian's hardening flags" ON)
if(LAUNCHER_HARDENING)
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
        "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

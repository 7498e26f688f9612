# Cross build for 32-bit ARM with hardware floating point (Debian armhf) on a
# Debian machine: the cross compiler from g++-arm-linux-gnueabihf, and Qt and
# every other target library from the multiarch armhf packages, which live
# beside the machine's own under /usr/lib/arm-linux-gnueabihf. Qt's code
# generators (moc, uic, rcc) are the machine's own.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(LAUNCHER_TARGET_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${LAUNCHER_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LAUNCHER_TARGET_TRIPLET}-g++)
# find_package() then looks in /usr/lib/arm-linux-gnueabihf/cmake first and
# never picks up the machine's own Qt.
set(CMAKE_LIBRARY_ARCHITECTURE ${LAUNCHER_TARGET_TRIPLET})

# Target programs (the unit tests) run under user-mode emulation. The armhf
# C library installed through multiarch provides the dynamic loader.
find_program(LAUNCHER_QEMU_ARM qemu-arm)
if(LAUNCHER_QEMU_ARM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LAUNCHER_QEMU_ARM})
endif()

# pkg-config answers for the armhf libraries only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${LAUNCHER_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

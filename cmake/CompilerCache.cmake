# Every compile goes through ccache when it is installed (scripts/install-deps.sh
# installs it): the four builds of CI (native, sanitizers, fuzz, armhf) are
# most of its time, and a clone that compiles what an earlier clone on the
# same machine compiled takes the objects from the cache.
#
# A clone lives in a folder of its own, so the paths are made relative to
# the checkout (base_dir) and the working directory is left out of the hash
# (hash_dir false): a clone in another folder then hits the same entries.
# The price is that the debug information of a cached object names the
# folder it was first compiled in. The tests share precompiled headers,
# which ccache takes only with these sloppiness settings.
#
# -DLAUNCHER_CCACHE=OFF compiles without it.
option(LAUNCHER_CCACHE "Compile through ccache when it is installed" ON)
if(LAUNCHER_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(LAUNCHER_CCACHE_PROGRAM ccache)
    if(LAUNCHER_CCACHE_PROGRAM)
        get_filename_component(checkout ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
        set(launcher env CCACHE_BASEDIR=${checkout} CCACHE_NOHASHDIR=true
            CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
            ${LAUNCHER_CCACHE_PROGRAM})
        set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    endif()
endif()

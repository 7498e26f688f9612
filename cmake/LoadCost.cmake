# What the loader does for the program at every start: it maps the program
# and its libraries, looks up the symbols one takes from another and applies
# their relocations. The kernel maps 64 KiB around each page first touched,
# so a smaller file is also less resident memory.
#
#   launcher_reduce_load_cost(TARGET [OBJECT_LIBRARY ...])
#
# A shared library or plugin binds its own functions to themselves, and no
# target exports an inline function: the loader then looks up only what one
# object takes from another. Every program here is position-independent (Qt
# requires it), so a function's address is the same seen from any object.
# Where the linker can (not yet for armhf), relative relocations are packed
# (DT_RELR, which the loader has known since glibc 2.36).
# OBJECT_LIBRARY: the object libraries TARGET is made of, compiled likewise.
include(CheckCXXSourceCompiles)

set(CMAKE_REQUIRED_LINK_OPTIONS "LINKER:-z,pack-relative-relocs")
# A linker that knows the option but not for its target (armhf) only warns
# that it ignores it.
check_cxx_source_compiles("int main() { return 0; }" LAUNCHER_LINKER_PACKS_RELOCATIONS
    FAIL_REGEX "pack-relative-relocs ignored")
unset(CMAKE_REQUIRED_LINK_OPTIONS)

function(launcher_reduce_load_cost target)
    foreach(compiled ${target} ${ARGN})
        set_target_properties(${compiled} PROPERTIES VISIBILITY_INLINES_HIDDEN ON)
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        target_link_options(${target} PRIVATE LINKER:-Bsymbolic-functions)
    endif()
    if(LAUNCHER_LINKER_PACKS_RELOCATIONS)
        target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
    endif()
endfunction()

# A shared library of the program binds its own functions to themselves and
# exports no inline function: the loader then looks up at start only what a
# library takes from another, and the tables it reads shrink with the
# library. Every program here is position-independent (Qt requires it), so a
# function's address is the same seen from any library.
#   launcher_bind_locally(LIBRARY [OBJECT_LIBRARY ...])
# OBJECT_LIBRARY: the object libraries LIBRARY is made of, compiled likewise.
function(launcher_bind_locally library)
    foreach(target ${library} ${ARGN})
        set_target_properties(${target} PROPERTIES VISIBILITY_INLINES_HIDDEN ON)
    endforeach()
    target_link_options(${library} PRIVATE LINKER:-Bsymbolic-functions)
endfunction()

# Qt's test library puts the build folder into every test's compile
# (QT_TESTCASE_BUILDDIR, for QFINDTESTDATA, which no test here uses): each
# clone would then compile every test anew instead of taking it from the
# compiler cache (cmake/CompilerCache.cmake).
get_target_property(test_definitions Qt5::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER test_definitions EXCLUDE REGEX "^QT_TESTCASE_BUILDDIR=")
set_target_properties(Qt5::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${test_definitions}")

# Every tst_*.cpp in the calling directory becomes one Qt Test executable and
# one CTest test, run headless on Qt's offscreen platform. A tst_fb_*.cpp
# test looks at the screen through Qt's vnc platform, whose server listens on
# every address: it runs in a private network namespace with only the
# loopback up, so the server is reachable from this test and nothing else.
#
# Qt's headers are most of a test's compile time: the tests of a folder reuse
# one precompiled <QtTest>, built once with the same libraries (and so the
# same flags and Qt definitions) as the tests.
function(launcher_add_tests)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    set(pch ${folder}_pch)
    add_executable(${pch} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/TestPrecompiled.cpp)
    target_link_libraries(${pch} PRIVATE Qt5::Test ${ARGN})
    target_precompile_headers(${pch} PRIVATE <QtTest>)
    foreach(src ${sources})
        get_filename_component(name ${src} NAME_WE)
        set(libs ${ARGN})
        if(name MATCHES "^tst_fb_")
            if(NOT TARGET rfbsupport)
                continue()
            endif()
            list(APPEND libs rfbsupport)
        endif()
        add_executable(${name} ${src})
        target_link_libraries(${name} PRIVATE Qt5::Test ${libs})
        target_precompile_headers(${name} REUSE_FROM ${pch})
        if(name MATCHES "^tst_fb_")
            add_test(NAME ${name} COMMAND unshare -rn sh -c "ip link set lo up && exec \"$0\"" $<TARGET_FILE:${name}>)
        else()
            add_test(NAME ${name} COMMAND ${name})
        endif()
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QPA_FONTDIR=/usr/share/fonts/truetype/dejavu"
            TIMEOUT 600)
    endforeach()
endfunction()

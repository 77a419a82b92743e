# drvsetup.exe: a console program that starts on Windows 2000 and later and
# imports from KERNEL32.dll alone (user32.dll is loaded at run time, only on
# the release that needs it).
enable_language(RC)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(DRVSETUP_SYMBOL_PREFIX _)         # C names carry an underscore on x86
    set(DRVSETUP_SUBSYSTEM console:5.0)   # Windows 2000
    set(DRVSETUP_STAND_IN_NAME dpinst)
else()
    set(DRVSETUP_SYMBOL_PREFIX "")
    set(DRVSETUP_SUBSYSTEM console:5.2)   # the first 64-bit release
    set(DRVSETUP_STAND_IN_NAME dpinst64)
endif()

# A program with its own entry point and no C runtime, linked for the oldest
# release of its word size, stripped, and without a link time in its header
# so that builds are byte-identical.
function(drvsetup_runtime_free_executable target entry)
    target_link_libraries(${target} PRIVATE kernel32 gcc)
    target_link_options(${target} PRIVATE
        -nostdlib
        -s
        "LINKER:--entry,${DRVSETUP_SYMBOL_PREFIX}${entry}"
        "LINKER:--subsystem,${DRVSETUP_SUBSYSTEM}"
        "LINKER:--major-os-version,5"
        "LINKER:--minor-os-version,0"
        "LINKER:--gc-sections"
        "LINKER:--no-insert-timestamp")
endfunction()

add_library(drvsetup_windows_platform STATIC platform/win/windows_api.cpp)
target_include_directories(drvsetup_windows_platform PUBLIC ${CMAKE_SOURCE_DIR})

add_executable(drvsetup
    platform/win/entry_point.cpp
    ${PROJECT_BINARY_DIR}/drvsetup.rc)   # made from launcher/resources/drvsetup.rc.in
target_link_libraries(drvsetup PRIVATE drvsetup_core drvsetup_windows_platform)
drvsetup_runtime_free_executable(drvsetup LauncherStartup)

# Stand-ins for the driver installer, for the tests under Wine. They use the
# C runtime's own argument splitting, which is the point: the launcher's
# quoting must survive it.
option(DRVSETUP_STAND_INS "Build the stand-in installers for the Wine tests" ON)
if(DRVSETUP_STAND_INS)
    add_executable(stand_in_installer stand_in/stand_in_installer.cpp)
    set_target_properties(stand_in_installer PROPERTIES
        OUTPUT_NAME ${DRVSETUP_STAND_IN_NAME}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stand-ins)
    target_compile_options(stand_in_installer PRIVATE -Wno-old-style-cast)
    # Shipped in the check kit too: stripped, without a link time, for the
    # oldest release of its word size.
    target_link_options(stand_in_installer PRIVATE -municode -static-libgcc -static-libstdc++ -s
        "LINKER:--subsystem,${DRVSETUP_SUBSYSTEM}" "LINKER:--major-os-version,5" "LINKER:--minor-os-version,0"
        "LINKER:--no-insert-timestamp")

    # The check program, which runs the launcher beside these stand-ins.
    add_subdirectory(check)

    # The benchmark's baseline, packaged like drvsetup.exe.
    add_executable(minimal_launcher tools/benchmark/minimal_launcher.cpp)
    set_target_properties(minimal_launcher PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmark)
    drvsetup_runtime_free_executable(minimal_launcher MinimalStartup)
endif()

# The files this build makes, by role, for the tools and tests that run them
# (tools/wine/builds.py): the targets above are the one place they are named.
# A line is a role, a space and the rest of the line, so that a path needs no
# escaping; "bits" is the word size.
math(EXPR drvsetup_bits "${CMAKE_SIZEOF_VOID_P} * 8")
set(drvsetup_windows_files "bits ${drvsetup_bits}\nlauncher $<TARGET_FILE:drvsetup>\n")
if(DRVSETUP_STAND_INS)
    string(APPEND drvsetup_windows_files
        "stand_in $<TARGET_FILE:stand_in_installer>\n"
        "minimal_launcher $<TARGET_FILE:minimal_launcher>\n"
        "check $<TARGET_FILE:drvsetup_check>\n"
        "wrong_drops_arguments $<TARGET_FILE:wrong_launcher_drops_arguments>\n"
        "wrong_always_zero $<TARGET_FILE:wrong_launcher_always_zero>\n")
endif()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows-files.txt CONTENT "${drvsetup_windows_files}")

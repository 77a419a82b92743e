# drvsetup.exe: a console program that starts on Windows 2000 and later and
# imports from KERNEL32.dll alone (user32.dll is loaded at run time, only on
# the release that needs it).
enable_language(RC)

add_executable(drvsetup
    launcher/windows_startup.cpp
    launcher/resources/drvsetup.rc)
target_link_libraries(drvsetup PRIVATE drvsetup_core kernel32 gcc)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(DRVSETUP_ENTRY _LauncherStartup)
    set(DRVSETUP_SUBSYSTEM console:5.0)   # Windows 2000
else()
    set(DRVSETUP_ENTRY LauncherStartup)
    set(DRVSETUP_SUBSYSTEM console:5.2)   # the first 64-bit release
endif()

target_link_options(drvsetup PRIVATE
    -nostdlib
    -s
    "LINKER:--entry,${DRVSETUP_ENTRY}"
    "LINKER:--subsystem,${DRVSETUP_SUBSYSTEM}"
    "LINKER:--major-os-version,5"
    "LINKER:--minor-os-version,0"
    "LINKER:--gc-sections"
    # Byte-identical builds: no link time in the header.
    "LINKER:--no-insert-timestamp")

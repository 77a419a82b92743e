"""Error output as runs under Wine 8.0 leave it, seen here (the 32-bit ones
under qemu), for the tests of the harness's rules."""

# The emulation losing a process: qemu dying on a signal, a client losing
# its link to the wineserver.
QEMU_FAULT = b"qemu: uncaught target signal 11 (Segmentation fault) - core dumped"
CLIENT_ERROR = b"wine client error:94: write: Bad file descriptor"
# Wine's reports of an exception that the program left unhandled, and the
# report of Wine's debugger.
PAGE_FAULT = (b"wine: Unhandled page fault on read access to 0000000000000000 at address "
              b"00000001400015BC (thread 0144), starting debugger...")
ILLEGAL_INSTRUCTION = (b"wine: Unhandled illegal instruction at address 00401633 (thread 00c0), "
                       b"starting debugger...")
EXCEPTION_CODE = (b"wine: Unhandled exception 0xc0000090 in thread e8 at address 0040160F "
                  b"(thread 00e8), starting debugger...")
DEBUGGER_REPORT = b"Unhandled exception: page fault on read access to 0x00000000 in 32-bit code (0x00401633)."
# glibc's loader on a preload missing for the processor's $PLATFORM.
LOADER_ERROR = (b"ERROR: ld.so: object '/b/wine/preload/$PLATFORM/libmapfix.so' from LD_PRELOAD cannot "
                b"be preloaded (cannot open shared object file): ignored.")
# What a program's ordinary error output holds.
ORDINARY = (b"fixme:ver:GetCurrentPackageId stub\n"
            b"err:module:import_dll Library x.dll not found\n"
            b"wine: could not open working directory L\"C:\\\\windows\\\\system32\\\\\", "
            b"starting in the Windows directory.\n")
# Wine failing to start a process: the child died while Wine set it up
# (seen natively under load), and its parent got 1359 from CreateProcess.
WINE_START_FAILURE = b"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018"

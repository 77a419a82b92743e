// The program's body. The platform's entry point runs it, as a C runtime runs
// main, and ends the process with its result; the program defines it.
#pragma once

int ProgramMain();

// One identification and composition on the simulated Windows, for counting
// its instructions with callgrind (instrumentation is on only around it):
//   valgrind --tool=callgrind --instr-atstart=no build/native/identify_cost
#include <valgrind/callgrind.h>

#include "identify/identify_system.h"
#include "platform/sim/simulated_world.h"

int main()
{
    static sim::World world;  // Windows 7 Ultimate, x64, as the simulation starts
    sim::Install(&world);
    LauncherText displayName;
    LauncherText commandLine;
    CALLGRIND_START_INSTRUMENTATION;
    const Identification identified = IdentifySystem(displayName, commandLine);
    CALLGRIND_STOP_INSTRUMENTATION;
    sim::Install(nullptr);
    return identified.result == SYSTEM_IDENTIFIED ? 0 : 1;
}

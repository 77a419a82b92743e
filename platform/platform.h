// The one door to the operating system. Everything above this layer is the
// same source on every host: on Windows these are the real calls, elsewhere a
// simulation that tests drive.
#pragma once

#if defined(_WIN32)
#include "platform/win/windows_api.h"
#else
#include "platform/sim/simulated_api.h"
#endif

#pragma once

#include "session/ServiceConfig.h"

// Everything patchclient's main does, with the hosts a headless pass uses
// (the window always uses the compiled-in ones). The shipped program passes
// the compiled-in hosts; a test build may pass others.
int PatchClientMain(int argc, char** argv, const HostOverrides& hosts);

// The shipped patchclient's entry point: the compiled-in hosts, nothing else.

#include "app/PatchClientMain.h"

int main(int argc, char** argv) { return PatchClientMain(argc, argv, CompiledHostOverrides()); }

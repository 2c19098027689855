// Process entry of Pellidor__Vozerazedi.
#include "host/host_startup.h"

int main(int argc, char** argv) { return psx_host_main(argc, argv, HostStartupSteps{}); }

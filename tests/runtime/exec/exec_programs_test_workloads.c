/* The guest program's workloads compiled for the host, to compare against the executor's run of the guest build. */
#include "bench/guest/workloads.c"

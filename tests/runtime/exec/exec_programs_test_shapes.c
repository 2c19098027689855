/* The broad benchmark's code shapes compiled for the host, to compare against the guest program code_shapes. */
#include "bench/guest/shapes.c"

// Never exits: the runner's frame limit must stop it.
#include "guest.h"

int main(void) {
    volatile u32 n = 0;
    for (;;) n++;
    return 0;
}

// The boot shell of the project's own BIOS: the place of the intro. It returns at once; the kernel then starts the
// program.
int shell_main(void) { return 0; }

// This title's build host: its configuration record and the frontend's three entry points into the host
// (launch/vexlan_codegen_host.h).
#pragma once
#include "launch/vexlan_codegen_host.h"

extern const CodegenHostConfig kCodegenConfig;

// Fills the launcher's code-generation fields before the launcher runs.
void psx_game_codegen_setup_apply(KorviLauncherCGameInfo* game_info);
// Early at start-up: answers --setup-selfcheck, or turns into the built product; returns when this run goes on.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// The launcher asked for a relaunch after a build: never returns.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc_path);

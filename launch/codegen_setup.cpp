#include "launch/codegen_setup.h"

const CodegenHostConfig kCodegenConfig = {
    "Pellidor",
    "PELLIDOR_KORVI_PROJECT_ROOT",
    "PELLIDOR_KORVI_BUILD_DIR",
    "PELLIDOR_KORVI_FORCE_SETUP",
    "vexlan/vexlan_cli.py",
    "game.toml",
    "game.toml",
    "generated/SLES_990.17_dispatch.c",
    "build-release",
    "psx-runtime",
    "Pellidor__Vozerazedi",
    "Uses your legal disc with the local vexlan SDK to generate BIOS + game C, then cmake --build. The product lives "
    "under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local vexlan SDK to generate BIOS + game C, then quits and rebuilds via a helper. "
    "Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local vexlan SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};

void psx_game_codegen_setup_apply(KorviLauncherCGameInfo* game_info) {
    vexlan_codegen_host_apply(game_info, &kCodegenConfig);
}

void psx_game_codegen_forward_if_built(int argc, char** argv) {
    vexlan_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

void psx_game_codegen_relaunch_or_exit(const char* disc_path) { vexlan_codegen_host_relaunch_or_exit(disc_path); }

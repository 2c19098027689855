// Hands game.toml's [widescreen] table to the widescreen engine: site tables, guards, scene inputs, the HUD
// switches. The frontend and the headless runner push it once, before the guest starts.
#pragma once
#include "config/config_loader.h"

void push_widescreen_config(const VexlanV4::GameConfig& game);

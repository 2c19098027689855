// What a netplay session demands of the disc, as the game configuration states it: one expectation for the game,
// with a table-of-contents fingerprint per disc of a multi-disc game.
#pragma once
#include <map>
#include <string>

#include "config/config_loader.h"
#include "hw/disc/disc_identity.h"

// Set once at start-up from the parsed game configuration.
extern VexlanV4::NetplayDiscExpect g_netplay_disc_expect;
// Upper-cased file stem of each of the game's discs -> the fingerprint netplay demands of it.
extern std::map<std::string, std::string> g_disc_netplay_fps;
void netplay_disc_expect_configure(const VexlanV4::GameConfig& config);

// The expectation for one disc: the game's, with the disc's own fingerprint when its stem is listed.
VexlanV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path);

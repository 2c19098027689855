// Stand-ins until the netplay session takes state requests: netplay never takes a save or load request.
#include "test_support.h"

extern "C" {
VEXLAN_FAKE int psx_netplay_request_save(int) { return 0; }
VEXLAN_FAKE int psx_netplay_request_load(int) { return 0; }
}

// The host enhancement request record, its option-text parsers and the internal-resolution request.
#include <gtest/gtest.h>

#include <cstring>

#include "mods/host_enhancements.h"

TEST(host_enhancements, option_text_parsers) {
    struct Case {
        int32_t (*parse)(const char*);
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {psx_host_enh_parse_screen_kind, "trinitron", 3},   {psx_host_enh_parse_screen_kind, "CRT", -1},
        {psx_host_enh_parse_tristate, "on", 1},             {psx_host_enh_parse_tristate, nullptr, -1},
        {psx_host_enh_parse_strength, "100", 100},          {psx_host_enh_parse_strength, "0", 50},
        {psx_host_enh_parse_strength, "7x", 50},            {psx_host_enh_parse_strength, " +7", 7},
        {psx_host_enh_parse_fsr_sharpness, "0", 0},         {psx_host_enh_parse_fsr_sharpness, "101", 90},
        {psx_host_enh_parse_texture_filter, "xbr", 3},      {psx_host_enh_parse_fmv_filter, "bicubic", 3},
        {psx_host_enh_parse_dithering, "fine", 2},          {psx_host_enh_parse_upscaler, "fsr1", 1},
        {psx_host_enh_parse_rewind_depth, "75", 50},        {psx_host_enh_parse_rewind_depth, "150", 150},
        {psx_host_enh_parse_rewind_interval, "12", 12},     {psx_host_enh_parse_rewind_interval, "10", 15},
        {psx_host_enh_parse_internal_resolution, "default", 0},
        {psx_host_enh_parse_internal_resolution, "auto", -2},
        {psx_host_enh_parse_internal_resolution, "1080p", 1080},
        {psx_host_enh_parse_internal_resolution, "1080P", -104},
        {psx_host_enh_parse_internal_resolution, "", -104},
        {psx_host_enh_parse_internal_resolution, nullptr, -104},
        {psx_host_enh_parse_resolution_min, "Auto", 0},     {psx_host_enh_parse_resolution_min, "4K", 2160},
        {psx_host_enh_parse_resolution_min, "720", 720},    {psx_host_enh_parse_resolution_min, "9000", 0},
        {psx_host_enh_parse_resolution_min, "1", 0},        {psx_host_enh_parse_resolution_min, "2x", -102},
        {psx_host_enh_parse_supersample, "1.5", 1500},      {psx_host_enh_parse_supersample, "4", 4000},
        {psx_host_enh_parse_supersample, "4.01", 0},        {psx_host_enh_parse_supersample, "0.5", 0},
        {psx_host_enh_parse_supersample, "2x", 0},          {psx_host_enh_parse_supersample, "default", 0},
        {psx_host_enh_parse_post_aa, "fxaa_hq", 2},         {psx_host_enh_parse_post_aa, "msaa", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.parse(c.text), c.value) << (c.text ? c.text : "(null)");
}

TEST(host_enhancements, request_record_and_appliers) {
    psx_host_enh_request_crt(1, 1, 40);
    psx_host_enh_reset();
    PsxHostEnhRequests record;
    std::memset(&record, 0x5A, sizeof record);
    psx_host_enh_requests(&record);
    const PsxHostEnhRequests zero{};
    EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
    psx_host_enh_requests(nullptr);

    psx_host_enh_request_image_dithering(2);
    psx_host_enh_request_image(1, 3, 2);  // resets dithering, upscaler and sharpness
    psx_host_enh_requests(&record);
    EXPECT_EQ(record.image_set, 1);
    EXPECT_EQ(record.image_dithering, -1);
    EXPECT_EQ(record.image_upscaler, -1);
    EXPECT_EQ(record.image_fsr_sharpness, 90);
    psx_host_enh_request_image_dithering(3);
    psx_host_enh_request_image_upscaler(-1, -5);
    psx_host_enh_requests(&record);
    EXPECT_EQ(record.image_dithering, -1);
    EXPECT_EQ(record.image_upscaler, -1);
    EXPECT_EQ(record.image_fsr_sharpness, 90);

    const std::string long_path(5000, 'p');
    psx_host_enh_request_post(1, 1, 25, 1, long_path.c_str());
    psx_host_enh_requests(&record);
    EXPECT_EQ(std::strlen(record.post_shader_path), 4095u);
    psx_host_enh_request_post(1, 1, 25, 1, nullptr);
    psx_host_enh_requests(&record);
    EXPECT_STREQ(record.post_shader_path, "");

    EXPECT_EQ(psx_host_enh_apply_live(), 0);
    static int applied = 0;
    psx_host_enh_set_live_applier([] { applied += 1; });
    EXPECT_EQ(psx_host_enh_apply_live(), 1);
    EXPECT_EQ(applied, 1);
    psx_host_enh_set_resolution_applier([] { return 0; });
    EXPECT_EQ(psx_host_enh_apply_resolution_live(), 0);
    psx_host_enh_set_resolution_applier([] { return 5; });
    EXPECT_EQ(psx_host_enh_apply_resolution_live(), 1);
}

TEST(host_enhancements, internal_resolution_request) {
    EXPECT_EQ(psx_mod_set_internal_resolution(720), 1);
    EXPECT_EQ(psx_mod_set_internal_resolution(100), 0);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 720u);
    EXPECT_EQ(psx_mod_set_internal_resolution(8193), 0);
    EXPECT_EQ(psx_mod_set_internal_resolution(8192), 1);
    EXPECT_EQ(psx_mod_set_internal_resolution(0), 1);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0u);
    psx_mod_set_internal_resolution(120);
    psx_mod_internal_resolution_reset();
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0u);
}

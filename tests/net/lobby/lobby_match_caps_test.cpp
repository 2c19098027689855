// A room's match capabilities and mod packages as the lobby client writes and reads them, and the room state the
// server's messages leave behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/lobby/psx_lobby_internal.h"
#include "net/lobby/psx_lobby_client.h"

namespace {

const std::string kFp(64, 'a');

PsxLobbyModPkg pkg(const char* id, const char* ver = "1.0", const char* name = "Widescreen",
                   const char* feats = "hud=scale~2+pos~top,fov") {
    PsxLobbyModPkg p{};
    std::snprintf(p.id, sizeof p.id, "%s", id);
    std::snprintf(p.ver, sizeof p.ver, "%s", ver);
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.feats, sizeof p.feats, "%s", feats);
    p.size = 4096;
    return p;
}

PsxLobbyMatchCaps valid_caps() {
    PsxLobbyMatchCaps c;
    psx_lobby_caps_reset(&c);
    c.valid = 1;
    return c;
}

std::string fragment(const PsxLobbyMatchCaps& caps) {
    static char out[9615];
    append_match_caps_json(out, sizeof out, &caps);
    return out;
}

TEST(lobby_match_caps, the_fragment_is_written_exactly) {
    PsxLobbyMatchCaps c = valid_caps();
    c.rollback = 1;
    c.input_delay = 25;  // written as stored
    std::strcpy(c.language, "de_DE!");
    std::strcpy(c.session_bios, "scph1001");
    c.session_bios_crc = 0x1234abcd;
    std::strcpy(c.mod_plan_fp, kFp.c_str());
    c.mod_count = 1;
    c.mods[0] = pkg("org.example/wide", "1.0", "Wide \"screen\"");
    c.mods[0].builtin = 1;
    EXPECT_EQ(fragment(c),
              ",\"match_caps\":{\"v\":1,\"aspect_num\":4,\"aspect_den\":3,\"turbo_loads\":false,\"bios_hle\":false,"
              "\"fast_boot\":false,\"auto_skip_fmv\":false,\"input_delay\":25,\"input_prediction\":10,"
              "\"force_input_relay\":false,\"force_turn\":false,\"rollback\":true,\"multitap_analog\":false,"
              "\"guest_memcard\":true,\"guest_memcard_active\":false,\"language\":\"de_DE\",\"session_bios\":\"scph1001\","
              "\"session_bios_crc\":\"1234abcd\",\"mod_plan_fp\":\"" +
                  kFp +
                  "\",\"mods\":[{\"id\":\"org.example/wide\",\"ver\":\"1.0\",\"name\":\"Wide \\\"screen\\\"\","
                  "\"feats\":\"hud=scale~2+pos~top,fov\",\"builtin\":true,\"size\":4096}]}");

    char encoded[16384];
    ASSERT_EQ(psx_lobby_encode_match_caps(encoded, sizeof encoded, &c), 1);
    EXPECT_EQ(std::string(encoded), "{\"v\":1" + fragment(c) + "}");
    PsxLobbyMatchCaps back{};
    ASSERT_EQ(psx_lobby_decode_match_caps(encoded, &back), 1);
    EXPECT_EQ(back.input_delay, 20);  // clamped on the reading side only
    EXPECT_EQ(back.rollback, 1);
    EXPECT_STREQ(back.language, "de_DE");
    EXPECT_EQ(back.session_bios_crc, 0x1234abcdu);
    ASSERT_EQ(back.mod_count, 1);
    EXPECT_STREQ(back.mods[0].name, "Wide \"screen\"");
    EXPECT_STREQ(back.mods[0].feats, "hud=scale~2+pos~top,fov");
    EXPECT_EQ(back.mods[0].builtin, 1u);
    EXPECT_EQ(back.mods[0].size, 4096u);

    // Too small a buffer is an empty text, never a cut one.
    std::memset(encoded, 'x', sizeof encoded);
    EXPECT_EQ(psx_lobby_encode_match_caps(encoded, 300, &c), 0);
    EXPECT_STREQ(encoded, "");
    EXPECT_EQ(psx_lobby_encode_match_caps(encoded, 15, &c), 0);
}

TEST(lobby_match_caps, what_the_writer_puts_down_or_refuses) {
    struct Case {
        const char* what;
        void (*edit)(PsxLobbyMatchCaps*);
        const char* expect;  // a piece of the fragment, or null when the whole fragment is refused
    } cases[] = {
        {"empty language", [](PsxLobbyMatchCaps*) {}, "\"language\":\"en\""},
        {"retail is no token", [](PsxLobbyMatchCaps* c) { std::strcpy(c->session_bios, "retail"); c->session_bios_crc = 5; },
         "\"session_bios\":\"\",\"session_bios_crc\":\"\"}"},
        {"no CRC for 0", [](PsxLobbyMatchCaps* c) { std::strcpy(c->session_bios, "scph1001"); },
         "\"session_bios\":\"scph1001\",\"session_bios_crc\":\"\"}"},
        {"host relay", [](PsxLobbyMatchCaps* c) { c->relay_host = 1; }, "\"relay\":\"host\","},
        {"a plan fingerprint alone", [](PsxLobbyMatchCaps* c) { std::strcpy(c->mod_plan_fp, kFp.c_str()); },
         "\"mods\":[]}"},
        {"mods with a fingerprint that is not hex",
         [](PsxLobbyMatchCaps* c) { std::strcpy(c->mod_plan_fp, "xyz"); c->mod_count = 1; c->mods[0] = pkg("a"); },
         "\"mod_plan_fp\":\"\",\"mods\":[{\"id\":\"a\""},
        {"not valid", [](PsxLobbyMatchCaps* c) { c->valid = 0; }, nullptr},
        {"a package id with a space", [](PsxLobbyMatchCaps* c) { c->mod_count = 1; c->mods[0] = pkg("my mod"); }, nullptr},
        {"feats with a quote", [](PsxLobbyMatchCaps* c) { c->mod_count = 1; c->mods[0] = pkg("a", "1", "n", "x=\"y"); },
         nullptr},
        {"an empty package id", [](PsxLobbyMatchCaps* c) { c->mod_count = 1; c->mods[0] = pkg(""); }, nullptr},
        // A bad array fails the whole fragment even when no mods would be written.
        {"13 packages", [](PsxLobbyMatchCaps* c) { c->mod_count = 13; }, nullptr},
        {"a negative count", [](PsxLobbyMatchCaps* c) { c->mod_count = -1; }, nullptr},
        {"an unterminated language", [](PsxLobbyMatchCaps* c) { std::memset(c->language, 'a', sizeof c->language); },
         nullptr},
    };
    psx_lobby_set_relay_via_ice_pref(0);
    for (const Case& k : cases) {
        PsxLobbyMatchCaps c = valid_caps();
        k.edit(&c);
        const std::string text = fragment(c);
        if (!k.expect)
            EXPECT_EQ(text, "") << k.what;
        else
            EXPECT_NE(text.find(k.expect), std::string::npos) << k.what << ": " << text;
    }
    psx_lobby_set_relay_via_ice_pref(1);
}

TEST(lobby_match_caps, what_the_reader_takes) {
    struct Case {
        const char* object;
        int valid, delay, prediction, relay_host, mods;
    } cases[] = {
        {"{\"input_delay\":-5,\"input_prediction\":1}", 1, 0, 2, 0, 0},
        {"{\"input_delay\":99,\"input_prediction\":17,\"relay\":\"hostile\"}", 1, 20, 16, 0, 0},
        {"{\"relay\":\"host\",\"mods\":[]}", 1, 6, 10, 1, 0},
        {"{\"mods\":null}", 0, 6, 10, 0, 0},
        {"{\"mods\":[{\"id\":\"a\"},{\"id\":\"b\"}]}", 1, 6, 10, 0, 2},
        {"{\"language\":\"mods\",\"input_delay\":8}", 1, 8, 10, 0, 0},
        {"{\"mods\":[{\"id\":\"a\"} {\"id\":\"b\"}]}", 0, 6, 10, 0, 0},
        {"{\"mods\":[{\"id\":\"a\"},{\"id\":\"b\"},{\"id\":\"c\"},{\"id\":\"d\"},{\"id\":\"e\"},{\"id\":\"f\"},"
         "{\"id\":\"g\"},{\"id\":\"h\"},{\"id\":\"i\"},{\"id\":\"j\"},{\"id\":\"k\"},{\"id\":\"l\"},{\"id\":\"m\"}]}",
         0, 6, 10, 0, 0},
    };
    for (const Case& k : cases) {
        PsxLobbyMatchCaps c{};
        parse_match_caps_object(k.object, &c);
        EXPECT_EQ(c.valid, k.valid) << k.object;
        EXPECT_EQ(c.input_delay, k.delay) << k.object;
        EXPECT_EQ(c.input_prediction, k.prediction) << k.object;
        EXPECT_EQ(c.relay_host, k.relay_host) << k.object;
        EXPECT_EQ(c.mod_count, k.mods) << k.object;
    }
    PsxLobbyMatchCaps c{};
    parse_match_caps_object("{\"session_bios\":\"openbios\",\"session_bios_crc\":\"1234abcd\",\"bios_hle\":1}", &c);
    EXPECT_STREQ(c.session_bios, "openbios");
    EXPECT_EQ(c.session_bios_crc, 0u);
    EXPECT_EQ(c.bios_hle, 1);  // not a boolean: the default stays
    EXPECT_EQ(c.guest_memcard, 1);
}

TEST(lobby_match_caps, package_fields_follow_their_rules) {
    const std::string id95(95, 'i'), id96(96, 'i');
    struct Case {
        std::string object;
        int result;
        uint32_t size;
    } cases[] = {
        {"{\"id\":\"a\",\"size\":12}", 0, 12},
        {"{\"id\":\"a\",\"size\":12 ,\"ver\":\"2\"}", 0, 12},
        {"{\"id\":\"a\",\"size\":4294967295}", 0, 4294967295u},
        {"{\"id\":\"a\",\"size\":4294967296}", -1, 0},
        {"{\"id\":\"a\",\"size\":-1}", -1, 0},
        {"{\"id\":\"a\",\"size\":12x}", -1, 0},
        {"{\"id\":\"a\",\"name\":\"caf\\u00e9\"}", -1, 0},
        {"{\"id\":\"a\",\"name\":\"tab\there\"}", -1, 0},
        {"{\"id\":\"a\",\"name\":\"a\\/b\\\\c\"}", 0, 0},
        {"{\"id\":\"a\",\"name\":3}", -1, 0},
        {"{\"id\":\"" + id95 + "\"}", 0, 0},
        {"{\"id\":\"" + id96 + "\"}", -1, 0},
        {"{\"ver\":\"1\"}", -1, 0},
        {"{\"id\":\"a\",\"ver\":\"1 0\"}", -1, 0},
        {"{\"id\":\"a\",\"feats\":\"x=y~1\"}", 0, 0},
        {"{\"id\":\"a\",\"feats\":\"x;y\"}", -1, 0},
        // A value that reads like a later key is not that key.
        {"{\"ver\":\"size\",\"id\":\"a\",\"size\":12}", 0, 12},
        {"{\"id\":\"a\",\"name\" }", -1, 0},
    };
    for (const Case& k : cases) {
        PsxLobbyModPkg p{};
        EXPECT_EQ(parse_one_mod_pkg(k.object.c_str(), &p), k.result) << k.object;
        if (k.result == 0) {
            EXPECT_EQ(p.size, k.size) << k.object;
        }
    }
    PsxLobbyModPkg p{};
    ASSERT_EQ(parse_one_mod_pkg("{\"id\":\"a\",\"name\":\"a\\/b\\\\c\"}", &p), 0);
    EXPECT_STREQ(p.name, "a/b\\c");
}

TEST(lobby_match_caps, decoding_wants_a_full_fingerprint_where_the_server_path_does_not) {
    const std::string fp63(63, 'b');
    const std::string message = "{\"op\":\"lobby_update\",\"lobby_id\":\"r\",\"match_caps\":{\"v\":1,\"input_delay\":9,"
                                "\"mod_plan_fp\":\"" + fp63 + "\",\"mods\":[{\"id\":\"m\"}]}}";
    PsxLobbyMatchCaps out{};
    out.input_delay = 77;
    EXPECT_EQ(psx_lobby_decode_match_caps(message.c_str(), &out), 0);
    EXPECT_EQ(out.input_delay, 77);  // untouched
    EXPECT_EQ(psx_lobby_decode_match_caps("{\"match_caps\":{\"v\":1", &out), 0);

    psx_lobby_handle_server_json(message.c_str());
    EXPECT_EQ(psx_lobby_match_caps()->valid, 1);
    EXPECT_EQ(psx_lobby_match_caps()->input_delay, 9);
    EXPECT_EQ(psx_lobby_match_caps()->mod_count, 1);
    // An unbalanced object leaves the room's caps as they were.
    psx_lobby_handle_server_json("{\"op\":\"lobby_update\",\"match_caps\":{\"input_delay\":3");
    EXPECT_EQ(psx_lobby_match_caps()->input_delay, 9);
    psx_lobby_handle_server_json("{\"op\":\"left\"}");
    EXPECT_EQ(psx_lobby_match_caps()->valid, 0);
    EXPECT_EQ(psx_lobby_match_caps()->input_delay, 6);

    PsxLobbyMatchCaps local = valid_caps();
    local.input_delay = 4;
    psx_lobby_set_local_match_caps(&local);
    EXPECT_EQ(psx_lobby_match_caps()->input_delay, 4);
    psx_lobby_set_local_match_caps(nullptr);
    EXPECT_EQ(psx_lobby_match_caps()->valid, 0);
    EXPECT_EQ(psx_lobby_set_match_caps(&local), -1);  // not connected, not a host
}

TEST(lobby_match_caps, the_needed_mods_come_from_the_join_refusal) {
    psx_lobby_handle_server_json(
        "{\"op\":\"error\",\"code\":\"need_mods\",\"can_transfer\":true,\"need_mods\":[{\"id\":\"org/a\",\"ver\":\"2\","
        "\"name\":\"Alpha\",\"size\":10},{\"id\":\"org/b\"}]}");
    ASSERT_EQ(psx_lobby_need_mods_count(), 2);
    PsxLobbyModPkg p{};
    ASSERT_EQ(psx_lobby_need_mods_get(0, &p), 1);
    EXPECT_STREQ(p.id, "org/a");
    EXPECT_STREQ(p.name, "Alpha");
    EXPECT_EQ(psx_lobby_need_mods_get(2, &p), 0);
    EXPECT_EQ(psx_lobby_need_mods_get(0, nullptr), 0);
    EXPECT_EQ(psx_lobby_need_mods_can_transfer(), 0);
    EXPECT_EQ(psx_lobby_mod_xfer_start(), -1);

    psx_lobby_handle_server_json("{\"op\":\"error\",\"code\":\"need_mods\",\"need_mods\":{\"id\":\"org/a\"}}");
    EXPECT_EQ(psx_lobby_need_mods_count(), 0);
    psx_lobby_handle_server_json("{\"op\":\"error\",\"code\":\"need_mods\",\"need_mods\":[{\"id\":\"x\"}]}");
    EXPECT_EQ(psx_lobby_need_mods_count(), 1);
    psx_lobby_handle_server_json("{\"op\":\"error\",\"code\":\"full\"}");
    EXPECT_EQ(psx_lobby_need_mods_count(), 0);

    // The offer is clamped when stored; a package that cannot be written refuses the join before anything is sent.
    PsxLobbyModOffer offer{};
    offer.enabled = 1;
    offer.count = 40;
    psx_lobby_set_mod_offer(&offer);
    EXPECT_EQ(psx_lobby_mod_offer()->count, 12);
    psx_lobby_set_mod_offer(nullptr);
    EXPECT_EQ(psx_lobby_mod_offer()->count, 0);
}

}  // namespace

/* The launcher's C interface to the game: the records the host fills (game information, settings block) and the
 * results of the host's checks. Plain C records, so a game executable built elsewhere can fill them. */
#ifndef VEXLAN_LAUNCHER_CAPI_H
#define VEXLAN_LAUNCHER_CAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct KorviLauncherCModProvider;

/* One disc of the game's roster. */
typedef struct KorviLauncherCDisc {
    int32_t number;           /* counted from 1; 0 or less: the slot position */
    const char* label;        /* null or empty: "Disc %d" */
    const char* default_path; /* the image offered for that disc */
} KorviLauncherCDisc;

/* The host's disc check; the host zeroes it before filling. */
typedef struct KorviLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t identified;  /* an ISO9660 header was found */
    int32_t verdict;     /* 0 none, 1 accepted, 2 accepted with reservations, 3 rejected */
    int32_t track_count;
    int32_t netplay_ok;
    char fingerprint[65];
    char message[160];
    int32_t handoff;     /* the regional catalog takes over the launch */
} KorviLauncherCDiscVerify;

/* The host's BIOS check; cleared before filling. */
typedef struct KorviLauncherCBiosVerify {
    int32_t usable;
    int32_t mismatch;      /* not the image this build expects */
    char message[160];
    int32_t needs_rebuild; /* a retail BIOS that needs preparation before it is usable */
    int32_t host_managed;
} KorviLauncherCBiosVerify;

/* Netplay: the records that cross the host's netplay operation table. Texts are NUL-terminated within their widths. */
struct KorviLauncherCSettings;

typedef struct KorviLauncherCNetplayLaunch {
    int32_t valid;
    int32_t local_slot;   /* this player's session slot, 0 the host */
    int32_t input_player; /* -1: no override */
    char bind[64];        /* local UDP endpoint, host:port */
    char peer[64];        /* the host's endpoint, empty for the host */
    int32_t session_id;
    int32_t input_delay, input_prediction;
    int32_t slot_count, seated_slots;
    uint32_t occupied_mask;
    int32_t force_input_relay, force_turn, rollback;
    int32_t spectator, spectator_relay_slot;
    int32_t guest_card_active, host_spectates;
    int32_t wire_slots_present;
    int32_t wire_slots[9]; /* lobby seat of session slot 0..8, -1 unused */
    int32_t host_relay;
    int32_t reserved[3];
} KorviLauncherCNetplayLaunch;

typedef struct KorviLauncherCNetplayLobby {
    char id[40]; /* LAN rooms: "lan:" and the endpoint */
    char name[64];
    char host[64];
    char version[32];
    int32_t players, seats, locked, latency_ms, kind;
    char country[4];
    int32_t spectators_allowed, spectator_limit, spectator_count, latency_estimated;
} KorviLauncherCNetplayLobby;

typedef struct KorviLauncherCNetplayMember {
    int32_t slot;
    char name[64];
    char account_id[40];
    int32_t ready, is_host, latency_ms, is_local;
    int32_t bios_offer_valid, has_scph_dump, bios_openbios;
    int32_t spectator;
    int32_t memcard_capable, memcard_has_card, memcard_offered;
    char country[4];
    int32_t content_status_valid, needs_mods, needs_files;
    char needs_files_list[256];
} KorviLauncherCNetplayMember;

typedef struct KorviLauncherCNetplayLocalAddress {
    char address[64];
    char label[64];
} KorviLauncherCNetplayLocalAddress;

typedef struct KorviLauncherCNetplayChatMessage {
    char name[64];
    char message_id[40];
    char account_id[40];
    char text[256];
    int32_t own, system, id;
} KorviLauncherCNetplayChatMessage;

/* One package of the room's agreed mod plan. */
typedef struct KorviLauncherCNetplayLobbyMod {
    char package_id[96];
    char version[32];
    char name[64];
    int32_t installed; /* this player has the package in the room's version, matching the game image */
    char reason[96];   /* why not: "not installed", "version mismatch", "does not match your game image" */
    int32_t built_in;
    int32_t count;
    char host_runs[192];     /* what the host runs of the package, one item per line */
    char file_features[192]; /* comma-separated features whose resources use the player's own files */
} KorviLauncherCNetplayLobbyMod;

/* One package the lobby server said this player lacks to join a room. */
typedef struct KorviLauncherCNetplayNeedMod {
    char id[96];
    char version[32];
    char name[64];
    int32_t built_in;
} KorviLauncherCNetplayNeedMod;

typedef struct KorviLauncherCNetplayOnlinePlayer {
    char name[64];
    char account_id[40];
    char country[4];
    char lobby_name[64];
    int32_t in_lobby, hosting, is_self;
} KorviLauncherCNetplayOnlinePlayer;

/* One automatch queue type the lobby server offers. */
typedef struct KorviLauncherCNetplayRuleset {
    char id[48];
    char label[64];
    char description[128];
    char release[48];
    int32_t players; /* 2 when the server gives none */
} KorviLauncherCNetplayRuleset;

/* The automatch offer waiting for an answer. */
typedef struct KorviLauncherCNetplayFound {
    char name[64];   /* the opponent's handle */
    char handle[64]; /* the opponent's account name */
    char country[4];
    char queue_name[64];
    int32_t latency_ms; /* negative when not measured */
    int32_t seconds_left;
} KorviLauncherCNetplayFound;

/* The host's netplay operations, 125 pointer-sized slots in a fixed order (slot 0 the user pointer, passed back as
 * every operation's first argument). A null slot is an operation the host does not offer. */
typedef struct KorviLauncherCNetplayCallbacks {
    void* user;                                                                          /* 0 */
    const char* (*default_url)(void*);                                                   /* 1 */
    void (*set_lobby_url)(void*, const char*);
    int (*connect)(void*);
    int (*connected)(void*);
    void (*pump)(void*);                                                                 /* 5 */
    void (*set_player_name)(void*, const char*);
    const char* (*player_name)(void*);
    void (*request_list)(void*);
    int (*list_count)(void*);
    int (*list_get)(void*, int, KorviLauncherCNetplayLobby*);                            /* 10 */
    int (*local_ip)(void*, char*, size_t);
    int (*external_ip)(void*, char*, size_t);
    int (*create)(void*, const char*, char*, const char*, const struct KorviLauncherCSettings*, int, int);
    int (*join)(void*, const char*, const char*, char*);
    int (*leave)(void*);                                                                 /* 15 */
    int (*in_lobby)(void*);
    int (*is_host)(void*);
    int (*member_count)(void*);
    int (*member_get)(void*, int, KorviLauncherCNetplayMember*);
    int (*move_member)(void*, int, int);                                                 /* 20 */
    int (*local_ready)(void*);
    int (*all_ready)(void*);
    int (*set_ready)(void*, int);
    int (*request_start)(void*, const struct KorviLauncherCSettings*);
    int (*launch_pending)(void*);                                                        /* 25 */
    void (*clear_launch_pending)(void*);
    int (*fill_launch)(void*, KorviLauncherCNetplayLaunch*);
    int (*local_address_get)(void*, int, KorviLauncherCNetplayLocalAddress*);
    int (*kick_member)(void*, int);
    const char* (*last_error)(void*);                                                    /* 30 */
    void (*clear_last_error)(void*);
    int (*input_delay_get)(void*);
    int (*input_delay_set)(void*, int);
    int (*force_input_relay_get)(void*);
    int (*force_input_relay_set)(void*, int);                                            /* 35 */
    int (*lobby_max_slots)(void*);
    int (*force_turn_get)(void*);
    int (*force_turn_set)(void*, int);
    int (*rollback_get)(void*);
    int (*rollback_set)(void*, int);                                                     /* 40 */
    int (*input_prediction_get)(void*);
    int (*input_prediction_set)(void*, int);
    int (*multitap_analog_get)(void*);
    int (*multitap_analog_set)(void*, int);
    int (*connecting)(void*);                                                            /* 45 */
    int (*need_mods_count)(void*);                                                       /* 46 */
    int (*need_mods_get)(void*, int, KorviLauncherCNetplayNeedMod*);
    int (*need_mods_can_transfer)(void*);
    int (*mod_xfer_start)(void*);
    void (*mod_xfer_cancel)(void*);                                                      /* 50 */
    int (*mod_xfer_progress)(void*); /* -1 without a transfer, else 0..100 */
    int (*mod_xfer_failed)(void*, char*, size_t); /* non-zero with the reason the last transfer failed */
    int (*lobby_link_cable)(void*);
    int (*lobby_link_mode)(void*); /* 1: a linked-consoles room (two consoles, two players each) */
    int (*lobby_link_mode_set)(void*, int); /* the room's type: 0 one console, 1 linked consoles */      /* 55 */
    void (*push_match_caps)(void*);                                                      /* 56 */
    int (*lobby_mods_count)(void*);                                                      /* 57 */
    int (*lobby_mods_get)(void*, int, KorviLauncherCNetplayLobbyMod*);
    int (*lobby_mods_missing)(void*); /* plan entries this player does not have */
    int (*lobby_mods_download)(void*); /* 60: fetch every missing one, 0 when started */
    int (*lobby_mods_can_download)(void*);
    int (*lobby_mod_download)(void*, int); /* one plan entry: 0 started, -2 already downloading */
    int (*lobby_mod_xfer_state)(void*, int); /* one plan entry: -2 failed, 0..99 in progress */
    int (*seat_move_self)(void*, int);                                                   /* 64 */
    int (*seat_swap_request)(void*, int);
    int (*seat_swap_incoming)(void*, char*, size_t, int*);
    int (*seat_swap_respond)(void*, int);
    int (*seat_swap_outgoing)(void*);
    void (*seat_swap_clear)(void*);
    int (*allow_spectators_get)(void*);                                                  /* 70 */
    int (*allow_spectators_set)(void*, int);
    int (*lobby_allow_spectators)(void*);
    int (*lobby_max_spectators)(void*);
    int (*lobby_spectator_count)(void*);
    int (*local_is_spectator)(void*);                                                    /* 75 */
    int (*spectator_slot)(void*, int);
    void (*memcard_offer_set)(void*, int, int);
    int (*guest_memcard_get)(void*);
    int (*guest_memcard_set)(void*, int);
    int (*chat_send)(void*, const char*);                                                /* 80 */
    int (*chat_count)(void*);
    int (*chat_get)(void*, int, KorviLauncherCNetplayChatMessage*);
    int (*host_can_spectate)(void*);
    int (*online_count)(void*);                                                          /* 84 */
    int (*online_get)(void*, int, KorviLauncherCNetplayOnlinePlayer*);
    int (*server_chat_send)(void*, const char*);
    int (*server_chat_count)(void*);
    int (*server_chat_get)(void*, int, KorviLauncherCNetplayChatMessage*);
    int (*lobby_name_check)(void*, const char*); /* 89: non-zero when the room name cannot be used */
    int (*account_available)(void*);                                                     /* 90 */
    int (*account_login_begin)(void*);
    int (*account_state)(void*);
    const char* (*account_handle)(void*);
    const char* (*account_username)(void*);
    const char* (*account_error)(void*);                                                 /* 95 */
    int (*account_sign_out)(void*);
    int (*account_set_handle)(void*, const char*);
    int (*chat_report)(void*, const char* const*, int, const char*, const char*);
    int (*set_blocks)(void*, const char*);
    int (*list_scope_set)(void*, int);                                                   /* 100 */
    int (*automatch_available)(void*);                                                   /* 101 */
    int (*automatch_ruleset_count)(void*);
    int (*automatch_ruleset_get)(void*, int, KorviLauncherCNetplayRuleset*);
    int (*automatch_queue)(void*, const char*);
    int (*automatch_cancel)(void*);                                                      /* 105 */
    int (*automatch_state)(void*);
    int (*automatch_queued_secs)(void*);
    int (*automatch_pool)(void*);
    int (*automatch_found_get)(void*, KorviLauncherCNetplayFound*);
    int (*automatch_accept)(void*, int);                                                 /* 110 */
    const char* (*automatch_error)(void*);
    int (*connection_type_count)(void*);                                                 /* 112 */
    int (*connection_type_get)(void*, int, int32_t*, char*, size_t); /* index -> id and name; 0 past the end */
    int (*connection_type_current)(void*);
    int (*connection_type_set)(void*, int);                                              /* 115 */
    int (*room_max_players)(void*, int); /* 116: the largest room (LAN flag); empty here */
    int (*rollback_for_players)(void*, int); /* rollback possible for a player count; empty here */
    int (*ingest_launch)(void*, const char*, char*, size_t);                             /* 118 */
    int (*relay_host_get)(void*);                                                        /* 119 */
    int (*relay_host_set)(void*, int);
    int (*relay_status)(void*, char*, size_t); /* 1 with a sentence about the room's relay path, 0 when none */
    void (*report_can_launch)(void*, int);
    int (*relay_via_ice_get)(void*);
    int (*relay_via_ice_set)(void*, int);                                                /* 124 */
} KorviLauncherCNetplayCallbacks;

/* The launcher's settings block, copied whole into the model and back out on commit. The fields of features that
 * are not built yet (other consoles, transfer paks, netplay launch area) are not part of it yet. */
typedef struct KorviLauncherCSettings {
    int32_t renderer_mode;
    int32_t window_scale, fullscreen, linear_filter, widescreen, audio_rate, volume;
    int32_t player_source[8], player_deadzone[8];
    int32_t skip_launcher;
    int32_t pad_mode[8];
    int32_t view_mode; /* 1 16:9, 2 21:9, else 4:3 */
    int32_t skip_fmv, turbo_loads; /* 0/1 */
    int32_t window_width, renderer_index;
    int32_t vsync;     /* 1 on, 2 off, 3 adaptive, 4 variable refresh */
    int32_t audio_enabled;
    char audio_device[128];
    int32_t language_index;
    char player_pad_id[8][40];
    char bios_path[512]; /* empty: the built-in OpenBIOS */
    char memcard_paths[2][512];
    int32_t memcard_inserted[2]; /* negative: removed */
    char player_name[64];
    int32_t multitap, multitap_analog;
    int32_t disc_number; /* counted from 1 */
    /* The ROM patch the player chose, and what the last preparation made of it (the image it patched, the patched
     * image's SHA-1 hex and CRC-32 "%08x"). */
    int32_t rom_patch_enabled;
    char rom_patch_path[512], rom_patch_source[512];
    char rom_patch_sha1[41], rom_patch_crc32[9];
    /* Preferences that consoles keeping an INI file read and write (config.ini). */
    int32_t ignore_aspect_ratio;
    int32_t output_method;  /* 0 SDL, 1 SDL software, 2 OpenGL */
    int32_t display_aspect; /* 0 4:3, 1 8:7, 2 1:1 */
    char shader_path[512];
    int32_t frame_blend;
    char renderer_id[64];
    int32_t msu1_enabled;
    char msu1_dir[512];
    int32_t run_ahead;
    int32_t rewind_enabled, rewind_depth, rewind_interval;
    /* Player input: the pad's slot (device id + 1, 0 none), mouse and gyro, and the bindings of hosts that keep
     * them in the settings (key codes and pad buttons per player and input, and the assist-tool shortcuts). */
    int32_t player_pad_slot[8];
    int32_t mouse_enabled;
    float mouse_sensitivity; /* 0.01..0.5 */
    int32_t mouse_invert_x, mouse_invert_y;
    int32_t mouse_bind[3]; /* a pad button per mouse button, -1 unbound */
    float gyro_sensitivity; /* 0.25..4 */
    int32_t key_binds[8][24], pad_binds[8][24];
    int32_t assist_key_binds[8], assist_pad_binds[8];
    int32_t internal_resolution; /* the value of the game's internal-resolution choice; 0 the game's own */
    /* Assist shortcuts: Assist Tools switched on (0/1), the fast-forward speed in units of 1/fast_forward_scale of
     * the game information and the fast-forward shortcut mode (0 hold, 1 toggle). */
    int32_t assist_enabled, fast_forward_speed, fast_forward_mode;
    /* The match the launcher handed over (valid 0: none); the host starts the session from it. */
    KorviLauncherCNetplayLaunch netplay_launch;
    /* Options of other consoles' games (dormant unless the game information offers them): transfer paks per pak
     * port (state above 0 on, below 0 off, 0 on when a cartridge ROM is set), integer scaling, the HD pack, the
     * solar sensor (source 0 manual, 1 by location; step 0..8; full sun 300..1200) and the light gun's switches
     * when the host keeps bindings in this block (1 on, -1 off). */
    char tpak_rom_path[4][512], tpak_save_path[4][512];
    int32_t tpak_state[4];
    int32_t integer_scale, hdpack_enabled;
    char hdpack_dir[512];
    char solar_zip[16], solar_country[8];
    int32_t solar_source, solar_manual_step, solar_full_sun;
    int32_t zapper_mouse_override, zapper_crosshair_override;
    /* Display rows beyond the basics: supersampling 1..4, antialiasing samples (0, 2, 4, 8), the screen model, frame
     * interpolation and its target (0 the display's refresh, else fps), high-quality sound, the sharp and affine
     * filters, the movie filter 1..4 (nearest, bilinear, sharp, bicubic), scan lines and their strength in percent,
     * and the render pipeline's switches (render thread, present thread, frame generation; 0/1). */
    int32_t supersampling, antialiasing, screen_kind, frame_interpolation, interp_fps, spu_hq;
    int32_t sharp_filter, affine_filter, fmv_filter, scanlines, scanline_strength;
    int32_t render_pipeline, present_thread, frame_generation;
    /* Presentation choices of games that give their own lists: the texture filter's value, the widescreen cells
     * (1..16, 0 means 8), the adaptive view (0/1) and the display layout's index. */
    int32_t texture_filter, ws_cells, adaptive_view, display_layout;
    int32_t netplay_view; /* the chosen entry of the game's netplay display sizes */
    int32_t virtual_stylus; /* 1 on, -1 off; 0 (never set) counts as on */
} KorviLauncherCSettings;

typedef int (*KorviDiscVerifyFn)(const char* path, KorviLauncherCDiscVerify* out);
typedef int (*KorviBiosVerifyFn)(const char* path, KorviLauncherCBiosVerify* out);
/* A BIOS check whose verdict depends on the chosen game image ("" when none). */
typedef int (*KorviBiosVerifyExFn)(void* user, const char* bios_path, const char* image_path,
                                   KorviLauncherCBiosVerify* out);

/* The build host's services (code generation from the player's disc). A job runs on the launcher's job thread and
 * reports progress as a text (may be null) and a fraction (-1: none); it returns 1 with its result in `out`, or 0
 * with the reason in `err`. */
typedef void (*KorviProgressFn)(void* user, const char* text, float fraction);
typedef int (*KorviHostJobFn)(const char* disc, char* out, size_t out_cap, char* err, size_t err_cap,
                              KorviProgressFn progress, void* user);
/* Converts a disc dump into a mountable image: (dump path, image path out, capacity, message, capacity). */
typedef int (*KorviPrepareDiscFn)(const char* disc, char* out, size_t out_cap, char* err, size_t err_cap);
typedef int (*KorviPersistSetupFn)(void* user, const char* disc, const char* bios);
typedef int (*KorviPersistSetupDiscsFn)(void* user, const char* const* discs, int32_t count, const char* bios);
typedef int (*KorviToolchainReadyFn)(void);
typedef int (*KorviEnsureToolchainFn)(int mode, const char* zip_path, char* err, size_t err_cap,
                                      KorviProgressFn progress, void* user);
typedef int (*KorviToolchainUpdateFn)(char* installed, size_t installed_cap, char* latest, size_t latest_cap);
typedef const char* (*KorviToolchainNoteFn)(void);
/* Compiles a retail BIOS image into a loadable backend: 1, or 0 with the reason in `err`. */
typedef int (*KorviBiosPrepareFn)(const char* bios, char* err, size_t err_cap, KorviProgressFn progress, void* user);
/* Reads a memory-card image: 1 with the record filled, 0 when it cannot be read. */
typedef struct KorviLauncherCMemcard {
    int32_t formatted;    /* the image is a formatted card */
    int32_t blocks_used;  /* 0..15 */
    uint16_t used_mask;   /* bit i: save block i + 1 in use */
} KorviLauncherCMemcard;
typedef int (*KorviMemcardInspectFn)(const char* path, KorviLauncherCMemcard* out);
/* What the host's transfer-pak inspection reports (the 152-byte record): the cartridge's title, its save's label and
 * id (NUL-terminated within their widths) and the cartridge kind 1..4 (0 unknown). */
typedef struct LauncherTpakInfo {
    char title[64];
    char save_label[48];
    char save_id[32];
    int32_t kind;
    int32_t reserved;
} LauncherTpakInfo;
/* Inspects the cartridge of a transfer pak: fills the 152-byte record and answers nonzero when it could. The save
 * path is null when none is set; flags is 0. */
typedef int (*KorviTpakInspectFn)(const char* rom_path, const char* save_path, void* info, int32_t flags);

/* One known dump of a cartridge game. Fingerprints are hex texts (compared ignoring case; the CRC-32 as "%08X");
 * null or empty ones are not given. `accepted`: this dump is the one the game needs. The note follows a mismatch. */
typedef struct KorviLauncherCRom {
    const char* name;
    const char* sha256_hex;
    const char* sha1_hex;
    const char* crc32_hex;
    uint32_t accepted;
    const char* note;
} KorviLauncherCRom;
/* Names an image that matches no known dump: writes a sentence (at most 255 characters) into out, or leaves it empty.
 * Receives the hashed data (without a copier header). */
typedef void (*KorviRomIdentifyFn)(void* user, const uint8_t* data, size_t length, char* out);

/* The host's description of the game and its services; the pointers must outlive the launcher run. */
/* The card service: the host's editor of two memory-card images for the card manager. The launcher sends requests
 * and reads the service's report of each slot after every one; the files change only on a save. */
enum KorviCardOp {
    CARD_OP_OPEN = 0,
    CARD_OP_DISCARD = 1,
    CARD_OP_COPY = 2,
    CARD_OP_DELETE = 3,
    CARD_OP_IMPORT = 4,
    CARD_OP_EXPORT = 5,
    CARD_OP_SAVE = 6,
    CARD_OP_SAVE_AS = 7,
    CARD_OP_SET_PRIMARY_BACKUP = 8,
    CARD_OP_SET_SECONDARY_BACKUP = 9
};

typedef struct KorviLauncherCCardSave {
    const char* file_name;
    const char* title; /* UTF-8 */
    const char* region;
    const char* game_id;
    const char* raw_title; /* as stored (Shift-JIS) */
    uint64_t size;
    uint32_t block_count;
    uint32_t icon_frame_count;    /* 0..3 */
    uint32_t icon_frames[3][256]; /* 16 x 16, red in bits 0-7 ... alpha in 24-31 */
} KorviLauncherCCardSave;

typedef struct KorviLauncherCCard {
    const char* path;
    const char* error; /* why no card is open; null or empty: none */
    const char* note;
    int32_t loaded, valid, structure_ok, writable, dirty, free_blocks;
    uint16_t used_blocks; /* bit i: save block i + 1 in use */
    uint64_t revision;    /* changes with every change of the draft */
    uint64_t save_count;
    const KorviLauncherCCardSave* saves;
} KorviLauncherCCard;

typedef struct KorviLauncherCCardRequest {
    int32_t op, card, target, confirmed;
    uint64_t index, revision;
    const char* path;
} KorviLauncherCCardRequest;

typedef struct KorviLauncherCCardService {
    int32_t version; /* 1 */
    void* (*open)(void);
    void (*close)(void* handle);
    const KorviLauncherCCard* (*card)(void* handle, int32_t slot);
    /* Non-zero on success; on failure a message in error (size bytes). */
    int32_t (*execute)(void* handle, const KorviLauncherCCardRequest* request, char* error, size_t size);
    const char* (*backup_location)(void* handle, int32_t which);
} KorviLauncherCCardService;

typedef struct KorviLauncherCGameInfo {
    const char* title;
    const char* region_label;
    const char* console_name; /* "PLAYSTATION" */
    const char* system_id;    /* "psx" */
    const char* media_noun;   /* "Disc" */
    const char* config_ini_path;
    const char* keybinds_path;
    int32_t players;
    int32_t offer_pad_modes, offer_multitap_analog, default_pad_mode;
    int32_t offer_window_size, offer_renderer, offer_vsync, offer_vrr, offer_audio_options;
    int32_t offer_shader, offer_display_aspect, offer_frame_blend, offer_msu1, offer_run_ahead, offer_rewind;
    int32_t uses_bios;
    const char* bios_host_note;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const char* const* languages;
    int32_t language_count;
    const KorviLauncherCDisc* discs;
    int32_t disc_count;
    int32_t disc_selection_locked;
    /* The launch image was named by the player (the command line): it is shown with its verdict even when it cannot
     * be opened, in place of a remembered one. */
    int32_t launch_image_given;
    int32_t setup_mode;         /* the first-run setup applies */
    int32_t opened_from_game;
    KorviDiscVerifyFn disc_verify_fn;
    KorviBiosVerifyFn bios_verify_fn;
    const KorviLauncherCSettings* defaults; /* restore-defaults snapshot, may be null */
    /* Code generation: written by the build host's set-up; all zero when it takes no part. */
    int32_t setup_sources_missing, setup_requires_generate;
    KorviPersistSetupFn persist_setup_fn;
    void* persist_user_data;
    KorviPersistSetupDiscsFn persist_setup_discs_fn;
    int32_t generate_available;
    KorviHostJobFn prepare_generate_fn;
    /* Used for the disc job when there is no generate callback; its caption and help text (may be null). */
    KorviPrepareDiscFn prepare_disc_fn;
    const char* prepare_disc_note;
    const char* generate_button_label;
    const char* generate_busy_text;
    const char* generate_done_text;
    const char* rebuild_button_label;
    const char* rebuild_note;
    KorviHostJobFn rebuild_fn, pgo_optimize_fn;
    const char* rebuild_busy_text;
    const char* rebuild_done_text;
    const char* pgo_busy_text;
    const char* pgo_done_text;
    int32_t chain_rebuild_after_generate, relaunch_after_build, build_available;
    KorviToolchainReadyFn toolchain_ready_fn;
    KorviEnsureToolchainFn ensure_toolchain_fn;
    KorviToolchainUpdateFn toolchain_update_fn;
    KorviToolchainNoteFn toolchain_repair_note_fn;
    KorviBiosPrepareFn bios_prepare_fn;
    const char* bios_prepare_title;
    const char* bios_prepare_note;
    const char* bios_prepare_button;
    const char* bios_prepare_busy_text;
    const char* bios_prepare_done_text;
    KorviMemcardInspectFn memcard_inspect_fn;
    int32_t offer_rom_patch;
    const char* patch_cache_dir;     /* where patched images are kept; empty: beside the image */
    const char* patch_expected_sha1; /* SHA-1 hex the patched image must have; may be empty */
    const char* artwork_dir;         /* cover art folder; may be null */
    int32_t sidecars_by_host;        /* rom.cfg, disc.cfg and bios.cfg are the host's: only the persist callbacks run */
    int32_t offer_mouse, offer_gyro;
    int32_t bindings_in_settings;    /* the host keeps key and pad bindings in the settings block */
    int32_t shortcut_count;          /* assist-tool shortcuts, 0..8 */
    const char* const* shortcut_labels; /* one label per shortcut */
    int32_t assist_tools_mode;       /* 1: the shortcuts are assist tools (work only while enabled); 0 host shortcuts */
    const char* assist_description;  /* the game's note on its assist tools; may be null */
    int32_t fast_forward_min, fast_forward_max, fast_forward_scale; /* speeds in units of 1/scale */
    int32_t shortcut_key_defaults[8], shortcut_pad_defaults[8];
    int32_t direct_shortcut_index;
    struct KorviLauncherCModProvider* mod_provider; /* null: the game offers no mods */
    /* Internal-resolution choices: a label and a value each (the value goes into the settings block). */
    const char* const* internal_resolution_labels;
    const int32_t* internal_resolution_values;
    int32_t internal_resolution_count;
    const char* internal_resolution_note;
    /* Netplay: the host's operation table (null: no netplay) and the game's netplay display-size names. */
    const KorviLauncherCNetplayCallbacks* netplay;
    int32_t quick_controls; /* the dashboard shows the quick-mods tile */
    /* Options of other consoles' games; all zero for a game that offers none of them. */
    const char* msu1_patch_path; /* the IPS patch that makes the chosen ROM play MSU-1 audio */
    int32_t offer_sram;
    const char* sram_path; /* the battery-save file */
    int32_t offer_solar, offer_integer_scale, offer_hdpack, offer_zapper, offer_tpak;
    int32_t pak_port_limit; /* 0..4 */
    KorviTpakInspectFn tpak_inspect_fn;
    const char* password_text_file;   /* the password as a line of text */
    const char* password_record_file; /* or as a 22-byte record inside this file */
    int32_t password_record_size, password_record_offset;
    /* Cartridge identification (a disc-based console leaves all of it zero): the fingerprints of the image the build
     * was made from (a CRC-32 with its flag, SHA-256 digests and SHA-1 hex texts with their counts), the table of
     * known dumps, a note added to every mismatch text, and an optional callback that names an unknown dump. */
    uint32_t built_rom_crc32;
    int32_t has_built_rom_crc32;
    const uint8_t (*built_rom_sha256)[32];
    int32_t has_built_rom_sha256;
    const char* const* built_rom_sha1;
    int32_t has_built_rom_sha1;
    const KorviLauncherCRom* supported_roms;
    int32_t supported_rom_count;
    const char* rom_mismatch_note;
    KorviRomIdentifyFn rom_identify_fn;
    void* rom_identify_user;
    /* Display rows the game offers beyond the basics (flags), and the frame-generation and linear-filter switches it
     * hides. */
    int32_t offer_render_pipeline, hide_frame_generation, hide_linear_filter;
    int32_t offer_sharp_filter, offer_affine_filter, offer_fmv_filter, offer_screen_kind, offer_scanlines;
    int32_t offer_frame_interpolation, offer_skip_fmv, offer_supersampling, offer_antialiasing;
    /* Audio and system: the host's output devices (names), the high-quality sound chip offer, the MSU-1 help text and
     * the name of the BIOS the game needs (null: the game boots without naming one). */
    const char* const* audio_devices;
    int32_t audio_device_count;
    int32_t offer_spu_hq;
    const char* msu1_help;
    const char* bios_noun;
    /* The file the chosen cartridge image is remembered in (null or empty: "rom.cfg"). */
    const char* rom_sidecar_name;
    /* The image-aware BIOS check, preferred over bios_verify_fn, and the data it is handed. */
    KorviBiosVerifyExFn bios_verify_ex_fn;
    void* host_user_data;
    /* View and presentation choices: the widescreen and adaptive-view offers, the built-in aspect choices (bit 1
     * 16:9, bit 2 21:9), the game's view-mode and display-layout names, renderer ids (one per renderer_count entry)
     * with a note, and texture filters (a label and a value each). */
    int32_t offer_widescreen, offer_adaptive_view;
    uint32_t aspect_mask;
    const char* const* view_modes;
    int32_t view_mode_count;
    const char* const* display_layouts;
    int32_t display_layout_count;
    const char* const* renderer_ids;
    const char* renderer_note;
    const char* const* texture_filter_labels;
    const int32_t* texture_filter_values;
    int32_t texture_filter_count;
    /* Told 1 when a netplay page opens and 0 when the launcher returns to the dashboard; may be null. */
    void (*netplay_view_fn)(int active);
    int32_t offer_launcher_hotkey; /* the game offers the "Open launcher" hotkey */
    /* The aspect row's caption, hover note and experimental mark (each may be null or 0). */
    const char* aspect_label;
    const char* aspect_note;
    int32_t aspect_experimental;
    /* The display sizes a netplay player may choose for their own view (the settings' netplay_view indexes them). */
    const char* const* netplay_view_labels;
    int32_t netplay_view_count;
    /* The launcher reopens after a match from a LAN lobby (it opens on the netplay pages), and that lobby's endpoint
     * (may be null). */
    int32_t lan_lobby_return;
    const char* lan_lobby_endpoint;
    const char* window_icon_path; /* the launcher window's icon image (may be null) */
    /* Pak cards get their own dashboard panel (the controller panel then shows none), and the Controller page leaves
     * out its binding editor and the blocks below it. */
    int32_t pak_cards_panel;
    int32_t hide_binding_editor;
    int32_t offer_virtual_stylus;
    const char* credits; /* the Credits page's text; null or empty: no Credits button */
    const KorviLauncherCCardService* card_service; /* null: the manager edits no saves */
    int32_t offer_identity;    /* the dashboard's "ONLINE" panel edits the player name */
    const char* identity_note; /* a line under it; null or empty: none */
} KorviLauncherCGameInfo;

#ifdef __cplusplus
static_assert(sizeof(KorviLauncherCNetplayLaunch) == 248, "the launch record is 248 bytes");
static_assert(sizeof(LauncherTpakInfo) == 152, "the transfer-pak record is 152 bytes");
static_assert(sizeof(KorviLauncherCNetplayCallbacks) == 125 * sizeof(void*), "125 slots");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, need_mods_count) == 46 * sizeof(void*), "slot 46");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, mod_xfer_failed) == 52 * sizeof(void*), "slot 52");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, lobby_link_mode) == 54 * sizeof(void*), "slot 54");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, push_match_caps) == 56 * sizeof(void*), "slot 56");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, lobby_mods_count) == 57 * sizeof(void*), "slot 57");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, lobby_mods_missing) == 59 * sizeof(void*), "slot 59");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, lobby_mod_xfer_state) == 63 * sizeof(void*), "slot 63");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, seat_move_self) == 64 * sizeof(void*), "slot 64");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, online_count) == 84 * sizeof(void*), "slot 84");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, lobby_name_check) == 89 * sizeof(void*), "slot 89");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, set_blocks) == 99 * sizeof(void*), "slot 99");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, list_scope_set) == 100 * sizeof(void*), "slot 100");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, automatch_error) == 111 * sizeof(void*), "slot 111");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, connection_type_set) == 115 * sizeof(void*), "slot 115");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, ingest_launch) == 118 * sizeof(void*), "slot 118");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, relay_host_get) == 119 * sizeof(void*), "slot 119");
static_assert(offsetof(KorviLauncherCNetplayCallbacks, relay_via_ice_set) == 124 * sizeof(void*), "slot 124");
}  /* extern "C" */
#endif

#endif

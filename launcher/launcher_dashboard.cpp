// The dashboard's composition: the panel registry, the wide and narrow layouts, the disc verdict block with its
// checklist, the cover art of the chosen disc, and the saves panel with its memory-card tiles.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "base/image_read.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_card_manager.h"
#include "launcher/launcher_console_profile.h"
#include "launcher/launcher_ui.h"
#include "launcher/launcher_ui_kit.h"
#include "launcher/mods/launcher_mods.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kArtPixelBudget = 33554432;
constexpr uintmax_t kArtFileLimit = 33554432;
constexpr uint64_t kPadPixelLimit = 16777216;  // pictures of the pads and paks
constexpr float kTileHeight = 262;  // picture, block strip and buttons inside the tile's padding

LauncherPlatform* g_platform;

// The covers found for the chosen disc's serial, loaded once per serial.
struct ArtworkGallery {
    std::string key;
    bool built = false;
    std::vector<std::string> paths;
    std::vector<LauncherTexture> textures;
    size_t index = 0;
    bool open = false;  // the gallery window
};
ArtworkGallery g_artwork;
// The game's own box art, shown when no cover is found for the disc.
LauncherTexture g_boxart;

// The memory-card manager window.
bool g_manager_open;
std::string g_manager_folder;
std::string g_manager_delete;  // the card awaiting the delete confirmation

// The pad pictures: generic, analog and digital (see LauncherPadPicture).
LauncherTexture g_pad_pictures[3];
// The transfer pak and the cartridges (0 empty, 1..4 the cartridge kinds), loaded for games with pak ports.
LauncherTexture g_tpak;
LauncherTexture g_cart[5];
// The verdict icons (ok, warn, bad, none) and the memory-card picture; id 0 draws the drawn fallback.
LauncherTexture g_verdict[4];
LauncherTexture g_memcard;
// The header's brand mark and wordmark.
LauncherTexture g_brand_mark, g_wordmark;
// Shipped files the launcher looked for since the window opened and did not find.
std::vector<std::string> g_assets_missing;

std::string image_asset(const char* name) { return launcher_asset(("assets/img/" + std::string(name)).c_str()); }

// A negative key tolerance loads the picture as it is.
LauncherTexture load_texture(const std::string& path, uint64_t pixels_left, int key_tolerance = -1) {
    LauncherTexture t;
    constexpr uint32_t kFormats = kImagePng | kImageJpeg | kImageTga;
    int w = 0, h = 0;
    if (!g_platform || !image_read_size_file(path.c_str(), kFormats, &w, &h) || w < 1 || h < 1 ||
        uint64_t(w) * uint64_t(h) > pixels_left)
        return t;  // sizes come from the header: an oversized picture is never decoded
    uint8_t* rgba = image_read_rgba_file(path.c_str(), kFormats, &w, &h);
    if (!rgba) return t;
    if (key_tolerance >= 0) launcher_colour_key(rgba, w, h, key_tolerance);
    t.id = launcher_platform_texture_create(g_platform, rgba, w, h);
    image_read_free(rgba);
    if (t.id) t.width = w, t.height = h;
    return t;
}

void release_gallery() {
    for (LauncherTexture& t : g_artwork.textures) launcher_platform_texture_free(t.id);
    g_artwork = ArtworkGallery();
}

void rebuild_gallery(const LauncherModel* m) {
    release_gallery();
    g_artwork.key = m->disc_verify.serial;
    g_artwork.built = true;
    const std::string root = m->artwork_dir && m->artwork_dir[0] ? m->artwork_dir : launcher_asset("artwork");
    g_artwork.paths = launcher_artwork_scan(root, g_artwork.key);
    uint64_t used = 0;
    for (const std::string& path : g_artwork.paths) {
        const LauncherTexture t = load_texture(path, kArtPixelBudget - used);
        if (!t.id) continue;
        g_artwork.textures.push_back(t);
        used += uint64_t(t.width) * uint64_t(t.height);
    }
}

// The enlarged cover in a modal window over most of the display.
void draw_cover_gallery(const LauncherTexture& t) {
    if (g_artwork.open && !ImGui::IsPopupOpen("Cover gallery")) ImGui::OpenPopup("Cover gallery");
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowSize(ImVec2(0.8f * display.x, 0.85f * display.y), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("Cover gallery", &g_artwork.open, ImGuiWindowFlags_NoSavedSettings)) return;
    const float avail_w = ImGui::GetContentRegionAvail().x;
    const float avail_h = std::max(0.85f * display.y - 2 * ImGui::GetFrameHeightWithSpacing(), 1.0f);
    const float s = t.width > 0 && t.height > 0 ? std::min(avail_w / float(t.width), avail_h / float(t.height)) : 0;
    const ImVec2 size(float(t.width) * s, float(t.height) * s);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail_w - size.x) / 2);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##large_cover", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(t.id), p, ImVec2(p.x + size.x, p.y + size.y));
    if (ImGui::Button(launcher_i18n_text("Close"))) g_artwork.open = false;
    if (!g_artwork.open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_cover_art(LauncherModel* m, const LauncherTheme* th, float art_h, float width) {
    if (!g_artwork.built || g_artwork.key != m->disc_verify.serial) rebuild_gallery(m);
    if (g_artwork.textures.empty() && !g_boxart.id) {
        hero_boxart_centered(LauncherTexture{}, art_h, width);
        ImGui::TextDisabled("%s", launcher_i18n_text("No readable cover images in this folder."));
        return;
    }
    // Without covers the game's box art is the one picture shown.
    const size_t count = g_artwork.textures.empty() ? 1 : g_artwork.textures.size();
    g_artwork.index %= count;
    const LauncherTexture& t = g_artwork.textures.empty() ? g_boxart : g_artwork.textures[g_artwork.index];
    const float arrow = count > 1 ? ImGui::GetFrameHeight() + 4 : 0;
    const float area = std::max(width - 2 * arrow, 1.0f);
    const float s = t.width > 0 && t.height > 0 ? std::min(art_h / float(t.height), area / float(t.width)) : 0;
    const ImVec2 top = ImGui::GetCursorPos();
    const ImVec2 size(float(t.width) * s, float(t.height) * s);
    ImGui::SetCursorPos(ImVec2(top.x + arrow + (area - size.x) / 2, top.y));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("##enlarge_cover", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f))))
        g_artwork.open = true;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text("Click to enlarge"));
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(t.id), p, ImVec2(p.x + size.x, p.y + size.y));
    draw_cover_gallery(t);
    if (count > 1) {
        const ImVec2 after = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(top.x, top.y + art_h / 2));
        if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g_artwork.index = (g_artwork.index + count - 1) % count;
        ImGui::SetCursorPos(ImVec2(top.x + width - ImGui::GetFrameHeight(), top.y + art_h / 2));
        if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g_artwork.index = (g_artwork.index + 1) % count;
        ImGui::SetCursorPos(after);
        ImGui::TextDisabled("%u / %u", unsigned(g_artwork.index + 1), unsigned(count));
    }
}

LauncherColor verdict_color(const LauncherTheme* th, bool picked, int32_t verdict) {
    if (!picked) return th->text_muted;
    if (verdict == 1) return th->ok;
    if (verdict == 3) return LauncherColor{0.945f, 0.322f, 0.322f, 1.0f};
    return th->warn;
}

// The built-in picker over memory-card images: kind 0 picks an existing one, 1 names a new file.
void pick_card(LauncherModel* m, int32_t kind, const char* title, const std::string& start,
               std::function<void(const char*)> on_pick) {
    PickRequest request;
    request.kind = kind;
    request.title = title;
    request.start_path = start;
    request.patterns = {"*.mcd", "*.mcr", "*.mc"};
    request.filter_label = kind ? "PS1 memory card (.mcd)" : "PS1 memory card (.mcd .mcr .mc)";
    request.on_pick = std::move(on_pick);
    ui_pick(m, std::move(request));
}

void draw_memcard_slot(LauncherModel* m, const LauncherTheme* th, int slot) {
    ImGui::PushID(slot);
    const bool inserted = m->settings.memcard_inserted[slot] != 0;
    const ImVec2 origin = ImGui::GetCursorPos();
    const float h = 108;
    float w = 97.46341f;
    // The card picture, its aspect deciding the width; without one a drawn card shape in the accent colour.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (g_memcard.id && g_memcard.width > 0 && g_memcard.height > 0) {
        w = h * float(g_memcard.width) / float(g_memcard.height);
        dl->AddImage(reinterpret_cast<ImTextureID>(g_memcard.id), p, ImVec2(p.x + w, p.y + h));
    } else {
        dl->AddRectFilled(p, ImVec2(p.x + w * 0.8f, p.y + h * 0.9f), ImGui::GetColorU32(to_imvec(th->control)), 8);
        dl->AddRect(p, ImVec2(p.x + w * 0.8f, p.y + h * 0.9f), ImGui::GetColorU32(to_imvec(th->border)), 8);
        dl->AddRectFilled(ImVec2(p.x + w * 0.12f, p.y + h * 0.1f), ImVec2(p.x + w * 0.68f, p.y + h * 0.34f),
                          ImGui::GetColorU32(to_imvec(inserted ? th->accent : th->placeholder)), 4);
    }
    ImGui::Dummy(ImVec2(w, h));
    const float x = origin.x + w + 14;
    ImGui::SetCursorPos(ImVec2(x, origin.y));
    bool enabled = inserted;
    if (ImGui::Checkbox("Enabled", &enabled)) launcher_model_toggle_memcard(m, slot);
    const char* path = m->settings.memcard_paths[slot];
    const char* cut = std::max(std::strrchr(path, '/'), std::strrchr(path, '\\'));
    const char* base = cut ? cut + 1 : path;
    char name[40];
    if (base[0]) std::snprintf(name, sizeof name, "%.*s", int(sizeof name - 1), base);
    else std::snprintf(name, sizeof name, "%s %d", "Memory Card", slot + 1);
    ImGui::SetCursorPos(ImVec2(x, origin.y + ImGui::GetFrameHeight() + 10));
    ImGui::TextColored(to_imvec(inserted ? th->accent : th->text_muted), "%s", name);
    ImGui::SetCursorPos(ImVec2(x, origin.y + ImGui::GetFrameHeight() + 10 + ImGui::GetTextLineHeight() + 6));
    const int mask = launcher_model_memcard_blocks_used(m, slot);
    int used = 0;
    for (int i = 0; i < 15; i++) used += (mask >> i) & 1;
    ImGui::TextColored(to_imvec(th->text_muted), "%d / 15", used);
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + h + 14));
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (inserted ? 1.0f : 0.4f));
    const float cell = std::min((ImGui::GetContentRegionAvail().x - 56) / 15, 18.0f);
    const ImVec2 s = ImGui::GetCursorScreenPos();
    for (int i = 0; i < 15; i++) {
        const ImVec2 a(s.x + float(i) * (cell + 4), s.y), b(a.x + cell, a.y + cell);
        const bool block_used = (mask >> i) & 1;
        dl->AddRectFilled(a, b, ImGui::GetColorU32(to_imvec(block_used ? th->accent : th->control)), 3);
        dl->AddRect(a, b, ImGui::GetColorU32(to_imvec(th->border)), 3, 0, 1);
    }
    ImGui::Dummy(ImVec2(15 * cell + 56, cell));
    ImGui::Dummy(ImVec2(0, 16));
    const float bw = (ImGui::GetContentRegionAvail().x - th->space_sm) * 0.5f;
    if (ImGui::Button("Browse", ImVec2(bw, 32)))
        pick_card(m, 0, "Select memory card image", "", [m, slot](const char* picked) {
            if (picked) launcher_model_set_memcard_path(m, slot, picked);
        });
    ImGui::SameLine(0, th->space_sm);
    if (ImGui::Button("New", ImVec2(bw, 32)))
        pick_card(m, 1, "Create new memory card", "", [m, slot](const char* picked) {
            if (picked) launcher_model_new_memcard(m, slot, picked);
        });
    launcher_ui_note_item(slot == 0 ? "memcard_new_1" : "memcard_new_2");
    ImGui::PopStyleVar();
    ImGui::PopID();
}

bool avail_always(const LauncherModel*) { return true; }
bool avail_save(const LauncherModel* m) { return launcher_model_disc_based(m); }
bool avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m); }

void draw_game(LauncherModel* m, const LauncherTheme* th) { draw_game_panel(m, th, false); }

bool avail_identity(const LauncherModel* m) { return m->offer_identity != 0; }

// The name other players see, edited on the dashboard where the game offers it.
void panel_identity_draw(LauncherModel* m, const LauncherTheme* th) {
    ImGui::BeginChild("identity", ImVec2(0, ImGui::GetFrameHeightWithSpacing() * 3 + th->space_sm), true);
    eyebrow_tracked(launcher_i18n_text("ONLINE"));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(launcher_i18n_text("Player name"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    ImGui::InputTextWithHint("##identity_name", launcher_i18n_text("console default"), m->settings.player_name,
                             sizeof m->settings.player_name);
    launcher_ui_note_item_text("identity_name", m->settings.player_name);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", launcher_i18n_text("The name other players see online (the console nickname). Leave "
                                                   "empty for the default."));
    if (m->identity_note && m->identity_note[0]) {
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(to_imvec(th->text_muted), "%s", m->identity_note);
        ImGui::PopTextWrapPos();
    }
    ImGui::EndChild();
}

const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, avail_always, draw_game},
    {"controller", 0, 1, avail_always, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, avail_always, draw_display_settings},
    {"audio", 1, 1, avail_always, draw_audio_settings},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, draw_system_settings},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, avail_always, panel_hotkeys_draw},
    {"controller_config", 2, 2, avail_always, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

const char* const kPsDashboard[] = {"game", "controller", "save", "identity", nullptr};

}  // namespace

int launcher_artwork_rank(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (name.find("front") != std::string::npos) return 0;
    if (name.find("back") != std::string::npos) return 1;
    if (name.find("disc") != std::string::npos) return 2;
    return 3;
}

std::vector<std::string> launcher_artwork_scan(const std::string& root, const std::string& key) {
    std::vector<std::string> found;
    // The key names a folder: only plain names, so a disc serial can never reach outside the artwork root.
    if (key.empty() || key.size() > 64 || key[0] == '.') return found;
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return found;
    try {
        std::error_code ec;
        const fs::path folder = fs::absolute(fs::path(root) / key, ec).lexically_normal();
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (it->is_symlink(ec) || ec || !it->is_regular_file(ec) || ec) continue;
            std::string ext = it->path().extension().string();
            for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
            const uintmax_t size = it->file_size(ec);
            if (!ec && size <= kArtFileLimit) found.push_back(it->path().string());
        }
        std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
            const int ra = launcher_artwork_rank(a), rb = launcher_artwork_rank(b);
            return ra != rb ? ra < rb : a < b;
        });
    } catch (const std::exception&) {
        found.clear();
    }
    return found;
}

void launcher_colour_key(uint8_t* rgba, int width, int height, int tolerance) {
    if (!rgba || width < 1 || height < 1) return;
    tolerance = std::max(tolerance, 0);
    const uint8_t key[3] = {rgba[0], rgba[1], rgba[2]};
    for (size_t i = 0, n = size_t(width) * size_t(height); i < n; i++) {
        uint8_t* px = rgba + i * 4;
        int far = 0;
        for (int c = 0; c < 3; c++) far = std::max(far, std::abs(int(px[c]) - int(key[c])));
        if (far <= tolerance) px[3] = 0;
    }
}

bool launcher_tga_has_alpha(const std::string& path) {
    uint8_t header[18];
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const bool read = std::fread(header, 1, sizeof header, f) == sizeof header;
    std::fclose(f);
    return read && header[16] == 32;
}

// A shipped picture; one that is not there is listed in g_assets_missing.
LauncherTexture load_asset(const std::string& path, uint64_t pixels_left, int key_tolerance = -1) {
    const LauncherTexture t = load_texture(path, pixels_left, key_tolerance);
    if (!t.id && !std::filesystem::exists(path)) g_assets_missing.push_back(path);
    return t;
}

void launcher_dashboard_attach(LauncherPlatform* platform, const LauncherModel* model) {
    g_platform = platform;
    g_assets_missing.clear();
    g_boxart = load_asset(launcher_asset("assets/img/boxart.tga"), kArtPixelBudget);
    static const char* const kVerdictFiles[4] = {"verdict_ok.tga", "verdict_warn.tga", "verdict_bad.tga",
                                                 "verdict_none.tga"};
    for (int i = 0; i < 4; i++) g_verdict[i] = load_asset(image_asset(kVerdictFiles[i]), kPadPixelLimit);
    g_memcard = load_asset(image_asset("memcard.tga"), kPadPixelLimit);
    // Pad pictures. The generic one keeps its alpha when it is a 32-bit picture; any other has its background (the
    // top-left colour) keyed out. The analog and digital ones are drawn as they are.
    const LauncherConsoleProfile* profile = model ? launcher_console_profile(model->console_id) : nullptr;
    // The brand mark the profile names ("brand_mark.tga" without a profile) and its wordmark.
    const char* brand = profile ? profile->brand_mark : "brand_mark.tga";
    if (brand && brand[0]) g_brand_mark = load_asset(image_asset(brand), kPadPixelLimit);
    if (profile && profile->wordmark && profile->wordmark[0])
        g_wordmark = load_asset(image_asset(profile->wordmark), kPadPixelLimit);
    const char* names[3] = {profile && profile->pad_image && profile->pad_image[0] ? profile->pad_image : "pad.tga",
                            profile ? profile->pad_analog_image : nullptr,
                            profile ? profile->pad_digital_image : nullptr};
    for (int i = 0; i < 3; i++) {
        if (!names[i] || !names[i][0]) continue;
        const std::string path = image_asset(names[i]);
        const bool keyed = i == kPadPictureGeneric && !launcher_tga_has_alpha(path);
        g_pad_pictures[i] = load_asset(path, kPadPixelLimit, keyed ? 24 : -1);
    }
    if (model && launcher_model_pak_ports(model) > 0) {
        static const char* const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                                  "cart_green.tga"};
        for (int i = 0; i < 5; i++)
            g_cart[i] = load_asset(image_asset(kCartFiles[i]), kPadPixelLimit);
        g_tpak = load_asset(image_asset("tpak_empty.tga"), kPadPixelLimit);
    }
}

const LauncherTexture& launcher_pad_texture(LauncherPadPicture which) { return g_pad_pictures[which]; }

std::vector<std::string> launcher_assets_missing() { return g_assets_missing; }

const LauncherTexture& launcher_brand_texture(bool wordmark) { return wordmark ? g_wordmark : g_brand_mark; }

const LauncherTexture& launcher_tpak_texture() { return g_tpak; }

const LauncherTexture& launcher_cart_texture(int kind) { return g_cart[kind >= 1 && kind <= 4 ? kind : 0]; }

void launcher_dashboard_detach() {
    release_gallery();
    launcher_platform_texture_free(g_boxart.id);
    g_boxart = LauncherTexture();
    for (LauncherTexture* t : {&g_pad_pictures[0], &g_pad_pictures[1], &g_pad_pictures[2], &g_tpak, &g_cart[0],
                               &g_cart[1], &g_cart[2], &g_cart[3], &g_cart[4], &g_verdict[0], &g_verdict[1],
                               &g_verdict[2], &g_verdict[3], &g_memcard, &g_brand_mark, &g_wordmark}) {
        launcher_platform_texture_free(t->id);
        *t = LauncherTexture();
    }
    g_manager_open = false;
    g_manager_delete.clear();
    launcher_card_manager_shutdown();
    g_platform = nullptr;
}

size_t launcher_artwork_loaded() { return g_artwork.textures.size(); }

const LauncherPanel* launcher_panels_all() { return kPanelRegistry; }

const LauncherPanel* launcher_panel_find(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanel* p = kPanelRegistry; p->id; p++)
        if (!std::strcmp(p->id, id)) return p;
    return nullptr;
}

bool launcher_panel_available(const LauncherPanel* panel, const LauncherModel* m) {
    return panel && (!panel->available || panel->available(m));
}

const LauncherPanel* find_composed(const char* const* list, const char* id, const LauncherModel* m) {
    if (!list || !id) return nullptr;
    bool listed = false;
    for (const char* const* p = list; *p && !listed; p++) listed = !std::strcmp(*p, id);
    if (!listed) return nullptr;
    const LauncherPanel* panel = launcher_panel_find(id);
    return launcher_panel_available(panel, m) ? panel : nullptr;
}

const char* launcher_backend_name() { return "Dear ImGui"; }

void draw_verdict_block(LauncherModel* m, const LauncherTheme* th, float width) {
    const bool picked = m->rom_set != 0;
    const LauncherDiscVerdict& v = m->disc_verify;
    const char* headline = launcher_verdict_headline(picked, v.verdict);
    const float line = ImGui::GetTextLineHeight();
    // The icon: ok, warn, bad, and none for no disc or one the check did not recognise.
    const int kind = !picked ? 3 : v.verdict >= 1 && v.verdict <= 3 ? v.verdict - 1 : 3;
    const LauncherTexture& icon = g_verdict[kind];
    const float icon_h = line * 1.35f;
    const float icon_w = icon.id && icon.height > 0 ? float(icon.width) / float(icon.height) * icon_h : icon_h;
    const float row_w = icon_w + 6 + ImGui::CalcTextSize(headline).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - row_w) / 2));
    if (icon.id) ImGui::Image(reinterpret_cast<ImTextureID>(icon.id), ImVec2(icon_w, icon_h));
    else if (picked) state_mark(v.verdict == 1, th);
    else ImGui::Dummy(ImVec2(line, line));
    ImGui::SameLine(0, 6);
    ImGui::TextColored(to_imvec(verdict_color(th, picked, v.verdict)), "%s", headline);
    ImGui::Dummy(ImVec2(0, 8));
    if (!m->disc_selection_locked && m->disc_count > 1) {
        ImGui::TextColored(to_imvec(th->text_muted), "Disc Selection");
        ImGui::SetNextItemWidth(width);
        char label[32];
        std::snprintf(label, sizeof label, "Disc %d", m->disc_selected + 1);
        if (ImGui::BeginCombo("##disc_selection", m->disc_selected >= 0 ? label : "")) {
            for (int i = 0; i < m->disc_count; i++) {
                std::snprintf(label, sizeof label, "Disc %d", i + 1);
                if (ImGui::Selectable(label, i == m->disc_selected) && i != m->disc_selected) {
                    m->disc_selected = i;
                    launcher_model_set_rom(m, m->disc_paths[i][0] ? m->disc_paths[i] : m->discs[i].default_path);
                }
            }
            ImGui::EndCombo();
        }
        ImGui::Dummy(ImVec2(0, 10));
    }
    if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed,
                                std::max(ImGui::CalcTextSize("ISO header").x + 18, 96.0f));
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
        const bool serial = picked && v.serial[0], region = picked && v.region[0];
        // A disc the check accepted without a catalogue serial (a home-made disc) has nothing wrong to mark: only a
        // refused disc marks a missing serial or region.
        const bool refused = v.verdict == 0 || v.verdict == 3;
        const bool mark_serial = picked && (serial || refused), mark_region = picked && (region || refused);
        kv_row("Serial", serial ? v.serial : "\u2014", th, mark_serial, serial);
        launcher_ui_note_item_text("verdict_serial_mark", !mark_serial ? "none" : serial ? "ok" : "bad");
        kv_row("Region", region ? v.region : "\u2014", th, mark_region, region);
        launcher_ui_note_item_text("verdict_region_mark", !mark_region ? "none" : region ? "ok" : "bad");
        kv_row("ISO header", !picked ? "\u2014" : v.identified ? "OK" : "Mismatch", th, picked, v.identified);
        // With netplay the track set matters: peers compare it, and a bare data track cannot host or join. The
        // host's check leaves netplay_ok clear for an incomplete set and says why in the message.
        if (picked && m->np.available && (v.track_count > 0 || v.message[0])) {
            char count[16];
            std::snprintf(count, sizeof count, "%d", v.track_count);
            kv_row("Tracks", v.track_count > 0 ? count : "\u2014", th, true, v.netplay_ok != 0);
            launcher_ui_note_item_text("verdict_tracks", v.track_count > 0 ? count : "\u2014");
        }
        ImGui::EndTable();
    }
    if (picked && v.message[0]) {
        const bool tracks_short = m->np.available && !v.netplay_ok;
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextColored(to_imvec(v.verdict == 3 || tracks_short ? th->warn : th->text_muted), "%s", v.message);
        ImGui::PopTextWrapPos();
        launcher_ui_note_item_text("verdict_message", tracks_short ? "warn" : "note");
    }
}

void draw_cover_block(LauncherModel* m, const LauncherTheme* th, float art_h, float width) {
    draw_cover_art(m, th, art_h, width);
}

namespace {


// The folder the manager shows: that of the first slot's card, else the second's, else the working directory.
std::string manager_folder(const LauncherModel* m) {
    for (int slot = 0; slot < 2; slot++)
        if (m->settings.memcard_paths[slot][0]) return fs::path(m->settings.memcard_paths[slot]).parent_path().string();
    std::error_code ec;
    return fs::current_path(ec).string();
}


void draw_memcard_manager(LauncherModel* m, const LauncherTheme* th) {
    if (g_manager_open && !ImGui::IsPopupOpen("Memory Card Manager")) ImGui::OpenPopup("Memory Card Manager");
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(launcher_card_manager_active() ? 800 : 620, 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("Memory Card Manager", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!g_manager_open) {  // closed by the unsaved-changes question's answer
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    if (launcher_card_manager_active()) {
        launcher_card_manager_draw(m, th);
        ImGui::Separator();
    }
    ImGui::TextColored(to_imvec(th->text_muted), "%s", elide_left(g_manager_folder.c_str(), 560).c_str());
    const std::vector<std::string> cards = launcher_memcard_list(g_manager_folder.c_str());
    if (cards.empty()) ImGui::TextColored(to_imvec(th->text_muted), "No memory card images in this folder.");
    for (const std::string& card : cards) {
        ImGui::PushID(card.c_str());
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(fs::path(card).filename().c_str());
        ImGui::SameLine(360);
        if (ImGui::Button("Copy", ImVec2(90, 0)))
            pick_card(m, 1, "Copy memory card to", g_manager_folder, [m, card](const char* to) {
                if (to) launcher_memcard_copy(m, card.c_str(), to);
            });
        ImGui::SameLine();
        if (ImGui::Button("Delete", ImVec2(90, 0))) g_manager_delete = card;
        ImGui::PopID();
    }
    if (!g_manager_delete.empty()) {
        ImGui::Separator();
        ImGui::TextColored(to_imvec(th->warn), "Delete %s and every save on it?",
                           fs::path(g_manager_delete).filename().c_str());
        if (ImGui::Button("Delete card", ImVec2(140, 0))) {
            launcher_memcard_delete(m, g_manager_delete.c_str());
            g_manager_delete.clear();
        }
        ImGui::SameLine();
        if (ImGui::Button("Keep it", ImVec2(110, 0))) g_manager_delete.clear();
    }
    ImGui::Separator();
    if (ImGui::Button("Format new card", ImVec2(170, 32)))
        pick_card(m, 1, "Create new memory card", g_manager_folder, [m](const char* to) {
            if (to) launcher_memcard_format_new(m, to);
        });
    ImGui::SameLine();
    if (ImGui::Button("Close", ImVec2(110, 32)) && launcher_card_manager_request_close(false)) {
        launcher_memcard_manager_close();
        ImGui::CloseCurrentPopup();
    }
    launcher_ui_note_item("memcard_manager_close");
    if (m->memcard_message[0]) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 560);
        ImGui::TextColored(to_imvec(th->text_muted), "%s", m->memcard_message);
        ImGui::PopTextWrapPos();
    }
    // The picker for a new name is drawn over the manager.
    if (builtin_picker_is_open()) {
        if (!ImGui::IsPopupOpen("Select file##manager_picker")) ImGui::OpenPopup("Select file##manager_picker");
        ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Appearing);
        if (ImGui::BeginPopupModal("Select file##manager_picker", nullptr, ImGuiWindowFlags_NoTitleBar)) {
            draw_builtin_rom_picker_contents(m, th, true);
            ImGui::EndPopup();
        }
    }
    ImGui::EndPopup();
}

}  // namespace

bool launcher_memcard_manager_open() { return g_manager_open; }

void launcher_memcard_manager_show(LauncherModel* m) {
    if (g_manager_open) return;
    g_manager_open = true;
    g_manager_folder = manager_folder(m);
}

void launcher_memcard_manager_close() {
    g_manager_open = false;
    g_manager_delete.clear();
    launcher_card_manager_shutdown();
}

void panel_save_draw(LauncherModel* m, const LauncherTheme* th) {
    ImGui::BeginDisabled(m->opened_from_game != 0);
    if (ImGui::Button("Open Memory Card Manager") && !g_manager_open && !m->opened_from_game) {
        g_manager_open = true;
        g_manager_folder = manager_folder(m);
        // With the host's card service the manager also edits the saves of the two slots' cards.
        if (m->card_service) launcher_card_manager_open(m);
    }
    launcher_ui_note_item("memcard_manager_open");
    ImGui::EndDisabled();
    if (m->opened_from_game && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Close the game before editing memory cards.");
    ImGui::Spacing();
    draw_memcard_manager(m, th);
    const int cards = 2;
    const int tiles = cards + (m->quick_controls ? 1 : 0);
    const float avail = ImGui::GetContentRegionAvail().x;
    const int columns = std::clamp(int((avail + th->space_sm) / (300 + th->space_sm)), 1, tiles);
    const float tile_w = columns == 1 && avail < 300 ? avail : 300;
    for (int i = 0; i < tiles; i++) {
        if (i > 0) {
            if (i % columns == 0) ImGui::Dummy(ImVec2(0, th->space_sm));
            else ImGui::SameLine(0, th->space_sm);
        }
        char id[16];
        std::snprintf(id, sizeof id, "mcp%d", i);
        if (i < cards) {
            ImGui::BeginChild(id, ImVec2(tile_w, kTileHeight), true, ImGuiWindowFlags_NoScrollbar);
            draw_memcard_slot(m, th, i);
        } else {
            ImGui::BeginChild(id, ImVec2(tile_w, 250), true);
            draw_quick_mods(m, th);
        }
        ImGui::EndChild();
    }
    if (m->memcard_message[0]) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(to_imvec(th->text_muted), "%s", m->memcard_message);
        ImGui::PopTextWrapPos();
    }
}

void draw_dashboard(LauncherModel* m, const LauncherTheme* th, float width) {
    const LauncherPanel* game = find_composed(kPsDashboard, "game", m);
    const LauncherPanel* save = find_composed(kPsDashboard, "save", m);
    const LauncherPanel* controller = find_composed(kPsDashboard, "controller", m);
    // Games with transfer paks show their cards after the saves.
    const LauncherPanel* tpak = launcher_panel_available(launcher_panel_find("tpak"), m) ? launcher_panel_find("tpak")
                                                                                          : nullptr;
    // The choice ignores the page's own scroll bar: the stacked layout scrolls and the two columns do not, so a
    // width between the two would otherwise keep whichever layout it came from.
    const float room = width + (ImGui::GetScrollMaxY() > 0 ? ImGui::GetStyle().ScrollbarSize : 0.0f);
    launcher_ui_note_item_text("dashboard_layout", room >= 820 ? "two columns" : "stacked");
    if (room >= 820) {
        // Wide: the game panel in a 400-pixel column, the saves beside it.
        if (!game) return;
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        ImGui::BeginChild("dash_l", ImVec2(400, 0), false, ImGuiWindowFlags_NoScrollbar);
        draw_game_panel(m, th, true);
        ImGui::EndChild();
        if (save || controller) {
            ImGui::SameLine(0, th->space_md);
            ImGui::BeginChild("dash_r", ImVec2(0, 0), false);
            if (controller) {
                controller->draw(m, th);
                ImGui::Dummy(ImVec2(0, th->space_md));
            }
            if (save) save->draw(m, th);
            if (tpak) tpak->draw(m, th);
            ImGui::EndChild();
        }
        ImGui::PopStyleColor();
        return;
    }
    // Narrow: one column, the game panel above the saves.
    if (game) draw_game_panel(m, th, false);
    if (controller) controller->draw(m, th);
    if (save) save->draw(m, th);
    if (tpak) tpak->draw(m, th);
}

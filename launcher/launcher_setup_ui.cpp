// The first-run setup window (build tools, BIOS, disc, generate) and the progress window of a running job.
#include <imgui.h>

#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_ui.h"
#include "launcher/launcher_ui_kit.h"

namespace {

constexpr const char* kSetupId = "First-run setup";
constexpr const char* kProgressId = "Setup progress";

const char* game_title(const LauncherModel* m) { return m->title && m->title[0] ? m->title : "this game"; }

void status_word(const LauncherTheme* th, bool ok) {
    ImGui::TextColored(to_imvec(ok ? th->ok : th->warn), "%s", ok ? "OK" : "Needed");
    ImGui::SameLine();
}

void muted_wrapped(const LauncherTheme* th, const char* text) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(to_imvec(th->text_muted), "%s", text);
    ImGui::PopTextWrapPos();
}

void status_lines(const LauncherModel* m, const LauncherTheme* th) {
    ImGui::PushTextWrapPos(0);
    if (m->job_status[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextColored(to_imvec(th->ok), "%s", m->job_status);
        launcher_ui_note_item_text("job_status", m->job_status);
    }
    if (m->job_error[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::TextColored(to_imvec(th->warn), "%s", m->job_error);
        launcher_ui_note_item_text("job_error", m->job_error);
    }
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 14));
}

void draw_toolchain_page(LauncherModel* m, const LauncherTheme* th) {
    const bool update = m->toolchain_update_available && m->toolchain_ready && !m->toolchain_update_skipped;
    char text[512];
    ImGui::TextColored(to_imvec(th->accent), "%s", update ? "Toolchain update" : "Build tools");
    std::snprintf(text, sizeof text,
                  update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                           "install for this session, or install from an offline zip."
                         : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                           "(redid-irevi-r1), or provide a matching zip for offline setup.",
                  game_title(m));
    muted_wrapped(th, text);
    ImGui::Dummy(ImVec2(0, 12));
    ImGui::TextUnformatted("1. Portable toolchain");
    if (update || m->toolchain_installed_version[0] || m->toolchain_latest_version[0]) {
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::TextColored(to_imvec(update ? th->warn : th->ok), "Installed: %s   Latest: %s",
                           m->toolchain_installed_version[0] ? m->toolchain_installed_version : "\u2014",
                           m->toolchain_latest_version[0] ? m->toolchain_latest_version : "\u2014");
    }
    ImGui::Dummy(ImVec2(0, 6));
    bool download = m->toolchain_auto_download != 0;
    if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc",
                        &download)) {
        m->toolchain_auto_download = download;
        if (download) m->job_error[0] = 0;
    }
    if (!download) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextUnformatted("Toolchain zip");
        status_word(th, m->toolchain_zip_path[0] != 0);
        ImGui::TextUnformatted(m->toolchain_zip_path[0] ? m->toolchain_zip_path : "(none selected)");
        if (ImGui::Button("Browse zip\u2026##tc", ImVec2(128, 32))) {
            PickRequest request;
            request.title = "Select redid-irevi-r1 toolchain zip";
            request.start_path = m->toolchain_zip_path;
            request.patterns = {"*.zip"};
            request.filter_label = "Toolchain zip archives";
            request.on_pick = [m](const char* path) {
                if (!path) return;
                safe_copy(m->toolchain_zip_path, sizeof m->toolchain_zip_path, path);
                m->job_error[0] = 0;
            };
            request.embed_in_setup = true;
            ui_pick(m, std::move(request));
        }
    }
    status_lines(m, th);
    const bool can = launcher_model_can_advance_toolchain(m);
    ImGui::BeginDisabled(!can);
    if (ImGui::Button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140, 34)))
        launcher_model_start_ensure_toolchain(m);
    ImGui::EndDisabled();
    if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Enable automatic download or select a toolchain zip");
    if (update) {
        ImGui::SameLine();
        if (ImGui::Button("Skip for now##tc_skip", ImVec2(140, 34))) launcher_model_skip_toolchain_update(m);
    }
}

void draw_bios_row(LauncherModel* m, const LauncherTheme* th) {
    ImGui::TextUnformatted("1. PlayStation BIOS (optional)");
    muted_wrapped(th, "Optional \u2014 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).");
    status_word(th, m->bios_ok != 0);
    if (m->settings.bios_path[0]) ImGui::TextUnformatted(m->settings.bios_path);
    else ImGui::TextColored(to_imvec(th->text_muted), "OpenBIOS");
    if (ImGui::Button("Browse BIOS##setup", ImVec2(120, 32))) request_bios_picker(m, "Select PlayStation BIOS (SCPH1001.BIN)");
    launcher_ui_note_item("setup_browse_bios");
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->settings.bios_path[0]);
    if (ImGui::Button("Use OpenBIOS##setup", ImVec2(128, 32))) launcher_model_request_bios_path(m, "");
    ImGui::EndDisabled();
    launcher_ui_note_item("setup_use_openbios");
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", m->settings.bios_path[0] ? "Switch to bundled OpenBIOS (no rebuild)."
                                                         : "OpenBIOS is already selected.");
    if (m->bios_message[0]) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(to_imvec(!m->bios_ok || m->bios_needs_regen ? th->warn : th->text_muted), "%s",
                           m->bios_message);
        ImGui::PopTextWrapPos();
    }
    ImGui::Dummy(ImVec2(0, 12));
}

void draw_disc_row(LauncherModel* m, const LauncherTheme* th, int step) {
    ImGui::Text("%d. %s image", step, m->media_noun);
    muted_wrapped(th, "NOTE: vexlan games require a .cue + .bin dump of the disc, a .chd compressed dump, or an "
                      "official re-release image (.car). You cannot convert a single-track .bin or .iso to multitrack.");
    const bool known = m->rom_set && std::strcmp(m->rom_size_text, "--") != 0;
    const bool ok = known && m->disc_verify.verdict != 0 && m->disc_verify.verdict != 3;
    status_word(th, ok);
    ImGui::TextUnformatted(m->rom_set ? m->rom_path : "(none selected)");
    char label[64];
    std::snprintf(label, sizeof label, "Browse %s##setup", m->media_noun);
    if (ImGui::Button(label, ImVec2(128, 32))) {
        const std::string title = std::string("Select ") + m->media_noun + " (.cue/.bin/.car/.chd)";
        request_disc_picker(m, title.c_str());
    }
    launcher_ui_note_item("setup_browse_disc");
    ImGui::TextColored(to_imvec(m->disc_verify.verdict == 1 ? th->ok : m->rom_set ? th->warn : th->text_muted), "%s",
                       launcher_verdict_headline(m->rom_set, m->disc_verify.verdict));
    const char* dot = std::strrchr(m->rom_path, '.');
    if (m->rom_set && dot && (!strcasecmp(dot, ".bin") || !strcasecmp(dot, ".img"))) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs "
                      "are handled correctly.",
                      dot);
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(to_imvec(th->warn), "%s", text);
        ImGui::PopTextWrapPos();
    }
}

void request_disc_slot_picker(LauncherModel* m, int slot) {
    PickRequest request;
    request.title = "Select " + launcher_model_disc_label(m, slot) + " (.cue/.bin/.car/.chd)";
    request.patterns = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
    request.filter_label = "Disc image (.cue .bin .img .iso .car .chd)";
    request.on_pick = [m, slot](const char* path) {
        if (path) launcher_model_set_disc_path(m, slot, path);
    };
    request.embed_in_setup = true;
    ui_pick(m, std::move(request));
}

bool opens(const char* path) {
    FILE* f = path && path[0] ? std::fopen(path, "rb") : nullptr;
    if (f) std::fclose(f);
    return f != nullptr;
}

// A game of several discs: one row per disc with its file and a Browse button, and a search for the discs that sit
// beside the one already found.
void draw_disc_set(LauncherModel* m, const LauncherTheme* th, int step) {
    constexpr int kSlots = int(sizeof m->disc_paths / sizeof m->disc_paths[0]);
    const int count = std::min(int(m->disc_count), kSlots);
    bool located[kSlots] = {};
    int ready = 0;
    for (int i = 0; i < count; i++) ready += (located[i] = opens(launcher_model_disc_slot_path(m, i)));
    ImGui::Text("%d. Disc images (%d)", step, m->disc_count);
    ImGui::SameLine();
    ImGui::TextColored(to_imvec(ready < m->disc_count ? th->warn : th->ok), "%d of %d located", ready, m->disc_count);
    launcher_ui_note_item_text("setup_discs_located", (std::to_string(ready) + " of " +
                                                       std::to_string(m->disc_count) + " located").c_str());
    ImGui::SameLine();
    ImGui::TextColored(to_imvec(th->text_muted), "- all discs are required.");
    ImGui::SameLine();
    ImGui::TextColored(to_imvec(th->text_muted), "(?)");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
        ImGui::TextUnformatted(
            "vexlan games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official re-release "
            "image (.car, as sold in a digital store).\n\nA single-track .bin or .iso cannot be converted to "
            "multitrack. Redump-style dumps are the usual source; you can make your own from the original disc with "
            "redumper (https://github.com/superg/redumper).\n\nAlways point Generate at the .cue when one exists.");
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    const float height = 2 * style.WindowPadding.y + float(m->disc_count) * ImGui::GetFrameHeightWithSpacing();
    ImGui::BeginChild("##setup_discs", ImVec2(0, height), true, ImGuiWindowFlags_NoScrollbar);
    for (int i = 0; i < m->disc_count; i++) {
        ImGui::PushID(i);
        const std::string label = launcher_model_disc_label(m, i);
        const char* path = launcher_model_disc_slot_path(m, i);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label.c_str());
        ImGui::SameLine(72);
        const float area = ImGui::GetContentRegionAvail().x - 88 - 12;
        if (i < count && located[i]) {
            ImGui::TextUnformatted(elide_left(path, area).c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
        } else if (path[0]) {
            const char* slash = std::strrchr(path, '/');
            const char* name = slash ? slash + 1 : path;
            ImGui::TextColored(to_imvec(th->text_muted), "%s", elide_left(name, area).c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Look for a file named:\n%s", name);
        } else {
            ImGui::TextColored(to_imvec(th->text_muted), "(not selected)");
        }
        ImGui::SameLine();
        const float left = ImGui::GetContentRegionAvail().x;
        if (left > 88) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + left - 88);
        if (ImGui::Button("Browse", ImVec2(88, 0))) request_disc_slot_picker(m, i);
        ImGui::PopID();
    }
    ImGui::EndChild();
    const bool can_find = ready > 0 && ready < m->disc_count;
    ImGui::BeginDisabled(!can_find);
    if (ImGui::Button("Find other discs", ImVec2(150, 28))) {
        const int found = launcher_model_autofill_sibling_discs(m);
        if (found > 0) std::snprintf(m->job_status, sizeof m->job_status, "Located %d more disc image(s).", found);
        else
            std::snprintf(m->job_status, sizeof m->job_status, "%s",
                          "No sibling disc images found next to the one you picked -- browse for them.");
    }
    ImGui::EndDisabled();
    launcher_ui_note_item("setup_find_discs");
    if (ready == 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Pick one disc first, then this looks for the rest.");
}

// The finish button's tooltip when it is disabled, first that applies.
const char* finish_blocker(const LauncherModel* m) {
    static char text[96];
    if (!m->rom_set || !m->rom_path[0]) {
        std::snprintf(text, sizeof text, "Select a %s first", m->media_noun);
        return text;
    }
    if (m->job_running) return "Wait for the current job to finish";
    if (m->uses_bios && m->bios_needs_regen)
        return launcher_model_bios_prepare_available(m) ? "Prepare this BIOS first, or switch to OpenBIOS"
                                                        : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
    if (m->uses_bios && !m->bios_ok) return "BIOS check required";
    return nullptr;
}

void draw_media_page(LauncherModel* m, const LauncherTheme* th) {
    const bool confirm = launcher_model_setup_media_confirm_only(m);
    const bool regen = launcher_model_setup_needs_bios_regen(m);
    const bool prepare = launcher_model_can_prepare_disc(m);
    char text[512];
    if (regen) {
        const bool can_prepare = launcher_model_bios_prepare_available(m);
        ImGui::TextColored(to_imvec(th->accent), "%s",
                           can_prepare ? launcher_model_bios_prepare_title(m) : "Rebuild required for this BIOS");
        std::snprintf(text, sizeof text,
                      "%s was built against a different BIOS. Keep your selection below and choose Generate & rebuild "
                      "to compile this one in (you need a disc image for that), or switch back to OpenBIOS to play "
                      "now.",
                      game_title(m));
        muted_wrapped(th, can_prepare ? launcher_model_bios_prepare_note(m) : text);
    } else if (confirm) {
        if (m->uses_bios) ImGui::TextColored(to_imvec(th->accent), "Confirm BIOS and %s", m->media_noun);
        else ImGui::TextColored(to_imvec(th->accent), "Confirm %s", m->media_noun);
        std::snprintf(text, sizeof text,
                      "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                      "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were "
                      "cleared from settings.",
                      game_title(m));
        muted_wrapped(th, text);
    } else {
        ImGui::TextColored(to_imvec(th->accent), "Setup required");
        std::snprintf(text, sizeof text, "%s needs a %s to launch. You must legally own the dumps.", game_title(m),
                      m->media_noun);
        muted_wrapped(th, text);
    }
    ImGui::Dummy(ImVec2(0, 10));
    if (m->uses_bios) draw_bios_row(m, th);
    const int step = m->uses_bios ? 2 : 1;
    if (m->disc_count > 1) draw_disc_set(m, th, step);
    else draw_disc_row(m, th, step);
    if (!confirm && prepare) {
        ImGui::Dummy(ImVec2(0, 12));
        if (m->prepare_generate_fn) {
            ImGui::Text("%d. Generate from disc", step + 1);
            muted_wrapped(th, "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) "
                              "with the local SDK, then verifies digests against the game identity. Always point "
                              "Generate at the .cue when one exists.");
        } else {
            // This host cannot generate; it can only turn an unusual dump into an image it mounts.
            ImGui::Text("%d. Convert the disc dump", step + 1);
            if (m->prepare_disc_note && m->prepare_disc_note[0]) muted_wrapped(th, m->prepare_disc_note);
        }
        const char* label = m->generate_button_label && m->generate_button_label[0] ? m->generate_button_label
                            : m->rebuild_fn                                          ? "Generate & rebuild\u2026"
                                                                                     : "Prepare disc\u2026";
        const bool enabled = m->rom_set && std::strcmp(m->rom_size_text, "--") != 0 && !m->job_running;
        ImGui::BeginDisabled(!enabled);
        if (ImGui::Button(label, ImVec2(240, 32))) launcher_model_start_prepare_disc(m, m->rom_path);
        ImGui::EndDisabled();
        launcher_ui_note_item("setup_generate");
        if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Select a verified %s first", m->media_noun);
    }
    status_lines(m, th);
    if (m->build_available && m->ensure_toolchain_fn) {
        if (ImGui::Button("Back", ImVec2(100, 34))) {
            m->toolchain_step_done = 0;
            m->toolchain_update_skipped = 0;
            m->job_status[0] = m->job_error[0] = 0;
        }
        ImGui::SameLine();
    }
    if (regen && (confirm || !prepare)) {
        const char* blocker = launcher_model_setup_bios_regen_blocker(m);
        ImGui::BeginDisabled(blocker != nullptr);
        if (ImGui::Button(launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m)
                                                                   : "Generate & rebuild",
                          ImVec2(220, 34)))
            launcher_model_setup_start_bios_regen(m);
        ImGui::EndDisabled();
        if (blocker && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", blocker);
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
        ImGui::SameLine();
    } else if (m->setup_requires_generate) {
        if (launcher_model_can_finish_setup(m) && m->exit_action != kExitRelaunch) launcher_model_finish_setup(m);
    } else {
        char caption[64];
        if (confirm && m->uses_bios) std::snprintf(caption, sizeof caption, "Confirm BIOS and %s", m->media_noun);
        else if (confirm) std::snprintf(caption, sizeof caption, "Confirm %s", m->media_noun);
        else std::snprintf(caption, sizeof caption, "Continue to launcher");
        const bool can = launcher_model_can_finish_setup(m);
        ImGui::BeginDisabled(!can);
        if (ImGui::Button(caption, ImVec2(220, 34))) launcher_model_finish_setup(m);
        ImGui::EndDisabled();
        launcher_ui_note_item("setup_finish");
        const char* why = can ? nullptr : finish_blocker(m);
        if (why && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", why);
        ImGui::SameLine();
    }
}

}  // namespace

// The longest prefix of `text`, cut between UTF-8 characters, that with "…" appended passes `fits`.
std::string launcher_shorten_to_fit(const std::string& text, const std::function<bool(const std::string&)>& fits) {
    if (fits(text)) return text;
    const auto cut_at = [&](size_t n) {
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
        return text.substr(0, n) + "\u2026";
    };
    size_t lo = 0, hi = text.size();
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (fits(cut_at(mid))) lo = mid;
        else hi = mid - 1;
    }
    return cut_at(lo);
}

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!ImGui::IsPopupOpen(kProgressId)) ImGui::OpenPopup(kProgressId);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    if (!ImGui::BeginPopupModal(kProgressId, nullptr,
                                ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_AlwaysAutoResize))
        return;
    const char* heading = m->job_title[0] ? m->job_title
                          : m->generate_button_label && m->generate_button_label[0] ? m->generate_button_label
                                                                                    : "Setup";
    ImGui::TextColored(to_imvec(th->accent), "%s", heading);
    char text[256];
    std::snprintf(text, sizeof text, "Please wait \u2014 %s is working. Do not close this window.", game_title(m));
    muted_wrapped(th, text);
    ImGui::Dummy(ImVec2(0, 14));
    const std::string status = m->job_status[0] ? m->job_status : "Working\u2026";
    const float wrap = ImGui::GetContentRegionAvail().x;
    const float two_lines = ImGui::GetTextLineHeight() * 2 + 1;
    const std::string shown = launcher_shorten_to_fit(status, [&](const std::string& candidate) {
        return ImGui::CalcTextSize(candidate.c_str(), nullptr, false, wrap).y <= two_lines;
    });
    const bool warning = status.rfind("WARNING", 0) == 0 || status.find("Do not close") != std::string::npos ||
                         status.find("DO NOT") != std::string::npos;
    const float top = ImGui::GetCursorPosY();
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(to_imvec(warning ? th->warn : th->accent), "%s", shown.c_str());
    ImGui::PopTextWrapPos();
    launcher_ui_note_item_text("job_status", shown.c_str());
    ImGui::SetCursorPosY(top + two_lines);
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::ProgressBar(m->job_progress >= 0 ? m->job_progress : m->job_spinner, ImVec2(-1, 14), "");
    launcher_ui_note_item("job_progress");
    if (launcher_closing_after_job()) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextColored(to_imvec(th->text_muted), "%s", "Closing when this job finishes.");
        launcher_ui_note_item("job_closing");
    }
    if (m->job_error[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(to_imvec(th->warn), "%s", m->job_error);
        ImGui::PopTextWrapPos();
        launcher_ui_note_item_text("job_error", m->job_error);
    }
    ImGui::Dummy(ImVec2(0, 8));
    if (ImGui::Button("Cancel##job", ImVec2(120, 32))) launcher_model_cancel_job(m);
    launcher_ui_note_item("job_cancel");
    if (!m->job_running) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* th) {
    const bool wizard = m->setup_mode && m->setup_open;
    if (!wizard && !m->job_running) return;
    launcher_model_poll_prepare_disc(m);
    if (m->job_running) {
        draw_setup_progress_modal(m, th);
        return;
    }
    if (!m->setup_open) return;
    if (!ImGui::IsPopupOpen(kSetupId)) ImGui::OpenPopup(kSetupId);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(builtin_picker_is_open() ? 720.0f : 640.0f, 0));
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, vp->Size.y * 0.92f));
    if (!ImGui::BeginPopupModal(kSetupId, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
        return;
    if (builtin_picker_is_open()) {
        draw_builtin_rom_picker_contents(m, th, true);
    } else {
        if (m->build_available && !m->toolchain_step_done) draw_toolchain_page(m, th);
        else draw_media_page(m, th);
        ImGui::SameLine();
        if (ImGui::Button("Quit", ImVec2(100, 34))) m->exit_action = kExitQuit;
    }
    if (!m->setup_open || m->job_running) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

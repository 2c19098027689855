// The launch commit of the player's mod selection: at once on the main thread, or as one background run with a
// progress window (cancel, close when done), and the idle preparation that runs that job between frames when the
// selection changed.
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "launcher/launcher_ui_kit.h"
#include "launcher/mods/launcher_mods.h"

namespace {

constexpr const char* kOperationFailed = "The mod operation failed.";

LauncherModPreparation* s_launch_commit;

void copy_text(char (&out)[1024], const char* text) {
    std::snprintf(out, sizeof out, "%s", text && text[0] ? text : kOperationFailed);
}

bool is_netplay_view(int32_t view) { return view == 3 || view == 7 || view == 8 || view == 9; }

}  // namespace

bool LauncherModCommitJob::queue(CommitFn commit_fn, ErrorFn error_fn, void* user_ptr, const char* game_path,
                                 CommitWithProgressFn progress_fn) {
    if (active || !commit_fn) return false;
    try {
        path = game_path ? game_path : "";
    } catch (const std::exception& e) {
        copy_error(e.what());
        return false;
    }
    commit = commit_fn;
    error_text = error_fn;
    user = user_ptr;
    commit_with_progress = progress_fn;
    cancel_requested = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        progress = -1.0f;
        step_text[0] = '\0';
    }
    error[0] = '\0';
    succeeded = false;
    finished = false;
    active = true;
    start_pending = true;
    return true;
}

void LauncherModCommitJob::start() { worker = std::thread([this] { run(); }); }

int LauncherModCommitJob::report(void* context, float fraction, const char* text) {
    auto* job = static_cast<LauncherModCommitJob*>(context);
    if (job->cancel_requested) return 0;
    {
        std::lock_guard<std::mutex> hold(job->lock);
        job->progress = fraction >= 0.0f && fraction <= 1.0f ? fraction : -1.0f;  // NaN fails both tests
        std::snprintf(job->step_text, sizeof job->step_text, "%s", text ? text : "");
    }
    return job->cancel_requested ? 0 : 1;
}

void LauncherModCommitJob::copy_error(const char* text) { copy_text(error, text); }

void LauncherModCommitJob::run() {
    try {
        const int rc = commit_with_progress ? commit_with_progress(user, path.c_str(), report, this)
                                            : commit(user, path.c_str());
        succeeded = rc != 0;
        if (rc == 0) copy_error(error_text ? error_text(user) : nullptr);
    } catch (const std::exception& e) {
        succeeded = false;
        copy_error(e.what());
    } catch (...) {
        succeeded = false;
        copy_error("The mod operation raised an exception.");
    }
    finished = true;
}

bool LauncherModPreparation::observe(KorviLauncherCModProvider* p, const char* game_path, uint64_t rev) {
    try {
        path = game_path ? game_path : "";
    } catch (const std::exception& e) {
        copy_error(e.what());
        return false;
    }
    provider = p;
    revision = rev;
    observed = true;
    failed = false;
    return true;
}

int LauncherModPreparation::request(KorviLauncherCModProvider* p, const char* game_path, bool launch) {
    error[0] = '\0';
    if (!p) return 3;
    int rc = 0;
    if (p->prepare_check) {
        try {
            rc = p->prepare_check(p->user, game_path, game_path, launch ? 1 : 0);
        } catch (const std::exception& e) {
            copy_error(e.what());
            failed = true;
            return 3;
        } catch (...) {
            copy_error("The mod preparation callback raised an exception.");
            failed = true;
            return 3;
        }
    }
    if (rc == 1) return 1;
    if (rc != 0) {
        copy_error(p->error ? p->error(p->user) : nullptr);
        return 3;
    }
    launch_when_done = launch;
    if (!p->commit || job.active) return 3;
    return job.queue(p->commit, p->error, p->user, game_path, p->commit_with_progress) ? 2 : 3;
}

void LauncherModPreparation::copy_error(const char* text) { copy_text(error, text); }

void mod_note_error(LauncherModel* m) {
    const KorviLauncherCModProvider* p = m->mod_provider;
    const char* text = p && p->error ? p->error(p->user) : nullptr;
    safe_copy(m->mod_status, sizeof m->mod_status, text && text[0] ? text : kOperationFailed);
}

bool mod_commit_launch(LauncherModel* m) {
    if (!m) return true;
    const KorviLauncherCModProvider* p = m->mod_provider;
    if (p && p->commit && !p->commit(p->user, launcher_model_effective_rom_path(m))) {
        mod_note_error(m);
        return false;
    }
    if (m->uses_bios && launcher_model_has_bios_check(m)) {
        launcher_model_refresh_bios_status(m);
        if (!m->bios_ok) {
            safe_copy(m->mod_status, sizeof m->mod_status, m->bios_message);
            return false;
        }
    }
    return true;
}

namespace {

// A failed or refused run: the reason on the Mods page.
void show_failure(LauncherModel* m, const char* text) {
    safe_copy(m->mod_status, sizeof m->mod_status, text);
    launcher_model_set_view(m, kViewMods);
}

}  // namespace

void launcher_mods_play(LauncherModel* m) {
    if (launcher_model_bios_blocks_play(m) || !launcher_model_can_launch(m)) {
        launcher_model_play(m);
        return;
    }
    // The patched image comes first: the mods are committed for the image the game will run.
    if (!launcher_model_prepare_rom_patch(m)) return;  // the reason shows in the game panel
    KorviLauncherCModProvider* p = m->mod_provider;
    const char* path = launcher_model_effective_rom_path(m);
    if (p && p->background_commit && p->commit && s_launch_commit && !m->opened_from_game) {
        LauncherModPreparation& prep = *s_launch_commit;
        if (p->prepare_check && p->selection_revision) {
            if (!prep.observe(p, path, p->selection_revision(p->user))) return show_failure(m, prep.error);
            switch (prep.request(p, path, true)) {
            case 1: break;  // nothing to prepare: straight to the game
            case 2: return;
            default: return show_failure(m, prep.error[0] ? prep.error : prep.job.error);
            }
        } else {
            prep.launch_when_done = true;
            if (!prep.job.queue(p->commit, p->error, p->user, path, p->commit_with_progress))
                return show_failure(m, prep.job.error[0] ? prep.job.error : kOperationFailed);
            return;
        }
    } else if (!mod_commit_launch(m)) {
        launcher_model_set_view(m, kViewMods);
        return;
    }
    launcher_model_play(m);
}

void launcher_mods_loop_begin(LauncherModPreparation* prep) { s_launch_commit = prep; }

void launcher_mods_loop_end() {
    if (!s_launch_commit) return;
    LauncherModCommitJob& job = s_launch_commit->job;
    if (job.commit_with_progress) job.cancel_requested = true;
    if (job.worker.joinable()) job.worker.join();
    s_launch_commit = nullptr;
}

bool launcher_mods_job_active() { return s_launch_commit && s_launch_commit->job.active; }

bool launcher_mods_defer_close() {
    if (!launcher_mods_job_active()) return false;
    s_launch_commit->close_when_done = true;
    if (s_launch_commit->job.commit_with_progress) s_launch_commit->job.cancel_requested = true;
    return true;
}

bool launcher_mods_collect(LauncherModel* m) {
    if (!launcher_mods_job_active() || !s_launch_commit->job.finished) return false;
    LauncherModPreparation& prep = *s_launch_commit;
    LauncherModCommitJob& job = prep.job;
    if (job.worker.joinable()) job.worker.join();
    job.active = false;
    if (prep.close_when_done) {
        prep.close_when_done = false;
        return true;
    }
    if (job.cancel_requested) {
        prep.copy_error("Preparation canceled.");
        show_failure(m, prep.error);
    } else if (!job.succeeded) {
        show_failure(m, prep.error[0] ? prep.error : job.error);
    } else {
        m->mod_status[0] = '\0';
        if (prep.launch_when_done) {
            prep.launch_when_done = false;
            m->exit_action = kExitPlay;
            return true;
        }
    }
    return false;
}

void launcher_mods_after_render(LauncherModel* m, bool close_asked, bool ui_busy) {
    if (!s_launch_commit) return;
    LauncherModPreparation& prep = *s_launch_commit;
    LauncherModCommitJob& job = prep.job;
    if (job.start_pending) {
        job.start_pending = false;
        if (close_asked) prep.close_when_done = true;
        try {
            job.start();
        } catch (const std::exception& e) {
            job.copy_error(e.what());
            job.finished = true;
        }
        return;
    }
    // Idle preparation: the selection changed since the last look, and nothing else is going on.
    KorviLauncherCModProvider* p = m->mod_provider;
    if (job.active || m->exit_action != kExitNone || close_asked || !m->rom_set || m->job_running ||
        is_netplay_view(m->view) || ui_busy || m->opened_from_game || !p || !p->background_commit || !p->commit ||
        !p->prepare_check || !p->selection_revision)
        return;
    const char* path = launcher_model_effective_rom_path(m);
    if (!path || !path[0]) return;
    const bool same = prep.observed && prep.provider == p && prep.path == path;
    if (prep.failed && same) return;
    uint64_t rev = 0;
    bool ok = true;
    try {
        rev = p->selection_revision(p->user);
    } catch (const std::exception& e) {
        prep.copy_error(e.what());
        ok = false;
    } catch (...) {
        prep.copy_error("The mod preparation callback raised an exception.");
        ok = false;
    }
    if (!ok) {
        prep.observe(p, path, 0);
        prep.failed = true;
        return show_failure(m, prep.error);
    }
    if (same && rev == prep.revision) return;
    if (!prep.observe(p, path, rev)) return show_failure(m, prep.error);
    switch (prep.request(p, path, false)) {
    case 1: m->mod_status[0] = '\0'; break;
    case 2: break;
    default: show_failure(m, prep.error[0] ? prep.error : job.error);
    }
}

void draw_mod_commit_progress(const LauncherTheme* th) {
    if (!launcher_mods_job_active()) return;
    LauncherModPreparation& prep = *s_launch_commit;
    LauncherModCommitJob& job = prep.job;
    float progress;
    char step[1024];
    {
        std::lock_guard<std::mutex> hold(job.lock);
        progress = job.progress;
        std::memcpy(step, job.step_text, sizeof step);
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(420, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imvec(th->bg));
    ImGui::Begin("Preparing game##launch_commit", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("Preparing your game...");
    ImGui::ProgressBar(progress < 0 ? -float(ImGui::GetTime()) : progress, ImVec2(-1, 12), "");
    ImGui::PushTextWrapPos(0);
    if (step[0]) ImGui::TextUnformatted(step);
    ImGui::TextUnformatted(prep.close_when_done ? "Closing when preparation finishes."
                                                : "Checking and preparing your selected content. Please wait.");
    ImGui::PopTextWrapPos();
    if (job.commit_with_progress && !job.cancel_requested) {
        if (ImGui::Button("Cancel")) job.cancel_requested = true;
        launcher_ui_note_item("mod_commit_cancel");
    } else if (job.cancel_requested) {
        ImGui::TextUnformatted("Canceling preparation...");
    }
    ImGui::End();
    ImGui::PopStyleColor();
}

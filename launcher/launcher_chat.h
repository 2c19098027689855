// The chat panel shared by the lobby's room chat and the netplay page: a log of messages with their senders and an
// input line whose emoji show as glyphs while the player types. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_capi.h"

struct LauncherModel;
struct LauncherTheme;

// The back-end of one chat.
struct ChatPanelIo {
    void* user;
    int (*send)(void* user, const char* text);  // 0 on success
    int (*count)(void* user);
    int (*get)(void* user, int index, KorviLauncherCNetplayChatMessage* message);  // non-zero when filled
};

// The text a send passes on: leading and trailing spaces dropped, emoji back in Unicode form; false when nothing is
// left to send. out holds 1024 bytes.
bool chat_prepare_send(const char* input, char* out);
// Whether a message belongs in the log: notices and own lines always, others unless their sender is ignored.
bool chat_message_shown(const KorviLauncherCNetplayChatMessage& message);

// The panel under the ImGui id: heading, log, input (the caller's 256-byte buffer) and "Send". The caller keeps
// last_id and refocus between frames; a failed send leaves the text and puts failure_text into the lobby status.
// script_name prefixes the names the automation script sees: _log, _input, _send (null: not named).
void draw_chat_panel(LauncherModel* model, const LauncherTheme* theme, const ChatPanelIo& io, const char* id,
                     const char* heading, const char* empty_hint, const char* placeholder, const char* failure_text,
                     char* input, size_t input_size, uint32_t* last_id, bool* refocus, const char* script_name);

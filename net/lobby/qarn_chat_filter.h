// Chat line filtering for the lobby: offensive words of a built-in list are masked with one '*' per code point, across
// case, diacritics, look-alike digits and symbols, full-width forms, separators and repeated letters inside a word.
// And the JSON message with which a player reports chat messages to the lobby server.
#pragma once

#include <cstddef>

// Filters the NUL-terminated UTF-8 text in place; the number of masked matches (0 leaves the text untouched).
int qarn_chat_filter_apply(char* text, size_t cap);
int qarn_chat_filter_copy(const char* source, char* dest, size_t cap);
bool qarn_chat_filter_enabled(void);
int qarn_chat_filter_word_count(void);

struct QarnChatReportContext {
    const char* game;
    const char* game_version;
    const char* platform;
    const char* server;
    const char* lobby;
    const char* scope;
};

// The chat_report JSON message; its length, or 0 when it does not fit or names no message.
int qarn_chat_report_build(char* buf, size_t size, const char* const* message_ids, int id_count, const char* reason,
                           const char* note, const QarnChatReportContext* context);

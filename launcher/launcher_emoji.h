/* Emoji in player-written text: a scanner that finds emoji sequences in UTF-8 text, and a renderer that turns a
 * country flag (two regional-indicator letters) into an RGBA bitmap cut from the flag sheet. Every other emoji is left
 * to the fonts: this platform has no system colour-emoji renderer. Launcher main thread only. */
#ifndef VEXLAN_LAUNCHER_EMOJI_H
#define VEXLAN_LAUNCHER_EMOJI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KorviEmojiBitmap {
    int32_t width;
    int32_t height;
    uint8_t* pixels; /* RGBA, row by row; released by korvi_emoji_free */
} KorviEmojiBitmap;

/* No flag sheet and the renderer not probed yet: the state before the first use. */
void korvi_emoji_reset(void);
/* 1 with the offset and byte length of the first emoji sequence at or after start; 0 when there is none. */
int korvi_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset, size_t* out_length);
/* 1 with a bitmap of the given pixel height when the sequence is a flag held by the sheet; else 0. */
int korvi_emoji_render(const char* bytes, size_t length, int pixel_height, KorviEmojiBitmap* out);
void korvi_emoji_free(KorviEmojiBitmap* bitmap);
const char* korvi_emoji_backend_name(void);
int korvi_emoji_backend_available(void);
int korvi_emoji_render_win32(const char* bytes, size_t length, int pixel_height, KorviEmojiBitmap* out);
int korvi_emoji_render_freetype(const char* bytes, size_t length, int pixel_height, KorviEmojiBitmap* out);
const char* korvi_emoji_freetype_name(void);

/* The flag sheet: a 26 x 26 grid, row = first letter, column = second letter. A failed load keeps the old sheet. */
int korvi_emoji_flags_load(const char* path);
int korvi_emoji_flags_available(void);
int korvi_emoji_flags_has(char first, char second);
/* 1 when the bytes are exactly two regional-indicator symbols, with the letters 'A'..'Z' they stand for. */
int korvi_emoji_flags_code(const char* bytes, size_t length, char* first, char* second);
int korvi_emoji_flags_render(char first, char second, int pixel_height, KorviEmojiBitmap* out);

#ifdef __cplusplus
}
#endif

#endif

// Emoji in displayed text: every emoji sequence seen is rendered once into a sprite and given a private-use
// character that the font atlas carries as a coloured glyph. Text is turned into that display form for drawing and
// back into real Unicode before it is sent or stored. Launcher main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct ImFont;
struct ImGuiInputTextCallbackData;

// The first sprite's character. The launcher's Dear ImGui holds 16-bit characters, so sprites live in the Basic
// Multilingual Plane's private-use area.
constexpr uint32_t kEmojiFirstCodepoint = 0xE000;
constexpr int32_t kEmojiMaxSprites = 1024;
constexpr size_t kEmojiMaxSpriteBytes = 0x7FFFFF;

// No sprites, no pixel size: the cache as the process starts.
void emoji_reset();
// The pixel size sprites are rendered at (0 or less: emoji stay as text); changing it renders every sprite again.
void emoji_set_pixel_size(int32_t px);
int32_t emoji_pixel_size();
// Set when a new sprite became ready since the last atlas build.
bool emoji_atlas_dirty();
int32_t emoji_sprite_count();
// Whether the sprite of a sequence's bytes is ready (false when it was never seen or could not be rendered).
bool emoji_sprite_ready(const char* bytes, size_t length);

// One code point as UTF-8.
std::string emoji_utf8(uint32_t codepoint);
// The display form of text into out (at most out_size - 1 bytes and a zero).
void emoji_display(const char* text, char* out, size_t out_size);
// The Unicode form of display-form text into out (1024 bytes: at most 1023 bytes of text and a zero).
void emoji_restore(const char* text, char* out);
// The input field's edit callback: keeps the field in display form while the player types or pastes.
int emoji_input_callback(ImGuiInputTextCallbackData* data);

// Font atlas: adds one custom glyph per ready sprite to the font (before the atlas is built), then, once built,
// copies the sprites into the atlas's RGBA pixels and clears the dirty mark.
void emoji_atlas_add_glyphs(ImFont* font);
void emoji_atlas_fill();

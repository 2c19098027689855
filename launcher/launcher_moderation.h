/* The players this player ignores (chat hidden) or blocks (hidden everywhere, and the matchmaker asked not to pair
 * them), kept in moderation.ini by the lobby's opaque account ids. Launcher main thread only. */
#ifndef VEXLAN_LAUNCHER_MODERATION_H
#define VEXLAN_LAUNCHER_MODERATION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* No entries and no file: the list before its first load. */
void korvi_moderation_reset(void);
/* Replaces the list with folder/moderation.ini (null or empty: "."); a missing file gives an empty list. */
void korvi_moderation_load(const char* folder);
/* Rewrites the file: 0, or -1 before a load or when it cannot be written. */
int korvi_moderation_save(void);
/* 0 none, 1 ignored, 2 blocked. */
int korvi_moderation_level(const char* account_id);
int korvi_moderation_is_ignored(const char* account_id);
int korvi_moderation_is_blocked(const char* account_id);
/* Sets (level 1 or 2) or removes (level 0) an entry and saves. */
void korvi_moderation_set(const char* account_id, const char* label, int level);
int korvi_moderation_count(void);
int korvi_moderation_get(int index, char* id, size_t id_size, char* label, size_t label_size, int* level);
/* The blocked ids joined by ";" as far as whole ids fit; the whole joined length. */
size_t korvi_moderation_blocked_list(char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif

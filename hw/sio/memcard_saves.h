/* The saves on a memory-card image: the directory in block 0 (frames 1 to 15, one per save block) read as a list of
 * saves with their titles and icons, and the edits a card manager makes on a copy of the image: copy a save from
 * another card, delete one. Works on whole images of MEMCARD_IMAGE_BYTES; no file is touched. C and C++. */
#ifndef VEXLAN_HW_MEMCARD_SAVES_H
#define VEXLAN_HW_MEMCARD_SAVES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEMCARD_SAVE_BLOCKS 15
#define MEMCARD_BLOCK_BYTES 8192u

typedef struct MemcardSave {
    char file_name[21];     /* the directory's name, e.g. "BASLUS-12345SAVE01" */
    char title[97];         /* the title as UTF-8 (full-width letters and digits become ASCII) */
    uint8_t raw_title[64];  /* the title as stored (Shift-JIS) */
    uint32_t size;          /* bytes, as the directory gives it */
    int32_t block_count;
    int32_t first_block;    /* 1..15 */
    int32_t icon_frames;    /* 0..3 */
    uint32_t icon[3][256];  /* 16 x 16 pixels a frame, red in bits 0-7, green 8-15, blue 16-23, alpha 24-31 */
} MemcardSave;

/* The saves in directory order (by their first block); returns how many (at most `capacity` are written). */
int memcard_saves_list(const uint8_t* image, MemcardSave* out, int capacity);
/* Save blocks not in use (0..15); `used` (may be null) gets bit b - 1 set for each block b in use. */
int memcard_saves_free_blocks(const uint8_t* image, uint16_t* used);
/* Whether the header and every save's block chain are sound: each chain starts at a first block, runs through middle
 * blocks to a last one without visiting a block twice, and no middle or last block is left outside a chain. */
int memcard_saves_structure_ok(const uint8_t* image);
/* Copies save `index` (of memcard_saves_list's order) of `from` onto `to` into its lowest free blocks. 0 on success;
 * -1 no such save or a damaged card, -2 too few free blocks, -3 a save of that name is on the card already. */
int memcard_saves_copy(const uint8_t* from, int index, uint8_t* to);
/* Frees every block of save `index`. 0, or -1 when there is no such save or the card is damaged. */
int memcard_saves_delete(uint8_t* image, int index);

#ifdef __cplusplus
}
#endif

#endif

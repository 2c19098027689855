// The desktop's own file dialogs (zenity or kdialog, whichever is installed and suits the desktop), run as a child
// with an argument vector (never a shell) and a cleaned environment. Results of the try functions: 1 a path was
// picked, 0 cancelled (or the picked file failed the filter's extensions), -1 no native dialog could run (the caller
// opens the built-in browser). Main thread; blocks until the dialog closes.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

bool launcher_native_file_picker_available();
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                           char* out, int size);
bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* filter_name, char* out,
                        int size);
// Any file, titled "Select game file"; the last argument is not used.
bool launcher_pick_rom(char* out, int size, const char* unused);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                                char* out, int size);
bool launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                             char* out, int size);
int launcher_try_pick_folder(const char* title, char* out, int size);
int launcher_try_pick_folder_in(const char* title, const char* start_dir, char* out, int size);
bool launcher_pick_folder(const char* title, char* out, int size);
// Whether KORVI_UI_PICKER_SELFTEST asks for the self-test (set, and neither empty, "0" nor "false").
bool launcher_file_picker_selftest_requested();
// 1 when KORVI_UI_PICKER_SELFTEST asked for the self-test and it ran, else 0.
int launcher_file_picker_selftest();

// Exposed for tests: whether a picked path passes the open dialog's patterns, and the child's environment.
bool launcher_picker_extension_ok(const char* path, const char* const* patterns, int count);
std::vector<std::string> launcher_picker_child_env(const char* const* env);

// paths.h: DOS path names and file names on the DOS layer.
//
// Normalisation, directory checks, resolution of a file specification,
// reserved device names and the post directory pattern. Buffers are the
// caller's; nothing allocates or prints.
#pragma once

#include <cstddef>

namespace vorlick {

inline constexpr size_t kPathBuffer = 77;  // paths from the command line

// Appends '\' unless the path is empty or ends in ':' or '\'; the buffer
// must have room for one more character.
void add_trailing_backslash(char* path);
// Removes a final '\' unless the path is one character long or the '\'
// follows a ':'; true when one was removed, which a caller that only wants
// the path without it may ignore.
bool strip_trailing_backslash(char* path);
[[nodiscard]] bool has_drive_letter(const char* path);
// X:\ or X:\DIR\SUB\ into `buffer` (room for kPathBuffer bytes).
void current_directory(char* buffer);
[[nodiscard]] bool drive_exists(char letter);
// -1 when the path does not exist; in directory mode 1 for a directory and 0
// otherwise, a final '\' left out of the query (a path of 256 characters or
// more that ends in '\', longer than any caller's buffer, reads as absent).
[[nodiscard]] int path_kind(const char* path, bool directory_mode);
[[nodiscard]] bool is_directory_or_root(char* path);
// 1 when the result would not fit in `size` (the path stays unchanged), else 0.
[[nodiscard]] int normalise_path(char* path, const char* base, char* work, size_t size);
// 1 when the directory resolves and exists, else 0. `path` is rewritten in
// place to its absolute form (room for kPathBuffer bytes).
[[nodiscard]] int resolve_directory(char* path, const char* current);
// -2 device, -1 invalid, 0 plain name, 1 name with wildcards. `result`
// receives the directory and the 8.3 name (room for kPathBuffer bytes).
[[nodiscard]] int resolve_file_spec(const char* specification, const char* current,
                                    const char* default_extension, char* result,
                                    bool wildcards_refused);
[[nodiscard]] bool is_reserved_device_name(const char* path);
// The full pattern, in the next of three result buffers, or null.
[[nodiscard]] const char* check_file_pattern(const char* pattern, bool wildcards_allowed);

}  // namespace vorlick

// stream.h: buffered byte streams over DOS handles and over bytes in memory.
//
// A stream reads or writes raw bytes (no newline translation) through a
// 512-byte buffer taken from the memory pool; the stream object itself also
// comes from the pool. Reading keeps one byte of push-back. A stream that
// was written is flushed and committed to stable storage when it is closed.
// A stream over memory reads or writes the caller's bytes in place, with no
// file and no buffer of its own; every other call treats it as any stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

namespace vorlick {

struct Stream;

inline constexpr size_t kStreamBuffer = 512;
inline constexpr int kEndOfStream = -1;

// Opens a DOS file for reading (mode = a dos open mode). Null on failure,
// with the DOS error in *error when `error` is given (kInsufficientMemory
// when the pool is exhausted).
[[nodiscard]] Stream* stream_open(const char* path, int mode, int* error = nullptr);
// A stream that reads the `size` bytes at `bytes` and then ends; the bytes
// must stay live and unchanged until the stream is closed. It cannot be
// written. Null when the pool is exhausted.
[[nodiscard]] Stream* stream_over_bytes(const void* bytes, size_t size);
// A stream that writes into the `capacity` bytes at `buffer`, from its
// start; a write past the end fails and sets the error mark. It cannot be
// read. Null when the pool is exhausted.
[[nodiscard]] Stream* stream_into_bytes(void* buffer, size_t capacity);
// The bytes written so far into a stream made by stream_into_bytes (0 for
// any other stream).
[[nodiscard]] size_t stream_memory_length(const Stream* stream);

// Makes a stream over an open handle, which the stream then owns. Null when
// the pool is exhausted; the handle then stays the caller's.
[[nodiscard]] Stream* stream_attach(dos::Handle handle, bool writing);

// The next byte (0-255), or kEndOfStream at the end or on an error.
[[nodiscard]] int stream_getc(Stream* stream);
// Pushes one byte back (only one is kept); returns it, or kEndOfStream when
// a byte is already pushed back (a reader that gives back only the byte it
// has just read never meets that, and may drop the result).
int stream_ungetc(Stream* stream, int c);
// Reads up to `count` bytes; returns how many were read.
[[nodiscard]] size_t stream_read(Stream* stream, void* buffer, size_t count);

// Writes; return the byte written or the count written (less on an error).
// A failed write also sets the stream's error mark, which stream_error,
// stream_flush and stream_close report, so a caller may test once after
// many writes; these three results may therefore be dropped.
int stream_putc(Stream* stream, int c);
size_t stream_write(Stream* stream, const void* buffer, size_t count);
size_t stream_puts(Stream* stream, const char* text);
// Writes the buffered bytes out; 0, or -1 on an error.
[[nodiscard]] int stream_flush(Stream* stream);

// True once a read or write failed.
[[nodiscard]] bool stream_error(const Stream* stream);
// The DOS handle of the stream; kNoHandle for a stream over memory.
[[nodiscard]] dos::Handle stream_handle(const Stream* stream);

// Flushes, commits (when written), closes the handle and gives the buffer and
// the stream back. 0, or -1 when writing or committing failed (over memory:
// when a write did not fit).
[[nodiscard]] int stream_close(Stream* stream);
// For a stream over a pending file (dos::create_unique_pending or
// create_pending_file): flushes, then publishes the file under its name and
// gives the stream back. 0, or -1 when anything failed, with the DOS error
// of the publication in *error when `error` is given (kWriteFault when the
// buffered bytes could not be written). The file is then gone, unless the
// publication failed only once the name was in place.
[[nodiscard]] int stream_publish(Stream* stream, int* error = nullptr);
// Writes the buffered bytes out and gives the stream back, but not its
// handle: that is the caller's to publish or close. kNoHandle when the bytes
// could not be written (the handle is then closed; an unpublished pending
// file goes) and for a stream over memory.
[[nodiscard]] dos::Handle stream_release(Stream* stream);
// Closes the handle without flushing (for a copy that is being thrown away).
void stream_abandon(Stream* stream);

}  // namespace vorlick

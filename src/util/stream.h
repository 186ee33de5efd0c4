// stream.h: buffered byte streams over DOS handles.
//
// A stream reads or writes raw bytes (no newline translation) through a
// 512-byte buffer taken from the memory pool; the stream object itself also
// comes from the pool. Reading keeps one byte of push-back. A stream that
// was written is flushed and committed to stable storage when it is closed.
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
Stream* stream_open(const char* path, int mode, int* error = nullptr);
// Makes a stream over an open handle, which the stream then owns. Null when
// the pool is exhausted; the handle then stays the caller's.
Stream* stream_attach(dos::Handle handle, bool writing);

// The next byte (0-255), or kEndOfStream at the end or on an error.
int stream_getc(Stream* stream);
// Pushes one byte back (only one is kept); returns it, or kEndOfStream.
int stream_ungetc(Stream* stream, int c);
// Reads up to `count` bytes; returns how many were read.
size_t stream_read(Stream* stream, void* buffer, size_t count);

// Writes; return the byte written or the count written (less on an error).
int stream_putc(Stream* stream, int c);
size_t stream_write(Stream* stream, const void* buffer, size_t count);
size_t stream_puts(Stream* stream, const char* text);
// Writes the buffered bytes out; 0, or -1 on an error.
int stream_flush(Stream* stream);

// True once a read or write failed.
bool stream_error(const Stream* stream);
dos::Handle stream_handle(const Stream* stream);

// Flushes, commits (when written), closes the handle and gives the buffer and
// the stream back. 0, or -1 when writing or committing failed.
int stream_close(Stream* stream);
// For a stream over a pending file (dos::create_unique_pending or
// create_pending_file): flushes, then publishes the file under its name and
// gives the stream back. 0, or -1 when anything failed, with the DOS error
// of the publication in *error when `error` is given (kWriteFault when the
// buffered bytes could not be written). The file is then gone, unless the
// publication failed only once the name was in place.
int stream_publish(Stream* stream, int* error = nullptr);
// Closes the handle without flushing (for a copy that is being thrown away).
void stream_abandon(Stream* stream);

}  // namespace vorlick

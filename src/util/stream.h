// stream.h: buffered byte streams over DOS handles and over bytes in memory.
//
// A stream reads or writes raw bytes (no newline translation) through a
// buffer of kStreamBuffer bytes taken from the memory pool; the stream
// object itself also comes from the pool. Reading keeps one byte of
// push-back. A stream that was written is flushed and committed to stable
// storage when it is closed. A stream over memory reads or writes the
// caller's bytes in place, with no file and no buffer of its own; every
// other call treats it as any stream.
//
// A stream over a file keeps track of its place in it, so that telling the
// place and seeking into bytes it holds cost no call to the DOS layer, and
// a read that came back short (the file has no more) is not made again
// until the stream writes or seeks elsewhere. The handle's file pointer is
// therefore the stream's own: see stream_handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

namespace vorlick {

struct Stream;

// One buffer holds a small message whole (header and body), so that it is
// read in one call and each of its copies written in one.
inline constexpr size_t kStreamBuffer = 4096;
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
// the pool is exhausted; the handle then stays the caller's. The stream
// asks the handle for its place the first time it needs it; `at` tells it
// instead (0 for a file just created).
inline constexpr int64_t kPlaceUnknown = -1;
[[nodiscard]] Stream* stream_attach(dos::Handle handle, bool writing, int64_t at = kPlaceUnknown);

// The next byte (0-255), or kEndOfStream at the end or on an error.
[[nodiscard]] int stream_getc(Stream* stream);
// Pushes one byte back (only one is kept); returns it, or kEndOfStream when
// a byte is already pushed back (a reader that gives back only the byte it
// has just read never meets that, and may drop the result).
int stream_ungetc(Stream* stream, int c);
// Reads up to `count` bytes; returns how many were read.
[[nodiscard]] size_t stream_read(Stream* stream, void* buffer, size_t count);

// The place of the next byte to be read or written (a pushed-back byte
// counts as unread). 0, or -1 on an error (the error mark is then set).
[[nodiscard]] int stream_tell(Stream* stream, uint32_t* position);
// Moves to `position` from the start, dropping a pushed-back byte; buffered
// output goes out first. A place among the bytes the stream holds is
// reached without the DOS layer. A seek that succeeds clears a mark that a
// failed read set, so that each pass over a file tells of its own reads (a
// failed write stays marked). Over memory, a stream that reads may seek
// within its bytes (a place past them reads as the end); one that writes
// cannot seek. 0, or -1 on an error (the error mark is then set).
[[nodiscard]] int stream_seek(Stream* stream, uint32_t position);

// Writes; return the byte written or the count written (less on an error).
// A failed write also sets the stream's error mark, which stream_error,
// stream_flush and stream_close report, so a caller may test once after
// many writes; these three results may therefore be dropped.
int stream_putc(Stream* stream, int c);
size_t stream_write(Stream* stream, const void* buffer, size_t count);
size_t stream_puts(Stream* stream, const char* text);
// Writes the buffered bytes out; 0, or -1 on an error.
[[nodiscard]] int stream_flush(Stream* stream);

// True once a write failed, or a read failed since the last seek.
[[nodiscard]] bool stream_error(const Stream* stream);
// The DOS handle of the stream; kNoHandle for a stream over memory. A
// caller may move a reading stream's file pointer with the handle, or the
// file may change under it: a reading stream therefore forgets, here,
// where the file pointer stands and that it met the end (bytes read ahead
// and not yet taken stay, though a seek no longer lands among them). A
// writing stream's file pointer stays the stream's own: a caller may lock
// or commit through the handle, not seek, read or write.
[[nodiscard]] dos::Handle stream_handle(Stream* stream);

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

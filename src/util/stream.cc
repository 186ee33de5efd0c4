// stream.cc: buffered byte streams over DOS handles and over bytes in
// memory.
//
// The stream and its buffer come from the memory pool; bytes move through
// the DOS layer's file services unchanged. A stream may be read and written
// in turn: the buffer holds either unread input or unwritten output, never
// both. Reads of more than a buffer, and writes of a buffer or more, pass
// by it.
//
// The stream knows the file offset of its buffer's first byte once it has
// been told or has asked; from it follow the place to tell and whether a
// seek lands among the buffered bytes. The DOS layer reads until the count
// is met or the file gives nothing more, so a read that came back short has
// met the end: the stream asks no more until it writes or moves elsewhere.
//
// A stream over memory uses the caller's bytes as its buffer, so it takes
// only the stream itself from the pool: reading it gives those bytes and
// then the end, writing it fills them until they are full. It goes one way,
// as it was made.
//
// Failure: a read or write error sets the stream's error mark and shows in
// the results (kEndOfStream, short counts, -1); a pool that cannot supply the
// stream yields null, and the DOS handle stays with the caller.
#include "util/stream.h"

#include <cstring>

#include "util/pool.h"

namespace vorlick {

enum class StreamMode { kIdle, kReading, kWriting };

struct Stream {
  dos::Handle handle;     // kNoHandle for a stream over memory
  unsigned char* buffer;  // kStreamBuffer bytes from the pool, or the caller's memory
  size_t capacity;        // bytes the buffer holds
  size_t start;           // next unread byte (reading)
  size_t end;             // end of the buffered bytes
  uint32_t base;          // file offset of buffer[0], when base_known
  int pushed;             // the pushed-back byte, or kEndOfStream
  StreamMode mode;
  bool in_memory;   // the buffer is the caller's memory, and there is no file
  bool written;     // something was written: commit on close
  bool fault;       // a write or a misuse failed
  bool read_fault;  // a read failed since the last seek
  bool base_known;  // `base` holds (always, over memory)
  bool at_end;      // reading: the file pointer stands at the file's end
  bool stray;       // unread bytes held from before the handle was handed out
};

namespace {

Stream* make_stream(dos::Handle handle) {
  auto* stream = static_cast<Stream*>(pool_get(sizeof(Stream), 1, true));
  if (stream == nullptr) return nullptr;
  stream->buffer = static_cast<unsigned char*>(pool_get(kStreamBuffer, 1, false));
  if (stream->buffer == nullptr) {
    pool_release(stream);
    return nullptr;
  }
  stream->handle = handle;
  stream->capacity = kStreamBuffer;
  stream->base = 0;
  stream->base_known = false;
  stream->at_end = false;
  stream->pushed = kEndOfStream;
  stream->mode = StreamMode::kIdle;
  return stream;
}

Stream* make_memory_stream(unsigned char* bytes, size_t capacity, StreamMode mode) {
  auto* stream = static_cast<Stream*>(pool_get(sizeof(Stream), 1, true));
  if (stream == nullptr) return nullptr;
  stream->handle = dos::kNoHandle;
  stream->buffer = bytes;
  stream->capacity = capacity;
  stream->pushed = kEndOfStream;
  stream->mode = mode;
  stream->in_memory = true;
  stream->base_known = true;  // the caller's bytes start at 0
  return stream;
}

void free_stream(Stream* stream) {
  if (!stream->in_memory) pool_release(stream->buffer);
  pool_release(stream);
}

// The error mark: a read that failed counts until the next seek, anything
// else for good.
bool failed(const Stream* stream) { return stream->fault || stream->read_fault; }

// Writes the buffered output out; false on an error (the bytes are dropped
// so that one fault is not written twice).
bool write_out(Stream* stream) {
  if (stream->mode != StreamMode::kWriting || stream->end == 0) return !failed(stream);
  if (stream->in_memory) return !failed(stream);  // the bytes are where they belong
  uint32_t done = 0;
  const uint32_t count = static_cast<uint32_t>(stream->end);
  const int rc = dos::write_file(stream->handle, stream->buffer, count, &done);
  stream->end = 0;
  stream->base += done;
  if (rc != dos::kOk || done != count) {
    stream->fault = true;
    stream->base_known = false;  // a failed write may have moved it any way
  }
  return !failed(stream);
}

// Makes the stream ready to read: buffered output goes out first.
bool begin_reading(Stream* stream) {
  if (stream->in_memory && stream->mode != StreamMode::kReading) {
    stream->fault = true;
    return false;
  }
  if (stream->mode == StreamMode::kWriting) {
    if (!write_out(stream)) return false;
    stream->start = stream->end = 0;
    stream->stray = false;
  }
  stream->mode = StreamMode::kReading;
  return true;
}

// The file offset of the next byte the reader takes (a pushed-back byte
// counts as unread); base_known must hold.
int64_t reading_place(const Stream* stream) {
  int64_t place = static_cast<int64_t>(stream->base) + static_cast<int64_t>(stream->start);
  return stream->pushed != kEndOfStream ? place - 1 : place;
}

// Makes the stream ready to write: input read ahead (and a pushed-back
// byte) is given back by moving the file pointer to the reader's place.
bool begin_writing(Stream* stream) {
  if (stream->in_memory && stream->mode != StreamMode::kWriting) {
    stream->fault = true;
    return false;
  }
  if (stream->mode == StreamMode::kReading) {
    int64_t unread = static_cast<int64_t>(stream->end - stream->start);
    if (stream->pushed != kEndOfStream) unread++;
    if (unread > 0 &&
        dos::seek_file(stream->handle, -unread, dos::kSeekCurrent, nullptr) != dos::kOk) {
      stream->fault = true;
      return false;
    }
    stream->base = static_cast<uint32_t>(reading_place(stream));
    stream->start = stream->end = 0;
    stream->stray = false;
    stream->pushed = kEndOfStream;
  }
  stream->at_end = false;  // what is written may lengthen the file
  stream->mode = StreamMode::kWriting;
  return true;
}

// Asks the handle where its file pointer stands, once: from then on the
// stream keeps count. False on an error (the error mark is then set).
bool learn_base(Stream* stream) {
  if (stream->base_known) return true;
  uint32_t here = 0;
  if (dos::seek_file(stream->handle, 0, dos::kSeekCurrent, &here) != dos::kOk) {
    stream->fault = true;
    return false;
  }
  // Reading, the pointer stands after the buffered bytes; writing, they
  // are still to go at it.
  stream->base =
      stream->mode == StreamMode::kWriting ? here : here - static_cast<uint32_t>(stream->end);
  stream->base_known = true;
  return true;
}

// Fills the empty buffer; false at the end of the file or on an error.
bool fill(Stream* stream) {
  if (stream->in_memory) return false;                 // every byte was there from the start
  if (stream->at_end) return false;                    // the held bytes stay for a seek back
  stream->base += static_cast<uint32_t>(stream->end);  // the buffer's bytes are behind
  stream->start = stream->end = 0;
  stream->stray = false;
  uint32_t done = 0;
  const int rc = dos::read_file(stream->handle, stream->buffer, kStreamBuffer, &done);
  if (rc != dos::kOk) {
    stream->read_fault = true;
    stream->base_known = false;
    return false;
  }
  stream->end = done;
  stream->at_end = done < kStreamBuffer;
  return stream->end > 0;
}

}  // namespace

Stream* stream_open(const char* path, int mode, int* error) {
  dos::Handle handle = dos::kNoHandle;
  const int rc = dos::open_file(path, mode, &handle);
  if (rc != dos::kOk) {
    if (error != nullptr) *error = rc;
    return nullptr;
  }
  Stream* stream = make_stream(handle);
  if (stream == nullptr) {
    dos::close_file(handle);
    if (error != nullptr) *error = dos::kInsufficientMemory;
    return nullptr;
  }
  stream->base_known = true;  // a file opened stands at its start
  if (error != nullptr) *error = dos::kOk;
  return stream;
}

Stream* stream_over_bytes(const void* bytes, size_t size) {
  // Only read: the bytes are never written through this stream.
  auto* buffer = static_cast<unsigned char*>(const_cast<void*>(bytes));
  Stream* stream = make_memory_stream(buffer, size, StreamMode::kReading);
  if (stream != nullptr) stream->end = size;
  return stream;
}

Stream* stream_into_bytes(void* buffer, size_t capacity) {
  return make_memory_stream(static_cast<unsigned char*>(buffer), capacity, StreamMode::kWriting);
}

size_t stream_memory_length(const Stream* stream) {
  return stream->in_memory && stream->mode == StreamMode::kWriting ? stream->end : 0;
}

Stream* stream_attach(dos::Handle handle, bool writing, int64_t at) {
  Stream* stream = make_stream(handle);
  if (stream == nullptr) return nullptr;
  if (writing) stream->mode = StreamMode::kWriting;
  if (at >= 0 && at <= int64_t{UINT32_MAX}) {
    stream->base = static_cast<uint32_t>(at);
    stream->base_known = true;
  }
  return stream;
}

int stream_getc(Stream* stream) {
  if (stream->pushed != kEndOfStream) {
    const int c = stream->pushed;
    stream->pushed = kEndOfStream;
    return c;
  }
  if (stream->mode != StreamMode::kReading && !begin_reading(stream)) return kEndOfStream;
  if (stream->start == stream->end && !fill(stream)) return kEndOfStream;
  return stream->buffer[stream->start++];
}

int stream_ungetc(Stream* stream, int c) {
  if (c == kEndOfStream || stream->pushed != kEndOfStream) return kEndOfStream;
  if (stream->mode != StreamMode::kReading && !begin_reading(stream)) return kEndOfStream;
  stream->pushed = static_cast<unsigned char>(c);
  return stream->pushed;
}

size_t stream_read(Stream* stream, void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  if (count > 0 && stream->pushed != kEndOfStream) {
    out[done++] = static_cast<unsigned char>(stream->pushed);
    stream->pushed = kEndOfStream;
  }
  if (done == count) return done;
  if (stream->mode != StreamMode::kReading && !begin_reading(stream)) return done;
  while (done < count) {
    const size_t buffered = stream->end - stream->start;
    if (buffered > 0) {
      const size_t take = buffered < count - done ? buffered : count - done;
      std::memcpy(out + done, stream->buffer + stream->start, take);
      stream->start += take;
      done += take;
      continue;
    }
    const size_t wanted = count - done;
    if (stream->in_memory || stream->at_end) break;
    if (wanted > kStreamBuffer) {
      // Straight into the caller's buffer.
      stream->base += static_cast<uint32_t>(stream->end);
      stream->start = stream->end = 0;
      stream->stray = false;
      const uint32_t ask = wanted > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wanted);
      uint32_t got = 0;
      const int rc = dos::read_file(stream->handle, out + done, ask, &got);
      if (rc != dos::kOk) {
        stream->read_fault = true;
        stream->base_known = false;
        break;
      }
      stream->base += got;
      stream->at_end = got < ask;
      done += got;
      continue;
    }
    if (!fill(stream)) break;
  }
  return done;
}

int stream_putc(Stream* stream, int c) {
  if (stream->mode != StreamMode::kWriting && !begin_writing(stream)) return kEndOfStream;
  if (stream->end == stream->capacity) {
    if (stream->in_memory) {
      stream->fault = true;  // the caller's bytes are full
      return kEndOfStream;
    }
    if (!write_out(stream)) return kEndOfStream;
  }
  stream->buffer[stream->end++] = static_cast<unsigned char>(c);
  stream->written = true;
  return static_cast<unsigned char>(c);
}

size_t stream_write(Stream* stream, const void* buffer, size_t count) {
  if (count == 0) return 0;
  if (stream->mode != StreamMode::kWriting && !begin_writing(stream)) return 0;
  const auto* in = static_cast<const unsigned char*>(buffer);
  stream->written = true;
  size_t done = 0;
  while (done < count) {
    const size_t room = stream->capacity - stream->end;
    const size_t left = count - done;
    if (stream->in_memory && room == 0) {
      stream->fault = true;
      break;
    }
    if (!stream->in_memory && stream->end == 0 && left >= kStreamBuffer) {
      // Straight from the caller's buffer.
      const uint32_t ask = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
      uint32_t put = 0;
      const int rc = dos::write_file(stream->handle, in + done, ask, &put);
      done += put;
      stream->base += put;
      if (rc != dos::kOk || put != ask) {
        stream->fault = true;
        stream->base_known = false;
        break;
      }
      continue;
    }
    const size_t take = room < left ? room : left;
    std::memcpy(stream->buffer + stream->end, in + done, take);
    stream->end += take;
    done += take;
    if (!stream->in_memory && stream->end == kStreamBuffer && !write_out(stream)) {
      done -= take;  // this call's share of the lost buffer was not written
      break;
    }
  }
  return done;
}

size_t stream_puts(Stream* stream, const char* text) {
  return stream_write(stream, text, std::strlen(text));
}

int stream_flush(Stream* stream) { return write_out(stream) ? 0 : -1; }

int stream_tell(Stream* stream, uint32_t* position) {
  if (stream->mode == StreamMode::kWriting) {
    if (!learn_base(stream)) return -1;
    *position = stream->base + static_cast<uint32_t>(stream->end);
    return 0;
  }
  if (!learn_base(stream)) return -1;
  const int64_t place = reading_place(stream);
  if (place < 0) {
    stream->fault = true;  // a byte pushed back before the file's start
    return -1;
  }
  *position = static_cast<uint32_t>(place);
  return 0;
}

int stream_seek(Stream* stream, uint32_t position) {
  stream->pushed = kEndOfStream;
  if (stream->in_memory) {
    if (stream->mode != StreamMode::kReading) {
      stream->fault = true;
      return -1;
    }
    stream->start = position < stream->end ? position : stream->end;
    return 0;
  }
  // A read that failed before is no reason to fail a read from here.
  if (stream->mode == StreamMode::kWriting && !write_out(stream)) return -1;
  // Among the bytes held, or right where the file pointer stands (writing,
  // nothing is held once written out): the file pointer need not move.
  const size_t held = stream->mode == StreamMode::kWriting || stream->stray ? 0 : stream->end;
  // Bytes read since the handle was handed out stand right before the file
  // pointer: asking where it is costs one call, as a seek would, and keeps them.
  if (held > 0 && !learn_base(stream)) return -1;
  if (stream->base_known && position >= stream->base && position - stream->base <= held) {
    stream->start = position - stream->base;
    stream->read_fault = false;
    return 0;
  }
  uint32_t here = 0;
  if (dos::seek_file(stream->handle, position, dos::kSeekStart, &here) != dos::kOk) {
    stream->fault = true;
    stream->base_known = false;
    return -1;
  }
  stream->base = here;
  stream->base_known = true;
  stream->start = stream->end = 0;
  stream->stray = false;
  stream->at_end = false;
  stream->read_fault = false;
  return 0;
}

bool stream_error(const Stream* stream) { return failed(stream); }

dos::Handle stream_handle(Stream* stream) {
  if (stream->mode != StreamMode::kWriting && !stream->in_memory) {
    // The caller may move the file pointer or the file may change: what the
    // stream knew of either is no longer sure. Bytes read and taken can no
    // longer be placed, so they go; bytes not yet taken stay, as ever.
    stream->base_known = false;
    stream->at_end = false;
    if (stream->start == stream->end) stream->start = stream->end = 0;
    stream->stray = stream->start < stream->end;
  }
  return stream->handle;
}

int stream_close(Stream* stream) {
  if (stream->in_memory) {
    const bool ok = !failed(stream);
    free_stream(stream);
    return ok ? 0 : -1;
  }
  bool ok = write_out(stream);
  if (stream->written && dos::commit_file(stream->handle) != dos::kOk) ok = false;
  if (dos::close_file(stream->handle) != dos::kOk && stream->written) ok = false;
  free_stream(stream);
  return ok ? 0 : -1;
}

int stream_publish(Stream* stream, int* error) {
  if (stream->in_memory) return stream_close(stream);
  bool ok = write_out(stream);
  int result = dos::kWriteFault;
  if (ok) {
    result = dos::publish_file(stream->handle);
    ok = result == dos::kOk;
  } else {
    dos::close_file(stream->handle);  // an unpublished pending file goes
  }
  if (error != nullptr) *error = result;
  free_stream(stream);
  return ok ? 0 : -1;
}

dos::Handle stream_release(Stream* stream) {
  if (stream->in_memory) {
    free_stream(stream);
    return dos::kNoHandle;
  }
  dos::Handle handle = stream->handle;
  if (!write_out(stream)) {
    dos::close_file(handle);
    handle = dos::kNoHandle;
  }
  free_stream(stream);
  return handle;
}

void stream_abandon(Stream* stream) {
  if (!stream->in_memory) dos::close_file(stream->handle);
  free_stream(stream);
}

}  // namespace vorlick

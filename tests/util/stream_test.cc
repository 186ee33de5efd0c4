// stream_test.cc: buffered streams over DOS files: round trips across the
// buffer's edge, push-back, reading and writing in turn, telling and
// seeking (and what they and the file's end spare the DOS layer),
// publishing pending files and the failures (missing file, exhausted pool,
// failed reads and writes); and streams over bytes in memory, which touch
// no file.
#include "util/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "dos/faults.h"
#include "util/pool.h"

#include "util_station.h"

namespace vorlick {
namespace {

using StreamTest = testing::UtilStation;

// Bytes of every value, in a pattern that does not repeat at a buffer's size.
std::string sample(size_t size) {
  // Seven is odd, so i * 7 cut to eight bits passes through all 256 values before it starts again.
  // The i / 300 adds one more every 300 bytes, so that blocks a power of two apart differ: byte 0
  // is 0, while byte 512 is 3584 + 1, which cuts to 1. A byte fetched from the wrong buffer load
  // therefore shows.
  std::string bytes(size, 0);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((i * 7 + i / 300) & 0xFF);
  return bytes;
}

// Creates the file through the DOS layer and wraps its handle in a stream for writing (the true).
// Null means that either step failed, so callers assert on the result before they use it.
Stream* create_stream(const char* path) {
  dos::Handle handle = dos::kNoHandle;
  if (dos::create_file(path, 0, &handle) != dos::kOk) return nullptr;
  return stream_attach(handle, true);
}

TEST_F(StreamTest, WritesAndReadsBackRawBytes) {
  // Single bytes past a buffer's edge, small pieces, a piece larger than
  // the buffer and a text.
  constexpr size_t kSingles = kStreamBuffer + 188;
  // Twice the buffer, so this piece cannot be held whole, whatever is already waiting when it
  // arrives.
  constexpr size_t kLarge = 2 * kStreamBuffer;
  const std::string bytes = sample(kSingles + 100 + kLarge + 200);
  Stream* out = create_stream("C:\\MAIL\\DATA.BIN");
  ASSERT_NE(out, nullptr);
  // The result is the byte as 0-255, so the expected char is cast to uint8_t; a plain char may be
  // negative from 0x80 up.
  for (size_t i = 0; i < kSingles; i++) ASSERT_EQ(stream_putc(out, bytes[i]), uint8_t(bytes[i]));
  EXPECT_EQ(stream_write(out, bytes.data() + kSingles, 100), 100u);
  EXPECT_EQ(stream_write(out, bytes.data() + kSingles + 100, kLarge), kLarge);
  EXPECT_EQ(stream_write(out, bytes.data() + kSingles + 100 + kLarge, 200), 200u);
  // Six bytes: CR, LF, three letters and LF. The lone LF must reach the file as it is, without a
  // CR added.
  EXPECT_EQ(stream_puts(out, "\r\nend\n"), 6u);
  EXPECT_FALSE(stream_error(out));
  EXPECT_EQ(stream_close(out), 0);
  EXPECT_EQ(read("MAIL/DATA.BIN"), bytes + "\r\nend\n");

  // Starts at a value that is not success, so the check below shows that a successful open sets it
  // too.
  int error = -1;
  Stream* in = stream_open("c:\\mail\\data.bin", dos::kAccessRead | dos::kDenyNone, &error);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(error, dos::kOk);
  std::string back;
  // Single reads leave the stream inside its buffer, so the large read that follows must join
  // bytes already held to bytes still in the file.
  for (int i = 0; i < 300; i++) back += static_cast<char>(stream_getc(in));
  std::string large(kStreamBuffer + 2700, 0);
  EXPECT_EQ(stream_read(in, large.data(), large.size()), large.size());
  back += large;
  // The file has 3 * kStreamBuffer + 494 bytes, of which kStreamBuffer + 3000 are read by now.
  // That leaves 2 * kStreamBuffer - 2506, less than is asked for here, so the read comes back
  // short at the end.
  std::string rest(2 * kStreamBuffer, 0);
  const size_t tail = stream_read(in, rest.data(), rest.size());
  back.append(rest, 0, tail);
  EXPECT_EQ(back, bytes + "\r\nend\n");
  EXPECT_EQ(stream_getc(in), kEndOfStream);
  EXPECT_EQ(stream_read(in, rest.data(), 10), 0u);
  EXPECT_FALSE(stream_error(in));
  EXPECT_EQ(stream_close(in), 0);
}

TEST_F(StreamTest, KeepsOneByteOfPushBack) {
  // The literal is in two parts because a hex escape takes every hex digit after it: written as
  // one, A and B would belong to the escape.
  write("MAIL/PEV/A.PEV",
        "\xFF"
        "AB");
  Stream* in = stream_open("C:\\MAIL\\PEV\\A.PEV", dos::kAccessRead);
  ASSERT_NE(in, nullptr);
  // Pushing back the end marker is refused and takes up no room: the next read still gives the
  // file's first byte.
  EXPECT_EQ(stream_ungetc(in, kEndOfStream), kEndOfStream);
  const int first = stream_getc(in);
  EXPECT_EQ(first, 0xFF);  // bytes read as 0-255, never as a negative char
  EXPECT_EQ(stream_ungetc(in, first), 0xFF);
  EXPECT_EQ(stream_ungetc(in, 'x'), kEndOfStream);  // only one is kept
  EXPECT_EQ(stream_getc(in), 0xFF);
  EXPECT_EQ(stream_getc(in), 'A');
  EXPECT_EQ(stream_ungetc(in, 'Z'), 'Z');  // any byte, not only the one read
  char two[2];
  // A block read takes the pushed-back byte first and counts it, so two bytes are Z from the
  // push-back and B from the file.
  EXPECT_EQ(stream_read(in, two, 2), 2u);
  EXPECT_EQ(std::string(two, 2), "ZB");
  EXPECT_EQ(stream_getc(in), kEndOfStream);
  EXPECT_EQ(stream_ungetc(in, '\n'), '\n');  // push-back after the end is read again
  EXPECT_EQ(stream_getc(in), '\n');
  EXPECT_EQ(stream_getc(in), kEndOfStream);
  EXPECT_EQ(stream_close(in), 0);
}

// The first read fetches ahead, so the DOS handle stands well past the two bytes the caller has
// seen. Before writing, the stream must bring the handle back to the reader's place, which the
// push-back has moved from 2 to 1. So "ab" replaces the bytes at 1 and 2, and the next read gives
// the 3.
TEST_F(StreamTest, WritingAfterReadingGoesWhereTheReaderStands) {
  write("MAIL/T.TXT", "0123456789");
  Stream* stream = stream_open("C:\\MAIL\\T.TXT", dos::kAccessReadWrite);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream_getc(stream), '0');
  EXPECT_EQ(stream_getc(stream), '1');
  EXPECT_EQ(stream_ungetc(stream, '1'), '1');
  EXPECT_EQ(stream_puts(stream, "ab"), 2u);
  EXPECT_EQ(stream_getc(stream), '3');
  EXPECT_EQ(stream_close(stream), 0);
  EXPECT_EQ(read("MAIL/T.TXT"), "0ab3456789");
}

TEST_F(StreamTest, TellAndSeekFollowReadsPushBackAndWrites) {
  const std::string bytes = sample(3 * kStreamBuffer);
  write("MAIL/T.BIN", bytes);
  Stream* stream = stream_open("C:\\MAIL\\T.BIN", dos::kAccessReadWrite);
  ASSERT_NE(stream, nullptr);
  // A value that no correct answer here gives, so the 0 below must have been stored by the call.
  uint32_t place = 99;
  EXPECT_EQ(stream_tell(stream, &place), 0);
  EXPECT_EQ(place, 0u);
  for (int i = 0; i < 10; i++) (void)stream_getc(stream);
  EXPECT_EQ(stream_tell(stream, &place), 0);
  EXPECT_EQ(place, 10u);
  EXPECT_EQ(stream_ungetc(stream, 'x'), 'x');  // a pushed-back byte is unread
  EXPECT_EQ(stream_tell(stream, &place), 0);
  EXPECT_EQ(place, 9u);

  // Back among the bytes held, then across the buffer's edge, then past
  // what is held and back before it.
  const struct {
    // Each move seeks to this place and then asks for count bytes. The moves run on one stream, so
    // each starts from what the one before left in the buffer.
    uint32_t to;
    size_t count;
  } moves[] = {{5, 3},
               {kStreamBuffer - 2, 5},
               {2 * kStreamBuffer + 7, kStreamBuffer},
               {3, 2 * kStreamBuffer},
               {3 * kStreamBuffer - 1, 10}};
  for (const auto& move : moves) {
    ASSERT_EQ(stream_seek(stream, move.to), 0) << move.to;
    std::string got(move.count, 0);
    // Two of the moves run into the file's end: from 2 * kStreamBuffer + 7 only kStreamBuffer - 7
    // bytes are left, and from 3 * kStreamBuffer - 1 only one. The place told afterwards must
    // count the bytes delivered, not those asked for.
    const size_t expected = std::min(move.count, bytes.size() - move.to);
    EXPECT_EQ(stream_read(stream, got.data(), got.size()), expected) << move.to;
    EXPECT_EQ(got.substr(0, expected), bytes.substr(move.to, expected)) << move.to;
    EXPECT_EQ(stream_tell(stream, &place), 0);
    EXPECT_EQ(place, move.to + expected);
  }
  EXPECT_EQ(stream_getc(stream), kEndOfStream);

  // Writing goes where the seek stood, and tells from there.
  ASSERT_EQ(stream_seek(stream, 4), 0);
  EXPECT_EQ(stream_puts(stream, "ab"), 2u);
  EXPECT_EQ(stream_tell(stream, &place), 0);
  EXPECT_EQ(place, 6u);
  // "ab" may still be waiting in the buffer here. The seek has to send it out before it moves, or
  // it would be lost or land at the new place.
  ASSERT_EQ(stream_seek(stream, kStreamBuffer + 1), 0);
  EXPECT_EQ(stream_puts(stream, "cd"), 2u);
  ASSERT_EQ(stream_seek(stream, 5), 0);
  // Place 5 holds the second byte of "ab", so this read sees the written text and not the old
  // bytes of an earlier buffer load.
  EXPECT_EQ(stream_getc(stream), 'b');
  EXPECT_FALSE(stream_error(stream));
  EXPECT_EQ(stream_close(stream), 0);
  std::string changed = bytes;
  changed.replace(4, 2, "ab");
  changed.replace(kStreamBuffer + 1, 2, "cd");
  EXPECT_EQ(read("MAIL/T.BIN"), changed);
}

TEST_F(StreamTest, BytesHeldAndAnEndMetAreServedWithoutTheDosLayer) {
  const std::string bytes = sample(1000);
  write("MAIL/S.BIN", bytes);
  Stream* stream = stream_open("C:\\MAIL\\S.BIN", dos::kAccessRead);
  ASSERT_NE(stream, nullptr);
  // Taken before the first read because handing out the handle makes the stream doubt what it
  // holds. Asked for later, it would spoil what this test measures.
  const dos::Handle handle = stream_handle(stream);
  const uint64_t reads = dos::calls_made(dos::FaultKind::kRead);
  char first[100];
  // Only 100 bytes are asked for, but this one read brings in all 1000 and shows the file's end,
  // which everything up to the seek past the end relies on.
  ASSERT_EQ(stream_read(stream, first, sizeof first), sizeof first);
  uint32_t place = 0;
  ASSERT_EQ(stream_tell(stream, &place), 0);  // asks the handle once
  EXPECT_EQ(place, 100u);
  // From here on the handle is gone: anything that reached the DOS layer
  // would fail.
  ASSERT_EQ(dos::close_file(handle), dos::kOk);
  ASSERT_EQ(stream_seek(stream, 10), 0);
  std::string rest(2000, 0);
  // From place 10 there are 1000 - 10 = 990 bytes. The request for 2000 must stop there without
  // another read, since the closed handle would turn that read into an error.
  EXPECT_EQ(stream_read(stream, rest.data(), rest.size()), 990u);
  EXPECT_EQ(rest.substr(0, 990), bytes.substr(10));
  EXPECT_EQ(stream_getc(stream), kEndOfStream);
  EXPECT_EQ(stream_read(stream, rest.data(), rest.size()), 0u);
  // The place just behind the last byte held still counts as held, so this seek succeeds on a
  // closed handle, while 1001 below does not.
  ASSERT_EQ(stream_seek(stream, 1000), 0);
  EXPECT_EQ(stream_getc(stream), kEndOfStream);
  ASSERT_EQ(stream_tell(stream, &place), 0);
  EXPECT_EQ(place, 1000u);
  EXPECT_FALSE(stream_error(stream));
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kRead) - reads, 1u);
  // A place the stream does not hold is the DOS layer's to reach.
  EXPECT_EQ(stream_seek(stream, 1001), -1);
  EXPECT_TRUE(stream_error(stream));
  stream_abandon(stream);

  // A stream told where a new file stands needs not ask it.
  Stream* out = stream_attach(dos::kNoHandle, true, 0);
  ASSERT_NE(out, nullptr);
  // Three bytes stay in the buffer, so the missing handle does no harm yet. The place is the
  // starting 0 given above plus these 3.
  EXPECT_EQ(stream_puts(out, "abc"), 3u);
  ASSERT_EQ(stream_tell(out, &place), 0);
  EXPECT_EQ(place, 3u);
  stream_abandon(out);
  // Without a starting place the stream must ask its handle where it stands. There is none, so
  // telling fails and marks the stream as well.
  out = stream_attach(dos::kNoHandle, true);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(stream_tell(out, &place), -1);
  EXPECT_TRUE(stream_error(out));
  stream_abandon(out);
}

TEST_F(StreamTest, TheEndOnceMetHoldsUntilTheStreamIsToldOrMovesPastIt) {
  write("MAIL/G.TXT", "abc");
  Stream* stream = stream_open("C:\\MAIL\\G.TXT", dos::kAccessRead);
  ASSERT_NE(stream, nullptr);
  std::string got;
  // The result stays an int until it has been compared with the end marker; only then is it
  // narrowed to a char.
  for (int c = stream_getc(stream); c != kEndOfStream; c = stream_getc(stream)) got += char(c);
  EXPECT_EQ(got, "abc");
  // The file grows from 3 bytes to 8 under the open stream, which has already met the end at 3.
  write("MAIL/G.TXT", "abcdefgh");  // another program adds to it
  EXPECT_EQ(stream_getc(stream), kEndOfStream);
  ASSERT_EQ(stream_seek(stream, 1), 0);  // among the bytes held: the end stays met
  EXPECT_EQ(stream_getc(stream), 'b');
  EXPECT_EQ(stream_getc(stream), 'c');
  EXPECT_EQ(stream_getc(stream), kEndOfStream);
  // Place 4 lies beyond the 3 bytes held, so the stream has to go to the file and forget the end
  // it met. It finds the grown file and reads on from e.
  ASSERT_EQ(stream_seek(stream, 4), 0);  // past them: the file is asked again
  EXPECT_EQ(stream_getc(stream), 'e');
  EXPECT_EQ(stream_getc(stream), 'f');
  stream_abandon(stream);

  stream = stream_open("C:\\MAIL\\G.TXT", dos::kAccessRead);
  ASSERT_NE(stream, nullptr);
  char all[16];
  // Asking for 16 and getting 8 is enough to meet the end; no extra read that returns nothing is
  // needed for the next check to hold.
  EXPECT_EQ(stream_read(stream, all, sizeof all), 8u);
  write("MAIL/G.TXT", "abcdefghij");
  EXPECT_EQ(stream_getc(stream), kEndOfStream);
  // Taking the handle tells the stream that the file may have changed.
  EXPECT_NE(stream_handle(stream), dos::kNoHandle);
  EXPECT_EQ(stream_getc(stream), 'i');
  uint32_t place = 0;
  ASSERT_EQ(stream_tell(stream, &place), 0);
  // Nine bytes have been delivered, a to i. The j may already be in the buffer, but it does not
  // count as read.
  EXPECT_EQ(place, 9u);
  stream_abandon(stream);
}

TEST_F(StreamTest, BytesHeldWhenTheHandleWasHandedOutAreNotPlacedByIt) {
  const std::string bytes = sample(1000);
  write("MAIL/H.BIN", bytes);
  Stream* stream = stream_open("C:\\MAIL\\H.BIN", dos::kAccessRead);
  ASSERT_NE(stream, nullptr);
  // Nothing is held yet at this moment, so the bytes read afterwards have a known place and can
  // serve the seek to 700.
  const dos::Handle handle = stream_handle(stream);
  EXPECT_EQ(stream_getc(stream), uint8_t(bytes[0]));
  // Read since the handle was handed out: a seek among them reads nothing.
  const uint64_t reads = dos::calls_made(dos::FaultKind::kRead);
  ASSERT_EQ(stream_seek(stream, 700), 0);
  EXPECT_EQ(stream_getc(stream), uint8_t(bytes[700]));
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kRead), reads);
  // Held, unread, when the handle went out and was moved: their place is
  // no longer sure, so a seek reads afresh.
  EXPECT_EQ(stream_handle(stream), handle);
  // Had the stream placed its 1000 held bytes by where the handle now stands, they would seem to
  // start at 1200 - 1000 = 200. The seek to 250 would then serve held byte 50 instead of byte 250,
  // and the comparison below would fail.
  ASSERT_EQ(dos::seek_file(handle, 1200, dos::kSeekStart, nullptr), dos::kOk);
  ASSERT_EQ(stream_seek(stream, 250), 0);
  std::string got(10, 0);
  EXPECT_EQ(stream_read(stream, got.data(), got.size()), got.size());
  EXPECT_EQ(got, bytes.substr(250, 10));
  stream_abandon(stream);
}

TEST_F(StreamTest, AFailedReadIsMarkedUntilTheNextSeekAndAFailedWriteForGood) {
  write("MAIL/R.TXT", "read me");
  Stream* in = stream_open("C:\\MAIL\\R.TXT", dos::kAccessRead);
  ASSERT_NE(in, nullptr);
  // The number names the call that is to fail, counted from the start of the count, so calls made
  // so far plus one is the next read.
  dos::fail_call(dos::FaultKind::kRead, dos::calls_made(dos::FaultKind::kRead) + 1,
                 dos::kReadFault);
  // A failed read gives the same result as the end of the file; only stream_error tells the two
  // apart.
  EXPECT_EQ(stream_getc(in), kEndOfStream);
  EXPECT_TRUE(stream_error(in));
  ASSERT_EQ(stream_seek(in, 0), 0);
  EXPECT_FALSE(stream_error(in));
  EXPECT_EQ(stream_getc(in), 'r');
  // Closing reports 0 because the seek cleared the mark. A mark still set would make it -1, as it
  // does for the writer below.
  EXPECT_EQ(stream_close(in), 0);

  Stream* out = create_stream("C:\\MAIL\\W.TXT");
  ASSERT_NE(out, nullptr);
  dos::fail_call(dos::FaultKind::kWrite, dos::calls_made(dos::FaultKind::kWrite) + 1,
                 dos::kWriteFault);
  // Ten bytes more than the buffer holds, so the stream must write to the file inside stream_write
  // and the fault shows in its count. A shorter text would hide it until the flush or close.
  const std::string bytes = sample(kStreamBuffer + 10);
  EXPECT_LT(stream_write(out, bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(stream_seek(out, 0), -1);  // what it holds cannot go out first
  EXPECT_TRUE(stream_error(out));
  EXPECT_EQ(stream_close(out), -1);
  // Clears the planned faults so that none is left for the tests that run after this one.
  dos::reset_faults();
}

TEST_F(StreamTest, PiecesThatFitTheBufferGoOutInOneWrite) {
  Stream* out = create_stream("C:\\MAIL\\ONE.TXT");
  ASSERT_NE(out, nullptr);
  const std::string head = sample(223);
  // Together the pieces fill the buffer exactly: 223 + (kStreamBuffer - 223). This is the edge
  // where a second write could slip in, either when the buffer is full or at the close.
  const std::string body = sample(kStreamBuffer - head.size());
  const uint64_t writes = dos::calls_made(dos::FaultKind::kWrite);
  EXPECT_EQ(stream_write(out, head.data(), head.size()), head.size());
  EXPECT_EQ(stream_write(out, body.data(), body.size()), body.size());
  EXPECT_EQ(stream_close(out), 0);
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kWrite) - writes, 1u);
  EXPECT_EQ(read("MAIL/ONE.TXT"), head + body);
}

TEST_F(StreamTest, AStreamOverBytesTellsAndSeeksWithinThem) {
  const std::string bytes = "0123456789";
  // The stream reads straight from the caller's bytes, so they must stay alive and in place until
  // it is closed.
  Stream* in = stream_over_bytes(bytes.data(), bytes.size());
  ASSERT_NE(in, nullptr);
  char five[5];
  EXPECT_EQ(stream_read(in, five, sizeof five), 5u);
  uint32_t place = 0;
  ASSERT_EQ(stream_tell(in, &place), 0);
  EXPECT_EQ(place, 5u);
  ASSERT_EQ(stream_seek(in, 2), 0);
  EXPECT_EQ(stream_getc(in), '2');
  // Over memory a place beyond the end is not an error: the stream stops at the end, so 100
  // becomes 10, as the tell below shows.
  ASSERT_EQ(stream_seek(in, 100), 0);
  EXPECT_EQ(stream_getc(in), kEndOfStream);
  ASSERT_EQ(stream_tell(in, &place), 0);
  EXPECT_EQ(place, 10u);
  EXPECT_EQ(stream_close(in), 0);

  char buffer[4];
  Stream* out = stream_into_bytes(buffer, sizeof buffer);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(stream_puts(out, "ab"), 2u);
  ASSERT_EQ(stream_tell(out, &place), 0);
  EXPECT_EQ(place, 2u);
  EXPECT_EQ(stream_seek(out, 0), -1);  // it goes one way
  EXPECT_TRUE(stream_error(out));
  // The refused seek left its mark, so the close reports -1 although both bytes were taken.
  EXPECT_EQ(stream_close(out), -1);
}

TEST_F(StreamTest, PublishPutsAPendingFileInPlace) {
  dos::Handle handle = dos::kNoHandle;
  ASSERT_EQ(dos::create_pending_file("C:\\MAIL\\OUT\\REPORT.ANS", 0, &handle), dos::kOk);
  Stream* out = stream_attach(handle, true);
  ASSERT_NE(out, nullptr);
  const std::string bytes = sample(1300);
  EXPECT_EQ(stream_write(out, bytes.data(), bytes.size()), bytes.size());
  // All bytes are written, yet the name does not exist until stream_publish has flushed the stream
  // and put the file in place.
  EXPECT_FALSE(exists("MAIL/OUT/REPORT.ANS"));
  EXPECT_EQ(stream_publish(out), 0);
  EXPECT_EQ(read("MAIL/OUT/REPORT.ANS"), bytes);

  // The folder goes in with its closing backslash, 12 characters in all, and the call adds the
  // name it chose behind it. The array must therefore have room for the longer path.
  char path[80] = "C:\\MAIL\\OUT\\";
  ASSERT_EQ(dos::create_unique_pending(path, sizeof path, 0, &handle), dos::kOk);
  out = stream_attach(handle, true);
  ASSERT_NE(out, nullptr);
  stream_puts(out, "copy");
  EXPECT_EQ(stream_publish(out), 0);
  // Dropping the 12 characters of the folder leaves the chosen name, which has 8.
  const std::string name = std::string(path).substr(12);
  EXPECT_EQ(name.size(), 8u);
  EXPECT_EQ(read("MAIL/OUT/" + name), "copy");
}

TEST_F(StreamTest, AnAbandonedPendingFileLeavesNothing) {
  dos::Handle handle = dos::kNoHandle;
  ASSERT_EQ(dos::create_pending_file("C:\\MAIL\\OUT\\GONE.TXT", 0, &handle), dos::kOk);
  Stream* out = stream_attach(handle, true);
  ASSERT_NE(out, nullptr);
  stream_puts(out, "half a copy");
  stream_abandon(out);
  EXPECT_FALSE(exists("MAIL/OUT/GONE.TXT"));
  // The same name with a dot before it must not be left behind either.
  EXPECT_FALSE(exists("MAIL/OUT/.GONE.TXT"));
}

TEST_F(StreamTest, FailuresShowInTheResults) {
  int error = 0;
  EXPECT_EQ(stream_open("C:\\MAIL\\NONE.TXT", dos::kAccessRead, &error), nullptr);
  EXPECT_EQ(error, dos::kFileNotFound);

  // Attaching does not check the handle. A stream without one can be made, and it fails when its
  // bytes first have to go out or come in.
  Stream* broken = stream_attach(dos::kNoHandle, true);
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(stream_puts(broken, "lost"), 4u);  // still in the buffer
  EXPECT_EQ(stream_flush(broken), -1);
  EXPECT_TRUE(stream_error(broken));
  EXPECT_EQ(stream_close(broken), -1);

  broken = stream_attach(dos::kNoHandle, true);
  // 1500 bytes more than the buffer holds force a write during stream_write, so the failure shows
  // there and again in the publish.
  const std::string bytes = sample(kStreamBuffer + 1500);
  EXPECT_LT(stream_write(broken, bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(stream_publish(broken), -1);

  Stream* reader = stream_attach(dos::kNoHandle, false);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(stream_getc(reader), kEndOfStream);
  EXPECT_TRUE(stream_error(reader));
  stream_abandon(reader);
}

TEST_F(StreamTest, AnExhaustedPoolRefusesTheStream) {
  write("MAIL/PEV/B.PEV", "x");
  pool_reset(64);  // room for the stream object, not for its buffer
  int error = 0;
  EXPECT_EQ(stream_open("C:\\MAIL\\PEV\\B.PEV", dos::kAccessRead, &error), nullptr);
  EXPECT_EQ(error, dos::kInsufficientMemory);
  // The refusal does not depend on a file: attaching needs the same memory and gives null as well.
  EXPECT_EQ(stream_attach(dos::kNoHandle, true), nullptr);
  // Gives the pool ample room, two to the power of 30, so that later tests in the same process do
  // not run short.
  pool_reset(size_t{1} << 30);
}

TEST_F(StreamTest, AStreamOverBytesReadsThemAllAndThenEnds) {
  const size_t size = kStreamBuffer + 1000;  // more than one file buffer
  const std::string bytes = sample(size);
  Stream* in = stream_over_bytes(bytes.data(), bytes.size());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(stream_handle(in), dos::kNoHandle);
  EXPECT_EQ(stream_getc(in), uint8_t(bytes[0]));
  // Q takes the place of the first byte for the next read only. It must not be stored in the
  // caller's bytes, which the comparison with a new sample confirms further down.
  EXPECT_EQ(stream_ungetc(in, 'Q'), 'Q');
  EXPECT_EQ(stream_getc(in), 'Q');
  std::string middle(1000, 0);
  EXPECT_EQ(stream_read(in, middle.data(), middle.size()), 1000u);
  EXPECT_EQ(middle, bytes.substr(1, 1000));
  std::string rest(size, 0);
  // One byte and then 1000 have been taken, so size - 1001 are left. Asking for the full size must
  // give just those.
  EXPECT_EQ(stream_read(in, rest.data(), rest.size()), size - 1001);
  EXPECT_EQ(rest.substr(0, size - 1001), bytes.substr(1001));
  EXPECT_EQ(stream_getc(in), kEndOfStream);
  EXPECT_FALSE(stream_error(in));
  // It cannot be written: the bytes are the caller's and stay as they were.
  EXPECT_EQ(stream_putc(in, 'x'), kEndOfStream);
  EXPECT_TRUE(stream_error(in));
  EXPECT_EQ(stream_close(in), -1);
  EXPECT_EQ(bytes, sample(size));

  // Null with a length of 0 is a valid empty stream: it ends at once and closes without error.
  Stream* empty = stream_over_bytes(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(stream_getc(empty), kEndOfStream);
  EXPECT_EQ(stream_close(empty), 0);
}

TEST_F(StreamTest, AStreamIntoBytesFillsThemAndRefusesWhatDoesNotFit) {
  char buffer[8] = "-------";
  // The stream is told of 6 of the 8 bytes, so the last dash and the zero behind it show whether
  // it writes too far.
  Stream* out = stream_into_bytes(buffer, 6);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(stream_putc(out, 'a'), 'a');
  EXPECT_EQ(stream_puts(out, "bcd"), 3u);
  EXPECT_EQ(stream_flush(out), 0);
  EXPECT_EQ(stream_memory_length(out), 4u);
  // Four of the six places are taken, so e and f go in, g and h are dropped, and the short count
  // comes with the error mark.
  EXPECT_EQ(stream_write(out, "efgh", 4), 2u);  // two of the four fit
  EXPECT_TRUE(stream_error(out));
  EXPECT_EQ(stream_putc(out, 'i'), kEndOfStream);
  EXPECT_EQ(stream_memory_length(out), 6u);
  EXPECT_EQ(stream_getc(out), kEndOfStream);  // nor can it be read
  EXPECT_EQ(stream_close(out), -1);
  // The dash at index 6 is still there, so no terminator is put behind the bytes. The length is
  // given because the expected text contains a zero.
  EXPECT_EQ(std::string(buffer, 8), std::string("abcdef-\0", 8));

  Stream* exact = stream_into_bytes(buffer, 3);
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(stream_puts(exact, "xyz"), 3u);
  EXPECT_FALSE(stream_error(exact));
  EXPECT_EQ(stream_close(exact), 0);
  EXPECT_EQ(std::string(buffer, 3), "xyz");
}

TEST_F(StreamTest, AStreamOverBytesTakesOnlyItselfFromThePool) {
  // The pool counts free room in units of 8 bytes, so the arena's bytes are divided by 8 before
  // the free units are taken off.
  const auto in_use = [] { return pool_stats().arena_bytes / 8 - pool_stats().free_units; };
  const std::string bytes = sample(100);
  const uint64_t before = in_use();
  Stream* in = stream_over_bytes(bytes.data(), bytes.size());
  ASSERT_NE(in, nullptr);
  EXPECT_GT(in_use(), before);
  // A stream with its own buffer would take at least kStreamBuffer / 8 units, so staying below
  // that shows the bytes are read where they lie.
  EXPECT_LT(in_use() - before, kStreamBuffer / 8);  // no buffer of its own
  EXPECT_EQ(stream_close(in), 0);
  EXPECT_EQ(in_use(), before);
}

}  // namespace
}  // namespace vorlick

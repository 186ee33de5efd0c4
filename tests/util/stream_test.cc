// stream_test.cc: buffered streams over DOS files: round trips across the
// buffer's edge, push-back, reading and writing in turn, publishing pending
// files and the failures (missing file, exhausted pool, failed writes); and
// streams over bytes in memory, which touch no file.
#include "util/stream.h"

#include <gtest/gtest.h>

#include <string>

#include "util/pool.h"

#include "util_station.h"

namespace vorlick {
namespace {

using StreamTest = testing::UtilStation;

// Bytes of every value, in a pattern that does not repeat at 512.
std::string sample(size_t size) {
  std::string bytes(size, 0);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((i * 7 + i / 300) & 0xFF);
  return bytes;
}

Stream* create_stream(const char* path) {
  dos::Handle handle = dos::kNoHandle;
  if (dos::create_file(path, 0, &handle) != dos::kOk) return nullptr;
  return stream_attach(handle, true);
}

TEST_F(StreamTest, WritesAndReadsBackRawBytes) {
  const std::string bytes = sample(5000);
  Stream* out = create_stream("C:\\MAIL\\DATA.BIN");
  ASSERT_NE(out, nullptr);
  // Single bytes, small pieces, a piece larger than the buffer and a text.
  for (size_t i = 0; i < 700; i++) ASSERT_EQ(stream_putc(out, bytes[i]), uint8_t(bytes[i]));
  EXPECT_EQ(stream_write(out, bytes.data() + 700, 100), 100u);
  EXPECT_EQ(stream_write(out, bytes.data() + 800, 4000), 4000u);
  EXPECT_EQ(stream_write(out, bytes.data() + 4800, 200), 200u);
  EXPECT_EQ(stream_puts(out, "\r\nend\n"), 6u);
  EXPECT_FALSE(stream_error(out));
  EXPECT_EQ(stream_close(out), 0);
  EXPECT_EQ(read("MAIL/DATA.BIN"), bytes + "\r\nend\n");

  int error = -1;
  Stream* in = stream_open("c:\\mail\\data.bin", dos::kAccessRead | dos::kDenyNone, &error);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(error, dos::kOk);
  std::string back;
  for (int i = 0; i < 300; i++) back += static_cast<char>(stream_getc(in));
  char large[3000];
  EXPECT_EQ(stream_read(in, large, sizeof large), sizeof large);
  back.append(large, sizeof large);
  char rest[4000];
  const size_t tail = stream_read(in, rest, sizeof rest);
  back.append(rest, tail);
  EXPECT_EQ(back, bytes + "\r\nend\n");
  EXPECT_EQ(stream_getc(in), kEndOfStream);
  EXPECT_EQ(stream_read(in, rest, 10), 0u);
  EXPECT_FALSE(stream_error(in));
  EXPECT_EQ(stream_close(in), 0);
}

TEST_F(StreamTest, KeepsOneByteOfPushBack) {
  write("MAIL/PEV/A.PEV",
        "\xFF"
        "AB");
  Stream* in = stream_open("C:\\MAIL\\PEV\\A.PEV", dos::kAccessRead);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(stream_ungetc(in, kEndOfStream), kEndOfStream);
  const int first = stream_getc(in);
  EXPECT_EQ(first, 0xFF);  // bytes read as 0-255, never as a negative char
  EXPECT_EQ(stream_ungetc(in, first), 0xFF);
  EXPECT_EQ(stream_ungetc(in, 'x'), kEndOfStream);  // only one is kept
  EXPECT_EQ(stream_getc(in), 0xFF);
  EXPECT_EQ(stream_getc(in), 'A');
  EXPECT_EQ(stream_ungetc(in, 'Z'), 'Z');  // any byte, not only the one read
  char two[2];
  EXPECT_EQ(stream_read(in, two, 2), 2u);
  EXPECT_EQ(std::string(two, 2), "ZB");
  EXPECT_EQ(stream_getc(in), kEndOfStream);
  EXPECT_EQ(stream_ungetc(in, '\n'), '\n');  // push-back after the end is read again
  EXPECT_EQ(stream_getc(in), '\n');
  EXPECT_EQ(stream_getc(in), kEndOfStream);
  EXPECT_EQ(stream_close(in), 0);
}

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

TEST_F(StreamTest, PublishPutsAPendingFileInPlace) {
  dos::Handle handle = dos::kNoHandle;
  ASSERT_EQ(dos::create_pending_file("C:\\MAIL\\OUT\\REPORT.ANS", 0, &handle), dos::kOk);
  Stream* out = stream_attach(handle, true);
  ASSERT_NE(out, nullptr);
  const std::string bytes = sample(1300);
  EXPECT_EQ(stream_write(out, bytes.data(), bytes.size()), bytes.size());
  EXPECT_FALSE(exists("MAIL/OUT/REPORT.ANS"));
  EXPECT_EQ(stream_publish(out), 0);
  EXPECT_EQ(read("MAIL/OUT/REPORT.ANS"), bytes);

  char path[80] = "C:\\MAIL\\OUT\\";
  ASSERT_EQ(dos::create_unique_pending(path, sizeof path, 0, &handle), dos::kOk);
  out = stream_attach(handle, true);
  ASSERT_NE(out, nullptr);
  stream_puts(out, "copy");
  EXPECT_EQ(stream_publish(out), 0);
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
  EXPECT_FALSE(exists("MAIL/OUT/.GONE.TXT"));
}

TEST_F(StreamTest, FailuresShowInTheResults) {
  int error = 0;
  EXPECT_EQ(stream_open("C:\\MAIL\\NONE.TXT", dos::kAccessRead, &error), nullptr);
  EXPECT_EQ(error, dos::kFileNotFound);

  Stream* broken = stream_attach(dos::kNoHandle, true);
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(stream_puts(broken, "lost"), 4u);  // still in the buffer
  EXPECT_EQ(stream_flush(broken), -1);
  EXPECT_TRUE(stream_error(broken));
  EXPECT_EQ(stream_close(broken), -1);

  broken = stream_attach(dos::kNoHandle, true);
  const std::string bytes = sample(2000);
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
  EXPECT_EQ(stream_attach(dos::kNoHandle, true), nullptr);
  pool_reset(size_t{1} << 30);
}

TEST_F(StreamTest, AStreamOverBytesReadsThemAllAndThenEnds) {
  const std::string bytes = sample(1500);  // more than one file buffer
  Stream* in = stream_over_bytes(bytes.data(), bytes.size());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(stream_handle(in), dos::kNoHandle);
  EXPECT_EQ(stream_getc(in), uint8_t(bytes[0]));
  EXPECT_EQ(stream_ungetc(in, 'Q'), 'Q');
  EXPECT_EQ(stream_getc(in), 'Q');
  std::string middle(1000, 0);
  EXPECT_EQ(stream_read(in, middle.data(), middle.size()), 1000u);
  EXPECT_EQ(middle, bytes.substr(1, 1000));
  std::string rest(1000, 0);
  EXPECT_EQ(stream_read(in, rest.data(), rest.size()), 499u);
  EXPECT_EQ(rest.substr(0, 499), bytes.substr(1001));
  EXPECT_EQ(stream_getc(in), kEndOfStream);
  EXPECT_FALSE(stream_error(in));
  // It cannot be written: the bytes are the caller's and stay as they were.
  EXPECT_EQ(stream_putc(in, 'x'), kEndOfStream);
  EXPECT_TRUE(stream_error(in));
  EXPECT_EQ(stream_close(in), -1);
  EXPECT_EQ(bytes, sample(1500));

  Stream* empty = stream_over_bytes(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(stream_getc(empty), kEndOfStream);
  EXPECT_EQ(stream_close(empty), 0);
}

TEST_F(StreamTest, AStreamIntoBytesFillsThemAndRefusesWhatDoesNotFit) {
  char buffer[8] = "-------";
  Stream* out = stream_into_bytes(buffer, 6);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(stream_putc(out, 'a'), 'a');
  EXPECT_EQ(stream_puts(out, "bcd"), 3u);
  EXPECT_EQ(stream_flush(out), 0);
  EXPECT_EQ(stream_memory_length(out), 4u);
  EXPECT_EQ(stream_write(out, "efgh", 4), 2u);  // two of the four fit
  EXPECT_TRUE(stream_error(out));
  EXPECT_EQ(stream_putc(out, 'i'), kEndOfStream);
  EXPECT_EQ(stream_memory_length(out), 6u);
  EXPECT_EQ(stream_getc(out), kEndOfStream);  // nor can it be read
  EXPECT_EQ(stream_close(out), -1);
  EXPECT_EQ(std::string(buffer, 8), std::string("abcdef-\0", 8));

  Stream* exact = stream_into_bytes(buffer, 3);
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(stream_puts(exact, "xyz"), 3u);
  EXPECT_FALSE(stream_error(exact));
  EXPECT_EQ(stream_close(exact), 0);
  EXPECT_EQ(std::string(buffer, 3), "xyz");
}

TEST_F(StreamTest, AStreamOverBytesTakesOnlyItselfFromThePool) {
  const auto in_use = [] { return pool_stats().arena_bytes / 8 - pool_stats().free_units; };
  const std::string bytes = sample(100);
  const uint64_t before = in_use();
  Stream* in = stream_over_bytes(bytes.data(), bytes.size());
  ASSERT_NE(in, nullptr);
  EXPECT_GT(in_use(), before);
  EXPECT_LT(in_use() - before, kStreamBuffer / 8);  // no buffer of its own
  EXPECT_EQ(stream_close(in), 0);
  EXPECT_EQ(in_use(), before);
}

}  // namespace
}  // namespace vorlick

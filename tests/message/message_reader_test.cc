// message_reader_test.cc: the format mark line, header lines, field lines
// and the reader's failure results, over small files on a station drive.
#include "message/message_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/faults.h"
#include "util/pool.h"

#include "message_test_support.h"

namespace vorlick::testing {
namespace {

// A plain copy of one read's results, which outlives the pool blocks and the stream it came from.
struct ReadOutcome {
  int result = 0;
  std::vector<FieldView> fields;
  int next_byte = kEndOfStream;  // what the stream yields after the reader
};

class ReaderTest : public MessageTest {
 protected:
  // Runs the reader over the given bytes and checks its memory balance each time, so the tests
  // that call this only compare results.
  ReadOutcome read(const std::string& bytes) {
    ReadOutcome outcome;
    Stream* stream = open_bytes(bytes);
    if (stream == nullptr) return outcome;
    // Taken after the stream is open, so whatever opening it took from the pool is part of the
    // baseline. Both comparisons below come before the close for the same reason.
    uint64_t before = pool_units_in_use();
    // Starts as a non-null junk pointer, so the null check below passes only if the reader itself
    // clears it on failure.
    HeaderField* head = reinterpret_cast<HeaderField*>(1);
    outcome.result = read_message_header(stream, head);
    if (outcome.result != kHeaderRead) {
      EXPECT_EQ(head, nullptr);
      EXPECT_EQ(pool_units_in_use(), before) << "a failed read left blocks behind";
    }
    // Runs after a failed read too: a null head gives an empty field list, and next_byte then
    // tells where the reader stopped.
    outcome.fields = view_fields(head);
    outcome.next_byte = stream_getc(stream);
    free_field_list(head);
    EXPECT_EQ(pool_units_in_use(), before);
    EXPECT_EQ(stream_close(stream), 0);
    return outcome;
  }
};

// A smallest valid header: with it appended, the result of a case depends on its first line alone.
const std::string kHeader = "Subject: s\n\n";

TEST_F(ReaderTest, FormatMarkLines) {
  struct Case {
    std::string first_line;
    int result;
  } cases[] = {
      {"PEV-64\n", kHeaderRead},     {"pev-64\r\n", kHeaderRead},
      {"Pev-6\n", kHeaderRead},  // a beginning of the tag
      {"P\n", kHeaderRead},          {"\x03\n", kHeaderRead},
      {"\x03\x03\n", kHeaderRead},   {"\x83\x03\x83\r\n", kHeaderRead},
      {"\x1APEV-64\n", kHeaderRead},                               // a Ctrl-Z is skipped once
      {"\x03\x1A\n", kHeaderRead},   {"PEV-64 \n", kNotAMessage},  // trailing blank
      {"PEV-64X\n", kNotAMessage},   {"PEV-65\n", kNotAMessage},
      {"EV-64\n", kNotAMessage},     {"\n", kNotAMessage},
      {"PEV-64\rX\n", kNotAMessage}, {"\x03\x03x\n", kNotAMessage},
  };
  for (const Case& c : cases) {
    ReadOutcome outcome = read(c.first_line + kHeader);
    EXPECT_EQ(outcome.result, c.result) << ::testing::PrintToString(c.first_line);
  }
}

// No header follows here, so the file ends inside the mark line. A Ctrl-Z there gives kEmptyFile
// even after text, as in "PEV\x1A", while a plain end of file gives kEmptyFile only when there are
// no bytes at all.
TEST_F(ReaderTest, EndOfFileInTheFirstLine) {
  struct Case {
    std::string bytes;
    int result;
  } cases[] = {
      {"", kEmptyFile},
      {"\x1A", kEmptyFile},
      {"PEV\x1A", kEmptyFile},
      {"\x03\x03\x1A", kEmptyFile},
      {"PEV-64\r\x1A", kEmptyFile},
      {"PEV-64", kNotAMessage},
      {"PE", kNotAMessage},
      {"\x03", kNotAMessage},
      {"PEV-64\r", kNotAMessage},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.bytes).result, c.result) << ::testing::PrintToString(c.bytes);
  }
}

TEST_F(ReaderTest, FieldLines) {
  // Four lines give no field and don't stop the reading: a name of digits only, an underscore in
  // the name, no colon, and nothing before the colon.
  ReadOutcome outcome = read(
      "\x03\n"
      "To : ADMIN\n"
      "230Sender: x\n"
      "12345Subject: y\n"
      "123: digits only\n"
      "X_Y: underscore\n"
      "NoColon here\n"
      ": no name\n"
      "Empty:\n"
      "Blanks: \t \n"
      "Trailing:\tv \t\n"
      "M\x81ller-2: national\n"
      "Colons: a: b\n"
      "\n");
  ASSERT_EQ(outcome.result, kHeaderRead);
  // Leading digits become a four-digit code, filled with zeros on the right: 230 gives 2300. Of
  // 12345 the first four are kept and the 5 appears in neither code nor name. Blanks before the
  // colon and before the value go, those after the value stay, and a value of blanks only is
  // absent rather than empty.
  EXPECT_EQ(outcome.fields, (std::vector<FieldView>{
                                {"To", "0000", "ADMIN"},
                                {"Sender", "2300", "x"},
                                {"Subject", "1234", "y"},
                                {"Empty", "0000", std::nullopt},
                                {"Blanks", "0000", std::nullopt},
                                {"Trailing", "0000", "v \t"},
                                {"M\x81ller-2", "0000", "national"},
                                {"Colons", "0000", "a: b"},
                            }));
}

TEST_F(ReaderTest, ContinuationLines) {
  // A continuation adds one blank in place of its first character and keeps the rest: "a" followed
  // by "   b" gives "a   b", with three blanks. A line holding a single blank is still a
  // continuation, so it doesn't end the header and leaves "x ".
  ReadOutcome outcome = read(
      "\x03\r\n"
      "Subject: a\r\n"
      "\tb\r\n"
      "Re: a\n"
      "   b\n"
      " c\n"
      "To: x\n"
      " \n"
      "\n");
  ASSERT_EQ(outcome.result, kHeaderRead);
  EXPECT_EQ(outcome.fields, (std::vector<FieldView>{
                                {"Subject", "0000", "a b"},
                                {"Re", "0000", "a   b c"},
                                {"To", "0000", "x "},
                            }));
}

// There is no field line before it to continue, and it isn't parsed as a field of its own although
// it holds a colon.
TEST_F(ReaderTest, ALineThatBeginsTheHeaderWithABlankIsDropped) {
  ReadOutcome outcome = read("\x03\n b: c\nA: x\n\n");
  ASSERT_EQ(outcome.result, kHeaderRead);
  EXPECT_EQ(outcome.fields, (std::vector<FieldView>{{"A", "0000", "x"}}));
}

// Only an empty line ends a header. Where a Ctrl-Z comes first, the line breaks after it don't
// count. Fields already built must be released, which read() checks.
TEST_F(ReaderTest, HeaderWithoutEndFailsAsAWhole) {
  for (const std::string bytes : {"\x03\nA: b\nC: d\n", "\x03\nA: b\nC: d", "\x03\nA: b\n\x1A\n\n",
                                  "\x03\nA: b\nC: d\x1A\n\n", "\x03\n"}) {
    EXPECT_EQ(read(bytes).result, kNotAMessage) << ::testing::PrintToString(bytes);
  }
}

TEST_F(ReaderTest, HeaderWithoutFieldLinesIsNotAMessage) {
  EXPECT_EQ(read("\x03\n\nbody").result, kNotAMessage);
  EXPECT_EQ(read("\x03\nno field here\n\nbody").result, kNotAMessage);
}

TEST_F(ReaderTest, StreamStandsAtTheFirstBodyByte) {
  ReadOutcome outcome = read("PEV-64\r\nA: b\r\n\r\nBODY\r\n");
  ASSERT_EQ(outcome.result, kHeaderRead);
  EXPECT_EQ(outcome.next_byte, 'B');
  // A body that begins with a blank is not taken for a continuation.
  outcome = read("PEV-64\nA: b\n\n body");
  ASSERT_EQ(outcome.result, kHeaderRead);
  EXPECT_EQ(outcome.fields, (std::vector<FieldView>{{"A", "0000", "b"}}));
  EXPECT_EQ(outcome.next_byte, ' ');
  EXPECT_EQ(read("PEV-64\nA: b\n\n").next_byte, kEndOfStream);
}

TEST_F(ReaderTest, ASmallMessageIsReadOnceForItsHeaderAndEveryPassOverItsBody) {
  const std::string header = "PEV-64\nFrom: SMITH\nTo: U02, U03\n\n";
  const std::string body = std::string(1000, 'x') + "end\n";
  Stream* stream = open_bytes(header + body);
  ASSERT_NE(stream, nullptr);
  // Counted from after the open, so only reads made by the header and body passes enter the
  // difference.
  const uint64_t reads = dos::calls_made(dos::FaultKind::kRead);
  HeaderField* head = nullptr;
  ASSERT_EQ(read_message_header(stream, head), kHeaderRead);
  free_field_list(head);
  uint32_t start = 0;
  ASSERT_EQ(stream_tell(stream, &start), 0);
  // The position is the reader's logical one, 33 bytes here, not the end of what was already
  // fetched from the file.
  EXPECT_EQ(start, header.size());
  for (int pass = 0; pass < 3; ++pass) {  // one per copy
    ASSERT_EQ(stream_seek(stream, start), 0);
    // Asks for more than the 1004 body bytes, so the returned count cuts the string to what was
    // there.
    std::string got(4 * kStreamBuffer, 0);
    got.resize(stream_read(stream, got.data(), got.size()));
    EXPECT_EQ(got, body);
    EXPECT_EQ(stream_read(stream, got.data(), got.size()), 0u);
  }
  // Seeking back and meeting the end of the file must both be served without another read call.
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kRead) - reads, 1u);
  EXPECT_EQ(stream_close(stream), 0);
}

TEST_F(ReaderTest, LongLinesAreReadWhole) {
  // Different first and last letters reveal a value cut or shifted at either end.
  std::string value(100 * 1024, 'x');
  value[0] = 'v';
  value.back() = 'w';
  std::string folded(3000, 'y');
  ReadOutcome outcome =
      read("\x03\nSubject: " + value + "\nRe: " + folded + "\n\t" + folded + "\n\nbody");
  ASSERT_EQ(outcome.result, kHeaderRead);
  ASSERT_EQ(outcome.fields.size(), 2u);
  EXPECT_EQ(outcome.fields[0].value, value);
  EXPECT_EQ(outcome.fields[1].value, folded + " " + folded);
  EXPECT_EQ(outcome.next_byte, 'b');
}

TEST_F(ReaderTest, StepsWorkOnTheirOwn) {
  Stream* stream = open_bytes("pEv\nA: b\n\nZ");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(check_format_mark(stream), kHeaderRead);
  EXPECT_EQ(stream_getc(stream), 'A');
  // The byte taken for the check must go back, or the field name would lose its first letter.
  EXPECT_EQ(stream_ungetc(stream, 'A'), 'A');
  HeaderField* head = read_header_fields(stream);
  EXPECT_EQ(view_fields(head), (std::vector<FieldView>{{"A", "0000", "b"}}));
  EXPECT_EQ(stream_getc(stream), 'Z');
  free_field_list(head);
  EXPECT_EQ(stream_close(stream), 0);

  HeaderField* field = parse_field_line("20MCB-options: 1");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(view_fields(field), (std::vector<FieldView>{{"MCB-options", "2000", "1"}}));
  free_field_list(field);
  // A line that starts with a blank is no field line by itself; joining continuations happens
  // before parsing.
  EXPECT_EQ(parse_field_line(" To: x"), nullptr);
  EXPECT_EQ(parse_field_line(""), nullptr);
}

TEST_F(ReaderTest, MemoryExhaustionWhileGrowingTheLine) {
  pool_reset(64 * 1024);
  {
    // The 200 KB line can't fit in a 64 KB pool. The field A, already built by then, must be given
    // back as well.
    ReadOutcome outcome = read("\x03\nA: b\nSubject: " + std::string(200 * 1024, 'x') + "\n\n");
    EXPECT_EQ(outcome.result, kNotAMessage);
    // The same heap still reads an ordinary header.
    EXPECT_EQ(read("\x03\nA: b\n\n").result, kHeaderRead);
  }
  pool_reset(size_t{1} << 30);
}

TEST_F(ReaderTest, MemoryExhaustionWhileBuildingAFieldDropsTheLine) {
  pool_reset(64 * 1024);
  {
    Stream* stream = open_bytes("\x03\nA: b\nC: d\n\nBODY");
    ASSERT_NE(stream, nullptr);
    // Room for the line buffer and nothing else.
    void* gap = pool_alloc(512);
    // Blocks of 8 bytes fill the pool first, then blocks of size 0 take what is too small for
    // those.
    std::vector<void*> hoard;
    while (void* block = pool_alloc(8)) hoard.push_back(block);
    while (void* block = pool_alloc(0)) hoard.push_back(block);
    // Released only after the hoarding, so this is the one hole left when the reader starts.
    pool_release(gap);
    HeaderField* head = nullptr;
    // With both lines dropped the list stays empty, which gives the same result as a header
    // without field lines.
    EXPECT_EQ(read_message_header(stream, head), kNotAMessage);
    EXPECT_EQ(head, nullptr);
    // The lines were dropped one by one, and the header read to its end.
    EXPECT_EQ(stream_getc(stream), 'B');
    for (void* block : hoard) pool_release(block);
    EXPECT_EQ(stream_close(stream), 0);
  }
  pool_reset(size_t{1} << 30);
}

}  // namespace
}  // namespace vorlick::testing

// identifier_test.cc: message identifiers: the text form, reading texts
// back, validity, the host number, and new identifiers from the server clock
// of a simulated station.
#include "seal/identifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dos/dos.h"

#include "toolkit/process_state.h"
#include "toolkit/toolkit.h"

namespace vorlick {
namespace {

MessageIdentifier make(uint32_t time, uint8_t type, uint32_t host) {
  MessageIdentifier id;
  for (int i = 0; i < 4; ++i) id.bytes[i] = static_cast<uint8_t>(time >> (8 * i));
  id.bytes[4] = type;
  for (int i = 0; i < 3; ++i) id.bytes[5 + i] = static_cast<uint8_t>(host >> (8 * i));
  return id;
}

std::string text_of(const MessageIdentifier& id) {
  char text[kIdentifierTextSize];
  return identifier_text(id, text);
}

TEST(IdentifierText, IsTheEightBytesInHexadecimal) {
  EXPECT_EQ(text_of(make(0x25A1B2C3, 1, 0x12)), "C3B2A12501120000");
  EXPECT_EQ(text_of(MessageIdentifier{}), "0000000000000000");
}

TEST(ReadIdentifier, AcceptsTheTextInEitherCaseAndInAngles) {
  const std::string expected = "C3B2A12501120000";
  for (const char* text : {"C3B2A12501120000", "c3b2a12501120000", "<C3B2A12501120000>",
                           "of Jones <C3B2A12501120000>", "x<C3B2A12501120000>"}) {
    MessageIdentifier id = read_identifier(text);
    EXPECT_EQ(text_of(id), expected) << text;
    EXPECT_TRUE(identifier_valid(id)) << text;
  }
}

TEST(ReadIdentifier, RefusesEverythingElse) {
  for (const char* text : {
           "C3B2A125011200",      // 14 digits
           "C3B2A1250112000",     // 15 digits
           "C3B2A125011200001",   // a 17th digit
           "C3B2A12501120000AB",  // 18 digits
           "C3B2A12501120000 ",   // something other than '>' after it
           "C3B2A12505120000",    // kind 5
           "C3B2A1250F120000",    // kind 15
           "0000000001120000",    // time 0
           "C3B2A1A501120000",    // high byte A5: a negative time
           "",
       }) {
    MessageIdentifier id = read_identifier(text);
    EXPECT_EQ(text_of(id), "0000000000000000") << text;
    EXPECT_FALSE(identifier_valid(id)) << text;
  }
  EXPECT_FALSE(identifier_valid(read_identifier(nullptr)));
}

TEST(ReadIdentifier, StartsAfreshAfterAnyOtherCharacter) {
  // The digits before the blank do not count towards the eight bytes.
  EXPECT_EQ(text_of(read_identifier("AB C3B2A12501120000")), "C3B2A12501120000");
  EXPECT_EQ(text_of(read_identifier("C3B2A125 01120000")), "0000000000000000");
}

TEST(IdentifierValid, WantsAPositiveTimeAndAKindUpToFour) {
  EXPECT_TRUE(identifier_valid(make(1, 4, 0)));
  EXPECT_FALSE(identifier_valid(make(1, 5, 0)));
  EXPECT_FALSE(identifier_valid(make(0, 1, 0)));
  EXPECT_FALSE(identifier_valid(make(0x80000000u, 1, 0)));
  EXPECT_TRUE(identifier_valid(make(0x7FFFFFFF, 0x21, 0)));  // only the low four bits count
}

TEST(HostNumber, ReadsLettersAToPAsHexadecimalDigits) {
  EXPECT_EQ(host_number("NOBNAAAABC"), 18u);
  EXPECT_EQ(host_number("NOBNPPPPPP"), 0xFFFFFFu);
  EXPECT_EQ(host_number("NOBNBAAAAA"), 0x100000u);
  EXPECT_EQ(host_number("NOBN"), 0u);
  EXPECT_EQ(host_number("NOBNAB"), 1u);  // a short code stops at its end
}

// New identifiers from a station whose server clock is simulated.
class NewIdentifier : public testing::ProcessTest {
 protected:
  void start(const std::string& clock) {
    install(testing::standard_station(dir_.path(), clock));
    set_installation_code("NOBNAAAABC");
  }
};

TEST_F(NewIdentifier, TakesTheServerClockAndTheHostNumber) {
  start("1991-06-05 10:00:00");
  MessageIdentifier id = new_identifier(kMessageIdentifierType, 0);
  EXPECT_EQ(identifier_time(id), 676116000);  // 1991-06-05 10:00:00 UTC
  EXPECT_EQ(identifier_type(id), 1);
  EXPECT_EQ(identifier_host(id), 18u);
  EXPECT_EQ(text_of(id), "20B64C2801120000");
}

TEST_F(NewIdentifier, PausesAboutASecondUnderTheLock) {
  start("1991-06-05 10:00:00");
  uint64_t before = dos::ticks_waited();
  (void)new_identifier(kMessageIdentifierType, 0);  // (void): only the pause counts here
  EXPECT_EQ(dos::ticks_waited() - before, 19u);
}

TEST_F(NewIdentifier, TimesStrictlyIncreaseWithinARun) {
  start("1991-06-05 10:00:00");
  int32_t last = 0;
  for (int i = 0; i < 5; ++i) {
    int32_t time = identifier_time(new_identifier(kMessageIdentifierType, 0));
    EXPECT_GT(time, last);
    last = time;
  }
  // The clock moves about a second per identifier; the run's last time is
  // ahead of it once identifiers come faster than the clock.
  reset_identifier_clock();
  EXPECT_LT(identifier_time(new_identifier(kMessageIdentifierType, 0)), last + 2);
}

TEST_F(NewIdentifier, ABaseTimeIsTakenUnchanged) {
  start("1991-06-05 10:00:00");
  uint64_t before = dos::ticks_waited();
  MessageIdentifier id = new_identifier(kConversationIdentifierType, 12345);
  EXPECT_EQ(identifier_time(id), 12345);
  EXPECT_EQ(identifier_type(id), 2);
  EXPECT_EQ(identifier_host(id), 18u);
  EXPECT_EQ(dos::ticks_waited(), before);  // no clock, no pause
}

TEST_F(NewIdentifier, ReadsTheYearsOfTheServerClock) {
  start("2030-01-01 00:00:00");
  EXPECT_EQ(server_clock_time(), 1893456000);
  start("1999-12-31 12:00:00");
  EXPECT_EQ(server_clock_time(), 946641600);
}

TEST_F(NewIdentifier, WaitsOutTheLastTwoSecondsOfADay) {
  start("1991-06-05 23:59:58");
  // Read on the next day, never with the date of one day and the time of
  // day of another.
  EXPECT_GE(server_clock_time(), 676166400);  // 1991-06-06 00:00:00 UTC
}

}  // namespace
}  // namespace vorlick

// host_values_test.cc: the host values record, its cut texts and the network
// type letter of the installation code.
#include "address/host_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "address_test_support.h"

namespace vorlick::testing {
namespace {

using HostValuesTest = AddressTest;

// The letter lands at index 3 when no slash stands there, and it overwrites a character rather
// than being inserted, so the length stays ten.
TEST_F(HostValuesTest, InstallationCodeHasTenCharactersAndTakesTheNetworkLetter) {
  ASSERT_EQ(std::strlen(host_values().installation_code), 10u);
  ASSERT_NE(host_values().installation_code[3], '/');
  set_network_type_letter('N');
  EXPECT_EQ(host_values().installation_code[3], 'N');
  EXPECT_EQ(std::strlen(host_values().installation_code), 10u);
}

// With the slash at index 3 the letter goes to index 4 instead: the T of ABC/TBCDEF becomes N, and
// the slash and the rest stay.
TEST_F(HostValuesTest, NetworkLetterAfterASlash) {
  set_hosts("HQ", "HQA", "", "ABC/TBCDEF");
  set_network_type_letter('N');
  EXPECT_STREQ(host_values().installation_code, "ABC/NBCDEF");
}

TEST_F(HostValuesTest, LongTextsAreCutToTheirFields) {
  HostValues v;
  // Filling the whole array leaves no terminator, so the cut must go by field size; the stored
  // copies must end in a null for the std::string comparisons below.
  std::memset(v.local_host_name, 'N', sizeof v.local_host_name);
  std::memset(v.local_host_alias, 'A', sizeof v.local_host_alias);
  std::memset(v.local_workgroup_name, 'W', sizeof v.local_workgroup_name);
  std::memset(v.installation_code, 'C', sizeof v.installation_code);
  set_host_values(v);
  EXPECT_EQ(std::string(host_values().local_host_name), std::string(9, 'N'));
  EXPECT_EQ(std::string(host_values().local_host_alias), std::string(8, 'A'));
  EXPECT_EQ(std::string(host_values().local_workgroup_name), std::string(9, 'W'));
  EXPECT_EQ(std::string(host_values().installation_code), std::string(10, 'C'));
}

}  // namespace
}  // namespace vorlick::testing

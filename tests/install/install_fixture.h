// install_fixture.h: a station with a mail tree on FS1/SYS, the lock file and
// a routing directory, with "RZ", "MAIL" and "MAILBOX" cleared for each test,
// and builders of routing directory records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "util/text.h"
#include "address/host_values.h"
#include "netvol/netware_shell.h"
#include "install/host_locks.h"
#include "install/installation.h"
#include "install/routing_directory.h"

#include "toolkit/process_state.h"
#include "toolkit/toolkit.h"

namespace vorlick::testing {

// Every record starts as kRoutingRecordSize zero bytes, takes its texts by offset and then its
// mark or type byte, and table_of puts the sorted entries behind the host record. A text must end
// within the record: replace lengthens the string otherwise, and all records after it in a table
// would shift. The fixture's constructor lays out the files and SetUp clears the variables, but
// neither installs the station; a test, or the SetUp of a derived fixture, calls install() for
// that.
inline std::string record_with(std::initializer_list<std::pair<size_t, std::string>> texts) {
  std::string record(kRoutingRecordSize, '\0');
  for (const auto& [offset, text] : texts) record.replace(offset, text.size(), text);
  return record;
}

inline std::string host_record(const std::string& name, const std::string& alias,
                               const std::string& workgroup, const std::string& code) {
  std::string record = record_with({{kHostNameOffset, name},
                                    {kWorkgroupOffset, workgroup},
                                    {kInstallationCodeOffset, code},
                                    {kHostAliasOffset, alias}});
  // Set after the texts, so that none of them can overwrite the mark.
  record[1] = static_cast<char>(kHostMark);
  return record;
}

inline std::string user_entry(const std::string& name, const std::string& application = "") {
  // The name starts at byte 1, behind the type, so the key that table_of compares from byte 0
  // covers both.
  std::string record = record_with({{1, name}, {kDefaultApplicationOffset, application}});
  record[0] = static_cast<char>(kUserEntry);
  return record;
}

inline std::string name_entry(const std::string& name, const std::string& address,
                              const std::string& description = "") {
  std::string record =
      record_with({{1, name}, {kDescriptionOffset, description}, {kAddressOffset, address}});
  record[0] = static_cast<char>(kNameEntry);
  return record;
}

// The table: the host record, then the entries sorted as the program expects.
inline std::string table_of(const std::string& host, std::vector<std::string> entries) {
  // The look-ups bisect the table and depend on this order; entries with equal keys stay in the
  // order given.
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return collate_compare(a.data(), b.data(), kEntryKeyLength) < 0;
  });
  std::string table = host;
  for (const std::string& entry : entries) table += entry;
  return table;
}

inline const std::string kHost = host_record("NOBHOST", "NOB", "SALES", "NOBNAAAABC");

class InstallFixture : public ProcessTest {
 protected:
  InstallFixture() : station_(standard_station(dir_.path())) {
    mail_ = make_mail_tree(dir_ / "fs1/sys");
    write_file(mail_ + "/PUBLIC/NOB.LCK", "");
  }

  void SetUp() override {
    ProcessTest::SetUp();
    // The environment outlives the test that changed it.
    for (const char* name : {"RZ", "MAIL", "MAILBOX"}) unsetenv(name);
  }

  bool install() {
    bool done = install_station(station_, dir_.path());
    // These resets run even after a failed installation. The letter 'N' stands for network type 8
    // and default drive T.
    restart_shell();
    set_host_values(HostValues{});
    set_network_type_letter('N');
    return done;
  }

  std::string table_path() const { return mail_ + "/PUBLIC/NETDIR.TAB"; }
  std::string lock_path() const { return mail_ + "/PUBLIC/NOB.LCK"; }

  StationFile station_;
  std::string mail_;  // host path of NOB/MAIL
};

}  // namespace vorlick::testing

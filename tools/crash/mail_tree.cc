// mail_tree.cc: the crash test's site, its messages, and the audit.
#include "mail_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "../copy_parts.h"
#include "host.h"

namespace vorlick::crash {
namespace {

// Makes a fixed workload of 100 messages, lays out a site that holds them, and judges what the
// program under test left in that site. make_workload comes first, build_site writes its messages
// to disk, and audit_site needs the same workload again to know what was posted. An audit first
// scans the tree into copies, post files, parcels and hidden files, then compares these with a
// Reference gathered from a clean run. Copies are matched by tag and recipient, not by file name,
// and compared after normalised has blanked what differs between runs.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

namespace fs = std::filesystem;
using tools::CopyParts;
using tools::envelope_of;
using tools::header_value;
using tools::record_text;
using tools::split_copy;

const std::string kMail = "fs1/sys/NOB/MAIL/";
const std::string kPev = kMail + "PEV";
const std::string kQueuedPev = "c/QPEV";
const std::vector<std::string> kUsers = {"SMITH", "JONES", "LEE", "ADMIN"};

// The line number makes each line of a text differ from the others, so a lost, doubled or moved
// block changes the comparison.
std::string text_of_size(const std::string& tag, size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += tag + " line " + std::to_string(line) + " of the body, told apart from any other\n";
  }
  // The loop stops at the first whole line that reaches the size; this cuts the text to exactly
  // `size` bytes, often in mid-line.
  text.resize(size);
  return text;
}

// Messages keep pointers to these two texts, and the audit compares parcels with them, so they
// must outlive each Workload.
const std::string kSmallAttachment = text_of_size("DATA.TXT", 6000);
const std::string kLargeAttachment = text_of_size("BIG.DAT", 300 * 1024);

// Identifier texts (message, conversation) for a time, host 18.
std::pair<std::string, std::string> identifiers_at(uint32_t time) {
  char text[9];
  // Lowest byte first: the time 0x284CB620 becomes "20B64C28", so the message identifier is
  // "20B64C2801120000" and the conversation identifier "20B64C2802120000".
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", time & 0xFF, (time >> 8) & 0xFF,
                (time >> 16) & 0xFF, time >> 24);
  return {std::string(text) + "01120000", std::string(text) + "02120000"};
}

// A copy or report with what each run chooses afresh blanked: the parcel's
// name, and the envelope values that sealing assigns to a message that
// carries none (all copies of one message must still agree on them).
std::string normalised(const CopyParts& parts) {
  std::string text;
  // Local copies and reports have no control record and are compared by header and body alone.
  if (!parts.control.empty()) {
    std::string control = parts.control;
    // The parcel's name, the queue time and the identifier.
    std::fill(control.begin() + 36, control.begin() + 55, '\0');
    // Bytes 64 to 80, the 17 that envelope_of reads. split_copy gives a control record of 128
    // bytes or none, so both ranges lie inside it.
    std::fill(control.begin() + 64, control.begin() + 81, '\0');
    text = control;
  }
  return text + tools::header_and_body_to_compare(parts);
}

std::string leaf_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// One copy found in the tree.
struct FoundCopy {
  std::string path;
  // The Subject and Send-to lines. Together they are the key by which copies are matched, as the
  // workload puts each message's tag in its Subject.
  std::string tag, send_to;
  // The text from normalised, compared whole with the reference's.
  std::string normal;
  std::string parcel;  // the parcel it names, relative to the root, or ""
  // What normalised blanks is kept here, so that the copies of one message can still be held
  // against each other.
  std::string envelope;
};

// Every file of the site, sorted into what it is.
struct Scan {
  std::vector<FoundCopy> copies;
  std::map<std::string, std::string> post_files;  // folder/NAME -> bytes (messages, .BAD, .ANS)
  std::map<std::string, std::string> parcels;     // path -> bytes
  // Names that begin with a dot; a folder is listed with a slash at its end.
  std::vector<std::string> hidden;
  std::vector<Finding> findings;  // torn or unexpected files
};

// Files that build_site puts in place and the audit passes over. Their bytes are not compared, and
// the PUBLIC prefix also covers the table that the netdir build makes.
bool is_fixed(const std::string& path) {
  return path == "station.toml" || path == "netdir.txt" || path == "c/DATA.TXT" ||
         path == "c/BIG.DAT" || path == "c/STAFF.LST" || starts_with(path, kMail + "PUBLIC/");
}

Scan scan_site(const std::string& root) {
  Scan scan;
  std::error_code error;
  std::vector<std::string> paths;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    std::string path = fs::relative(it->path(), root, error).string();
    // File systems such as ext4 make this folder themselves at the root of a volume, so it is no
    // part of the site.
    if (path == "lost+found") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(error)) {
      // The walk still goes into a hidden folder, so the files in it are judged as well.
      if (leaf_of(path)[0] == '.') scan.hidden.push_back(path + "/");
      continue;
    }
    paths.push_back(path);
  }
  if (error) scan.findings.push_back({"unreadable", root + ": " + error.message()});
  // Directory order may differ from one mount to the next; sorting keeps the findings in a steady
  // order.
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    // The identifiers' last time, kept across runs on purpose.
    if (ends_with(path, "PUBLIC/.identifier-time")) continue;
    if (leaf_of(path)[0] == '.') {
      scan.hidden.push_back(path);
      continue;
    }
    // Hidden names were sorted out above, so a dot file left in PUBLIC is still reported.
    if (is_fixed(path)) continue;
    std::string bytes;
    if (!read_file(root + "/" + path, &bytes)) {
      scan.findings.push_back({"unreadable", path + " cannot be read"});
      continue;
    }
    std::string folder = folder_of(path);
    if (folder == kPev || folder == kQueuedPev) {
      scan.post_files[path] = bytes;
      continue;
    }
    bool parcel_folder = folder == kMail + "PARCEL" ||
                         (starts_with(folder, kMail + "USERS/") && leaf_of(folder) == "IPARCEL");
    if (parcel_folder) {
      scan.parcels[path] = bytes;
      continue;
    }
    // The folder decides how the bytes are read: a copy in OUT starts with a control record, a
    // copy in a user's folder does not.
    bool outbound = folder == kMail + "OUT";
    // The folder must be USERS/ and one known name, with no slash after it: USERS/LEE counts,
    // USERS/LEE/OLD/LEE does not.
    bool local = starts_with(folder, kMail + "USERS/") &&
                 std::find(kUsers.begin(), kUsers.end(), leaf_of(folder)) != kUsers.end() &&
                 folder.find('/', (kMail + "USERS/").size()) == std::string::npos;
    if (!outbound && !local) {
      scan.findings.push_back({"unexpected", path + " should not be there"});
      continue;
    }
    CopyParts parts = split_copy(bytes, outbound);
    // Such a file is not counted as a copy, so its recipient may be reported as lost too.
    if (!parts.complete_header) {
      scan.findings.push_back({"torn", "the copy " + path + " has no whole header (" +
                                           std::to_string(bytes.size()) + " bytes)"});
      continue;
    }
    FoundCopy copy;
    copy.path = path;
    copy.tag = header_value(parts.lines, "Subject");
    copy.send_to = header_value(parts.lines, "Send-to");
    copy.normal = normalised(parts);
    copy.envelope = envelope_of(parts);
    if (outbound) {
      // An outbound copy names its parcel in the control record, and the parcel lies in the shared
      // PARCEL folder.
      std::string parcel = record_text(parts.control, 36, 14);
      if (!parcel.empty()) copy.parcel = kMail + "PARCEL/" + parcel;
    } else {
      // header_value looks for the name followed by a colon and a space, so an Attachment-name
      // line does not match here. The parcel lies in the user's own IPARCEL folder.
      std::string parcel = header_value(parts.lines, "Attachment");
      if (!parcel.empty()) copy.parcel = folder + "/IPARCEL/" + parcel;
    }
    scan.copies.push_back(copy);
  }
  return scan;
}

// Turns a clean run's scan into what later audits expect. A second copy with the same tag and
// recipient replaces the first here; audit_site reports it as a repeat.
void gather(const Scan& scan, Reference* reference) {
  for (const FoundCopy& copy : scan.copies) {
    reference->copies[{copy.tag, copy.send_to}] = copy.normal;
    reference->recipients[copy.tag].insert(copy.send_to);
  }
  for (const auto& [path, bytes] : scan.post_files) {
    if (path.size() > 4 && path.substr(path.size() - 4) == ".ANS") {
      // Reports have no control record, hence false.
      reference->reports[path] = normalised(split_copy(bytes, false));
    }
  }
}

}  // namespace

namespace {

// Message i (0 to 99) of the workload: its tag and its file's name.
Message numbered(int i) {
  Message m;
  char tag[16];
  std::snprintf(tag, sizeof tag, "CRASH-%02d", i);
  m.tag = tag;
  // Adding 100 and dropping the first digit keeps two digits: message 7 is M07, with the tag
  // CRASH-07.
  m.name = "M" + std::to_string(100 + i).substr(1);
  return m;
}

}  // namespace

Workload make_workload() {
  const std::vector<std::vector<std::string>> recipients = {
      {"To: JONES, LEE", "cc: KIM @ FARHOST"},
      {"To: SMITH", "Copies-to: JONES", "Attachment-name: C:\\DATA.TXT"},
      {"To: STAFF", "cc: KIM @ FARHOST", "Attachment-name: C:\\DATA.TXT"},
      {"To: TEAM"},
      {"To: BROWN", "cc: ADMIN", "Attachment-name: C:\\BIG.DAT"},
      {"To: LEE @ NOB, ADMIN", "cc: ZED @ FARHOST"},
  };
  // Four sizes against six sets of recipients: the pairing repeats after 12 messages, so the 36 go
  // through it three times.
  const size_t sizes[] = {24 * 1024, 300, 3000, 70 * 1024};
  Workload workload;
  for (int i = 0; i < 36; ++i) {
    Message m = numbered(i);
    // Every third message goes to the second post directory, which the second run takes.
    m.reported = i % 3 == 2;
    m.folder = m.reported ? kQueuedPev : kPev;
    // One bad message in each post directory: 9 leaves 0 when divided by 3 and goes to PEV, 11
    // leaves 2 and goes to QPEV.
    m.bad = i == 9 || i == 11;
    const std::vector<std::string>& to = recipients[i % recipients.size()];
    std::string header = "PEV-64\nFrom: SMITH\n";
    for (const std::string& line : to) {
      header += line + "\n";
      if (line == "Attachment-name: C:\\DATA.TXT") m.attachment = &kSmallAttachment;
      if (line == "Attachment-name: C:\\BIG.DAT") m.attachment = &kLargeAttachment;
    }
    header += "Subject: " + m.tag + "\n";
    if (m.bad) {
      header += "Message-id: NOT-AN-ID\n";
    } else if (i % 2 == 0) {
      auto [mid, cid] = identifiers_at(0x284CB620u + static_cast<uint32_t>(i));
      header += "Message-id: " + mid + "\nConversation-id: " + cid + "\n";
    }
    // Message 7 would have 70 KiB by the table and gets 200 KiB instead. The size is that of the
    // body, without the header.
    size_t size = i == 7 ? 200 * 1024 : sizes[i % 4];
    m.bytes = header + "\n" + text_of_size("Tag " + m.tag, size);
    workload.messages.push_back(m);
  }
  // A stream of small messages behind them, so that the first run's
  // batches overlap: the commits of two batches under way while a third
  // fills.
  for (int i = 36; i < 100; ++i) {
    Message m = numbered(i);
    m.folder = kPev;
    std::string header = "PEV-64\nFrom: SMITH\n";
    header += i % 2 == 0 ? "To: JONES, LEE\ncc: KIM @ FARHOST\n" : "To: TEAM\n";
    header += "Subject: " + m.tag + "\n";
    m.bytes = header + "\n" + text_of_size("Tag " + m.tag, 300);
    workload.messages.push_back(m);
  }
  // The first run has no extra arguments. The second names C:\QPEV, which is c/QPEV in the tree
  // because station.toml maps drive C to c.
  workload.runs = {{}, {"-Q", "-FC:\\QPEV"}};
  return workload;
}

// Stops at the first failure with `error` set and leaves what was already made in place.
bool build_site(const std::string& root, const Workload& workload, const std::string& netdir,
                std::string* error) {
  std::vector<std::string> folders = {"c/QPEV", kMail + "PEV", kMail + "OUT", kMail + "PARCEL",
                                      kMail + "PUBLIC"};
  // Making IPARCEL also makes the user's own folder above it.
  for (const std::string& user : kUsers) folders.push_back(kMail + "USERS/" + user + "/IPARCEL");
  for (const std::string& folder : folders) {
    if (!make_dirs(root + "/" + folder)) {
      *error = root + "/" + folder + ": cannot be made";
      return false;
    }
  }
  std::string description = "host NOBHOST NOB - NOBNAAAABC\n";
  for (const std::string& user : kUsers) description += "user " + user + "\n";
  description += "name STAFF +STAFF.LST\nname TEAM &TEAM.LST\n";
  std::vector<std::pair<std::string, std::string>> files = {
      {"station.toml",
       "[station]\ncurrent_drive = \"C\"\n\n[clock]\nstart = \"1991-06-05 10:00:00\"\n\n"
       "[drive.C]\npath = \"c\"\n\n[server.FS1]\nvolumes = { SYS = \"fs1/sys\" }\n"
       "connection = 1\ndefault = true\npreferred = true\n"},
      {"netdir.txt", description},
      {"c/DATA.TXT", kSmallAttachment},
      {"c/BIG.DAT", kLargeAttachment},
      {"c/STAFF.LST", "JONES, LEE, SMITH\n"},
      {kMail + "PUBLIC/TEAM.LST", "ADMIN, LEE"},
      {kMail + "PUBLIC/NOB.LCK", ""},
  };
  // write_file makes no folders, so each message's folder has to be in the list above.
  for (const Message& m : workload.messages) files.push_back({m.folder + "/" + m.name, m.bytes});
  for (const auto& [path, bytes] : files) {
    if (!write_file(root + "/" + path, bytes)) {
      *error = root + "/" + path + ": cannot be written";
      return false;
    }
  }
  // The build reads netdir.txt, so it has to come after the files are written.
  Command build;
  build.argv = {netdir, "build", root + "/netdir.txt", root + "/" + kMail + "PUBLIC/NETDIR.TAB"};
  int code = run_command(build);
  if (code != 0) {
    *error = netdir + " build ended with " + std::to_string(code);
    return false;
  }
  return true;
}

std::vector<Finding> audit_site(const std::string& root, const Workload& workload, Phase phase,
                                const Reference* reference, Reference* gathered) {
  Scan scan = scan_site(root);
  // Without a reference this tree is taken as the clean run: `gathered` must then be given, and is
  // filled before the checks. A copy can then differ from the reference just where two share a tag
  // and recipient.
  if (reference == nullptr) {
    gather(scan, gathered);
    reference = gathered;
  }
  std::vector<Finding> findings = scan.findings;
  auto add = [&findings](const char* kind, const std::string& text) {
    findings.push_back({kind, text});
  };
  // In Phase::kCrashed unfinished work is allowed: messages still posted, missing reports, hidden
  // files, parcels without a copy and differing envelopes are reported in the other phases alone.
  bool after_runs = phase != Phase::kCrashed;

  std::map<std::pair<std::string, std::string>, std::vector<std::string>> copies;
  std::map<std::string, std::set<std::string>> envelopes;
  std::set<std::string> named;
  for (const FoundCopy& copy : scan.copies) {
    auto key = std::make_pair(copy.tag, copy.send_to);
    auto expected = reference->copies.find(key);
    if (expected == reference->copies.end()) {
      add("unexpected", "the copy " + copy.path + " (" + copy.tag + " to " + copy.send_to +
                            ") is one a clean run does not write");
    } else if (expected->second != copy.normal) {
      add("torn", "the copy " + copy.path + " (" + copy.tag + " to " + copy.send_to +
                      ") differs from a clean run's");
    }
    // A copy that differs is still recorded as having arrived, so it is not reported as lost as
    // well.
    copies[key].push_back(copy.path);
    envelopes[copy.tag].insert(copy.envelope);
    if (copy.parcel.empty()) continue;
    named.insert(copy.parcel);
    const Message* message = nullptr;
    for (const Message& m : workload.messages) {
      if (m.tag == copy.tag) message = &m;
    }
    auto parcel = scan.parcels.find(copy.parcel);
    // Checked in each phase: even straight after a crash, a copy may not name a parcel that is not
    // there.
    if (parcel == scan.parcels.end()) {
      add("missing-parcel",
          "the copy " + copy.path + " names the parcel " + copy.parcel + ", which is not in place");
    } else if (message == nullptr || message->attachment == nullptr ||
               parcel->second != *message->attachment) {
      add("torn", "the parcel " + copy.parcel + " of " + copy.path + " holds " +
                      std::to_string(parcel->second.size()) + " bytes that are not its attachment");
    }
  }
  for (const auto& [key, paths] : copies) {
    // A repeat is a finding in each phase, a crash being no excuse for a second copy.
    if (paths.size() < 2) continue;
    std::string list;
    for (const std::string& path : paths) list += " " + path;
    add("repeat", key.first + " reached " + key.second + " " + std::to_string(paths.size()) +
                      " times:" + list);
  }

  // The three names each message may have in its post directory; a post file under another name is
  // reported further down.
  std::set<std::string> accounted;
  for (const Message& m : workload.messages) {
    std::string path = m.folder + "/" + m.name;
    bool present = scan.post_files.count(path) != 0;
    bool renamed = scan.post_files.count(path + ".BAD") != 0;
    accounted.insert(path);
    accounted.insert(path + ".BAD");
    accounted.insert(path + ".ANS");
    // Under either name the file must still hold the posted bytes, as renaming may not alter it.
    for (const std::string& name : {path, path + ".BAD"}) {
      auto found = scan.post_files.find(name);
      if (found != scan.post_files.end() && found->second != m.bytes) {
        add("changed", name + " is not the message file that was posted");
      }
    }
    // A bad message must be there under exactly one of its two names, and once the runs are over
    // that must be the .BAD one.
    if (m.bad) {
      if (renamed && present) {
        add("unexpected", path + " is there beside " + m.name + ".BAD");
      } else if (!renamed && !present) {
        add("lost", path + " is gone, and there is no " + m.name + ".BAD");
      } else if (after_runs && !renamed) {
        add("unsealed", path + " was not renamed " + m.name + ".BAD");
      }
    } else {
      if (renamed) add("unexpected", path + ".BAD: the message is a good one");
      if (present && after_runs) add("unsealed", path + " is still in the post directory");
      // The posted file may go once each recipient of the clean run has a copy. While it is still
      // there, missing copies are no loss, since the message can be sealed again.
      if (!present) {
        auto to = reference->recipients.find(m.tag);
        if (to == reference->recipients.end()) {
          add("lost", m.tag + " has no recipient in a clean run");
        } else {
          for (const std::string& recipient : to->second) {
            if (copies.count({m.tag, recipient}) == 0) {
              add("lost", path + " is gone, but " + recipient + " has no copy of " + m.tag);
            }
          }
        }
      }
    }
    auto report = scan.post_files.find(path + ".ANS");
    if (report != scan.post_files.end()) {
      auto expected = reference->reports.find(path + ".ANS");
      if (!m.reported) {
        add("unexpected", path + ".ANS: the message was sealed without reports");
      } else if (expected == reference->reports.end() ||
                 expected->second != normalised(split_copy(report->second, false))) {
        add("torn", "the report " + path + ".ANS differs from a clean run's");
      }
    } else if (m.reported && after_runs) {
      // This holds for bad messages too: number 11 is both bad and reported, so it needs its .ANS
      // file as well.
      add("no-report", path + ".ANS is missing");
    }
  }
  for (const auto& [path, bytes] : scan.post_files) {
    if (accounted.count(path) == 0) add("unexpected", path + " should not be there");
  }

  if (after_runs) {
    for (const std::string& path : scan.hidden) add("hidden", path + " is left behind");
    // `named` was filled from the copies above, including names whose parcel was not found.
    for (const auto& [path, bytes] : scan.parcels) {
      if (named.count(path) == 0) add("orphan", "the parcel " + path + " is named by no copy");
    }
    for (const auto& [tag, values] : envelopes) {
      // One value means that the copies agree. This is the one place where identifiers and dates
      // count, since the comparison with the reference blanks them.
      if (values.size() < 2) continue;
      std::string list;
      for (const std::string& value : values) list += " [" + value + "]";
      add("envelope", "the copies of " + tag + " carry different envelopes:" + list);
    }
  }
  return findings;
}

}  // namespace vorlick::crash

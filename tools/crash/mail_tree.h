// mail_tree.h: the crash test's mail tree, its messages, and the audit of
// what a crash (and the run after it) left in the tree.
//
// The tree is a whole site: the station file (simulated clock, relative
// paths), drive C: with the attachments, a '+' list and a second post
// directory, and the mail tree of volume SYS. The messages go to local and
// remote users and to both kinds of list, some with an attachment, some with
// identifiers of their own, one in each post directory refused as bad. The
// first post directory is sealed without switches (the batched path), the
// second with -Q (reports).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorlick::crash {

struct Message {
  std::string folder;  // the post directory, relative to the site's root
  std::string name;
  std::string tag;  // its Subject, unique
  std::string bytes;
  const std::string* attachment = nullptr;  // the attachment's bytes, or none
  bool bad = false;                         // refused: becomes NAME.BAD
  bool reported = false;                    // sealed with -Q
};

struct Workload {
  std::vector<Message> messages;
  // The runs that seal the tree, in order; a recovery runs them again.
  std::vector<std::vector<std::string>> runs;
};

Workload make_workload();

// Writes the whole site below `root` (an empty folder); `netdir` is the
// vorlick-netdir program. False, with `error` set, when a file cannot be
// made.
bool build_site(const std::string& root, const Workload& workload, const std::string& netdir,
                std::string* error);

// What a clean run leaves: each copy normalised per (tag, Send-to), each
// tag's recipients, each report normalised.
struct Reference {
  std::map<std::pair<std::string, std::string>, std::string> copies;
  std::map<std::string, std::set<std::string>> recipients;
  std::map<std::string, std::string> reports;  // post folder/NAME -> normalised report
};

struct Finding {
  std::string kind;  // torn, lost, repeat, missing-parcel, hidden, orphan, ...
  std::string text;
};

enum class Phase {
  kCrashed,    // as the crash left it, before any run
  kRecovered,  // after the recovery runs
  kClean,      // after the runs of a clean tree (the reference)
};

// Audits the site below `root`. With a null `reference` (the clean run
// itself) the copies are gathered into `gathered` instead of compared.
std::vector<Finding> audit_site(const std::string& root, const Workload& workload, Phase phase,
                                const Reference* reference, Reference* gathered);

}  // namespace vorlick::crash

// vorlick-netdir: builds the routing directory table "NETDIR.TAB" of a mail
// tree from a text description, describes a table in text again, and looks
// a name up in it.
//
//   vorlick-netdir build [--utf8] DESCRIPTION.txt NETDIR.TAB
//   vorlick-netdir dump [--utf8] NETDIR.TAB [DESCRIPTION.txt]
//   vorlick-netdir query [--utf8] NETDIR.TAB NAME
//
// The mail system's own maintenance program is not on the host; this
// companion command writes the exact record layout that the program reads.
// It works on host files directly. Faults are printed on standard error,
// each naming its file and line or record, or "vorlick-netdir: PATH: reason"
// for a file that cannot be read or written. Exit code 0 on success, 1 on a
// fault (and for a name that query does not find), 2 on a bad command line.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "../host_file.h"
#include "netdir_table.h"

namespace {

constexpr char kProgram[] = "vorlick-netdir";

constexpr char kUsage[] =
    "Usage: vorlick-netdir build [--utf8] DESCRIPTION.txt NETDIR.TAB\n"
    "       vorlick-netdir dump [--utf8] NETDIR.TAB [DESCRIPTION.txt]\n"
    "       vorlick-netdir query [--utf8] NETDIR.TAB NAME\n"
    "       vorlick-netdir --help | --version\n";

constexpr char kHelp[] =
    "\n"
    "Builds the routing directory table NETDIR.TAB (in PUBLIC\\ of the mail\n"
    "directory) from a text description, dumps a table as a description, and\n"
    "prints the entries of one name (exit code 1 when there is none).\n"
    "A mail tree also needs the lock file PUBLIC\\NOB.LCK (any file will do).\n"
    "\n"
    "  build   write the table, only when the description has no fault; faults\n"
    "          are printed as FILE:LINE: text\n"
    "  dump    describe a table (on standard output, or into the file given);\n"
    "          exit code 1 when the description would not rebuild the same table\n"
    "  query   print the entries of NAME (a user and a name entry may share it),\n"
    "          found as the program finds them: case-blind, cut to 9 characters\n"
    "  --utf8  the description is UTF-8, not code page 437\n"
    "\n"
    "Description format:\n\n";

int bad_command_line(const std::string& text) {
  std::cerr << kProgram << ": " << text << "\n" << kUsage;
  return 2;
}

int build(const std::string& description_path, const std::string& table_path, bool utf8) {
  std::string description, fault;
  if (!vorlick::tools::read_host_file(description_path, &description, &fault)) {
    std::cerr << kProgram << ": " << fault << "\n";
    return 1;
  }
  std::string table;
  std::vector<std::string> faults;
  if (utf8) {
    std::string converted;
    if (vorlick::netdir::utf8_to_cp437(description, description_path, &converted, &faults)) {
      description = converted;
    }
  }
  if (!faults.empty() ||
      !vorlick::netdir::build_table(description, description_path, &table, &faults)) {
    for (const std::string& line : faults) std::cerr << line << "\n";
    std::cerr << kProgram << ": " << table_path << " not written\n";
    return 1;
  }
  if (!vorlick::tools::write_host_file(table_path, table, &fault)) {
    std::cerr << kProgram << ": " << fault << "\n";
    return 1;
  }
  return 0;
}

// Reads a table; false (with the message printed) when it cannot be read or
// is no routing directory table at all.
bool read_table(const std::string& table_path, std::string* table) {
  std::string fault;
  if (!vorlick::tools::read_host_file(table_path, table, &fault)) {
    std::cerr << kProgram << ": " << fault << "\n";
    return false;
  }
  if (!vorlick::netdir::is_table(*table, &fault)) {
    std::cerr << kProgram << ": " << table_path << ": " << fault << "\n";
    return false;
  }
  return true;
}

int dump(const std::string& table_path, const std::string& output_path, bool utf8) {
  std::string table;
  if (!read_table(table_path, &table)) return 1;
  std::string description;
  std::vector<std::string> warnings;
  bool faithful = vorlick::netdir::dump_table(table, &description, &warnings);
  if (utf8) description = vorlick::netdir::cp437_to_utf8(description);
  std::string fault;
  if (output_path.empty()) {
    std::cout << description << std::flush;
  } else if (!vorlick::tools::write_host_file(output_path, description, &fault)) {
    std::cerr << kProgram << ": " << fault << "\n";
    return 1;
  }
  for (const std::string& warning : warnings) {
    std::cerr << table_path << ": " << warning << "\n";
  }
  return faithful ? 0 : 1;
}

int query(const std::string& table_path, const std::string& name, bool utf8) {
  std::string table;
  if (!read_table(table_path, &table)) return 1;
  std::string key = name;
  if (utf8) {
    std::vector<std::string> faults;
    if (!vorlick::netdir::utf8_to_cp437(name, "NAME", &key, &faults)) {
      for (const std::string& line : faults) std::cerr << kProgram << ": " << line << "\n";
      return 2;
    }
  }
  std::string entries = vorlick::netdir::query_table(table, key);
  if (entries.empty()) return 1;
  std::cout << (utf8 ? vorlick::netdir::cp437_to_utf8(entries) : entries) << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  bool utf8 = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--help") {
      std::cout << kUsage << kHelp << vorlick::netdir::format_help();
      return 0;
    }
    if (argument == "--version") {
      std::cout << kProgram << " " << VORLICK_VERSION << "\n";
      return 0;
    }
    if (argument == "--utf8") {
      utf8 = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return bad_command_line("unknown option '" + argument + "'");
    } else {
      words.push_back(argument);
    }
  }
  if (words.empty()) return bad_command_line("a command is required: build, dump or query");
  const std::string command = words[0];
  const size_t given = words.size() - 1;
  if (command == "build") {
    if (given != 2) return bad_command_line("build takes DESCRIPTION.txt and NETDIR.TAB");
    return build(words[1], words[2], utf8);
  }
  if (command == "dump") {
    if (given != 1 && given != 2) {
      return bad_command_line("dump takes NETDIR.TAB and, if wanted, DESCRIPTION.txt");
    }
    return dump(words[1], given == 2 ? words[2] : "", utf8);
  }
  if (command == "query") {
    if (given != 2) return bad_command_line("query takes NETDIR.TAB and NAME");
    return query(words[1], words[2], utf8);
  }
  return bad_command_line("unknown command '" + command + "' (build, dump or query)");
}

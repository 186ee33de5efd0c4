// vorlick-netdir: builds the routing directory table "NETDIR.TAB" of a mail
// tree from a text description, and describes a table in text again.
//
// The mail system's own maintenance program is not on the host; this
// companion command writes the exact record layout that the program reads.
// It works on host files directly. Faults are printed on standard error,
// each naming its line or record; the exit code is 0 on success, 1 on a fault
// and 2 on a bad command line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "netdir_table.h"

namespace {

bool read_host_file(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes beside the target and renames into place, so that a table is never
// left half-written for the mail system to read.
bool write_host_file(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".new" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

int build(const std::string& description_path, const std::string& table_path, bool utf8) {
  std::string description;
  if (!read_host_file(description_path, &description)) {
    std::cerr << "vorlick-netdir: cannot read " << description_path << "\n";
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
    for (const std::string& fault : faults) std::cerr << fault << "\n";
    std::cerr << "vorlick-netdir: " << table_path << " not written\n";
    return 1;
  }
  if (!write_host_file(table_path, table)) {
    std::cerr << "vorlick-netdir: cannot write " << table_path << "\n";
    return 1;
  }
  return 0;
}

int dump(const std::string& table_path, const std::string& output_path, bool utf8) {
  std::string table;
  if (!read_host_file(table_path, &table)) {
    std::cerr << "vorlick-netdir: cannot read " << table_path << "\n";
    return 1;
  }
  std::string description;
  std::vector<std::string> warnings;
  bool faithful = vorlick::netdir::dump_table(table, &description, &warnings);
  if (utf8) description = vorlick::netdir::cp437_to_utf8(description);
  if (output_path.empty()) {
    std::cout << description << std::flush;
  } else if (!write_host_file(output_path, description)) {
    std::cerr << "vorlick-netdir: cannot write " << output_path << "\n";
    return 1;
  }
  for (const std::string& warning : warnings) {
    std::cerr << table_path << ": " << warning << "\n";
  }
  return faithful ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "vorlick-netdir: builds the routing directory table NETDIR.TAB (in PUBLIC\\ of the\n"
      "mail directory) from a text description, and dumps a table as a description.\n"
      "A mail tree also needs the lock file PUBLIC\\NOB.LCK (any file will do).\n\n"
      "  vorlick-netdir build [--utf8] DESCRIPTION.txt NETDIR.TAB\n"
      "  vorlick-netdir dump [--utf8] NETDIR.TAB [DESCRIPTION.txt]\n"};
  app.footer(std::string("\nDescription format:\n\n") + vorlick::netdir::format_help());
  app.require_subcommand(1);

  std::string description_path, table_path, output_path;
  bool utf8 = false;
  CLI::App* build_command =
      app.add_subcommand("build", "Build a table from a description (faults name their line)");
  build_command->add_option("description", description_path, "The text description")->required();
  build_command->add_option("table", table_path, "The table to write (replaced whole)")->required();
  build_command->add_flag("--utf8", utf8, "The description is UTF-8, not code page 437");

  CLI::App* dump_command = app.add_subcommand(
      "dump",
      "Describe a table (on standard output, or into a file); exit code 1 when the "
      "description would not rebuild the same table");
  dump_command->add_option("table", table_path, "The table to read")->required();
  dump_command->add_option("output", output_path, "Where to write the description");
  dump_command->add_flag("--utf8", utf8, "Write the description in UTF-8, not code page 437");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }
  if (build_command->parsed()) return build(description_path, table_path, utf8);
  return dump(table_path, output_path, utf8);
}

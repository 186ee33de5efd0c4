// vorlick-show: prints message copies, parcels and reports readably.
//
//   vorlick-show FILE...
//
// Each FILE is a host path: an outbound copy (its queue control record field
// by field, then its header and body size), a local copy or a report (its
// header and body size), or a parcel (its size and first bytes). Exit code 0
// when every file was read, 1 when one could not be, 2 for a bad command line.
#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "show_file.h"

int main(int argc, char** argv) {
  CLI::App app{"Prints Vorlick message copies, parcels and reports readably."};
  std::vector<std::string> files;
  app.add_option("files", files, "copies, parcels or reports (host paths)")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }
  char scratch[] = "/tmp/vorlick-show-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    std::cerr << "vorlick-show: cannot make a scratch folder\n";
    return 1;
  }
  int status = 0;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "vorlick-show: cannot read " << file << "\n";
      status = 1;
      continue;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::cout << vorlick::show::describe_file(file, bytes, scratch) << std::flush;
  }
  rmdir(scratch);
  return status;
}

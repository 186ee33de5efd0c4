// post_directory.h: where vorlick-show finds the post directory when none is
// named: where a run of vorlick, started in the same place with the same
// environment, would look.
//
// The station (VORLICK_STATION, or the built-in one) gives the DOS
// environment and the drives; the installation library resolves the mail
// root from "RZ" (mapping the mail drive in this process, as a run does)
// and names the mail directory ("MAIL", or the mail root's NOB\MAIL); the
// post directory is its PEV\, on the host where the DOS layer resolves it.
// Failures are texts in the program's own words; nothing is written.
#pragma once

#include <string>

namespace vorlick::show {

struct PostDirectory {
  std::string dos_path;   // "I:\NOB\MAIL\PEV"
  std::string host_path;  // the host folder behind it
  std::string shown;      // "I:\NOB\MAIL\PEV (host path ...)"
  // Where the mail directory came from ("the mail directory I:\NOB\MAIL\ comes
  // from RZ ..."), for a line that says the folder cannot be read.
  std::string origin;
};

// Starts the station that a run would start. False with `fault` (naming the
// station file and the fault) when it is refused.
[[nodiscard]] bool start_show_station(std::string* fault);

// The post directory of the started station's mail tree; false with
// `fault` set when the mail root cannot be resolved, the path cannot be
// formed or it names no folder ("the post directory I:\NOB\MAIL\PEV (host
// path ...): folder not found; the mail directory ... comes from ..."). The
// mail drive mapped for it is given back at once.
[[nodiscard]] bool find_post_directory(PostDirectory* post, std::string* fault);

}  // namespace vorlick::show

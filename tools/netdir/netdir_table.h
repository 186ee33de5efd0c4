// netdir_table.h: the routing directory table "NETDIR.TAB" and its text
// description, for the vorlick-netdir command.
//
// A description (see README.md) names the host record and the entries; the
// table is the host record followed by the entries sorted by their 10-byte
// keys under the program's collation (collate_compare), in the record layout
// that the program reads (install/routing_directory.h). Both directions
// report faults as texts that name the line or the record; nothing throws.
#pragma once

#include <string>
#include <vector>

namespace vorlick::netdir {

// Builds the table from the description text. On success returns true and
// sets `table` to its bytes. On a fault returns false and adds one message per
// fault to `faults`, each beginning with `source` and the line number
// ("netdir.txt:7: ...").
bool build_table(const std::string& description, const std::string& source, std::string* table,
                 std::vector<std::string>* faults);

// Writes the description of the table's bytes. Returns true when the
// description rebuilds the same table; otherwise adds a warning per record
// that it cannot describe faithfully (or that the program could not find)
// to `warnings`, and still describes what it can.
bool dump_table(const std::string& table, std::string* description,
                std::vector<std::string>* warnings);

// True when `table` can be a routing directory table: at least one record,
// and a first record that is a host record (00h 1Ah). Otherwise false with
// `fault` saying why; nothing of such a file is described.
bool is_table(const std::string& table, std::string* fault);

// The entries of `name` as the program finds them (cut to 9 characters,
// case-blind, by bisection): the user line and the name line (with its
// description line), in description form; "" when there is none.
std::string query_table(const std::string& table, const std::string& name);

// Descriptions in UTF-8: the text turned into code page 437, or false with a
// fault per character that has no code page 437 form (or is no UTF-8),
// naming its line.
bool utf8_to_cp437(const std::string& text, const std::string& source, std::string* out,
                   std::vector<std::string>* faults);
// Code page 437 text in UTF-8.
std::string cp437_to_utf8(const std::string& text);

// The description format, as --help shows it.
const char* format_help();

}  // namespace vorlick::netdir

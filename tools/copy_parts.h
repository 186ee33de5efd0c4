// copy_parts.h: a written copy or report taken apart, for the checks that
// read back what the program wrote (the crash test's audit, the
// reliability tests).
#pragma once

#include <cstring>
#include <string>
#include <vector>

namespace vorlick::tools {

// A written copy taken apart: the control record of an outbound copy, the
// header lines (without the 03h mark line and the empty line), the body.
struct CopyParts {
  std::string control;
  std::vector<std::string> lines;
  std::string body;
  bool complete_header = false;
};

inline CopyParts split_copy(const std::string& bytes, bool outbound) {
  CopyParts parts;
  size_t at = 0;
  if (outbound) {
    if (bytes.size() < 128) return parts;
    parts.control = bytes.substr(0, 128);
    at = 128;
  }
  if (bytes.compare(at, 2, "\x03\n") != 0) return parts;
  at += 2;
  for (;;) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) return parts;
    if (end == at) break;
    parts.lines.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  parts.complete_header = true;
  parts.body = bytes.substr(at + 1);
  return parts;
}

// The value of header line `name` (its attribute digits ignored), or "".
inline std::string header_value(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    size_t start = 0;
    while (start < line.size() && line[start] >= '0' && line[start] <= '9') ++start;
    if (line.compare(start, name.size() + 2, name + ": ") == 0) {
      return line.substr(start + name.size() + 2);
    }
  }
  return "";
}

// The text of a zero-terminated field of a control record.
inline std::string record_text(const std::string& control, size_t offset, size_t width) {
  std::string text = control.substr(offset, width);
  return text.substr(0, text.find('\0'));
}

// The header and body again, with what each run chooses afresh blanked:
// the parcel name an "Attachment" line carries, and the envelope values
// that sealing assigns to a message that carries none (all copies of one
// message must still agree on them).
inline std::string header_and_body_to_compare(const CopyParts& parts) {
  std::string text = "\x03\n";
  for (const std::string& line : parts.lines) {
    std::string kept = line;
    for (const char* name : {"Attachment: ", "Message-id: ", "Conversation-id: ", "Date: "}) {
      size_t at = line.find(name);
      if (at != std::string::npos && line.find(": ") == at + std::strlen(name) - 2) {
        kept = line.substr(0, at + std::strlen(name)) + "*";
      }
    }
    text += kept + "\n";
  }
  return text + "\n" + parts.body;
}

// The envelope values a copy carries, and its control record's identifier
// where that differs.
inline std::string envelope_of(const CopyParts& parts) {
  std::string id = header_value(parts.lines, "Message-id");
  std::string values = id + " " + header_value(parts.lines, "Conversation-id") + " " +
                       header_value(parts.lines, "Date");
  if (!parts.control.empty() && record_text(parts.control, 64, 17) != id) {
    values += " (the control record names " + record_text(parts.control, 64, 17) + ")";
  }
  return values;
}

}  // namespace vorlick::tools

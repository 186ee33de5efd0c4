// text_escape.cc: terminal and JSON forms of bytes taken from files.
//
// Relies on the routing directory command's code page 437 table
// (netdir_table.h), so that the two commands give one character for a
// byte. Nothing here fails.
#include "text_escape.h"

#include <cstdio>

#include "../netdir/netdir_table.h"

namespace vorlick::show {

namespace {

// Taking the byte as unsigned char matters: a negative char would reach %o sign-extended and print
// far more than three digits. E9h comes out as \351, 1Bh as \033.
void append_terminal_byte(unsigned char c, std::string* out) {
  switch (c) {
    case '\n':
      *out += "\\n";
      return;
    case '\t':
      *out += "\\t";
      return;
    // Doubled so that a backslash in the text can't be read as the start of an escape written
    // here.
    case '\\':
      *out += "\\\\";
      return;
    default:
      break;
  }
  if (c < 0x20 || c > 0x7E) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", c);
    *out += octal;
  } else {
    *out += static_cast<char>(c);
  }
}

}  // namespace

std::string terminal_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_terminal_byte(static_cast<unsigned char>(c), &out);
  return out;
}

std::string dos_terminal_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += c;
    } else {
      append_terminal_byte(static_cast<unsigned char>(c), &out);
    }
  }
  return out;
}

std::string terminal_lines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      out += '\n';
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // A CR LF pair gives one line end, and the extra step past the LF keeps it from giving a
      // second. A CR without LF falls through to the escape: "a\r\nb\rc" becomes "a", a line end,
      // then "b\015c".
      out += '\n';
      ++i;
    } else {
      append_terminal_byte(static_cast<unsigned char>(text[i]), &out);
    }
  }
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        // Goes on to the next byte of the loop; a break would only leave the switch, and the code
        // below would append the byte again.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (u < 0x20 || u == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else if (u >= 0x80) {
      // Converting byte by byte works because code page 437 has one byte per character: 82h
      // becomes C3h A9h.
      out += netdir::cp437_to_utf8(std::string(1, c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace vorlick::show

// report.cc: the ".ANS" report of a message, and file names with a new
// extension.
//
// Relies on the header field list, the message file writer, the status
// chain, the streams and the DOS layer's pending files (a report appears
// under its name only when it is complete). Nothing is reported: a report
// that cannot be made is not written.
#include "seal/report.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "util/exit.h"
#include "util/pool.h"
#include "util/stream.h"
#include "util/text.h"
#include "message/field_table.h"
#include "message/header_field_list.h"
#include "message/message_writer.h"
#include "seal/delivery.h"
#include "seal/journal.h"

namespace vorlick {
namespace {

constexpr int kCtrlZ = 26;
constexpr char kSeparator[] = ", ";
constexpr size_t kSeparatorLength = 2;
// A 16-bit reason in decimal.
constexpr size_t kReasonDigits = 5;

// Removes the first field of that name, if any.
void remove_first(HeaderField*& head, const char* name) {
  HeaderField* field = find_field(head, name);
  if (field == nullptr) return;
  for (HeaderField** place = &head; *place != nullptr; place = &(*place)->next) {
    if (*place == field) {
      (void)remove_field(head, *place);  // (void): found in the list
      return;
    }
  }
}

// A new field of that name that belongs to no list yet, holding `value`;
// null when memory ran out.
HeaderField* new_loose_field(const char* name, const char* value) {
  HeaderField* loose = nullptr;
  HeaderField* field = add_field(loose, name, false);
  if (field == nullptr) return nullptr;
  if (set_field_value(field, value) != 1) {
    free_field_list(loose);
    return nullptr;
  }
  return field;
}

// The two texts of a report with outcome "1": every recipient's address
// text, and every recipient's reason, each list joined by ", ". False when
// memory ran out (nothing stays allocated).
bool build_recipient_texts(const RecipientStatus* status, PoolPtr<char>* addresses,
                           PoolPtr<char>* reasons) {
  size_t address_room = 1;
  size_t reason_room = 1;
  for (const RecipientStatus* entry = status->next; entry != nullptr; entry = entry->next) {
    address_room += (entry->address != nullptr ? strlen(entry->address) : 0) + kSeparatorLength;
    reason_room += kReasonDigits + kSeparatorLength;
  }
  addresses->reset(static_cast<char*>(pool_get(static_cast<uint32_t>(address_room), 1, false)));
  reasons->reset(static_cast<char*>(pool_get(static_cast<uint32_t>(reason_room), 1, false)));
  if (*addresses == nullptr || *reasons == nullptr) {
    signal_out_of_memory();
    return false;
  }
  char* a = addresses->get();
  char* r = reasons->get();
  *a = '\0';
  *r = '\0';
  for (const RecipientStatus* entry = status->next; entry != nullptr; entry = entry->next) {
    if (entry->address != nullptr) a = stpcpy(a, entry->address);
    a = stpcpy(a, kSeparator);
    r += snprintf(r, kReasonDigits + kSeparatorLength + 1, "%u, ",
                  static_cast<unsigned>(entry->reason));
  }
  // Drop the final separator of each.
  if (a - addresses->get() >= static_cast<ptrdiff_t>(kSeparatorLength)) a[-kSeparatorLength] = '\0';
  if (r - reasons->get() >= static_cast<ptrdiff_t>(kSeparatorLength)) r[-kSeparatorLength] = '\0';
  return true;
}

// Makes the header of the report. False when memory ran out: no report.
bool prepare_report_header(HeaderField*& head, const RecipientStatus* status) {
  remove_first(head, kFieldSendTo);
  remove_first(head, kFieldErrorReport);
  HeaderField* outcome_field = add_field(head, kFieldErrorReport, true);
  if (outcome_field == nullptr) return false;
  char number[8];
  int outcome = report_outcome(status);
  snprintf(number, sizeof number, "%d", outcome);
  if (set_field_value(outcome_field, number) != 1) return false;
  if (status->reason != 0 || outcome == 0) return true;

  PoolPtr<char> addresses;
  PoolPtr<char> reasons;
  if (!build_recipient_texts(status, &addresses, &reasons)) return false;
  HeaderField* send_to = new_loose_field(kFieldSendTo, addresses.get());
  if (send_to == nullptr) return false;
  HeaderField* submission = new_loose_field(kFieldSubmissionReport, reasons.get());
  if (submission == nullptr) {
    free_field_list(send_to);
    return false;
  }
  submission->next = outcome_field->next;
  send_to->next = submission;
  outcome_field->next = send_to;
  return true;
}

// The body from the message file's position to its end or a byte 26;
// stops at the first byte that cannot be written.
void copy_body(Stream* message, Stream* report) {
  if (message == nullptr) return;
  for (int c = stream_getc(message); c != kEndOfStream && c != kCtrlZ; c = stream_getc(message)) {
    if (stream_putc(report, c) == kEndOfStream) return;
  }
}

}  // namespace

char* with_extension(char* output, size_t size, const char* path, const char* extension) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || (*p == ':' && p == path + 1)) name = p + 1;
  }
  const char* dot = strrchr(name, '.');
  size_t keep = strlen(path);
  // Only a dot in the file name itself starts an extension: a dot in a
  // directory name must never move the file into another directory.
  if (dot != nullptr && strlen(dot + 1) <= 3) keep = static_cast<size_t>(dot - path);
  if (keep >= size) {
    if (size > 0) output[0] = '\0';
    return nullptr;
  }
  memmove(output, path, keep);  // `path` may be `output` itself
  output[keep] = '\0';
  if (!append_bounded(output, size, extension)) {
    output[0] = '\0';
    return nullptr;
  }
  return output;
}

int report_outcome(const RecipientStatus* status) {
  if (status->reason != 0) return status->reason;
  for (const RecipientStatus* entry = status->next; entry != nullptr; entry = entry->next) {
    if (entry->reason != 0) return 1;
  }
  return 0;
}

void write_report(HeaderField*& head, Stream* message, RecipientStatus* status, const char* path) {
  char report_path[160];
  if (prepare_report_header(head, status) &&
      with_extension(report_path, sizeof report_path, path, kReportExtension) != nullptr) {
    dos::Handle handle = dos::kNoHandle;
    int error = dos::create_pending_file(report_path, 0, &handle);
    // Without file handles the run cannot go on; the message stays, with
    // its journal, for the next run to report.
    end_run_if_out_of_handles(error);
    if (error == dos::kOk) {
      hold_pending(handle);
      Stream* report = stream_attach(handle, true);
      if (report == nullptr) {
        dos::close_file(handle);  // a pending file closed unpublished is gone
      } else if (write_message_header(head, report) == 1) {
        copy_body(message, report);
        (void)stream_publish(report);  // (void): an unpublished report is gone, as it should be
      } else {
        (void)stream_close(report);  // half a header is no report
      }
    }
  }
  release_recipient_statuses(status);
}

}  // namespace vorlick

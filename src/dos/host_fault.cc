// host_fault.cc: the last host call that failed, kept for the operator.
//
// A DOS error says what kind of failure a service met ("access denied"),
// never which host call failed, with which errno, on which host file; the
// operator needs those to mend it. The services of the copy and parcel paths
// note them here when a host call fails (a planned fault counts as the
// host's, named as such), and whoever tells the failure reads the record.
// One record for the process: the layer is single-threaded where it fails.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {
namespace {

HostFault& fault_record() {
  static HostFault record;
  return record;
}

void copy_text(char* to, size_t size, const char* from) {
  std::snprintf(to, size, "%s", from != nullptr ? from : "");
}

}  // namespace

const HostFault& last_host_fault() { return fault_record(); }

void reset_host_fault() { fault_record() = HostFault{}; }

bool host_fault_text(char* output, size_t size) {
  if (output == nullptr || size == 0) return false;
  output[0] = '\0';
  const HostFault& fault = fault_record();
  if (fault.call[0] == '\0') return false;
  char reason[96];
  if (fault.error != 0) {
    copy_text(reason, sizeof reason, std::strerror(fault.error));
  } else {
    std::snprintf(reason, sizeof reason, "planned fault, DOS error %d", fault.dos_error);
  }
  if (fault.path[0] != '\0') {
    std::snprintf(output, size, "%s: %s (host path %s)", fault.call, reason, fault.path);
  } else {
    std::snprintf(output, size, "%s: %s", fault.call, reason);
  }
  return true;
}

namespace internal {

void note_host_fault(const char* call, int error, const std::string& host_path) {
  HostFault& fault = fault_record();
  copy_text(fault.call, sizeof fault.call, call);
  fault.error = error;
  fault.dos_error = 0;
  copy_text(fault.path, sizeof fault.path, host_path.c_str());
}

void note_host_fault_fd(const char* call, int error, int fd) {
  // The descriptor's own name, read only now that a call on it has failed.
  char link[64];
  char target[sizeof HostFault::path] = {};
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t got = fd >= 0 ? readlink(link, target, sizeof target - 1) : -1;
  if (got < 0) got = 0;
  target[got] = '\0';
  note_host_fault(call, error, target);
}

void note_planned_fault(const char* call, int dos_error) {
  note_host_fault(call, 0, std::string());
  fault_record().dos_error = dos_error;
}

}  // namespace internal
}  // namespace dos

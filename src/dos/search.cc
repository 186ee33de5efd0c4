// search.cc: DOS directory search (find first / find next) and 8.3 matching.
//
// A search lists its folder once, when it begins, so that files created
// while it runs are not met by it. Only entries whose host names are valid
// DOS 8.3 names are visible, upper-cased; a name that two host entries share
// but for letter case is listed once, as the entry a DOS path would reach.
// Open searches live in a small table of slots; the oldest is recycled when
// it is full. Faults are DOS error codes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "dos/faults.h"
#include "dos/internal.h"

namespace dos {
namespace {

using internal::Resolved;
using internal::SearchEntry;
using internal::SearchSlot;
using internal::State;

constexpr size_t kSearchSlots = 64;

// The 11-character field form of a pattern or a name: 8 of name, 3 of
// extension, blank-filled; '*' fills the rest of its field with '?'.
void fields(const char* text, char out[11], bool is_pattern) {
  std::memset(out, ' ', 11);
  const char* dot = std::strchr(text, '.');
  size_t base_length = dot != nullptr ? static_cast<size_t>(dot - text) : std::strlen(text);
  auto fill = [&](const char* from, size_t length, char* field, size_t width) {
    for (size_t i = 0; i < length && i < width; ++i) {
      char c = from[i];
      if (is_pattern && c == '*') {
        for (size_t j = i; j < width; ++j) field[j] = '?';
        return;
      }
      field[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  };
  fill(text, base_length, out, 8);
  if (dot != nullptr) fill(dot + 1, std::strlen(dot + 1), out + 8, 3);
}

uint16_t dos_time(const struct tm& tm) {
  return static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 |
                               (tm.tm_sec > 59 ? 59 : tm.tm_sec) / 2);
}

uint16_t dos_date(const struct tm& tm) {
  int year = tm.tm_year + 1900 - 1980;
  if (year < 0) return static_cast<uint16_t>(1 << 5 | 1);  // 1980-01-01
  if (year > 127) year = 127;
  return static_cast<uint16_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

SearchSlot* slot_of(int search) {
  State& s = internal::state();
  if (search < 0 || static_cast<size_t>(search) >= s.searches.size()) return nullptr;
  SearchSlot& slot = s.searches[static_cast<size_t>(search)];
  return slot.open ? &slot : nullptr;
}

int take_slot() {
  State& s = internal::state();
  for (size_t i = 0; i < s.searches.size(); ++i) {
    if (!s.searches[i].open) return static_cast<int>(i);
  }
  if (s.searches.size() < kSearchSlots) {
    s.searches.emplace_back();
    return static_cast<int>(s.searches.size() - 1);
  }
  // Every slot is taken by a search its caller never finished: the one used
  // least recently gives way, as a DOS redirector drops stale searches.
  size_t oldest = 0;
  for (size_t i = 1; i < s.searches.size(); ++i) {
    if (s.searches[i].last_used < s.searches[oldest].last_used) oldest = i;
  }
  s.searches[oldest] = SearchSlot{};
  return static_cast<int>(oldest);
}

// Hands out the slot's next entry into `data`.
int next_entry(int search, FindData* data) {
  SearchSlot* slot = slot_of(search);
  if (slot == nullptr) {
    data->search = -1;
    return kNoMoreFiles;
  }
  if (slot->next >= slot->entries.size()) {
    *slot = SearchSlot{};
    data->search = -1;
    return kNoMoreFiles;
  }
  *data = slot->entries[slot->next++].data;
  static uint64_t use = 0;
  slot->last_used = ++use;
  data->search = search;
  return kOk;
}

}  // namespace

bool match_8_3(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return false;
  char p[11], n[11];
  fields(pattern, p, true);
  fields(name, n, false);
  for (int i = 0; i < 11; ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

bool valid_name_8_3(const char* name) { return name != nullptr && internal::valid_8_3(name); }

namespace {

// find_first, and with `names_only` find_plain_names.
int find(const char* pattern, uint8_t attributes, bool names_only, FindData* data) {
  if (data == nullptr || pattern == nullptr) return kInvalidParameter;
  find_close(data);
  // Split into the folder and the name pattern.
  const char* last = pattern;
  for (const char* p = pattern; *p != 0; ++p) {
    if (*p == '\\' || *p == '/' || (*p == ':' && p == pattern + 1)) last = p + 1;
  }
  std::string folder(pattern, static_cast<size_t>(last - pattern));
  std::string name_pattern(last);
  if (name_pattern.empty()) return kFileNotFound;
  Resolved r;
  internal::Fd folder_fd;
  int result = internal::open_dos_folder(folder.c_str(), &r, &folder_fd);
  if (result != kOk) return result;
  // Asking for the volume label alone: these drives have none.
  if (attributes == kAttrVolume) return kNoMoreFiles;
  if (int fault = internal::consult_fault(FaultKind::kSearch)) return fault;
  if (r.held) {
    // A held folder is shared: the listing reads from an open folder of its
    // own, from the start.
    folder_fd.reset(internal::open_at(folder_fd.get(), ".", O_RDONLY | O_DIRECTORY));
    if (!folder_fd.valid()) return internal::error_from_errno(errno, kPathNotFound);
  }
  int fd = folder_fd.get();
  SearchSlot slot;
  std::map<std::string, size_t> seen;  // upper-cased name -> index in slot.entries
  std::vector<std::string> names;
  std::vector<bool> plain;  // the listing says a regular file, and no more is asked
  internal::Listing listing(fd);
  while (const char* entry = listing.next()) {
    std::string host_name = entry;
    if (!internal::valid_8_3(host_name)) continue;  // also hides ".", ".." and '.' names
    if (!match_8_3(name_pattern.c_str(), internal::upper(host_name).c_str())) continue;
    names.push_back(host_name);
    plain.push_back(names_only && listing.type() == DT_REG);
  }
  // Each entry is looked at relative to the folder, all of them together; a
  // link only by the walk beneath the root, and one that leads out is
  // invisible. A name alone of a regular file needs no look.
  using internal::HostCall;
  std::vector<struct statx> looks(names.size());
  std::vector<HostCall> calls;
  std::vector<size_t> call_of(names.size(), SIZE_MAX);
  for (size_t i = 0; i < names.size(); ++i) {
    if (plain[i]) continue;
    call_of[i] = calls.size();
    calls.push_back(
        HostCall{HostCall::Kind::kStat, fd, names[i].c_str(), nullptr, AT_SYMLINK_NOFOLLOW});
    calls.back().st = &looks[i];
    calls.back().mask = STATX_BASIC_STATS;
  }
  internal::run_calls(calls.data(), calls.size(), internal::Order::kAny);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& host_name = names[i];
    std::string upper_name = internal::upper(host_name);
    SearchEntry found;
    found.name = upper_name;
    std::memcpy(found.data.name, upper_name.c_str(), upper_name.size() + 1);
    found.data.exact = host_name == upper_name;
    if (!plain[i]) {
      if (calls[call_of[i]].error != 0) continue;
      struct stat est {};
      est.st_mode = looks[i].stx_mode;
      est.st_size = static_cast<off_t>(looks[i].stx_size);
      est.st_mtime = looks[i].stx_mtime.tv_sec;
      bool writable = false;
      if (S_ISLNK(est.st_mode)) {
        internal::Fd target(internal::follow_link(r.root_fd(), fd, host_name, O_PATH));
        if (!target.valid() || fstat(target.get(), &est) != 0) continue;
        writable = faccessat(target.get(), "", W_OK, AT_EMPTY_PATH) == 0;
      } else {
        writable = faccessat(fd, host_name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) == 0;
      }
      bool is_dir = S_ISDIR(est.st_mode);
      if (!is_dir && !S_ISREG(est.st_mode)) continue;
      if (is_dir && (attributes & kAttrDirectory) == 0) continue;
      found.data.attributes = is_dir ? kAttrDirectory : 0;
      if (!writable) found.data.attributes |= kAttrReadOnly;
      found.data.size = is_dir ? 0
                        : est.st_size > static_cast<off_t>(UINT32_MAX)
                            ? UINT32_MAX
                            : static_cast<uint32_t>(est.st_size);
      struct tm tm {};
      time_t when = est.st_mtime;
      localtime_r(&when, &tm);
      found.data.time = dos_time(tm);
      found.data.date = dos_date(tm);
    }
    auto known = seen.find(upper_name);
    if (known != seen.end()) {
      // A DOS path reaches the exact spelling first; the other spelling is
      // reached once that one is gone.
      if (host_name == upper_name) slot.entries[known->second] = found;
      slot.entries[known->second].data.exact = false;
      continue;
    }
    seen[upper_name] = slot.entries.size();
    slot.entries.push_back(found);
  }
  if (slot.entries.empty()) return kNoMoreFiles;
  int index = take_slot();
  slot.open = true;
  internal::state().searches[static_cast<size_t>(index)] = slot;
  return next_entry(index, data);
}

}  // namespace

int find_first(const char* pattern, uint8_t attributes, FindData* data) {
  return find(pattern, attributes, false, data);
}

int find_plain_names(const char* pattern, FindData* data) { return find(pattern, 0, true, data); }

int find_next(FindData* data) {
  if (data == nullptr) return kInvalidParameter;
  if (int fault = internal::consult_fault(FaultKind::kSearch)) {
    // A search that failed is over, as it is when the listing runs out.
    find_close(data);
    return fault;
  }
  return next_entry(data->search, data);
}

void find_close(FindData* data) {
  if (data == nullptr) return;
  if (SearchSlot* slot = slot_of(data->search)) *slot = SearchSlot{};
  data->search = -1;
}

}  // namespace dos

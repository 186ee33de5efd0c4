// hidden.h: hidden files beside the files of a DOS folder.
//
// A hidden file is a host entry whose name begins with '.': no DOS search
// lists it and no DOS path names it, so the program's own bookkeeping (a
// message's delivery journal, the pending files that create-unique and
// create_pending_file leave when a run dies) can lie beside mail without a
// mail application or a later scan ever taking it for mail. These services
// name such a file by the DOS folder that holds it and its host name, which
// must begin with '.' and hold no separator. Unlike a pending file, a hidden
// file made here stays when its handle is closed and when the process ends.
//
// Every service reports by its result: 0 or a DOS error code. They count as
// the fault seam's kinds (faults.h): create, open, rename, delete and search.
#pragma once

#include <cstdint>

#include "dos/dos.h"

namespace dos {

// Longest host name of a hidden file that these services handle.
inline constexpr int kHiddenNameLength = 63;

// Creates the hidden file, or truncates the one of that name, open for
// reading and writing. `folder` is a DOS directory ("C:\DIR\", "DIR\").
// Hidden files are made for the run's account alone (read and write by
// it, nothing for others). One of that name that is not the run's own
// (dos::FileTrust) is never written over: kAccessDenied.
[[nodiscard]] int create_hidden_file(const char* folder, const char* name, Handle* handle);
// Opens an existing hidden file for reading and writing (so that it can be
// locked), or, where this account may only read it, for reading alone;
// kFileNotFound when there is none. Whose it is, dos::file_trust tells.
[[nodiscard]] int open_hidden_file(const char* folder, const char* name, Handle* handle);
[[nodiscard]] int delete_hidden_file(const char* folder, const char* name);
// Gives the hidden file `from` of the folder the name `to`, never replacing
// a file of that name (kFileExists); counts as a rename.
[[nodiscard]] int rename_hidden_file(const char* folder, const char* from, const char* to);

// Who could have written the entry of that name (not what a link leads to):
// kOk with *trust filled (trust.regular false for a link, FIFO, folder or
// device), kFileNotFound when there is none.
[[nodiscard]] int look_at_hidden(const char* folder, const char* name, FileTrust* trust);
// Removes the entry of that name whatever it is but a folder (a link
// itself, never what it leads to): how a file that is not the run's own is
// set aside.
[[nodiscard]] int remove_hidden_entry(const char* folder, const char* name);

// One hidden file of a folder: its host name, how many whole seconds ago it
// was last written (host clock; 0 for a time in the future), and that time
// itself in nanoseconds on the clock of host_file_time.
struct HiddenEntry {
  char name[kHiddenNameLength + 1] = {};
  int64_t age_seconds = 0;
  int64_t written_ns = 0;
  uint32_t size = 0;
};

// Who could write in the DOS folder `folder`, and whether the run's account
// may (trust.writable): for a check of the installation, which must tell
// what a run will trip on. trust.mode keeps the sticky bit (01000).
[[nodiscard]] int look_at_folder(const char* folder, FileTrust* trust, bool* writable);

// One entry of a folder as the host names it, whatever DOS makes of the
// name: for a check that must name what no DOS search shows.
struct HostEntry {
  char name[256] = {};
  bool regular = false;
  bool folder = false;
};
// Calls `visit` for every entry of `folder` but "." and "..", in no
// particular order; `visit` returns false to stop.
[[nodiscard]] int list_host_entries(const char* folder,
                                    bool (*visit)(const HostEntry& entry, void* context),
                                    void* context);

// Now, on the clock that stamps the host's files (its coarse real-time
// clock), in nanoseconds: a file made after this moment bears this time or
// a later one.
[[nodiscard]] int64_t host_file_time();

// Calls `visit` for every hidden plain file of `folder` (names longer than
// kHiddenNameLength are passed over), in no particular order; `visit`
// returns false to stop. The listing is taken before the first call, so
// `visit` may delete what it is shown.
[[nodiscard]] int list_hidden_files(const char* folder,
                                    bool (*visit)(const HiddenEntry& entry, void* context),
                                    void* context);

}  // namespace dos

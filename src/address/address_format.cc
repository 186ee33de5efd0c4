// address_format.cc: the text form of an address record, address equality,
// and ordered address lists without duplicates.
//
// Relies on the collation of util/text.h, the local workgroup name of the
// host values and the memory pool (to release duplicates). Nothing here
// allocates or fails: formatting writes into the caller's buffer, merging
// and ordering relink the records they are given.
#include "address/address_format.h"

#include <cstdint>
#include <cstring>

#include "util/pool.h"
#include "util/text.h"
#include "address/host_values.h"

namespace vorlick {
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// Compares two texts over at most eight characters, ASCII case ignored.
int compare_prefix(const char* a, const char* b) {
  for (int i = 0; i < kAddressCompareLength; ++i) {
    unsigned char ca = static_cast<unsigned char>(ascii_upper(a[i]));
    unsigned char cb = static_cast<unsigned char>(ascii_upper(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == '\0') return 0;
  }
  return 0;
}

// Absent sorts before present; two present texts by compare_prefix.
int compare_optional(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  return compare_prefix(a, b);
}

const char* application_key(const AddressRecord* r) {
  return r->application != nullptr ? r->application : "";
}

const char* workgroup_key(const AddressRecord* r) {
  if (r->workgroup == nullptr || r->workgroup[0] == '\0') return host_values().local_workgroup_name;
  return r->workgroup;
}

// A total order on what same_address compares: zero exactly when the two
// records are the same address.
int compare_identity(const AddressRecord* a, const AddressRecord* b) {
  if (int c = compare_optional(a->user, b->user)) return c;
  if (int c = compare_optional(a->host, b->host)) return c;
  if (int c = compare_prefix(application_key(a), application_key(b))) return c;
  return compare_prefix(workgroup_key(a), workgroup_key(b));
}

int compare_identity_then_order(const AddressRecord* a, const AddressRecord* b) {
  if (int c = compare_identity(a, b)) return c;
  return (a->merge_order > b->merge_order) - (a->merge_order < b->merge_order);
}

int compare_order(const AddressRecord* a, const AddressRecord* b) {
  return (a->merge_order > b->merge_order) - (a->merge_order < b->merge_order);
}

using Compare = int (*)(const AddressRecord*, const AddressRecord*);

// Merges two chains; on ties the record of `a` goes first (stable).
AddressRecord* merge_chains(AddressRecord* a, AddressRecord* b, Compare compare) {
  AddressRecord* head = nullptr;
  AddressRecord** tail = &head;
  while (a != nullptr && b != nullptr) {
    if (compare(a, b) > 0) {
      *tail = b;
      b = b->next;
    } else {
      *tail = a;
      a = a->next;
    }
    tail = &(*tail)->next;
  }
  *tail = a != nullptr ? a : b;
  return head;
}

// Stable bottom-up merge sort of a chain: bin k holds a sorted run of 2^k
// records that came before everything still to be placed.
AddressRecord* sort_chain(AddressRecord* list, Compare compare) {
  constexpr int kBins = 64;
  AddressRecord* bins[kBins] = {};
  while (list != nullptr) {
    AddressRecord* carry = list;
    list = list->next;
    carry->next = nullptr;
    int k = 0;
    for (; k < kBins - 1 && bins[k] != nullptr; ++k) {
      carry = merge_chains(bins[k], carry, compare);
      bins[k] = nullptr;
    }
    if (bins[k] != nullptr) carry = merge_chains(bins[k], carry, compare);
    bins[k] = carry;
  }
  AddressRecord* result = nullptr;
  for (int k = 0; k < kBins; ++k) {
    if (bins[k] != nullptr) result = merge_chains(bins[k], result, compare);
  }
  return result;
}

void release_record(AddressRecord* record) {
  record->next = nullptr;
  free_address_list(record);
}

// Runs of up to this many records of one user are searched pair by pair.
constexpr uint32_t kPairwiseRun = 16;

// Keeps the first of every set of equal addresses in a short run.
AddressRecord* dedupe_pairwise(AddressRecord* run) {
  AddressRecord* kept_last = run;
  while (kept_last->next != nullptr) {
    AddressRecord* candidate = kept_last->next;
    bool duplicate = false;
    for (AddressRecord* k = run; k != candidate; k = k->next) {
      if (same_address(k, candidate)) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) {
      kept_last->next = candidate->next;
      release_record(candidate);
    } else {
      kept_last = candidate;
    }
  }
  return run;
}

// The same for a long run: sort by address (the run's own order breaking
// ties), drop all but the first of each address, and restore the order.
AddressRecord* dedupe_sorted(AddressRecord* run) {
  uint32_t order = 0;
  for (AddressRecord* r = run; r != nullptr; r = r->next) r->merge_order = order++;
  run = sort_chain(run, compare_identity_then_order);
  for (AddressRecord* r = run; r != nullptr && r->next != nullptr;) {
    AddressRecord* candidate = r->next;
    if (compare_identity(r, candidate) == 0) {
      r->next = candidate->next;
      release_record(candidate);
    } else {
      r = candidate;
    }
  }
  return sort_chain(run, compare_order);
}

// Drops later duplicates from a chain in which records of equal users stand
// together; everything else keeps its place.
AddressRecord* remove_duplicates(AddressRecord* head) {
  AddressRecord** link = &head;
  while (*link != nullptr) {
    AddressRecord* start = *link;
    AddressRecord* end = start;
    uint32_t size = 1;
    while (end->next != nullptr && collate_users(start, end->next) == 0) {
      end = end->next;
      ++size;
    }
    if (size == 1) {
      link = &end->next;
      continue;
    }
    AddressRecord* rest = end->next;
    end->next = nullptr;
    AddressRecord* run = size <= kPairwiseRun ? dedupe_pairwise(start) : dedupe_sorted(start);
    *link = run;
    AddressRecord* last = run;
    while (last->next != nullptr) last = last->next;
    last->next = rest;
    link = &last->next;
  }
  return head;
}

// Appends `text` wrapped in `open` and `close` when it fits the budget.
struct TextBuilder {
  char* out;
  int budget = kAddressTextLimit;
  bool full = false;

  void piece(const char* open, const char* text, const char* close) {
    if (full) return;
    int open_length = static_cast<int>(std::strlen(open));
    int close_length = static_cast<int>(std::strlen(close));
    size_t text_length = std::strlen(text);
    if (text_length > static_cast<size_t>(kAddressTextLimit) ||
        static_cast<int>(text_length) + open_length + close_length > budget) {
      full = true;
      return;
    }
    budget -= static_cast<int>(text_length) + open_length + close_length;
    out = copy_to_end(out, open);
    out = copy_to_end(out, text);
    out = copy_to_end(out, close);
  }
};

}  // namespace

char* format_address(char* buffer, const AddressRecord* record) {
  buffer[0] = '\0';
  TextBuilder text{buffer};
  text.piece("", record->user != nullptr ? record->user : "", "");
  if (record->application != nullptr) text.piece(" . ", record->application, "");
  if (record->host != nullptr) {
    text.piece(" @ ", record->host, "");
    if (record->workgroup != nullptr) text.piece(" . ", record->workgroup, "");
    if (record->host_tail != nullptr) text.piece("", record->host_tail, "");
    if (record->comment != nullptr) text.piece(" (", record->comment, ")");
    if (record->angled_text != nullptr) text.piece(" <", record->angled_text, ">");
    if (record->braced_text != nullptr) text.piece(" {", record->braced_text, "}");
  }
  return buffer;
}

bool same_address(const AddressRecord* a, const AddressRecord* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return compare_identity(a, b) == 0;
}

int collate_users(const AddressRecord* a, const AddressRecord* b) {
  return collate_compare(a->user != nullptr ? a->user : "", b->user != nullptr ? b->user : "",
                         kAddressCompareLength);
}

AddressRecord* merge_address_lists(AddressRecord* first, AddressRecord*& second) {
  AddressRecord* other = second;
  second = nullptr;
  // A record of the second list goes first only when the first list's user
  // sorts after it, so equal users keep the first list's records ahead.
  AddressRecord* merged = merge_chains(first, other, collate_users);
  // Duplicates are sought across every record of one user, not only the two
  // at the front, so none can slip past an equal record of the first list.
  return remove_duplicates(merged);
}

AddressRecord* order_address_list(AddressRecord* chain) {
  return remove_duplicates(sort_chain(chain, collate_users));
}

void chain_append(AddressChain& chain, AddressRecord* records) {
  if (records == nullptr) return;
  if (chain.head == nullptr) {
    chain.head = records;
  } else {
    chain.last->next = records;
  }
  AddressRecord* last = records;
  while (last->next != nullptr) last = last->next;
  chain.last = last;
}

AddressRecord* chain_order(AddressChain& chain) {
  AddressRecord* head = order_address_list(chain.head);
  chain = AddressChain{};
  return head;
}

void chain_free(AddressChain& chain) {
  free_address_list(chain.head);
  chain = AddressChain{};
}

}  // namespace vorlick

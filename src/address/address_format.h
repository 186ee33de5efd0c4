// address_format.h: the text form of an address, address equality, and the
// ordered lists without duplicates that recipient expansion builds.
//
// Formatting writes into the caller's buffer and never allocates. Merging and
// ordering relink the records they are given and release the duplicates;
// they allocate nothing and cannot fail. Equality reads the local workgroup
// name from host_values.h.
#pragma once

#include <cstddef>

#include "address/address_record.h"

namespace vorlick {

// The text form is at most this many characters.
inline constexpr int kAddressTextLimit = 254;
// Size of a buffer that always holds the text form with its terminator.
inline constexpr size_t kAddressTextSize = 255;
// Characters of user, host, application and workgroup that are compared.
inline constexpr int kAddressCompareLength = 8;

// Writes the text form of `record` into `buffer` (at least kAddressTextSize
// bytes): user, " . " application, " @ " host, " . " workgroup, host tail,
// " (" comment ")", " <" angled ">", " {" braced "}"; the host-part pieces
// only when a host is present. Pieces that would take the text past 254
// characters are left out together with all later ones. Returns `buffer`
// (for use in an expression, so not [[nodiscard]]).
char* format_address(char* buffer, const AddressRecord* record);

// True when the two records denote the same recipient: user and host equal
// over eight characters (ASCII case ignored; absent equals only absent), the
// applications equal (absent and empty count as one), and the workgroups
// equal with an absent or empty one standing for the local workgroup name.
[[nodiscard]] bool same_address(const AddressRecord* a, const AddressRecord* b);

// Collating comparison of two records' users over eight characters, case
// ignored: the order of every ordered address list. An absent user sorts
// as the empty text.
[[nodiscard]] int collate_users(const AddressRecord* a, const AddressRecord* b);

// Merges the ordered list `second` into the ordered list `first` and returns
// the head of the result; `second` is cleared. Records are taken in collating
// order of the user; among equal users the first list's records come ahead of
// the second's, each list keeping its own order. The result holds no two
// records that same_address calls equal: of such records the earliest (any
// record of `first` before any of `second`) is kept and the others released.
// Unlike a merge that only compares the two records at the front, a record of
// `second` cannot slip past an equal record of `first`.
//
// Cost: linear in the two lengths. Merging n records one at a time into a
// growing list therefore costs n squared; to build a list from many records,
// gather them and use order_address_list once.
[[nodiscard]] AddressRecord* merge_address_lists(AddressRecord* first, AddressRecord*& second);

// Orders a chain of records given in arrival order (single records and whole
// ordered lists, one after the other, as they were found) into an ordered
// list without duplicates, and returns its head. The result is exactly the
// one that merging each record, in arrival order, into a growing list with
// merge_address_lists would give: stable collating order of the user, and of
// records that same_address calls equal only the earliest is kept (the others
// are released). Cost: n log n (a stable merge sort of the chain; duplicates
// are looked for only among records of equal users, themselves sorted when
// many share one user).
[[nodiscard]] AddressRecord* order_address_list(AddressRecord* chain);

// A chain of records in arrival order, for order_address_list: append found
// records (or whole lists) at O(1) cost, then order the chain once.
struct AddressChain {
  AddressRecord* head = nullptr;
  AddressRecord* last = nullptr;
};
// Links `records` (one record or a whole list; may be null) at the end.
void chain_append(AddressChain& chain, AddressRecord* records);
// Orders the gathered records (order_address_list) and empties the chain.
[[nodiscard]] AddressRecord* chain_order(AddressChain& chain);
// Releases every gathered record and empties the chain.
void chain_free(AddressChain& chain);

}  // namespace vorlick

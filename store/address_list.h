// Address fields of mail headers (From, To, Cc, Reply-To, ...) read as RFC 5322 writes
// them: lists of mailboxes and groups, display names, angle addresses, quoted local parts,
// comments, domain literals and the obsolete forms (routes, phrases with dots, blanks
// around dots).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct MailAddress {
  uint32_t nameAt, nameLength;      // the display name, its encoded words decoded
  uint32_t localAt, localLength;    // the local part, quotes and quoting backslashes removed
  uint32_t domainAt, domainLength;  // the domain as written (a literal with its brackets)
};

// The addresses of one field value, their texts in one pool.
struct AddressList {
  std::vector<MailAddress> addresses;
  std::string pool;
  std::string_view Name(const MailAddress& a) const { return {pool.data() + a.nameAt, a.nameLength}; }
  std::string_view Local(const MailAddress& a) const { return {pool.data() + a.localAt, a.localLength}; }
  std::string_view Domain(const MailAddress& a) const { return {pool.data() + a.domainAt, a.domainLength}; }
};

// Appends the addresses of an unfolded field value to list, in the order they stand; a
// group gives its members. A mailbox without a display name takes the text of the comments
// that follow it ("joe@example.org (Joe Bloggs)"). An entry with neither "@" nor "<" that
// holds a word is an address of a local part only; an empty entry gives nothing. Unclosed
// quotes, comments and brackets run to the end of the value. Time and memory are linear in
// the value's length.
void ParseAddressList(std::string_view value, AddressList* list);

// The address as "local@domain" (just the local part when there is no domain; "<>" for
// the null address), its local part quoted when it is no dot-atom, into out.
void FormatAddress(const AddressList& list, const MailAddress& a, std::string* out);

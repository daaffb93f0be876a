/*
 * Builds the bytes of an access ACL attribute: a 4-byte version, then 8 bytes per entry in the
 * order given, without sorting or checking them.
 */
#include "support/acl.h"

namespace veskaro::testing {

namespace {

// Lowest byte first, whatever the machine's own order: 2 in four bytes becomes 02 00 00 00.
void PutLittleEndian(std::string* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string AclValue(const std::vector<AclEntry>& entries) {
  std::string value;
  PutLittleEndian(&value, 2, 4);
  for (const AclEntry& e : entries) {
    PutLittleEndian(&value, static_cast<std::uint16_t>(e.tag), 2);
    PutLittleEndian(&value, e.permissions, 2);
    PutLittleEndian(&value, e.id, 4);
  }
  return value;
}

std::string AclGrantingUser(std::uint32_t mode, std::uint32_t user, std::uint16_t permissions) {
  const auto bits = [mode](int shift) { return static_cast<std::uint16_t>((mode >> shift) & 07); };
  const std::uint16_t group = bits(3);
  // The mask limits both the named user and the group, so it is the union: mode 0640 with
  // permissions 2 gives 4 | 2 = 6.
  return AclValue({{AclTag::kUserObject, bits(6)},
                   {AclTag::kUser, permissions, user},
                   {AclTag::kGroupObject, group},
                   {AclTag::kMask, static_cast<std::uint16_t>(group | permissions)},
                   {AclTag::kOther, bits(0)}});
}

}  // namespace veskaro::testing

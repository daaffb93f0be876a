// POSIX access ACLs as the host keeps them in the extended attribute
// system.posix_acl_access, for tests that give a file one and read it
// back: version 2, then one entry (tag, permissions, id) per line of the
// ACL, in the order the host wants them (by tag, then by id).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veskaro::testing {

inline constexpr char kAccessAclName[] = "system.posix_acl_access";

enum class AclTag : std::uint16_t {
  kUserObject = 0x01,
  kUser = 0x02,
  kGroupObject = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20,
};

struct AclEntry {
  AclTag tag;
  std::uint16_t permissions;   // 4 read, 2 write, 1 execute
  std::uint32_t id = 0xFFFFFFFFu;   // a user or group id for kUser and kGroup
};

// The attribute's value for these entries.
std::string AclValue(const std::vector<AclEntry>& entries);

// The ACL of a file of mode `mode` (its rwx bits) that grants `user`
// `permissions` besides: what `setfacl -m u:<user>:<permissions>` makes.
std::string AclGrantingUser(std::uint32_t mode, std::uint32_t user, std::uint16_t permissions);

}  // namespace veskaro::testing

// POSIX access control lists as the system stores them in the attribute
// "system.posix_acl_access", and the rights of the files a run keeps beside
// the list, derived from who may write the list.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reclist {

inline constexpr const char* kAccessListAttribute = "system.posix_acl_access";

struct AccessEntry {
  enum Tag : std::uint16_t {
    kOwner = 0x01,
    kUser = 0x02,
    kOwningGroup = 0x04,
    kGroup = 0x08,
    kMask = 0x10,
    kOthers = 0x20,
  };
  std::uint16_t tag = 0;
  std::uint16_t perm = 0;  // 4 read, 2 write, 1 execute
  std::uint32_t id = 0;    // for kUser and kGroup; else 0xFFFFFFFF
  friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
};

inline constexpr std::uint16_t kMayRead = 4;
inline constexpr std::uint16_t kMayWrite = 2;

// The entries of a stored list, or nothing for bytes that are not one.
[[nodiscard]] std::optional<std::vector<AccessEntry>> ParseAccessList(
    std::string_view stored);
// The stored form, entries in the order the system keeps them.
[[nodiscard]] std::string EncodeAccessList(std::vector<AccessEntry> entries);

// The three entries that the permission bits of a mode stand for.
[[nodiscard]] std::vector<AccessEntry> AccessOfMode(mode_t mode);
// The permission bits an access list shows (the group's are the mask's,
// where it has one).
[[nodiscard]] mode_t ModeOfAccess(const std::vector<AccessEntry>& entries);
// Whether the entries are only the three the mode bits hold.
[[nodiscard]] bool IsPlainAccess(const std::vector<AccessEntry>& entries);

// The users and groups a file's access list lets write it: its owner, the
// named users and groups, and the owning group, each under the mask.
struct Writers {
  std::vector<uid_t> users;
  std::vector<gid_t> groups;
  bool others = false;
  [[nodiscard]] bool HasUser(uid_t uid) const;
  [[nodiscard]] bool HasGroup(gid_t gid) const;
};
[[nodiscard]] Writers WritersOf(const std::vector<AccessEntry>& entries,
                                uid_t owner, gid_t group);

// What the files beside the list grant to those who may write the list.
enum class SideGrant {
  kReadWrite,  // the lock file: opened for writing by each writer
  kRead,       // the redo file: read by each writer who may read the list
};

// The access list of a file owned by file_owner and file_group that grants
// each user what the list's entries (of a list owned by list_owner and
// list_group) let that user do by way of writing, as grant says, and
// nothing to anyone else; the file's owner, where it is not the list's,
// reads and writes it. A
// user the list names without the right to write is named here with no
// rights, so that no group entry lets that user in.
[[nodiscard]] std::vector<AccessEntry> SideFileAccess(
    const std::vector<AccessEntry>& list, uid_t list_owner, gid_t list_group,
    uid_t file_owner, gid_t file_group, SideGrant grant);

// Whether a file with the access entries `file` (owned by file_owner and
// file_group) lets in no one beyond what SideFileAccess would grant; its
// owner is not asked about, being the one who made it.
[[nodiscard]] bool GrantsNoMoreThan(const std::vector<AccessEntry>& file,
                                    const std::vector<AccessEntry>& allowed);

}  // namespace reclist

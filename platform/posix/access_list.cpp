/*
 * Reads and writes the stored form of a POSIX access list: a four-byte little-endian version, then
 * eight-byte entries of tag, permissions and id. Parsed entries convert to and from mode bits and
 * tell who may write; SideFileAccess derives a side file's entries from the list's, and
 * GrantsNoMoreThan checks an existing file against that derived set.
 */
#include "platform/posix/access_list.h"

#include <algorithm>

namespace reclist {

namespace {

constexpr std::uint32_t kVersion = 2;
// Stored as the id of every unnamed entry.
constexpr std::uint32_t kNoId = 0xFFFFFFFFU;
constexpr std::size_t kEntryLength = 8;

// Little-endian: bytes 02 00 00 00 give 2. ParseAccessList checks the length before any read.
std::uint32_t Get(std::string_view in, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = (value << 8U) |
            static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// Lowest byte first, the inverse of Get.
void Put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
  }
}

bool IsNamed(std::uint16_t tag) {
  return tag == AccessEntry::kUser || tag == AccessEntry::kGroup;
}

// The mask of the entries, or all rights where there is none.
std::uint16_t MaskOf(const std::vector<AccessEntry>& entries) {
  for (const AccessEntry& e : entries) {
    if (e.tag == AccessEntry::kMask) return e.perm;
  }
  return 7;
}

// What an entry lets its users do: named users and all groups under the
// mask.
std::uint16_t Effective(const AccessEntry& e, std::uint16_t mask) {
  // Owner and others are never masked: mask 4 turns a named user's 6 into 4, while the owner's 6
  // stays.
  const bool masked = e.tag == AccessEntry::kUser ||
                      e.tag == AccessEntry::kOwningGroup ||
                      e.tag == AccessEntry::kGroup;
  return masked ? static_cast<std::uint16_t>(e.perm & mask) : e.perm;
}

std::uint16_t Granted(std::uint16_t effective, SideGrant grant) {
  // Only writers get anything: effective 6 gives 6 under kReadWrite and 4 under kRead; effective 4
  // gives 0.
  if ((effective & kMayWrite) == 0) return 0;
  if (grant == SideGrant::kReadWrite) return kMayRead | kMayWrite;
  return (effective & kMayRead) != 0 ? kMayRead : 0;
}

const AccessEntry* Find(const std::vector<AccessEntry>& entries,
                        std::uint16_t tag, std::uint32_t id) {
  for (const AccessEntry& e : entries) {
    // Unnamed tags match on the tag alone.
    if (e.tag == tag && (!IsNamed(tag) || e.id == id)) return &e;
  }
  return nullptr;
}

}  // namespace

std::optional<std::vector<AccessEntry>> ParseAccessList(
    std::string_view stored) {
  // 28 bytes hold three entries; 30 bytes are refused.
  if (stored.size() < 4 || (stored.size() - 4) % kEntryLength != 0 ||
      Get(stored, 0, 4) != kVersion) {
    return std::nullopt;
  }
  std::vector<AccessEntry> entries;
  for (std::size_t at = 4; at < stored.size(); at += kEntryLength) {
    AccessEntry e;
    e.tag = static_cast<std::uint16_t>(Get(stored, at, 2));
    e.perm = static_cast<std::uint16_t>(Get(stored, at + 2, 2) & 7U);
    e.id = Get(stored, at + 4, 4);
    entries.push_back(e);
  }
  // Named entries and the mask are optional.
  for (const std::uint16_t needed :
       {AccessEntry::kOwner, AccessEntry::kOwningGroup, AccessEntry::kOthers}) {
    if (Find(entries, needed, 0) == nullptr) return std::nullopt;
  }
  return entries;
}

std::string EncodeAccessList(std::vector<AccessEntry> entries) {
  // Tags are increasing single bits, so the owner comes first and others last, with named entries
  // of one tag ordered by id.
  std::sort(entries.begin(), entries.end(),
            [](const AccessEntry& a, const AccessEntry& b) {
              return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
            });
  std::string stored;
  Put(stored, kVersion, 4);
  for (const AccessEntry& e : entries) {
    Put(stored, e.tag, 2);
    Put(stored, e.perm, 2);
    Put(stored, IsNamed(e.tag) ? e.id : kNoId, 4);
  }
  return stored;
}

std::vector<AccessEntry> AccessOfMode(mode_t mode) {
  // Mode 0754 gives owner 7, owning group 5, others 4.
  const auto bits = [mode](unsigned shift) {
    return static_cast<std::uint16_t>((mode >> shift) & 7U);
  };
  return {{AccessEntry::kOwner, bits(6), kNoId},
          {AccessEntry::kOwningGroup, bits(3), kNoId},
          {AccessEntry::kOthers, bits(0), kNoId}};
}

mode_t ModeOfAccess(const std::vector<AccessEntry>& entries) {
  mode_t mode = 0;
  // With a mask the group bits are the mask's: owning group 7 under mask 5 gives 050.
  const AccessEntry* mask = Find(entries, AccessEntry::kMask, 0);
  for (const AccessEntry& e : entries) {
    if (e.tag == AccessEntry::kOwner) mode |= static_cast<mode_t>(e.perm) << 6U;
    if (e.tag == AccessEntry::kOthers) mode |= e.perm;
    if (e.tag == AccessEntry::kOwningGroup && mask == nullptr) {
      mode |= static_cast<mode_t>(e.perm) << 3U;
    }
  }
  if (mask != nullptr) mode |= static_cast<mode_t>(mask->perm) << 3U;
  return mode;
}

bool IsPlainAccess(const std::vector<AccessEntry>& entries) {
  // The presence of the three mode entries is not checked.
  return std::none_of(entries.begin(), entries.end(), [](const AccessEntry& e) {
    return IsNamed(e.tag) || e.tag == AccessEntry::kMask;
  });
}

bool Writers::HasUser(uid_t uid) const {
  // A user may be listed twice, as owner and as named user; a linear search finds either.
  return std::find(users.begin(), users.end(), uid) != users.end();
}

bool Writers::HasGroup(gid_t gid) const {
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

Writers WritersOf(const std::vector<AccessEntry>& entries, uid_t owner,
                  gid_t group) {
  Writers writers;
  // Only the write bit after the mask counts.
  const std::uint16_t mask = MaskOf(entries);
  for (const AccessEntry& e : entries) {
    if ((Effective(e, mask) & kMayWrite) == 0) continue;
    switch (e.tag) {
      case AccessEntry::kOwner:
        writers.users.push_back(owner);
        break;
      case AccessEntry::kUser:
        writers.users.push_back(static_cast<uid_t>(e.id));
        break;
      case AccessEntry::kOwningGroup:
        writers.groups.push_back(group);
        break;
      case AccessEntry::kGroup:
        writers.groups.push_back(static_cast<gid_t>(e.id));
        break;
      case AccessEntry::kOthers:
        writers.others = true;
        break;
      default:
        break;
    }
  }
  return writers;
}

std::vector<AccessEntry> SideFileAccess(const std::vector<AccessEntry>& list,
                                        uid_t list_owner, gid_t list_group,
                                        uid_t file_owner, gid_t file_group,
                                        SideGrant grant) {
  const std::uint16_t mask = MaskOf(list);
  // The file's owner: the list's, with what the list lets it do, or the
  // user who made the file, who holds it open already.
  std::vector<AccessEntry> side{
      {AccessEntry::kOwner, kMayRead | kMayWrite, kNoId}};
  // The file's own group: what the list grants that group, if it names it;
  // nothing otherwise.
  std::uint16_t own_group = 0;
  for (const AccessEntry& e : list) {
    const std::uint16_t granted = Granted(Effective(e, mask), grant);
    switch (e.tag) {
      case AccessEntry::kOwner:
        // The file's owner takes the list owner's grant, possibly none, or else keeps read and
        // write while the list owner becomes a named user.
        if (list_owner == file_owner) {
          side.front().perm = granted;
        } else {
          side.push_back({AccessEntry::kUser, granted,
                          static_cast<std::uint32_t>(list_owner)});
        }
        break;
      case AccessEntry::kUser:
        // File owner and list owner already have entries; naming them again would duplicate them.
        if (e.id != file_owner && e.id != list_owner) {
          side.push_back({AccessEntry::kUser, granted, e.id});
        }
        break;
      case AccessEntry::kOwningGroup:
        // The same for the owning group: it becomes the file's own group or a named group.
        if (list_group == file_group) {
          own_group = granted;
        } else {
          side.push_back({AccessEntry::kGroup, granted,
                          static_cast<std::uint32_t>(list_group)});
        }
        break;
      case AccessEntry::kGroup:
        if (e.id == file_group) {
          own_group = granted;
        } else if (e.id != list_group) {
          side.push_back({AccessEntry::kGroup, granted, e.id});
        }
        break;
      case AccessEntry::kOthers:
        side.push_back({AccessEntry::kOthers, granted, kNoId});
        break;
      default:
        break;
    }
  }
  // Added in every case, 0 when the list grants the group nothing.
  side.push_back({AccessEntry::kOwningGroup, own_group, kNoId});
  if (!IsPlainAccess(side)) {
    // Named entries need a mask; the union masks nothing away: a named user with 4 and own group 6
    // give mask 6.
    std::uint16_t union_of_classes = 0;
    for (const AccessEntry& e : side) {
      if (IsNamed(e.tag) || e.tag == AccessEntry::kOwningGroup) {
        union_of_classes |= e.perm;
      }
    }
    side.push_back({AccessEntry::kMask, union_of_classes, kNoId});
  }
  return side;
}

bool GrantsNoMoreThan(const std::vector<AccessEntry>& file,
                      const std::vector<AccessEntry>& allowed) {
  constexpr std::uint16_t kReadWrite = kMayRead | kMayWrite;
  // Set when any group or others entry grants read or write.
  bool groups_or_others_let_in = false;
  for (const AccessEntry& e : file) {
    // The mask only narrows and the owner made the file, so neither is checked; execute bits are
    // ignored.
    if (e.tag == AccessEntry::kOwner || e.tag == AccessEntry::kMask) continue;
    const std::uint16_t perm = e.perm & kReadWrite;
    if ((e.tag == AccessEntry::kOwningGroup || e.tag == AccessEntry::kGroup ||
         e.tag == AccessEntry::kOthers) &&
        perm != 0) {
      groups_or_others_let_in = true;
    }
    // An entry missing from allowed allows nothing: others 4 against allowed others 0 fails.
    const AccessEntry* granted = Find(allowed, e.tag, e.id);
    const std::uint16_t may = granted == nullptr ? 0 : granted->perm;
    if ((perm & ~may) != 0) return false;
  }
  // A user the list names without the right to write must be named here
  // too, or a group entry could let that user in.
  if (!groups_or_others_let_in) return true;
  return std::all_of(allowed.begin(), allowed.end(), [&](const AccessEntry& a) {
    // Example: allowed names user 1001 with 0 and the file's others have 4; the file must then
    // name 1001 without read or write.
    if (a.tag != AccessEntry::kUser || a.perm != 0) return true;
    const AccessEntry* named = Find(file, a.tag, a.id);
    return named != nullptr && (named->perm & kReadWrite) == 0;
  });
}

}  // namespace reclist

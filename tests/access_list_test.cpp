// The rights of the files beside the list: exactly the list's writers may
// open its lock file, whoever made it, and a lock file that lets in anyone
// else is refused.
#include "platform/posix/access_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace reclist {
namespace {

// The entries in the order the system keeps them.
std::vector<AccessEntry> Sorted(std::vector<AccessEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const AccessEntry& a, const AccessEntry& b) {
              return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
            });
  return entries;
}

using E = AccessEntry;
constexpr std::uint32_t kNoId = 0xFFFFFFFFU;
constexpr uid_t kOwner = 4001;
constexpr gid_t kTeam = 4242;

// user::rw- user:4003:rw- user:4005:r-- group::r-- mask::rw- other::---
const std::vector<AccessEntry> kShared = {
    {E::kOwner, 6, kNoId},       {E::kUser, 6, 4003},  {E::kUser, 4, 4005},
    {E::kOwningGroup, 4, kNoId}, {E::kMask, 6, kNoId}, {E::kOthers, 0, kNoId}};

TEST(AccessListTest, StoredFormRoundTrips) {
  const auto parsed = ParseAccessList(EncodeAccessList(kShared));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, kShared);
  EXPECT_FALSE(ParseAccessList("").has_value());
  EXPECT_FALSE(ParseAccessList(EncodeAccessList(kShared).substr(0, 11)));
  EXPECT_EQ(ModeOfAccess(kShared), 0660U);
  EXPECT_EQ(ModeOfAccess(AccessOfMode(0754)), 0754U);
}

TEST(AccessListTest, TheLockFileLetsInExactlyTheListsWriters) {
  struct Case {
    const char* what;
    uid_t file_owner;
    gid_t file_group;
    std::vector<AccessEntry> want;
  } cases[] = {
      // Made by the list's owner, or given the list's owner and group.
      {"same owner and group",
       kOwner,
       kTeam,
       {{E::kOwner, 6, kNoId},
        {E::kUser, 6, 4003},
        {E::kUser, 0, 4005},
        {E::kOwningGroup, 0, kNoId},
        {E::kOthers, 0, kNoId},
        {E::kMask, 6, kNoId}}},
      // Made by the co-writer 4003 in its own group: the owner is named.
      {"made by a co-writer",
       4003,
       4003,
       {{E::kOwner, 6, kNoId},
        {E::kUser, 6, kOwner},
        {E::kUser, 0, 4005},
        {E::kGroup, 0, kTeam},
        {E::kOthers, 0, kNoId},
        {E::kOwningGroup, 0, kNoId},
        {E::kMask, 6, kNoId}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto side = SideFileAccess(kShared, kOwner, kTeam, c.file_owner,
                                     c.file_group, SideGrant::kReadWrite);
    EXPECT_EQ(Sorted(side), Sorted(c.want));
    EXPECT_TRUE(GrantsNoMoreThan(side, side));
  }
  // A plain list: the classes that may write it, as the mode has it.
  EXPECT_TRUE(
      IsPlainAccess(SideFileAccess(AccessOfMode(0664), kOwner, kTeam, kOwner,
                                   kTeam, SideGrant::kReadWrite)));
  EXPECT_EQ(ModeOfAccess(SideFileAccess(AccessOfMode(0664), kOwner, kTeam,
                                        kOwner, kTeam, SideGrant::kReadWrite)),
            0660U);
  // The redo file: read by the writers who may read the list.
  const auto redo =
      SideFileAccess(kShared, kOwner, kTeam, 4003, 4003, SideGrant::kRead);
  EXPECT_NE(
      std::find(redo.begin(), redo.end(), AccessEntry{E::kUser, 4, kOwner}),
      redo.end());
}

TEST(AccessListTest, ALockFileThatLetsInAReaderIsRefused) {
  const auto allowed = SideFileAccess(kShared, kOwner, kTeam, kOwner, kTeam,
                                      SideGrant::kReadWrite);
  const struct {
    const char* what;
    std::vector<AccessEntry> file;
    bool trusted;
  } cases[] = {
      {"owner only", AccessOfMode(0600), true},
      // The old mode rule: the group bits are the mask, so the whole team,
      // 4005 among it, could open it.
      {"the mask taken for the group", AccessOfMode(0660), false},
      {"others", AccessOfMode(0606), false},
      {"the reader named",
       {{E::kOwner, 6, kNoId},
        {E::kUser, 6, 4005},
        {E::kOwningGroup, 0, kNoId},
        {E::kMask, 6, kNoId},
        {E::kOthers, 0, kNoId}},
       false},
      {"the group, without the reader named",
       {{E::kOwner, 6, kNoId},
        {E::kUser, 6, 4003},
        {E::kOwningGroup, 6, kNoId},
        {E::kMask, 6, kNoId},
        {E::kOthers, 0, kNoId}},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GrantsNoMoreThan(c.file, allowed), c.trusted) << c.what;
  }
}

TEST(AccessListTest, WritersAreTheEntriesThatWriteUnderTheMask) {
  std::vector<AccessEntry> narrowed = kShared;
  narrowed[4].perm = 4;  // mask::r--: 4003 writes no more
  const Writers writers = WritersOf(narrowed, kOwner, kTeam);
  EXPECT_EQ(writers.users, std::vector<uid_t>{kOwner});
  EXPECT_TRUE(writers.groups.empty());
  EXPECT_FALSE(writers.others);
  EXPECT_TRUE(WritersOf(kShared, kOwner, kTeam).HasUser(4003));
}

}  // namespace
}  // namespace reclist

// Tests of the volume keys and device kinds behind the analysis read lanes: mountinfo parsing, the
// mount point holding a path, and the rotational flag in a sysfs tree.
#include "platform/volumes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lorvane::platform {
namespace {

using lorvane::test::TempDir;
using lorvane::test::write_file;

TEST(Mountinfo, MountPointsAndDevicesInFileOrder) {
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "25 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
      "40 22 259:3 / /media/My\\040Disk rw - exfat /dev/nvme0n1p3 rw\n"
      "41 22 8:17 /sub /mnt/back\\134slash rw - ext4 /dev/sdb1 rw\n"
      "garbage line\n"
      "42 22 x:1 / /bad rw - ext4 /dev/x rw\n"
      "\n"
      "43 22 7:0 / /snap/core rw - squashfs /dev/loop0 ro";  // no final line break
  std::vector<MountPoint> mounts = parse_mountinfo(text);
  ASSERT_EQ(mounts.size(), 5u);
  EXPECT_EQ(mounts[0].path, "/");
  EXPECT_EQ(mounts[0].major, 8u);
  EXPECT_EQ(mounts[0].minor, 1u);
  EXPECT_EQ(mounts[1].path, "/proc");
  EXPECT_EQ(mounts[1].major, 0u);
  EXPECT_EQ(mounts[2].path, "/media/My Disk");
  EXPECT_EQ(mounts[2].major, 259u);
  EXPECT_EQ(mounts[2].minor, 3u);
  EXPECT_EQ(mounts[3].path, "/mnt/back\\slash");
  EXPECT_EQ(mounts[4].path, "/snap/core");
}

TEST(VolumeKey, TheLongestMountPointHoldingThePath) {
  const std::vector<MountPoint> mounts = {{"/", 8, 1},
                                          {"/home", 8, 2},
                                          {"/media/disk", 8, 17},
                                          {"/media/disk", 0, 50},
                                          {"/media/disk/inner", 8, 33}};
  struct Case {
    std::string path;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"/home/ann/a.png", "/home"},
      {"/home", "/home"},
      {"/homework/a.png", "/"},  // a longer sibling name is not inside /home
      {"/media/disk/x/y.png", "/media/disk"},
      {"/media/disk/inner/z.png", "/media/disk/inner"},
      {"/media/diskette/z.png", "/"},
      {"/etc/x", "/"},
      {"/", "/"},
      {"relative/a.png", "<unknown>"},
      {"", "<unknown>"},
  };
  for (const Case& c : cases) EXPECT_EQ(volume_key_in(mounts, c.path), c.key) << c.path;
  EXPECT_EQ(volume_key_in({}, "/a"), "<unknown>");
}

TEST(DeviceKind, RotationalFlagOfTheDeviceOrItsDisk) {
  TempDir sys;
  // /sys/dev/block/MAJ:MIN links into the device tree; a partition sits inside its disk's folder.
  const std::filesystem::path disks = sys.path() / "devices";
  std::filesystem::create_directories(disks / "sda" / "queue");
  std::filesystem::create_directories(disks / "sda" / "sda1");
  std::filesystem::create_directories(disks / "nvme0n1" / "queue");
  std::filesystem::create_directories(disks / "odd" / "queue");
  std::filesystem::create_directories(disks / "bare");
  write_file(disks / "sda" / "queue" / "rotational", "1\n");
  write_file(disks / "nvme0n1" / "queue" / "rotational", "0\n");
  write_file(disks / "odd" / "queue" / "rotational", "maybe\n");
  const std::filesystem::path block = sys.path() / "block";
  std::filesystem::create_directories(block);
  std::filesystem::create_directory_symlink(disks / "sda", block / "8:0");
  std::filesystem::create_directory_symlink(disks / "sda" / "sda1", block / "8:1");
  std::filesystem::create_directory_symlink(disks / "nvme0n1", block / "259:0");
  std::filesystem::create_directory_symlink(disks / "odd", block / "9:0");
  std::filesystem::create_directory_symlink(disks / "bare", block / "9:1");

  EXPECT_EQ(block_device_kind(block, 8, 0), DeviceKind::kSeekPenalty);
  EXPECT_EQ(block_device_kind(block, 8, 1), DeviceKind::kSeekPenalty);  // partition: its disk's flag
  EXPECT_EQ(block_device_kind(block, 259, 0), DeviceKind::kNoSeekPenalty);
  EXPECT_EQ(block_device_kind(block, 9, 0), DeviceKind::kUnknown);
  EXPECT_EQ(block_device_kind(block, 9, 1), DeviceKind::kUnknown);
  EXPECT_EQ(block_device_kind(block, 8, 99), DeviceKind::kUnknown);  // no entry
  EXPECT_EQ(block_device_kind(block, 0, 0), DeviceKind::kUnknown);   // no block device
}

// The device is asked again once its answer is a second old, when the clock went back, or under a new mount
// table (a device number may be another disk after a remount); each device number has its own answer.
TEST(DeviceKinds, AnswersAreKeptForASecondUnderOneMountTable) {
  using Clock = std::chrono::steady_clock;
  std::map<std::pair<std::uint32_t, std::uint32_t>, DeviceKind> disks = {
      {{8, 0}, DeviceKind::kSeekPenalty}, {{259, 0}, DeviceKind::kNoSeekPenalty}};
  int asked = 0;
  DeviceKinds kinds([&](std::uint32_t major, std::uint32_t minor) {
    ++asked;
    return disks.at({major, minor});
  });
  auto table = std::make_shared<const std::vector<MountPoint>>();
  const auto other_table = std::make_shared<const std::vector<MountPoint>>();
  const Clock::time_point t0 = Clock::now();
  struct Step {
    const char* what;
    const std::shared_ptr<const std::vector<MountPoint>>* mounts;
    std::uint32_t major;
    Clock::duration after;
    DeviceKind kind;
    int asked;  // queries so far
  };
  using std::chrono::milliseconds;
  const std::vector<Step> steps = {
      {"first question", &table, 8, milliseconds(0), DeviceKind::kSeekPenalty, 1},
      {"within the second", &table, 8, milliseconds(999), DeviceKind::kSeekPenalty, 1},
      {"another device", &table, 259, milliseconds(999), DeviceKind::kNoSeekPenalty, 2},
      {"a second old", &table, 8, milliseconds(1000), DeviceKind::kSeekPenalty, 3},
      {"fresh again", &table, 8, milliseconds(1500), DeviceKind::kSeekPenalty, 3},
      {"clock went back", &table, 8, milliseconds(500), DeviceKind::kSeekPenalty, 4},
      {"mounts changed", &other_table, 8, milliseconds(500), DeviceKind::kNoSeekPenalty, 5},
      {"the new table's answer", &other_table, 8, milliseconds(600), DeviceKind::kNoSeekPenalty, 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.mounts == &other_table) disks[{8, 0}] = DeviceKind::kNoSeekPenalty;  // a remount, another disk
    EXPECT_EQ(kinds.of(*step.mounts, step.major, 0, t0 + step.after), step.kind);
    EXPECT_EQ(asked, step.asked);
  }
}

TEST(LiveVolumes, ThisProcessesMountTable) {
  // Every process sees a root mount; relative paths and the unknown lane have no device.
  EXPECT_EQ(volume_key("/"), "/");
  EXPECT_EQ(volume_key("relative"), kUnknownVolume);
  EXPECT_EQ(device_kind(kUnknownVolume), DeviceKind::kUnknown);
  EXPECT_EQ(device_kind("/no/such/mount/point"), DeviceKind::kUnknown);
  // /proc is a file system without a block device.
  ASSERT_EQ(volume_key("/proc/self/status"), "/proc");
  EXPECT_EQ(device_kind("/proc"), DeviceKind::kUnknown);
}

}  // namespace
}  // namespace lorvane::platform

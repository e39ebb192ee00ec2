// Volumes: which mount point holds a path, and whether the block device behind it has a seek penalty.
// This is how the per-volume read limits of the background analysis see the disks on Linux: the lane of a
// path is its mount point (the longest one in /proc/self/mountinfo that holds it), and the device kind is
// /sys/dev/block/MAJ:MIN/queue/rotational (a partition answered by its disk). A mount without a block
// device (major 0: tmpfs, FUSE, network file systems, btrfs subvolumes) or without a sysfs entry is of
// unknown kind.
//
// Thread-safety: every function may be called from any thread; the live mount table is one process-wide
// snapshot behind a mutex, read again only when the kernel reports that the mounts changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::platform {

enum class DeviceKind : std::uint8_t {
  kNoSeekPenalty = 0,  // solid state
  kSeekPenalty = 1,    // rotating
  kUnknown = 2,
};

// The lane of every path no mount point holds (relative or empty paths, or no mount table at all).
inline constexpr std::string_view kUnknownVolume = "<unknown>";

struct MountPoint {
  std::string path;  // octal escapes of mountinfo decoded
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};

// The mount points of a mountinfo text in file order; lines without the fields are skipped.
std::vector<MountPoint> parse_mountinfo(std::string_view text);

// The mount point holding `path`: the longest one that equals it or is followed by "/" in it (of equal
// ones the later, which is mounted over the earlier); null when none holds it.
const MountPoint* mount_holding_in(const std::vector<MountPoint>& mounts, std::string_view path);

// The path of mount_holding_in, kUnknownVolume when none holds it.
std::string volume_key_in(const std::vector<MountPoint>& mounts, std::string_view path);

// The kind of the block device MAJ:MIN by `sys_dev_block` (normally /sys/dev/block): its
// queue/rotational, or for a partition its disk's; major 0, a missing entry or an unreadable flag is
// unknown.
DeviceKind block_device_kind(const std::filesystem::path& sys_dev_block, std::uint32_t major,
                             std::uint32_t minor);

// ---- Mounts the system expects but does not have
// A folder on a file system mounted through /etc/fstab turns into an empty, listable folder when that file
// system is unmounted; whoever compares the folder with what it held must not take that for emptiness.

// Where the two tables are read; tests point them at stand-ins.
struct MountTablePaths {
  std::filesystem::path fstab = "/etc/fstab";
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
};

// The mount points an fstab text names (second field, octal escapes decoded, trailing "/" removed), in file
// order; comments, blank lines, swap entries and "none" are skipped.
std::vector<std::string> parse_fstab_mount_points(std::string_view text);

// The folder itself, or a folder above it other than "/", is a mount point of `fstab` that `mountinfo`
// does not show mounted now. False when the fstab cannot be read; a mount table that cannot be read shows
// nothing mounted.
bool lies_on_unmounted_fstab_mount(std::string_view folder, const MountTablePaths& tables);

// The live mount table of this process (read again once the kernel reports that the mounts changed).
std::shared_ptr<const std::vector<MountPoint>> live_mount_table();

// volume_key_in over the live mount table.
std::string volume_key(std::string_view path);

// The device kind of a key volume_key gave: the block device of that mount point (the later of two
// mounts on one point); kUnknownVolume and unknown mount points are unknown. The device is asked again
// once its answer is a second old or the mount table has changed since.
DeviceKind device_kind(std::string_view volume_key);

// Answers of a device query by device number, each kept for a second and only while the mount table it
// was asked under is the current one: the analysis asks for every file it reads, and a query costs a
// handful of system calls. Thread-safe.
class DeviceKinds {
 public:
  static constexpr std::chrono::seconds kFresh{1};

  explicit DeviceKinds(std::function<DeviceKind(std::uint32_t major, std::uint32_t minor)> ask);

  DeviceKind of(const std::shared_ptr<const std::vector<MountPoint>>& mounts, std::uint32_t major,
                std::uint32_t minor, std::chrono::steady_clock::time_point now);

 private:
  struct Answer {
    std::uint32_t major;
    std::uint32_t minor;
    DeviceKind kind;
    std::chrono::steady_clock::time_point at;
  };

  std::function<DeviceKind(std::uint32_t, std::uint32_t)> ask_;
  std::mutex mutex_;
  std::shared_ptr<const std::vector<MountPoint>> mounts_;
  std::vector<Answer> answers_;
};

}  // namespace lorvane::platform

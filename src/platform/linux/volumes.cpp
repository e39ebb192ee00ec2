// Mount points from /proc/self/mountinfo and device kinds from sysfs.
#include "platform/volumes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/path_keys.h"

namespace lorvane::platform {
namespace {

// The next field separated by single spaces, or empty at the end.
std::string_view next_field(std::string_view& line) {
  std::size_t space = line.find(' ');
  // With no space left, `space` is npos and the field is the whole rest: "8:1 /" gives "8:1", then
  // "/", then empty fields.
  std::string_view field = line.substr(0, space);
  line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  return field;
}

// mountinfo writes space, tab, newline and back-slash in paths as a back-slash and three octal digits.
std::string decode_octal_escapes(std::string_view field) {
  std::string decoded;
  decoded.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A back-slash with fewer than three characters after it, or with a non-octal one among them,
    // is copied as it stands.
    if (field[i] == '\\' && field.size() - i >= 4) {
      std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        // For "\040" this is 0 << 6 | 4 << 3 | 0 = 32, a space.
        decoded.push_back(
            static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0')));
        // Skips the three digits; the loop's own increment steps over the back-slash.
        i += 3;
        continue;
      }
    }
    decoded.push_back(field[i]);
  }
  return decoded;
}

// Splits "8:1" into 8 and 1. Both numbers must fill their side of the colon, so "8:" and "8:1x"
// fail; the outputs may already be partly written then, and count only when this returns true.
bool parse_device(std::string_view field, std::uint32_t& major, std::uint32_t& minor) {
  std::size_t colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  const char* end = field.data() + field.size();
  auto [major_end, major_error] = std::from_chars(field.data(), field.data() + colon, major);
  auto [minor_end, minor_error] = std::from_chars(field.data() + colon + 1, end, minor);
  return major_error == std::errc() && minor_error == std::errc() && major_end == field.data() + colon &&
         minor_end == end;
}

// The first line of a small file, without its line break; empty when it cannot be read.
std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  return line;
}

DeviceKind kind_of_flag(const std::string& flag) {
  if (flag == "0") return DeviceKind::kNoSeekPenalty;
  if (flag == "1") return DeviceKind::kSeekPenalty;
  return DeviceKind::kUnknown;
}

// The whole text of an open /proc file from its start.
std::string read_from_start(int fd) {
  std::string text;
  // The same descriptor is read again at each reload, so it has to be rewound first.
  if (lseek(fd, 0, SEEK_SET) != 0) return text;
  char buffer[8192];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// The mount table of this process. The kernel flags /proc/self/mountinfo with POLLPRI when the mounts
// change, so one poll without waiting tells whether the snapshot is still current.
class LiveMounts {
 public:
  // Callers share an immutable snapshot: a reload swaps in a new vector under the lock, and a
  // caller still holding the old one can go on reading it.
  std::shared_ptr<const std::vector<MountPoint>> current() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
      // The descriptor stays open between calls, since changes are flagged per open file. If
      // opening fails, `fd_` stays negative, the table is empty and the next call tries again.
      fd_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
      reload();
    } else {
      pollfd changed{fd_, POLLPRI, 0};
      if (poll(&changed, 1, 0) > 0 && (changed.revents & (POLLPRI | POLLERR)) != 0) reload();
    }
    return mounts_;
  }

 private:
  void reload() {
    mounts_ = std::make_shared<const std::vector<MountPoint>>(
        fd_ < 0 ? std::vector<MountPoint>() : parse_mountinfo(read_from_start(fd_)));
  }

  std::mutex mutex_;
  int fd_ = -1;
  std::shared_ptr<const std::vector<MountPoint>> mounts_;
};

LiveMounts& live_mounts() {
  // Never deleted, so threads still running during static destruction can keep using it.
  static LiveMounts* mounts = new LiveMounts;
  return *mounts;
}

}  // namespace

std::vector<MountPoint> parse_mountinfo(std::string_view text) {
  std::vector<MountPoint> mounts;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // `text` moves on before the line is examined, so the `continue` below cannot loop on the same
    // line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    (void)next_field(line);  // mount id
    (void)next_field(line);  // parent id
    std::string_view device = next_field(line);
    (void)next_field(line);  // root of the mount within its file system
    std::string_view mount_point = next_field(line);
    MountPoint mount;
    if (mount_point.empty() || !parse_device(device, mount.major, mount.minor)) continue;
    mount.path = decode_octal_escapes(mount_point);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

const MountPoint* mount_holding_in(const std::vector<MountPoint>& mounts, std::string_view path) {
  const MountPoint* best = nullptr;
  for (const MountPoint& mount : mounts) {
    if (!key_equal_or_inside(path, mount.path)) continue;
    // The longest path wins: of "/" and "/home", a file under "/home" belongs to the latter. With
    // equal lengths the later entry wins, because a later mount on the same point covers the
    // earlier one. The result points into `mounts`, which must outlive it.
    if (best == nullptr || mount.path.size() >= best->path.size()) best = &mount;
  }
  return best;
}

std::string volume_key_in(const std::vector<MountPoint>& mounts, std::string_view path) {
  const MountPoint* holding = mount_holding_in(mounts, path);
  return holding ? holding->path : std::string(kUnknownVolume);
}

std::vector<std::string> parse_fstab_mount_points(std::string_view text) {
  std::vector<std::string> points;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Fields are separated by any run of blanks.
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    // Only the device and the mount point are needed, so splitting stops after two fields.
    while (fields.size() < 2) {
      at = line.find_first_not_of(" \t", at);
      if (at == std::string_view::npos) break;
      std::size_t stop = line.find_first_of(" \t", at);
      fields.push_back(line.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at));
      if (stop == std::string_view::npos) break;
      at = stop;
    }
    // Blank lines end up here with no fields. A collected field starts at a non-blank character,
    // so front() has something to read.
    if (fields.size() < 2 || fields[0].front() == '#') continue;
    if (fields[1].front() != '/') continue;  // "none", "swap" and the like mount nothing at a path
    points.push_back(directory_key(decode_octal_escapes(fields[1])));
  }
  return points;
}

bool lies_on_unmounted_fstab_mount(std::string_view folder, const MountTablePaths& tables) {
  std::ifstream fstab_in(tables.fstab, std::ios::binary);
  if (!fstab_in) return false;
  std::string fstab_text((std::istreambuf_iterator<char>(fstab_in)), std::istreambuf_iterator<char>());
  const std::string key = directory_key(folder);
  std::vector<std::string> expected;
  for (std::string& point : parse_fstab_mount_points(fstab_text)) {
    // The root is left out, as it holds every absolute path and says nothing about a missing
    // mount.
    if (point != "/" && key_equal_or_inside(key, point)) expected.push_back(std::move(point));
  }
  if (expected.empty()) return false;
  // If this cannot be read the text is empty, no point counts as mounted, and the answer is true.
  std::ifstream mountinfo_in(tables.mountinfo, std::ios::binary);
  std::string mountinfo_text((std::istreambuf_iterator<char>(mountinfo_in)),
                             std::istreambuf_iterator<char>());
  const std::vector<MountPoint> mounted = parse_mountinfo(mountinfo_text);
  for (const std::string& point : expected) {
    bool is_mounted = std::any_of(mounted.begin(), mounted.end(), [&](const MountPoint& mount) {
      return directory_key(mount.path) == point;
    });
    // One missing point is enough: with "/data" and "/data/photos" both expected for a folder,
    // having only "/data" mounted still returns true.
    if (!is_mounted) return true;
  }
  return false;
}

DeviceKind block_device_kind(const std::filesystem::path& sys_dev_block, std::uint32_t major,
                             std::uint32_t minor) {
  // Major 0 marks file systems with no block device behind them, such as tmpfs, so there is no
  // queue to ask about.
  if (major == 0) return DeviceKind::kUnknown;
  const std::filesystem::path device = sys_dev_block / (std::to_string(major) + ":" + std::to_string(minor));
  std::string flag = first_line(device / "queue" / "rotational");
  if (flag.empty()) {
    // A partition has no queue of its own; its disk is the folder that holds its sysfs entry.
    std::error_code error;
    // The "major:minor" entry is a symbolic link, so it must be resolved before taking the parent:
    // a path ending in "sda/sda1" then leads to "sda", whose queue is read.
    std::filesystem::path resolved = std::filesystem::canonical(device, error);
    if (error) return DeviceKind::kUnknown;
    flag = first_line(resolved.parent_path() / "queue" / "rotational");
  }
  return kind_of_flag(flag);
}

std::shared_ptr<const std::vector<MountPoint>> live_mount_table() {
  return live_mounts().current();
}

std::string volume_key(std::string_view path) {
  return volume_key_in(*live_mount_table(), path);
}

DeviceKind device_kind(std::string_view volume_key) {
  if (volume_key == kUnknownVolume) return DeviceKind::kUnknown;
  // Held for the whole function, because `found` points into this vector and the cache below
  // compares the table by its pointer.
  std::shared_ptr<const std::vector<MountPoint>> mounts = live_mounts().current();
  const MountPoint* found = nullptr;
  for (const MountPoint& mount : *mounts) {
    // There is no early exit, so the last mount at this path is used, matching the choice in
    // mount_holding_in.
    if (mount.path == volume_key) found = &mount;
  }
  if (found == nullptr) return DeviceKind::kUnknown;
  static DeviceKinds* kinds = new DeviceKinds([](std::uint32_t major, std::uint32_t minor) {
    return block_device_kind("/sys/dev/block", major, minor);
  });
  return kinds->of(mounts, found->major, found->minor, std::chrono::steady_clock::now());
}

DeviceKinds::DeviceKinds(std::function<DeviceKind(std::uint32_t, std::uint32_t)> ask)
    : ask_(std::move(ask)) {}

// Answers are kept per device for one mount table and for less than kFresh; a new table drops them
// all, since a device number may by then belong to another device.
DeviceKind DeviceKinds::of(const std::shared_ptr<const std::vector<MountPoint>>& mounts, std::uint32_t major,
                           std::uint32_t minor, std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Compares pointers, not contents. Keeping the shared pointer in `mounts_` stops a new table
    // from reusing the old one's address and passing for it.
    if (mounts_ != mounts) {
      mounts_ = mounts;
      answers_.clear();
    }
    for (const Answer& answer : answers_) {
      // An answer stamped later than `now`, possible when another thread took its time afterwards,
      // is not used; this also keeps the subtraction from going negative.
      if (answer.major == major && answer.minor == minor && now >= answer.at && now - answer.at < kFresh)
        return answer.kind;
    }
  }
  // Asked without the lock: sysfs may be slow, and two threads asking at once get the same answer.
  const DeviceKind kind = ask_(major, minor);
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have brought in a different table while the lock was free; the answer is
  // then returned but not stored among that table's answers.
  if (mounts_ != mounts) return kind;
  // Searched again under the lock, since an expired answer or one just stored by another thread
  // may be there; replacing it keeps one entry per device.
  auto same = std::find_if(answers_.begin(), answers_.end(), [&](const Answer& answer) {
    return answer.major == major && answer.minor == minor;
  });
  if (same == answers_.end()) {
    answers_.push_back(Answer{major, minor, kind, now});
  } else {
    *same = Answer{major, minor, kind, now};
  }
  return kind;
}

}  // namespace lorvane::platform

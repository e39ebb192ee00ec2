// The lor-asset scheme on the loopback asset server under load: 64 clients reading small pictures by id
// (path cache hit and miss), 64 clients reading 1,024,000-byte ranges of a 1 GB file, and one client
// reading that file whole as one 200 while the resident memory is sampled. Beside it, in the same run,
// curl fetches the same file from the asset server and from Python's http.server on loopback, the
// reference. Prints figures; it asserts nothing.
//
// Usage: asset_server [--dir DIR] [--requests N] (DIR holds the fixture files; default a temporary one)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalog/database.h"
#include "catalog/scan_writer.h"
#include "commands/app_state.h"
#include "common/lru.h"
#include "common/path_keys.h"
#include "gallery/media_asset.h"
#include "platform/soup/asset_server.h"
#include "platform/soup/main_context.h"

namespace {

using namespace lorvane;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 64;
constexpr int kPictures = 2000;
constexpr std::size_t kPictureBytes = 24 * 1024;
constexpr std::uint64_t kBigBytes = 1ull << 30;

// The cache the media scheme is given in this program: the LRU of 4,096 paths behind one mutex.
class LruPathCache final : public gallery::MediaPathCache {
 public:
  std::optional<std::string> get(std::string_view id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string* path = paths_.get(std::string(id));
    if (path == nullptr) return std::nullopt;
    return *path;
  }
  void put(std::string id, std::string path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.put(std::move(id), std::move(path));
  }

 private:
  std::mutex mutex_;
  LruMap<std::string, std::string> paths_{4096};
};

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

struct Fetched {
  int status = 0;
  std::uint64_t body_bytes = 0;
  bool ok = false;
};

// One GET on a new connection; the body is counted and dropped. `on_progress` sees the running count.
template <typename Progress>
Fetched fetch(std::uint16_t port, const std::string& target, const std::string& extra, Progress&& on_progress,
              std::vector<char>& buffer) {
  Fetched out;
  int fd = connect_to(port);
  if (fd < 0) return out;
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
                        "Connection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return out;
  }
  std::string head;
  std::uint64_t length = 0;
  bool have_head = false;
  for (;;) {
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    if (!have_head) {
      head.append(buffer.data(), static_cast<std::size_t>(got));
      std::size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      have_head = true;
      out.status = std::atoi(head.c_str() + 9);
      std::size_t at = head.find("Content-Length: ");
      if (at != std::string::npos) length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
      out.body_bytes = head.size() - end - 4;
    } else {
      out.body_bytes += static_cast<std::uint64_t>(got);
    }
    on_progress(out.body_bytes);
    if (out.body_bytes >= length) break;
  }
  ::close(fd);
  out.ok = have_head && out.body_bytes == length;
  return out;
}

struct LoadFigures {
  double seconds = 0;
  int requests = 0;
  int failures = 0;
  std::uint64_t bytes = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};

// `requests` GETs spread over kClients threads; `target_of(i)` names the i-th request.
template <typename Target>
LoadFigures load(std::uint16_t port, int requests, Target&& target_of) {
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::atomic<std::uint64_t> bytes{0};
  std::vector<std::vector<double>> latencies(kClients);
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::vector<char> buffer(256 * 1024);
      for (int i = next++; i < requests; i = next++) {
        auto [target, extra] = target_of(i);
        const auto began = Clock::now();
        Fetched got = fetch(port, target, extra, [](std::uint64_t) {}, buffer);
        latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        if (!got.ok || got.status >= 400) ++failures;
        bytes += got.body_bytes;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  LoadFigures figures;
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.requests = requests;
  figures.failures = failures;
  figures.bytes = bytes;
  std::vector<double> all;
  for (auto& one : latencies) all.insert(all.end(), one.begin(), one.end());
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    figures.p50_ms = all[all.size() / 2];
    figures.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return figures;
}

void print_load(const char* name, const LoadFigures& f) {
  std::printf("%-34s %8d req %6d failed %9.0f req/s %9.1f MB/s   p50 %7.2f ms   p99 %7.2f ms\n", name, f.requests,
              f.failures, f.requests / f.seconds, f.bytes / f.seconds / 1e6, f.p50_ms, f.p99_ms);
}

// curl's own download speed for one URL, in MB/s; negative when curl failed.
double curl_mb_per_second(const std::string& url) {
  std::string command = "curl -s -o /dev/null -w '%{speed_download} %{http_code}' '" + url + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double speed = -1;
  int code = 0;
  if (std::fscanf(pipe, "%lf %d", &speed, &code) != 2 || code != 200) speed = -1;
  ::pclose(pipe);
  return speed / 1e6;
}

pid_t start_python_server(const std::filesystem::path& folder, std::uint16_t port) {
  // The child must not print what this process has buffered.
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::freopen("/dev/null", "w", stderr);
    ::freopen("/dev/null", "w", stdout);
    std::string port_text = std::to_string(port);
    ::execlp("python3", "python3", "-m", "http.server", port_text.c_str(), "--bind", "127.0.0.1", "--directory",
             folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until it answers.
  for (int i = 0; i < 100; ++i) {
    int fd = connect_to(port);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pid;
}

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

void write_big_file(const std::filesystem::path& path) {
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == kBigBytes) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  std::mt19937_64 random(7);
  for (char& byte : block) byte = static_cast<char>(random());
  for (std::uint64_t written = 0; written < kBigBytes; written += block.size()) {
    block[written / block.size() % block.size()] ^= 1;  // no two blocks alike
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  int small_requests = 40'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--dir") dir = argv[i + 1];
    if (arg == "--requests") small_requests = std::atoi(argv[i + 1]);
  }
  const bool own_dir = dir.empty();
  if (own_dir) dir = std::filesystem::temp_directory_path() / ("lorvane-asset-bench-" + std::to_string(::getpid()));
  const std::filesystem::path media = dir / "media";
  std::filesystem::create_directories(media);

  // The catalog: small pictures and one 1 GB video.
  Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(dir / "data");
  if (!db.ok()) {
    std::fprintf(stderr, "cannot open the catalog: %s\n", db.error().c_str());
    return 1;
  }
  std::vector<MediaItem> items;
  std::string picture(kPictureBytes, 'p');
  for (int i = 0; i < kPictures; ++i) {
    const std::string name = "picture-" + std::to_string(i) + ".png";
    std::ofstream(media / name, std::ios::binary).write(picture.data(), static_cast<std::streamsize>(picture.size()));
    MediaItem item;
    item.file_name = name;
    item.directory = media.string();
    item.path = join_path(item.directory, name);
    item.id = item_id_for_path(item.path);
    item.extension = "png";
    item.media_type = MediaType::Image;
    item.file_size = picture.size();
    items.push_back(std::move(item));
  }
  write_big_file(media / "big.webm");
  MediaItem big;
  big.file_name = "big.webm";
  big.directory = media.string();
  big.path = join_path(big.directory, big.file_name);
  big.id = item_id_for_path(big.path);
  big.extension = "webm";
  big.media_type = MediaType::Video;
  big.file_size = kBigBytes;
  items.push_back(big);
  if (Status written = catalog::bulk_upsert_items(**db, items); !written.ok()) {
    std::fprintf(stderr, "cannot write the catalog: %s\n", written.error().c_str());
    return 1;
  }

  commands::AppState state;
  state.db = *db;
  LruPathCache cache;
  gallery::MediaAssetContext cached{&state, &cache};
  gallery::MediaAssetContext uncached{&state, nullptr};

  platform::LoopThread loop;
  std::unique_ptr<platform::AssetServer> server;
  loop.run_and_wait([&] {
    auto started = platform::AssetServer::start({{"lor-asset", gallery::media_asset_protocol(cached)},
                                                 {"lor-asset-uncached", gallery::media_asset_protocol(uncached)}});
    if (started.ok()) server = std::move(started).value();
  });
  if (!server) {
    std::fprintf(stderr, "cannot start the asset server\n");
    return 1;
  }
  const std::uint16_t port = server->port();
  const std::string base = server->base_url();
  const std::string root = base.substr(base.find('/', 7));
  std::printf("asset server %s, %d clients, %d pictures of %zu bytes, one file of %llu bytes\n", base.c_str(),
              kClients, kPictures, kPictureBytes, static_cast<unsigned long long>(kBigBytes));

  // Small pictures by id. Cache hit: the ids were all served once before, and all fit the cache.
  auto picture_target = [&](const std::string& scheme) {
    return [&, scheme](int i) {
      return std::pair<std::string, std::string>(root + scheme + "/?id=" + items[i % kPictures].id + "&m=1", "");
    };
  };
  load(port, kPictures, picture_target("lor-asset"));  // fills the cache and the page cache
  print_load("small pictures, path cache hit", load(port, small_requests, picture_target("lor-asset")));
  print_load("small pictures, path cache miss", load(port, small_requests, picture_target("lor-asset-uncached")));

  // Ranges of 1,024,000 bytes at random places of the 1 GB file (read once before, so from the page cache).
  {
    std::vector<char> buffer(1 << 20);
    fetch(port, root + "lor-asset/?id=" + big.id, "", [](std::uint64_t) {}, buffer);
  }
  std::mt19937_64 random(11);
  std::vector<std::uint64_t> starts(4000);
  for (std::uint64_t& start : starts) start = random() % (kBigBytes - gallery::kMaxPartialBytes);
  print_load("1,024,000-byte ranges of 1 GB", load(port, static_cast<int>(starts.size()), [&](int i) {
               return std::pair<std::string, std::string>(root + "lor-asset/?id=" + big.id,
                                                          "Range: bytes=" + std::to_string(starts[i]) + "-\r\n");
             }));

  // The whole file as one 200, resident memory sampled as it streams.
  {
    const long before = resident_kib();
    long peak = before;
    std::vector<char> buffer(256 * 1024);
    const auto start = Clock::now();
    auto last_sample = start;
    Fetched whole = fetch(port, root + "lor-asset/?id=" + big.id, "",
                          [&](std::uint64_t) {
                            const auto now = Clock::now();
                            if (now - last_sample < std::chrono::milliseconds(20)) return;
                            last_sample = now;
                            peak = std::max(peak, resident_kib());
                          },
                          buffer);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-34s %s, %.1f MB/s; resident memory %ld MiB before, at most %ld MiB while streaming\n",
                "1 GB as one 200", whole.ok ? "complete" : "INCOMPLETE", whole.body_bytes / seconds / 1e6,
                before / 1024, peak / 1024);
  }

  // The same file through curl: from the asset server, and from Python's static server, the reference.
  const std::uint16_t python_port = free_port();
  const pid_t python = start_python_server(media, python_port);
  const double ours = curl_mb_per_second("http://127.0.0.1:" + std::to_string(port) + root + "lor-asset/?id=" + big.id);
  const double reference = curl_mb_per_second("http://127.0.0.1:" + std::to_string(python_port) + "/big.webm");
  std::printf("%-34s %.1f MB/s\n", "curl, asset server, 1 GB", ours);
  std::printf("%-34s %.1f MB/s\n", "curl, python3 http.server, 1 GB", reference);
  ::kill(python, SIGTERM);
  ::waitpid(python, nullptr, 0);

  loop.run_and_wait([&] { server.reset(); });
  if (own_dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::fflush(stdout);
  std::_Exit(0);
}

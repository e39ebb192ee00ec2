// The lor-asset scheme on the loopback asset server under load: 64 clients reading small pictures by id
// (path cache hit and miss, a connection each), 64 clients reading 1,024,000-byte ranges of a 500 MiB
// file, and one client reading that file whole as one 200 while the resident memory is sampled.
//
// Then the same files side by side with a reference server, in rounds that take turns, medians printed
// with their ratios: nginx (started here on a free port with a configuration of its own) when it is
// installed, else Python's http.server, which the output names. Small pictures with 8 kept connections
// from this program's own client and from wrk (when installed), and the 500 MiB file as one download;
// beside them, for context, the small pictures from nginx held to one worker.
// Prints figures; it asserts nothing.
//
// Usage: asset_server [--dir DIR] [--requests N] [--rounds N] (DIR holds the fixture files; default a
// temporary one)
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
#include "platform/linux/main_context.h"
#include "platform/soup/asset_server.h"

namespace {

using namespace lorvane;
using Clock = std::chrono::steady_clock;

// Number of threads that load() starts. Each one has a single request under way at a time, so this
// is also the highest number of connections load() holds at once.
constexpr int kClients = 64;
constexpr int kPictures = 10'000;
constexpr std::size_t kPictureBytes = 24 * 1024;
// 500 × 1,048,576 = 524,288,000 bytes. write_big_file writes in 1 MiB blocks, so the size has to
// stay a whole number of MiB for the file to come out exactly this long.
constexpr std::uint64_t kBigBytes = 500ull << 20;
// Kept connections of the side-by-side load, as a gallery's browser opens them.
constexpr int kKeptConnections = 8;

// The cache the media scheme is given in this program: the LRU of 4,096 paths behind one mutex.
class LruPathCache final : public gallery::MediaPathCache {
 public:
  std::optional<std::string> get(std::string_view id) override {
    // get() takes the lock as well as put(), because the pointer returned by the map points into
    // shared storage. The string is copied into the result before the lock is released.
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

// Reads the first two fields of /proc/self/statm, total and resident size, both in pages. With
// 4,096-byte pages each page counts 4 KiB, so 25,600 resident pages give 102,400 KiB. If the file
// can't be read the result is 0.
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Returns a connected blocking socket that the caller must close, or -1. A failed socket() needs
// no check of its own: connect() on -1 fails too and takes the same way out. SOCK_CLOEXEC keeps
// the socket out of the programs this process starts.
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
  // Without TCP_NODELAY a small request could be held back until earlier data is acknowledged, and
  // that wait would show up in the measured times.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// `ok` says only that the head arrived and the body had exactly the announced length. An error
// answer with a complete body is also ok, so a caller that cares must look at `status` too.
struct Fetched {
  int status = 0;
  std::uint64_t body_bytes = 0;
  bool ok = false;
};

// One GET on a new connection; the body is counted and dropped. `on_progress` sees the running count.
template <typename Progress>
Fetched fetch(std::uint16_t port, const std::string& target, const std::string& extra, Progress&& on_progress,
              std::vector<char>& buffer) {
  // Returned as it is on each early exit, with `ok` false and status 0.
  Fetched out;
  int fd = connect_to(port);
  if (fd < 0) return out;
  // `extra` is either empty or whole header lines, each ending in \r\n, because the Connection
  // line follows it directly.
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                        extra + "Connection: close\r\n\r\n";
  // A partial send counts as a failure and is not continued. MSG_NOSIGNAL makes a connection
  // closed by the peer an error here, where SIGPIPE would end the whole program.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return out;
  }
  std::string head;
  std::uint64_t length = 0;
  bool have_head = false;
  for (;;) {
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    // Zero means the peer closed and a negative value is an error. Both just leave the loop, and
    // the length comparison at the end decides whether the answer was complete.
    if (got <= 0) break;
    if (!have_head) {
      // The head may arrive in several pieces, so they are collected until the blank line is
      // found. Until then `on_progress` is not called.
      head.append(buffer.data(), static_cast<std::size_t>(got));
      std::size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      have_head = true;
      // The status code starts at offset 9, after "HTTP/1.1 ".
      out.status = std::atoi(head.c_str() + 9);
      // The spelling must match exactly; 16 is the length of "Content-Length: ". Without the
      // header `length` stays 0 and the loop ends as soon as the head is complete.
      std::size_t at = head.find("Content-Length: ");
      if (at != std::string::npos) length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
      // The read that completes the head may already carry body bytes. With 1,000 bytes collected
      // and the blank line at 196, 1000 - 196 - 4 = 800 of them belong to the body.
      out.body_bytes = head.size() - end - 4;
    } else {
      out.body_bytes += static_cast<std::uint64_t>(got);
    }
    on_progress(out.body_bytes);
    if (out.body_bytes >= length) break;
  }
  ::close(fd);
  // Equality, so a body that is longer than announced fails just like a short one.
  out.ok = have_head && out.body_bytes == length;
  return out;
}

// `requests` is the number asked for, failed ones included, and `bytes` also holds what arrived of
// failed answers.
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
  // The threads take request numbers from this shared counter, so each number below `requests` is
  // used once and a fast thread simply takes more. The counter ends above `requests`, since each
  // thread draws one number too many before it stops.
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::atomic<std::uint64_t> bytes{0};
  // One list per thread, so that recording a latency needs no lock. The outer vector has its full
  // size before the first thread starts and must not be resized while they run.
  std::vector<std::vector<double>> latencies(kClients);
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // `c` is captured by value because the loop goes on changing it while the thread runs; the
    // rest is shared by reference and outlives the threads, which are joined below.
    clients.emplace_back([&, c] {
      std::vector<char> buffer(256 * 1024);
      for (int i = next++; i < requests; i = next++) {
        // Called from all client threads at once, so `target_of` may only read shared data. It
        // runs before the clock starts, which keeps the building of strings out of the latency.
        auto [target, extra] = target_of(i);
        const auto began = Clock::now();
        Fetched got = fetch(
            port, target, extra, [](std::uint64_t) {}, buffer);
        latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        // A failed request still leaves its latency in the list, so the percentiles cover failures
        // too.
        if (!got.ok || got.status >= 400) ++failures;
        bytes += got.body_bytes;
      }
    });
  }
  // The joins must come before the figures are gathered: only then are the latency lists complete
  // and free to read without a lock.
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
    // Indexes into the sorted list: with 4,000 latencies the median is entry 2,000 and p99 is
    // entry 3,960. A single latency serves as both.
    figures.p50_ms = all[all.size() / 2];
    figures.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return figures;
}

void print_load(const char* name, const LoadFigures& f) {
  std::printf("%-34s %8d req %6d failed %9.0f req/s %9.1f MB/s   p50 %7.2f ms   p99 %7.2f ms\n", name,
              f.requests, f.failures, f.requests / f.seconds, f.bytes / f.seconds / 1e6, f.p50_ms, f.p99_ms);
}

// Until something answers on `port`, for at most 5 seconds.
void wait_until_listening(std::uint16_t port) {
  // 200 tries with 25 ms between them make the 5 seconds. The caller is not told when time runs
  // out; the loads that follow then count their failed connections.
  for (int i = 0; i < 200; ++i) {
    int fd = connect_to(port);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Returns the child's pid; the caller has to stop and reap it, as main does at its end.
pid_t start_python_server(const std::filesystem::path& folder, std::uint16_t port) {
  // The child must not print what this process has buffered.
  std::fflush(stdout);
  pid_t pid = ::fork();
  // The child's output is sent to /dev/null so that it can't mix with the figures. _exit(127) is
  // reached only when python3 could not be started, and it skips the exit handlers and stream
  // buffers copied from the parent.
  if (pid == 0) {
    ::freopen("/dev/null", "w", stderr);
    ::freopen("/dev/null", "w", stdout);
    std::string port_text = std::to_string(port);
    ::execlp("python3", "python3", "-m", "http.server", port_text.c_str(), "--bind", "127.0.0.1",
             "--directory", folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  wait_until_listening(port);
  return pid;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The socket
// is closed before returning so that the server to be started can bind the same port.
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
  // Lets repeated runs on the same --dir skip the write. Only the size is compared, so a partly
  // written file is made anew, while another file of exactly this size would be kept.
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == kBigBytes) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  // The fixed seed gives the same file contents on every run.
  std::mt19937_64 random(7);
  for (char& byte : block) byte = static_cast<char>(random());
  for (std::uint64_t written = 0; written < kBigBytes; written += block.size()) {
    // The index is the block's number, 0 to 499, and flips are never undone. Block 0 has byte 0
    // flipped, block 1 has bytes 0 and 1 flipped, and so on, so each block differs from all
    // earlier ones.
    block[written / block.size() % block.size()] ^= 1;  // no two blocks alike
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// GETs of `targets` (taken in turn) over `connections` kept connections for about `seconds`; requests/s.
double kept_load(std::uint16_t port, const std::vector<std::string>& targets, int connections, double seconds,
                 int* failures) {
  // Shared by all connections, so together they walk through the list in order and start over at
  // its end. `targets` must not be empty, because its size is the divisor.
  std::atomic<std::size_t> next{0};
  std::atomic<long> done{0};
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back([&] {
      std::vector<char> buffer(256 * 1024);
      std::string head;
      int fd = -1;
      // The deadline is checked only between requests. One that has begun is finished, so the run
      // lasts a little longer than `seconds`, and the rate is divided by the time really taken.
      while (Clock::now() < until) {
        // Connects at the start and again after a failed request. If the connection is refused,
        // this client counts one failure and stops for the rest of the run.
        if (fd < 0 && (fd = connect_to(port)) < 0) {
          ++failed;
          return;
        }
        const std::string& target = targets[next++ % targets.size()];
        // There is no Connection header: HTTP/1.1 keeps the connection open by default, which is
        // what this load is about.
        std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        bool ok =
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
        // All of this starts fresh for each answer, since the next one arrives on the same socket.
        head.clear();
        std::uint64_t length = 0;
        std::uint64_t body = 0;
        bool have_head = false;
        int status = 0;
        while (ok) {
          ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
          if (got <= 0) {
            ok = false;
            break;
          }
          if (!have_head) {
            head.append(buffer.data(), static_cast<std::size_t>(got));
            std::size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            have_head = true;
            status = std::atoi(head.c_str() + 9);
            std::size_t at = head.find("Content-Length: ");
            // Header names may come in either case, and both spellings are 16 characters long, so
            // the offset below fits both.
            if (at == std::string::npos) at = head.find("content-length: ");
            if (at != std::string::npos) length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
            body = head.size() - end - 4;
          } else {
            body += static_cast<std::uint64_t>(got);
          }
          // The end of the body has to be found by counting. The connection stays open, so another
          // recv() would wait for data that isn't coming.
          if (body >= length) break;
        }
        // Only a complete 200 counts here. After anything else the socket is dropped, because
        // unread bytes of the old answer could be taken for the start of the next one.
        if (!ok || status != 200) {
          ++failed;
          ::close(fd);
          fd = -1;
          continue;
        }
        ++done;
      }
      if (fd >= 0) ::close(fd);
    });
  }
  for (std::thread& client : clients) client.join();
  // Added to the caller's count, not assigned, so main can sum over all rounds. The warm-up runs
  // pass nullptr and their failures are not counted.
  if (failures != nullptr) *failures += failed;
  return done / std::chrono::duration<double>(Clock::now() - start).count();
}

// wrk's requests/s over `paths` of 127.0.0.1:`port` with `connections` connections; negative when wrk
// is missing or failed.
double wrk_load(std::uint16_t port, const std::vector<std::string>& paths, int connections, int seconds,
                const std::filesystem::path& folder) {
  // The port in the name keeps the scripts for different servers apart within one folder.
  const std::filesystem::path script = folder / ("paths-" + std::to_string(port) + ".lua");
  {
    // The inner block closes the stream, so the script is fully on disk before wrk reads it.
    std::ofstream out(script);
    out << "local paths = {\n";
    for (const std::string& path : paths) out << "  \"" << path << "\",\n";
    // Lua lists start at 1, hence the + 1 after the remainder. With three paths, `at` = 1, 2, 3
    // picks entries 2, 3, 1. Each wrk thread has its own Lua state and so its own `at`.
    out << "}\nlocal at = 0\nrequest = function()\n  at = at + 1\n"
           "  return wrk.format(\"GET\", paths[at % #paths + 1])\nend\n";
  }
  std::string command = "wrk -t 4 -c " + std::to_string(connections) + " -d " + std::to_string(seconds) +
                        "s -s '" + script.string() + "' http://127.0.0.1:" + std::to_string(port) +
                        "/ 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double rate = -1;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    // Only the line with the total matches and sets `rate`; other lines leave it alone. If wrk
    // prints no such line, or can't be run at all, the -1 from above is returned.
    std::sscanf(line, " Requests/sec: %lf", &rate);
  }
  ::pclose(pipe);
  return rate;
}

// `command -v` is built into the shell and exits with 0 when the program is found, so nothing is
// started just to test for it.
bool on_path(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// nginx in the foreground on 127.0.0.1:`port` serving `media`, with a configuration, pid and logs of its
// own in `folder`: `workers` workers ("auto": one per core), sendfile, no access log, kept connections.
pid_t start_nginx(const std::filesystem::path& folder, const std::filesystem::path& media, std::uint16_t port,
                  const char* workers = "auto") {
  // The configuration, pid file and logs have fixed names, so two instances running together need
  // different folders.
  const std::filesystem::path conf = folder / "nginx.conf";
  {
    std::ofstream out(conf);
    // With "daemon off" the forked process stays nginx's master, so the pid returned here is the
    // one to signal and wait for. The high keepalive_requests stops nginx from closing kept
    // connections in the middle of a load, and the temp paths spare it the built-in directories,
    // which may not be writable.
    out << "daemon off;\nworker_processes " << workers << ";\npid " << (folder / "nginx.pid").string()
        << ";\nerror_log " << (folder / "nginx-error.log").string()
        << ";\nevents { worker_connections 1024; }\nhttp {\n"
        << "  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n  keepalive_requests "
           "1000000;\n"
        << "  client_body_temp_path " << folder.string() << ";\n  proxy_temp_path " << folder.string()
        << ";\n"
        << "  fastcgi_temp_path " << folder.string() << ";\n  uwsgi_temp_path " << folder.string() << ";\n"
        << "  scgi_temp_path " << folder.string() << ";\n  types { image/png png; video/webm webm; }\n"
        << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << media.string() << ";\n  }\n}\n";
  }
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::freopen("/dev/null", "w", stderr);
    ::freopen("/dev/null", "w", stdout);
    ::execlp("nginx", "nginx", "-c", conf.c_str(), "-p", folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  wait_until_listening(port);
  return pid;
}

// One download of `target` on a new connection; MB/s, negative when incomplete.
double download_mb_per_second(std::uint16_t port, const std::string& target) {
  std::vector<char> buffer(1 << 20);
  // The time covers connecting and sending the request as well as the transfer.
  const auto start = Clock::now();
  Fetched got = fetch(
      port, target, "", [](std::uint64_t) {}, buffer);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return got.ok ? got.body_bytes / seconds / 1e6 : -1;
}

// Takes a copy because it sorts. An even count gives the mean of the middle two: 1, 2, 3, 10 gives
// 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_pair(const char* what, const char* unit, const std::vector<double>& ours,
                const std::vector<double>& theirs, const char* reference) {
  // The ratio is ours divided by theirs, so above 1 the asset server was faster. It prints as 0
  // when the reference has no positive figure.
  const double a = median(ours);
  const double b = median(theirs);
  std::printf("%-40s asset server %10.1f %s   %-16s %10.1f %s   ratio %.2fx\n", what, a, unit, reference, b,
              unit, b > 0 ? a / b : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  int small_requests = 40'000;
  int rounds = 5;
  // Options are read in pairs of name and value. A last name without a value is ignored, and so is
  // a pair with an unknown name.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--dir") dir = argv[i + 1];
    if (arg == "--requests") small_requests = std::atoi(argv[i + 1]);
    if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  // Remembered because only a directory this program chose itself is deleted at the end; one given
  // with --dir stays, big file included.
  const bool own_dir = dir.empty();
  if (own_dir)
    dir = std::filesystem::temp_directory_path() / ("lorvane-asset-bench-" + std::to_string(::getpid()));
  const std::filesystem::path media = dir / "media";
  std::filesystem::create_directories(media);

  // The catalog: small pictures and one 500 MiB video.
  Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(dir / "data");
  if (!db.ok()) {
    std::fprintf(stderr, "cannot open the catalog: %s\n", db.error().c_str());
    return 1;
  }
  std::vector<MediaItem> items;
  // All pictures hold the same 24 KiB of filler. They are not real PNG data, which is enough here
  // since the clients only count bytes.
  std::string picture(kPictureBytes, 'p');
  for (int i = 0; i < kPictures; ++i) {
    const std::string name = "picture-" + std::to_string(i) + ".png";
    std::ofstream(media / name, std::ios::binary)
        .write(picture.data(), static_cast<std::streamsize>(picture.size()));
    MediaItem item;
    item.file_name = name;
    item.directory = media.string();
    item.path = join_path(item.directory, name);
    // The id is computed from the same path string that goes into the catalog, and the requests
    // below name the picture by it.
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
  // Copied, not moved, because `big.id` is needed for the requests further down. It comes after
  // the pictures, so indexes 0 to kPictures - 1 are pictures only.
  items.push_back(big);
  if (Status written = catalog::bulk_upsert_items(**db, items); !written.ok()) {
    std::fprintf(stderr, "cannot write the catalog: %s\n", written.error().c_str());
    return 1;
  }

  // `state` and `cache` are handed to the contexts by address, so they must outlive the server
  // that answers through them.
  commands::AppState state;
  state.db = *db;
  LruPathCache cache;
  gallery::MediaAssetContext cached{&state, &cache};
  gallery::MediaAssetContext uncached{&state, nullptr};

  platform::LoopThread loop;
  std::unique_ptr<platform::AssetServer> server;
  // The server is created on the loop's thread and is also destroyed there at the end. `server`
  // may be read here only because the call waits for the lambda to finish.
  loop.run_and_wait([&] {
    auto started =
        platform::AssetServer::start({{"lor-asset", gallery::media_asset_protocol(cached)},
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
    // `scheme` is captured by value because the returned lambda outlives the parameter. The
    // remainder lets any number of requests run over the pictures: 40,000 requests read each of
    // the 10,000 four times.
    return [&, scheme](int i) {
      return std::pair<std::string, std::string>(root + scheme + "/?id=" + items[i % kPictures].id + "&m=1",
                                                 "");
    };
  };
  load(port, kPictures, picture_target("lor-asset"));  // fills the cache and the page cache
  print_load("small pictures, path cache hit", load(port, small_requests, picture_target("lor-asset")));
  print_load("small pictures, path cache miss",
             load(port, small_requests, picture_target("lor-asset-uncached")));

  // Ranges of 1,024,000 bytes at random places of the big file (read once before, so from the page cache).
  {
    std::vector<char> buffer(1 << 20);
    fetch(
        port, root + "lor-asset/?id=" + big.id, "", [](std::uint64_t) {}, buffer);
  }
  std::mt19937_64 random(11);
  std::vector<std::uint64_t> starts(4000);
  // Each start leaves more than kMaxPartialBytes up to the end of the file, so no range is cut
  // short by it. The fixed seed repeats the same places on every run.
  for (std::uint64_t& start : starts) start = random() % (kBigBytes - gallery::kMaxPartialBytes);
  print_load("1,024,000-byte ranges of 500 MiB", load(port, static_cast<int>(starts.size()), [&](int i) {
               return std::pair<std::string, std::string>(
                   root + "lor-asset/?id=" + big.id, "Range: bytes=" + std::to_string(starts[i]) + "-\r\n");
             }));

  // The whole file as one 200, resident memory sampled as it streams.
  {
    // The server runs inside this process, so the figure covers it together with the client and
    // its buffer.
    const long before = resident_kib();
    long peak = before;
    std::vector<char> buffer(256 * 1024);
    const auto start = Clock::now();
    auto last_sample = start;
    Fetched whole = fetch(
        port, root + "lor-asset/?id=" + big.id, "",
        [&](std::uint64_t) {
          const auto now = Clock::now();
          // At most one sample every 20 ms, so that reading /proc doesn't slow the download being
          // measured. A shorter peak between two samples can go unseen.
          if (now - last_sample < std::chrono::milliseconds(20)) return;
          last_sample = now;
          peak = std::max(peak, resident_kib());
        },
        buffer);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-34s %s, %.1f MB/s; resident memory %ld MiB before, at most %ld MiB while streaming\n",
                "500 MiB as one 200", whole.ok ? "complete" : "INCOMPLETE", whole.body_bytes / seconds / 1e6,
                before / 1024, peak / 1024);
  }

  // Side by side with the reference, in rounds that take turns.
  const bool have_nginx = on_path("nginx");
  const bool have_wrk = on_path("wrk");
  const std::uint16_t reference_port = free_port();
  const std::filesystem::path reference_dir = dir / "reference";
  std::filesystem::create_directories(reference_dir);
  const char* reference = have_nginx ? "nginx" : "python3 http.server";
  if (!have_nginx) std::printf("nginx is not installed: the reference is Python's http.server\n");
  if (!have_wrk) std::printf("wrk is not installed: no wrk load\n");
  const pid_t reference_pid = have_nginx ? start_nginx(reference_dir, media, reference_port)
                                         : start_python_server(media, reference_port);
  std::vector<std::string> ours_pictures;
  std::vector<std::string> theirs_pictures;
  // Both lists name the same pictures in the same order, by id for the asset server and by file
  // name for the reference.
  for (int i = 0; i < kPictures; ++i) {
    ours_pictures.push_back(root + "lor-asset/?id=" + items[i].id + "&m=1");
    theirs_pictures.push_back("/" + items[i].file_name);
  }
  // The reference reads the pictures once too, so both serve them from the page cache.
  kept_load(reference_port, theirs_pictures, kKeptConnections, 1.0, nullptr);
  // For context only, beside the reference: nginx held to one worker, as the asset server is held to the
  // one thread of its loop.
  const std::uint16_t one_worker_port = have_nginx ? free_port() : 0;
  // Stays -1 without nginx; the tests for > 0 below then skip this part.
  pid_t one_worker_pid = -1;
  if (have_nginx) {
    std::filesystem::create_directories(reference_dir / "one-worker");
    one_worker_pid = start_nginx(reference_dir / "one-worker", media, one_worker_port, "1");
    kept_load(one_worker_port, theirs_pictures, kKeptConnections, 1.0, nullptr);
  }
  std::vector<double> ours_kept, theirs_kept, ours_wrk, theirs_wrk, ours_stream, theirs_stream;
  std::vector<double> one_worker_kept, one_worker_wrk;
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    const bool ours_first = round % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      // Round 0 measures ours and then theirs, round 1 theirs and then ours. Swapping the order
      // keeps a slow drift of the machine, or the effect of going first, from always favouring the
      // same side.
      const bool ours = (turn == 0) == ours_first;
      const std::uint16_t at = ours ? port : reference_port;
      const auto& pictures = ours ? ours_pictures : theirs_pictures;
      (ours ? ours_kept : theirs_kept).push_back(kept_load(at, pictures, kKeptConnections, 3.0, &failures));
      if (have_wrk)
        (ours ? ours_wrk : theirs_wrk).push_back(wrk_load(at, pictures, kKeptConnections, 3, reference_dir));
      (ours ? ours_stream : theirs_stream)
          .push_back(download_mb_per_second(at, ours ? root + "lor-asset/?id=" + big.id : "/big.webm"));
    }
    if (one_worker_pid > 0) {
      one_worker_kept.push_back(
          kept_load(one_worker_port, theirs_pictures, kKeptConnections, 3.0, &failures));
      if (have_wrk)
        one_worker_wrk.push_back(
            wrk_load(one_worker_port, theirs_pictures, kKeptConnections, 3, reference_dir));
    }
  }
  // The failure count comes from the kept-connection loads alone, those of the one-worker nginx
  // included; wrk runs and downloads don't add to it.
  std::printf("side by side, %d rounds taking turns, medians (%d failed requests):\n", rounds, failures);
  print_pair("small pictures, 8 kept connections", "req/s", ours_kept, theirs_kept, reference);
  if (have_wrk) print_pair("small pictures, wrk -c 8", "req/s", ours_wrk, theirs_wrk, reference);
  print_pair("500 MiB as one download", "MB/s", ours_stream, theirs_stream, reference);
  if (one_worker_pid > 0) {
    std::printf(
        "for context only, nginx held to one worker (the reference above is nginx as Debian ships it):\n");
    print_pair("small pictures, 8 kept connections", "req/s", ours_kept, one_worker_kept, "nginx, 1 worker");
    if (have_wrk)
      print_pair("small pictures, wrk -c 8", "req/s", ours_wrk, one_worker_wrk, "nginx, 1 worker");
    ::kill(one_worker_pid, SIGTERM);
    ::waitpid(one_worker_pid, nullptr, 0);
  }
  ::kill(reference_pid, SIGTERM);
  ::waitpid(reference_pid, nullptr, 0);

  // Destroyed on the loop's thread, while the state and cache its handlers point to still exist.
  loop.run_and_wait([&] { server.reset(); });
  if (own_dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // _Exit neither flushes stdio buffers nor runs destructors, so without this flush figures could
  // be lost when the output goes to a file or pipe.
  std::fflush(stdout);
  std::_Exit(0);
}

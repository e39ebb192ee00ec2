// The worker handle's operations on its queues, target and flags; its thread is worker_thread.cpp, its job
// queue job_queue.cpp.
#include "analysis/metadata_worker.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "common/path_keys.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/file_stat.h"

namespace lorvane::analysis {
namespace {

struct ItemKeys {
  std::int64_t date;
  std::string_view name;
  std::uint64_t size;
};

ItemKeys keys_of(const TargetItem& item) {
  return std::visit([](const auto& i) { return ItemKeys{i.created_at, i.file_name, i.file_size}; }, item);
}

// a before b in the order of the sort key; the same orders as the analysis queue's ORDER BY clauses.
bool ordered_before(const ItemKeys& a, const ItemKeys& b, std::string_view sort) {
  if (sort == "date_asc") return a.date != b.date ? a.date < b.date : a.name < b.name;
  if (sort == "name_asc") return a.name != b.name ? a.name < b.name : a.date > b.date;
  if (sort == "name_desc") return a.name != b.name ? a.name > b.name : a.date > b.date;
  if (sort == "size_desc") return a.size != b.size ? a.size > b.size : a.date > b.date;
  return a.date != b.date ? a.date > b.date : a.name > b.name;
}

// Moves the items into `into` in the order of the sort key (stable). Their places are sorted, not the
// items, so that the sort's buffer does not hold a million items over again.
void push_in_order(std::vector<TargetItem>& items, std::string_view sort, TargetItems& into) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return ordered_before(keys_of(items[a]), keys_of(items[b]), sort);
  });
  for (const std::size_t place : order) into.push_back(std::move(items[place]));
  items = {};
}

}  // namespace

const std::string& target_item_id(const TargetItem& item) {
  return std::visit([](const auto& i) -> const std::string& { return i.id; }, item);
}

void TargetItems::push_back(TargetItem item) {
  const std::uint64_t place = front_place_ + slots_.size();
  slots_.push_back(Slot{std::move(item), place});
  ++count_;
  auto [found, added] = by_id_.try_emplace(target_item_id(*slots_.back().item), Places{place, place});
  if (!added) {
    slot_at(found->second.last).next_with_same_id = place;
    found->second.last = place;
  }
}

TargetItem TargetItems::take_first_with_id(Index::iterator found) {
  const Places places = found->second;
  Slot& slot = slot_at(places.first);
  if (places.first == places.last) {
    by_id_.erase(found);
  } else {
    // The key views the id of the item leaving; the next item with the id lends its own.
    Index::node_type node = by_id_.extract(found);
    node.mapped().first = slot.next_with_same_id;
    node.key() = target_item_id(*slot_at(slot.next_with_same_id).item);
    by_id_.insert(std::move(node));
  }
  TargetItem item = std::move(*slot.item);
  slot.item.reset();
  --count_;
  // The front always holds an item, so that taking the front needs no search.
  while (!slots_.empty() && !slots_.front().item) {
    ++steps_;
    slots_.pop_front();
    ++front_place_;
  }
  return item;
}

std::optional<TargetItem> TargetItems::take_front() {
  if (slots_.empty()) return std::nullopt;
  ++steps_;
  return take_first_with_id(by_id_.find(target_item_id(*slots_.front().item)));
}

std::optional<TargetItem> TargetItems::take(std::string_view id) {
  ++steps_;
  auto found = by_id_.find(id);
  if (found == by_id_.end()) return std::nullopt;
  return take_first_with_id(found);
}

std::vector<TargetItem> TargetItems::take_all() {
  by_id_.clear();
  std::vector<TargetItem> items;
  items.reserve(count_);
  for (Slot& slot : slots_) {
    if (slot.item) items.push_back(std::move(*slot.item));
  }
  slots_.clear();
  front_place_ = 0;
  count_ = 0;
  return items;
}

void resort_scan_target(ScanTarget& target, std::string_view sort) {
  target.sort_by = std::string(sort);
  std::vector<TargetItem> items = target.items.take_all();
  push_in_order(items, sort, target.items);
}

std::vector<TargetItem> plain_target_items(const std::vector<std::string>& paths) {
  std::vector<TargetItem> items;
  items.reserve(paths.size());
  for (const std::string& path : paths) {
    PlainFile file;
    file.path = text::decode_utf8_lossy(path);
    file.id = item_id_for_path(file.path);
    file.file_name = std::string(lorvane::file_name(file.path));
    if (std::optional<platform::FileStat> stat = platform::stat_path(path)) {
      file.file_size = stat->size;
      file.created_at = stat->created_at < 0 ? unix_seconds_now() : stat->created_at;
    }
    items.emplace_back(std::move(file));
  }
  return items;
}

MetadataWorker::~MetadataWorker() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  ask_thread_to_end_and_wait();
}

void MetadataWorker::stop() {
  queue_.lock()->reset();
  stop_requested_ = true;
  wake();
}

void MetadataWorker::wake() {
  ++wake_requests_;
  auto sender = wake_sender_.lock();
  // A thread that has ended leaves a closed channel; the failed send changes nothing.
  if (*sender) {
    // Counted before it is sent: the thread never hears a wake it cannot count.
    ++wakes_sent_;
    (void)(*sender)->send(Wake{});
  }
}

bool MetadataWorker::idle() const {
  if (!listening_) return true;
  // In this order: the thread marks itself busy before it notes the wakes it heard, so a count of heard
  // wakes read as up to date is followed by a busy flag read as up to date too.
  const std::uint64_t sent = wakes_sent_;
  const std::uint64_t heard = wakes_heard_;
  return heard >= sent && !busy_;
}

void MetadataWorker::request_analysis() {
  {
    auto queue = queue_.lock();
    queue->ai_ids.clear();
    queue->last_pending_check.reset();
  }
  analysis_requested_ = true;
  wake();
}

void MetadataWorker::enqueue_scanned_items(std::span<const MediaItem> records) {
  {
    auto queue = queue_.lock();
    queue->ai_ids.clear();
    queue->last_pending_check.reset();
    for (const MediaItem& record : records) {
      if (record.media_type == MediaType::Archive) continue;
      if (queue->basic_ids.size() >= kBasicQueueCapacity) break;
      if (queue->basic_seen.insert(record.id).second) queue->basic_ids.push_back(record.id);
    }
  }
  queue_changed_ = true;
  wake();
}

void MetadataWorker::prioritize(const std::vector<std::string>& ids, bool force) {
  if (ids.empty()) return;
  auto priority = priority_.lock();
  // The requests by id, so that each given id is found at once; a deque keeps references to its elements
  // valid across push_front.
  std::unordered_map<std::string_view, PriorityRequest*> queued;
  queued.reserve(priority->size() + ids.size());
  for (PriorityRequest& request : *priority) queued.emplace(request.id, &request);
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    if (auto found = queued.find(*id); found != queued.end()) {
      found->second->force = found->second->force || force;
      continue;
    }
    priority->push_front(PriorityRequest{*id, force});
    queued.emplace(priority->front().id, &priority->front());
  }
  wake();
}

void MetadataWorker::set_scan_sort(std::string sort) {
  *scan_sort_.lock() = sort;
  {
    auto target = scan_target_.lock();
    if (*target) resort_scan_target(**target, sort);
  }
  // An idle worker is not woken; the key takes effect when it next wakes.
  if (busy_) wake();
}

std::string MetadataWorker::scan_sort() {
  return *scan_sort_.lock();
}

void MetadataWorker::set_scan_target(std::string folder_path, std::vector<TargetItem> items) {
  ScanTarget target;
  target.has_archive_entries = std::any_of(items.begin(), items.end(), [](const TargetItem& item) {
    return std::holds_alternative<ArchiveEntry>(item);
  });
  target.folder_path = std::move(folder_path);
  target.total = items.size();
  target.sort_by = scan_sort();
  push_in_order(items, target.sort_by, target.items);
  std::optional<ScanTarget> replaced(std::move(target));
  scan_target_.lock()->swap(replaced);
  wake();
}

std::optional<ScanTarget> MetadataWorker::clear_scan_target(const std::optional<std::string>& folder_path) {
  std::optional<ScanTarget> dropped;
  auto target = scan_target_.lock();
  if (*target && (!folder_path || (*target)->folder_path == *folder_path)) target->swap(dropped);
  return dropped;
}

}  // namespace lorvane::analysis

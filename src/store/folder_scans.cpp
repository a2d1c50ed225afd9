/*
 * Walks a folder and picks out entries by name, type and age, then orders the lists a caller
 * gathers from them. The scans share a FolderListing as their cursor: each call resumes after the
 * entry last read and returns the next match, or nullopt at the end. Entries passed over are
 * consumed, so a second kind of scan needs its own listing. Ages are measured against a `now` the
 * caller passes in, which lets one scan judge its entries by the same instant.
 */
#include "store/folder_scans.h"

#include <sys/stat.h>

#include <algorithm>
#include <compare>
#include <ctime>
#include <system_error>

#include "base/text.h"

namespace velmar::store {

namespace fs = std::filesystem;

namespace {

std::optional<FileTime> stat_time(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The borrow in age_between relies on nanoseconds staying below one second.
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

std::optional<FileAge> age_between(FileTime then, FileTime now) {
  // Refusing a later `then` also keeps the difference from going negative before the unsigned
  // cast.
  if (then > now) return std::nullopt;
  int64_t seconds = now.seconds - then.seconds;
  int64_t nanos = static_cast<int64_t>(now.nanos) - static_cast<int64_t>(then.nanos);
  // Borrows one second: from 10 s 900,000,000 ns to 12 s 100,000,000 ns gives 2 s and -800,000,000
  // ns, which becomes 1 s 200,000,000 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  return FileAge{static_cast<uint64_t>(seconds), static_cast<uint32_t>(nanos)};
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);  // follows links
}

}  // namespace

FileTime current_file_time() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return FileTime{static_cast<int64_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec)};
}

std::optional<FileTime> modified_time(const fs::path& path) { return stat_time(path); }

std::optional<FileAge> path_age(const fs::path& path, FileTime now) {
  auto then = stat_time(path);
  if (!then) return std::nullopt;
  return age_between(*then, now);
}

FolderListing::FolderListing(fs::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  it_ = fs::directory_iterator(folder_, ec);
  open_ = !ec;
}

std::optional<std::pair<std::string, fs::path>> FolderListing::next() {
  while (open_ && it_ != fs::directory_iterator()) {
    // The name is copied before the increment, which moves the iterator off this entry. If the
    // increment fails, this entry is still returned and the listing ends at the next call.
    const std::string raw = it_->path().filename().native();
    std::error_code ec;
    it_.increment(ec);
    if (ec) open_ = false;
    std::string name = utf8_lossy(raw);
    return std::pair(name, folder_ / name);
  }
  return std::nullopt;
}

std::optional<fs::path> next_stale_repair_manifest(FolderListing& listing) {
  while (auto entry = listing.next()) {
    if (entry->first.starts_with(kStaleRepairPrefix)) return entry->second;
  }
  return std::nullopt;
}

std::optional<std::pair<FileAge, fs::path>> next_damaged_copy_folder(FolderListing& listing, FileTime now) {
  while (auto entry = listing.next()) {
    if (!entry->first.starts_with(kDamagedCopyPrefix) || !is_folder(entry->second)) continue;
    if (auto age = path_age(entry->second, now)) return std::pair(*age, entry->second);
  }
  return std::nullopt;
}

std::optional<uint64_t> safety_copy_number(std::string_view name) {
  constexpr std::string_view prefix = "workspace-", suffix = ".sqlite3";
  // The length check stops prefix and suffix from sharing characters and keeps the subtraction
  // below from wrapping.
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // "workspace-1700-2.sqlite3" has the middle "1700-2" and yields 1700; without a dash the whole
  // middle is the number.
  std::string_view number = middle.substr(0, middle.find('-'));
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so a number above UINT64_MAX is refused instead of wrapping to a
    // small one that would sort as old.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::pair<uint64_t, fs::path>> next_workspace_backup_file(FolderListing& listing) {
  while (auto entry = listing.next()) {
    auto number = safety_copy_number(entry->first);
    if (!number) continue;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(entry->second, ec)) || ec) continue;
    return std::pair(*number, entry->second);
  }
  return std::nullopt;
}

std::optional<fs::path> next_old_directory(FolderListing& listing, FileTime now, FileAge max_age) {
  while (auto entry = listing.next()) {
    if (!is_folder(entry->second)) continue;
    // The index time takes precedence: a folder last modified 40 days ago whose index changed 2
    // days ago is not old at a 30-day limit.
    auto modified = stat_time(entry->second / "index");
    if (!modified) modified = stat_time(entry->second);
    if (!modified) continue;
    auto age = age_between(*modified, now);
    // An age equal to max_age is not yet old, and a time in the future has no age, so that folder
    // is passed over.
    if (age && *age > max_age) return entry->second;
  }
  return std::nullopt;
}

void sort_damaged_copies(std::vector<std::pair<FileAge, fs::path>>& copies) {
  std::stable_sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

void sort_safety_copies(std::vector<std::pair<uint64_t, fs::path>>& copies) {
  std::stable_sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
}

void sort_conversations_newest_first(std::vector<nlohmann::json>& summaries) {
  // A summary without a numeric `at` counts as 0.0 and sorts among the zeros.
  const auto at = [](const nlohmann::json& summary) {
    if (!summary.is_object()) return 0.0;
    auto it = summary.find("at");
    return it != summary.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  std::stable_sort(summaries.begin(), summaries.end(), [&](const nlohmann::json& a, const nlohmann::json& b) {
    // A plain > would not order NaN consistently, which the sort requires; the total order does.
    return std::strong_order(at(a), at(b)) == std::strong_ordering::greater;
  });
}

}  // namespace velmar::store

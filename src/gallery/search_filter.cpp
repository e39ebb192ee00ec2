// The search filter's reading and writing, and the conditions and sort clauses every gallery query shares.
#include "gallery/search_filter.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "catalog/database.h"
#include "common/path_keys.h"
#include "common/text.h"
#include "records/media_item.h"

namespace lorvane::gallery {
namespace {

using json::Missing;

const json::RecordType<SearchFilter>& search_filter_type() {
  // Built once, at the first use. The same table serves read_into and write_value, so a field
  // added here is read and written alike, and its place in the list decides its place in both JSON
  // forms.
  static const json::RecordType<SearchFilter> type(
      "SearchFilter",
      {
          json::field<&SearchFilter::query>("query"),
          json::field<&SearchFilter::folder_path>("folder_path"),
          json::field<&SearchFilter::media_type>("media_type"),
          json::field<&SearchFilter::media_types>("media_types"),
          json::field<&SearchFilter::extensions>("extensions"),
          json::field<&SearchFilter::only_favorites>("only_favorites", Missing::kRequired),
          json::field<&SearchFilter::only_with_metadata>("only_with_metadata", Missing::kRequired),
          json::field<&SearchFilter::only_without_metadata>("only_without_metadata", Missing::kDefault),
          json::field<&SearchFilter::max_dimension>("max_dimension"),
          json::field<&SearchFilter::sort_by>("sort_by", Missing::kRequired),
          json::field<&SearchFilter::limit>("limit", Missing::kRequired),
          json::field<&SearchFilter::offset>("offset", Missing::kRequired),
          json::field<&SearchFilter::date_from>("date_from"),
          json::field<&SearchFilter::date_to>("date_to"),
      });
  return type;
}

// The search text condition: the whole text as one full-text phrase, or a LIKE pattern over the prompts,
// tags, model and file name. A text of digits alone may also be a seed: then an item whose stored seed
// equals it matches too.
#define LORVANE_SEARCH_TEXT_MATCHES                                                                  \
  "(items.id IN (SELECT m.item_id FROM items_fts f JOIN items_fts_map m ON m.rowid = f.rowid WHERE " \
  "items_fts MATCH ?) OR items.id IN (SELECT item_id FROM metadata WHERE positive_prompt LIKE ? OR " \
  "negative_prompt LIKE ? OR tags_json LIKE ? OR model_name LIKE ?) OR file_name LIKE ?"
// The shared text leaves its outer parenthesis open and each condition closes it, so that the ORs
// stay together when append_conditions joins fragments with AND. The plain form has six
// placeholders, the seed form a seventh at the end.
constexpr std::string_view kSearchCondition = LORVANE_SEARCH_TEXT_MATCHES ")";
constexpr std::string_view kSeedSearchCondition =
    LORVANE_SEARCH_TEXT_MATCHES " OR items.id IN (SELECT item_id FROM metadata WHERE seed = ?))";
#undef LORVANE_SEARCH_TEXT_MATCHES

// The seed a search text names: ASCII digits alone, within a stored seed's range.
std::optional<std::int64_t> seed_of(std::string_view text) {
  // The digit test is needed besides from_chars, which would also take a minus sign: "-5" names no
  // seed, while "007" names 7.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t seed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
  // Digits beyond the signed 64-bit range, such as 9223372036854775808, end here and are searched
  // as text only.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return seed;
}

// The second column settles ties. The two date orders mirror each other, file name included; the
// name and size orders put the newer item first whichever way the name runs.
constexpr std::string_view kOrderDateDesc = " ORDER BY created_at DESC, file_name DESC";
constexpr std::string_view kOrderDateAsc = " ORDER BY created_at ASC, file_name ASC";
constexpr std::string_view kOrderNameAsc = " ORDER BY file_name ASC, created_at DESC";
constexpr std::string_view kOrderNameDesc = " ORDER BY file_name DESC, created_at DESC";
constexpr std::string_view kOrderSizeDesc = " ORDER BY file_size DESC, created_at DESC";

// The text with every double quote removed, inside one pair of double quotes: a phrase whose every other
// character is literal to FTS5, so no operator, column filter or prefix mark of the user's text is ever
// read as query syntax. FTS5 reads its query only up to a NUL character, which would cut the closing quote
// off; a NUL therefore becomes a space, which separates tokens as it would.
std::string fts_phrase(std::string_view text) {
  std::string phrase;
  phrase.reserve(text.size() + 2);
  phrase.push_back('"');
  // For example, cat" OR dog becomes "cat OR dog", one phrase of three words in which OR is no
  // operator.
  for (char c : text) {
    if (c == '\0') {
      phrase.push_back(' ');
    } else if (c != '"') {
      phrase.push_back(c);
    }
  }
  phrase.push_back('"');
  return phrase;
}

// `head`, the placeholders and ")".
std::string in_list(std::string_view head, std::size_t count) {
  // The head must bring its own opening parenthesis: "extension IN (" with a count of 3 gives
  // "extension IN (?,?,?)".
  std::string fragment(head);
  fragment += placeholder_list(count);
  fragment.push_back(')');
  return fragment;
}

std::string normalized_extension(std::string_view extension) {
  std::string lower = text::to_lower(extension);
  // The index of the first character that is no dot is also the number of leading dots to cut:
  // ".JPG" gives "jpg" and ".tar.gz" gives "tar.gz". A text that is empty or all dots gives an
  // empty one.
  std::size_t dots = lower.find_first_not_of('.');
  if (dots == std::string::npos) return {};
  lower.erase(0, dots);
  return lower;
}

}  // namespace

SortKey sort_key_of(std::string_view sort_by) {
  if (sort_by == "date_asc") return SortKey::kDateAsc;
  if (sort_by == "name_asc") return SortKey::kNameAsc;
  if (sort_by == "name_desc") return SortKey::kNameDesc;
  if (sort_by == "size_desc") return SortKey::kSizeDesc;
  return SortKey::kDateDesc;
}

Status read_into(json::Reader& r, SearchFilter& out) {
  return json::read_record(r, search_filter_type(), out);
}

void write_value(json::Writer& w, const SearchFilter& filter) {
  search_filter_type().write(w, filter);
}

std::string search_filter_json(const SearchFilter& filter) {
  return json::to_text(filter);
}

FolderMatch folder_match(std::string_view folder_path) {
  return FolderMatch{directory_key(folder_path), folder_subtree_prefix(folder_path)};
}

std::string_view order_by_clause(std::string_view sort_by) {
  switch (sort_key_of(sort_by)) {
    case SortKey::kDateAsc:
      return kOrderDateAsc;
    case SortKey::kNameAsc:
      return kOrderNameAsc;
    case SortKey::kNameDesc:
      return kOrderNameDesc;
    case SortKey::kSizeDesc:
      return kOrderSizeDesc;
    case SortKey::kDateDesc:
      // Leaves the switch for the return below it, so the function has an answer on every path.
      break;
  }
  return kOrderDateDesc;
}

ItemQueryParts build_item_query_filter(const SearchFilter& filter) {
  // Fragments and values must grow in step: bind_conditions numbers the placeholders across all
  // fragments in order, so a value pushed early, late or not at all would shift every later one. A
  // new condition has to push exactly as many values as it has question marks, in their order.
  ItemQueryParts parts;
  parts.order_by = order_by_clause(filter.sort_by);
  auto add = [&](std::string_view fragment) { parts.where_fragments.emplace_back(fragment); };

  if (filter.query) {
    std::string_view trimmed = text::trim(*filter.query);
    // A query of blanks alone adds no condition, so it filters nothing.
    if (!trimmed.empty()) {
      const std::optional<std::int64_t> seed = seed_of(trimmed);
      add(seed ? kSeedSearchCondition : kSearchCondition);
      // The values follow the placeholders of the condition: the phrase for MATCH, the pattern
      // five times (four metadata columns, then the file name), and the seed last. The text "cat"
      // thus binds six values, the text "42" seven.
      parts.params.emplace_back(fts_phrase(trimmed));
      std::string pattern = "%";
      pattern.append(trimmed);
      pattern.push_back('%');
      for (int i = 0; i < 4; ++i) parts.params.emplace_back(pattern);
      parts.params.emplace_back(std::move(pattern));
      if (seed) parts.params.emplace_back(*seed);
    }
  }

  if (filter.folder_path) {
    FolderMatch folder = folder_match(*filter.folder_path);
    add(kFolderCondition);
    // The folder condition uses the prefix twice, for its length and for the comparison, so the
    // first push copies it and only the second may move it.
    parts.params.emplace_back(std::move(folder.exact));
    parts.params.emplace_back(folder.prefix);
    parts.params.emplace_back(std::move(folder.prefix));
  }

  if (filter.media_types) {
    // A list that is present but empty sets no condition on the type, and media_type is not
    // consulted then either. An empty extension list below does the opposite and matches nothing.
    if (!filter.media_types->empty()) {
      parts.where_fragments.push_back(in_list("media_type IN (", filter.media_types->size()));
      for (MediaType type : *filter.media_types)
        parts.params.emplace_back(std::string(media_type_name(type)));
    }
  } else if (filter.media_type) {
    add("media_type = ?");
    parts.params.emplace_back(std::string(media_type_name(*filter.media_type)));
  }

  // The flags are independent and joined with AND; asking for items both with and without metadata
  // therefore finds none.
  if (filter.only_favorites) add("is_favorite = 1");
  if (filter.only_with_metadata) add("has_metadata = 3");
  if (filter.only_without_metadata) add("has_metadata < 3");

  if (filter.max_dimension) {
    add("(width IS NULL OR height IS NULL OR width > ? OR height > ?)");
    parts.params.emplace_back(static_cast<std::int64_t>(*filter.max_dimension));
    parts.params.emplace_back(static_cast<std::int64_t>(*filter.max_dimension));
  }

  if (filter.extensions) {
    if (filter.extensions->empty()) {
      // The page's "no extension chosen": nothing may match.
      add("0");
    } else {
      parts.where_fragments.push_back(in_list("extension IN (", filter.extensions->size()));
      for (const std::string& extension : *filter.extensions) {
        // ".PNG" and "png" both bind "png". A duplicate only takes one more placeholder, as the
        // list was sized by the count of entries.
        parts.params.emplace_back(normalized_extension(extension));
      }
    }
  }

  // Both ends of the span are included, and either may stand alone; a start later than the end
  // matches nothing.
  if (filter.date_from) {
    add("created_at >= ?");
    parts.params.emplace_back(*filter.date_from);
  }
  if (filter.date_to) {
    add("created_at <= ?");
    parts.params.emplace_back(*filter.date_to);
  }
  return parts;
}

std::string placeholder_list(std::size_t count) {
  std::string list;
  // Room for the marks and the commas between them: a count of 3 gives "?,?,?", five characters.
  // Zero gives an empty text, which in_list's callers avoid by testing for an empty list first.
  list.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ",?";
  return list;
}

void append_conditions(std::string& sql, const ItemQueryParts& parts) {
  // The fragments are joined as they stand, so one with an OR at its top level must carry its own
  // parentheses. The SQL passed in must not have a WHERE clause yet.
  for (std::size_t i = 0; i < parts.where_fragments.size(); ++i) {
    sql += i == 0 ? " WHERE " : " AND ";
    sql += parts.where_fragments[i];
  }
}

Result<int> bind_conditions(catalog::Statement& stmt, const ItemQueryParts& parts, int first) {
  int index = first;
  for (const SqlValue& value : parts.params) {
    // The visit picks the bind overload for the type held, text or integer. The first failure ends
    // the loop, with the earlier values already bound.
    Status bound = std::visit([&](const auto& v) { return stmt.bind(index, v); }, value);
    if (!bound) return std::move(bound).take_error();
    ++index;
  }
  // With `first` 1 and three values this is 4, the index at which bind_page can go on with the
  // limit.
  return index;
}

std::int64_t page_bound(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Without the cut, the largest unsigned value would turn into -1, which SQLite takes as no limit
  // at all, or as an offset of zero.
  return static_cast<std::int64_t>(std::min(value, kMax));
}

Status bind_page(catalog::Statement& stmt, int index, const SearchFilter& filter) {
  if (Status bound = stmt.bind(index, page_bound(filter.limit)); !bound) return bound;
  return stmt.bind(index + 1, page_bound(filter.offset));
}

}  // namespace lorvane::gallery

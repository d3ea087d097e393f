#include "kintor/paramset.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "kintor/chars.h"

namespace kintor {
namespace {

const char* const kSectionNames[kSectionCount] = {
    "MASS", "BOND", "ANGLE", "DIHEDRAL", "IMPROPER", "CMAP", "NONBONDED", "NBFIX", "HBOND",
};

// -1, 0 or 1 as `a` sorts before, with or after `b`, both read in upper case.
int compare_upper(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename Words>
std::string join(const Words& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Same numbers, read as numbers: 1.0 and 1.00 are the same value, so no note is due.
template <typename Words>
bool same_values(const Words& a, const Words& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    double x = 0, y = 0;
    if (!parse_number(a[i], &x) || !parse_number(b[i], &y) || x != y) return false;
  }
  return true;
}

std::string file_name(const ParamSet& set, std::uint32_t source) {
  return source < set.files.size() ? set.files[source] : std::string();
}

// Makes room in `list` for one more item, so that the next push_back cannot fail: a journal
// must hold every change it is told of, also when memory runs out right after the change.
template <typename List>
void make_room(List& list) {
  if (list.size() == list.capacity()) list.reserve(std::max<size_t>(16, 2 * list.capacity()));
}

// Where a dihedral line holds its periodicity: after the 4 types and Kchi.
constexpr size_t kPeriodicityWord = 5;

// The periodicity of a dihedral term with words `f`, which tells the terms of a group apart.
long periodicity(const Fields& f) {
  long n = 0;
  if (f.count > kPeriodicityWord) parse_integer(f.word[kPeriodicityWord], &n);
  return n;
}

// The periodicity of a dihedral term kept in `set`. A dihedral line has seven words and the
// periodicity is the one before the last: it is where the reader found it, or read back from the
// end of the entry's data instead of splitting the whole line again; a line joined from several
// keeps its words apart.
long stored_periodicity(const ParamSet& set, const Entry& e) {
  long n = 0;
  if (e.mapped > kPeriodicityWord) {
    parse_integer(set.data(e).substr(e.start[kPeriodicityWord], e.size[kPeriodicityWord]), &n);
    return n;
  }
  const EntryExtra* more = set.extra(e);
  if (more != nullptr && more->words.count != 0) return periodicity(set.fields(kDihedrals, e));
  const std::string_view data = set.data(e);
  size_t end = data.size();
  while (end > 0 && !is_blank(data[end - 1])) --end;  // the last word
  while (end > 0 && is_blank(data[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !is_blank(data[start - 1])) --start;
  parse_integer(data.substr(start, end - start), &n);
  return n;
}

// The extra of `entry`, made when it has none. The entry must be one being added: its extra,
// when it has one, is its own.
EntryExtra& own_extra(ParamSet& set, Entry& entry) {
  if (entry.extra == 0) {
    set.extras.push_back(EntryExtra());
    entry.extra = static_cast<std::uint32_t>(set.extras.size());
  }
  return set.extras[entry.extra - 1];
}

void note_replaced(ParamSet& set, Entry& entry, std::string note) {
  set.extras.reserve_more(1);
  set.replaced.push_back(std::move(note));
  own_extra(set, entry).replaced = static_cast<std::uint32_t>(set.replaced.size());
}

// Replaces term `term` of group `g` by `entry`, remembering the earlier value when it differs. A
// CMAP grid is too long for a note, so the note only names where the earlier grid came from.
void replace_entry(ParamSet& set, Section section, size_t g, size_t term, Entry entry,
                   const Fields& after, Journal* journal) {
  Table& table = set.tables[section];
  const Entry old = table.term(g, term);
  const Fields before = set.fields(section, old);
  Widths& widths = table.widths;
  if (widths.exact && widths.may_shrink(before, after)) widths.exact = false;
  if (!same_values(before.values(), after.values()) ||
      !same_values(set.grid(old), set.grid(entry))) {
    std::string note = "! value from ";
    note += file_name(set, entry.source);
    note += ", replacing ";
    note += section == kCmap ? std::string("an earlier grid") : join(before.values());
    note += " from ";
    note += file_name(set, old.source);
    note_replaced(set, entry, std::move(note));
  } else if (set.replaced_note(entry).empty() && !set.replaced_note(old).empty()) {
    // The note of the earlier value still holds; the entries share it.
    set.extras.reserve_more(1);
    own_extra(set, entry).replaced = set.extras[old.extra - 1].replaced;
  }
  if (journal != nullptr) {
    make_room(journal->replaced);
    journal->replaced.push_back(
        {static_cast<std::uint32_t>(section), static_cast<std::uint32_t>(g), term, old});
  }
  table.term(g, term) = entry;
}

void insert(ParamSet& set, Section section, std::uint32_t hash, const Entry& entry,
            Journal* journal, const Fields& words) {
  Table& table = set.tables[section];
  if (table.widths.exact) table.widths.widen(words);
  const long found = table.find(set, section, words.types(), hash);
  if (found < 0) {
    table.add(hash, entry);
    return;
  }
  const auto g = static_cast<size_t>(found);
  if (section == kDihedrals) {
    // Terms of one dihedral stand side by side; one with a new periodicity joins them, one with
    // a known periodicity replaces that term only.
    const long n = periodicity(words);
    const size_t count = table.group_size(g);
    for (size_t i = 0; i < count; ++i) {
      if (stored_periodicity(set, table.term(g, i)) == n) {
        replace_entry(set, section, g, i, entry, words, journal);
        return;
      }
    }
    // The journal knows how many terms there were: those past them are this file's.
    table.add_term(g, entry);
    return;
  }
  replace_entry(set, section, g, 0, entry, words, journal);
}
}  // namespace

void Widths::widen(const Fields& fields) {
  if (count != 0 && type_count != fields.type_count) exact = false;
  type_count = fields.type_count;
  count = std::max<size_t>(count, fields.count);
  for (size_t i = 0; i < fields.count; ++i) word[i] = std::max(word[i], fields.word[i].size());
}

bool Widths::may_shrink(const Fields& before, const Fields& after) const {
  // The words of `after` are in already; only a place where `before` alone reached the width
  // may now be too wide.
  if (before.count == count && after.count < count) return true;
  for (size_t i = 0; i < before.count; ++i) {
    if (before.word[i].size() == word[i] && (i >= after.count || after.word[i].size() < word[i])) {
      return true;
    }
  }
  return false;
}

char* reserve_huge_aligned(size_t size) {
  // Reserved, not committed: no page is taken before it is written. A huge page more than
  // needed is reserved, so that the part kept can start on a huge-page boundary; the rest is
  // given back.
  void* reserved = mmap(nullptr, size + Region::kHugeChunk, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return nullptr;
  char* const start = static_cast<char*>(reserved);
  char* const base = reinterpret_cast<char*>(
      (reinterpret_cast<uintptr_t>(start) + Region::kHugeChunk - 1) & ~(Region::kHugeChunk - 1));
  if (base > start) munmap(start, static_cast<size_t>(base - start));
  char* const end = start + size + Region::kHugeChunk;
  if (end > base + size) munmap(base + size, static_cast<size_t>(end - (base + size)));
  return base;
}

Text::~Text() {
  if (mapped_) munmap(const_cast<char*>(view_.data()), view_.size());
}

bool TextArena::available() {
#ifdef MADV_HUGEPAGE
  static const bool huge = [] {
    // Read without stdio, whose buffer would be one more fresh page.
    char line[64] = {};
    const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    return got > 0 &&
           (std::strstr(line, "[always]") != nullptr || std::strstr(line, "[madvise]") != nullptr);
  }();
  return huge;
#else
  return false;
#endif
}

TextArena::Place TextArena::take(size_t size) {
  if (!has_room(size)) {
    const size_t chunk = (size + Region::kHugeChunk - 1) / Region::kHugeChunk * Region::kHugeChunk;
    char* const base = reserve_huge_aligned(chunk);
    if (base == nullptr) return {};
#ifdef MADV_HUGEPAGE
    madvise(base, chunk, MADV_HUGEPAGE);
#endif
    const auto unmap = [chunk](char* p) { munmap(p, chunk); };
    try {
      chunk_ = std::shared_ptr<char>(base, unmap);
    } catch (...) {
      unmap(base);  // the shared_ptr that could not be made did not take it
      throw;
    }
    size_ = chunk;
    used_ = 0;
  }
  Place place{chunk_.get() + used_, chunk_};
  used_ += size;
  return place;
}

bool parse_number(std::string_view text, double* value) {
  if (!is_number(text)) return false;
  if (value != nullptr) {
    // strtod knows no Fortran 'D' exponent.
    std::string plain(text);
    for (char& c : plain) {
      if (c == 'd' || c == 'D') c = 'e';
    }
    *value = std::strtod(plain.c_str(), nullptr);
  }
  return true;
}

bool parse_integer(std::string_view text, long* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || text.size() - i > 9) return false;
  long n = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
    n = n * 10 + (text[i] - '0');
  }
  if (value != nullptr) *value = negative ? -n : n;
  return true;
}

namespace {

// The first eight bytes of `text` (all of it when shorter, the rest zero) as one word. No byte
// past `text` is read.
std::uint64_t load_word(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  std::uint64_t w = 0;
  if (n >= 8) {
    std::memcpy(&w, p, 8);
  } else if (n >= 4) {
    // Two overlapping halves.
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    w = head | std::uint64_t{tail} << (8 * (n - 4));
  } else if (n > 0) {
    w = std::uint64_t{static_cast<unsigned char>(p[0])} |
        std::uint64_t{static_cast<unsigned char>(p[n / 2])} << (8 * (n / 2)) |
        std::uint64_t{static_cast<unsigned char>(p[n - 1])} << (8 * (n - 1));
  }
  return w;
}

// The bytes of `w` in upper case. Only 'a'..'z' change, by whole-word arithmetic: types are a
// few letters long, and a loop per letter costs more than the letters.
std::uint64_t upper(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const std::uint64_t low7 = w & ~kHighs;
  const std::uint64_t from_a = low7 + kOnes * (0x80 - 'a');      // high bit: byte >= 'a'
  const std::uint64_t past_z = low7 + kOnes * (0x80 - 'z' - 1);  // high bit: byte > 'z'
  const std::uint64_t lower = from_a & ~past_z & ~w & kHighs;
  return w - (lower >> 2);  // 0x80 >> 2 is the distance from 'a' to 'A'
}

// load_word(text) in upper case.
std::uint64_t upper_word(std::string_view text) {
  return upper(load_word(text));
}

// Writes `word` in upper case at `out`, in whole words of eight bytes (there must be room for
// them); returns the end of the word.
char* put_upper(char* out, std::string_view word) {
  for (size_t at = 0; at < word.size(); at += 8) {
    const std::uint64_t w = upper_word(word.substr(at));
    std::memcpy(out + at, &w, 8);
  }
  return out + word.size();
}

}  // namespace

namespace {
// Whether a key of `section` names the same parameter read backwards. HBOND pairs are donor
// then acceptor, and an atom's own parameters have one type: neither does.
bool reversible(Section section) {
  return section != kHbond && section != kAtoms && section != kNonbonded;
}
}  // namespace

// Whether reading the types backwards names the same parameter, and the backward reading sorts
// first: the key is then made from the types read backwards.
bool reads_backwards(Section section, std::span<const std::string_view> types) {
  if (!reversible(section) || types.empty()) return false;
  for (size_t i = 0, j = types.size() - 1; i < j; ++i, --j) {
    const int order = compare_upper(types[j], types[i]);
    if (order != 0) return order < 0;
  }
  return false;
}

void entry_key(Section section, std::span<const std::string_view> types, std::string* key) {
  if (types.empty()) {
    key->clear();
    return;
  }
  const bool backwards = reads_backwards(section, types);
  size_t size = types.size() - 1;
  for (auto t : types) size += t.size();
  // put_upper writes whole words of eight bytes: the key has room for them, cut back after.
  key->resize(size + 8);
  char* out = key->data();
  for (size_t k = 0; k < types.size(); ++k) {
    const std::string_view t = types[backwards ? types.size() - 1 - k : k];
    if (k > 0) *out++ = ' ';
    out = put_upper(out, t);
  }
  key->resize(size);
}

std::uint32_t key_hash(Section section, std::span<const std::string_view> types) {
  // Each type becomes one word: its first eight bytes with the bit that tells a lower-case
  // letter from its capital cleared in every byte (a type holds no zero byte, so a shorter one
  // is told apart by the zeros after it), with any further bytes mixed in by a multiply. Types
  // that CHARMM reads alike so make the same word; the few other bytes the bit also folds
  // together ('@' and '`', for one) only make a hash shared, which the key comparison settles.
  // Where reading backwards names the same parameter, the words are taken in the order whose word
  // sequence is smaller, which a key and its reverse share; then they are combined in that one
  // order. No key is written out.
  constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;
  constexpr size_t kMostTypes = 8;
  const size_t n = types.size() < kMostTypes ? types.size() : kMostTypes;
  std::uint64_t word[kMostTypes];
  for (size_t k = 0; k < n; ++k) {
    const std::string_view t = types[k];
    constexpr std::uint64_t kCaseBits = 0x2020202020202020ull;
    std::uint64_t w = load_word(t) & ~kCaseBits;
    for (size_t at = 8; at < t.size(); at += 8) {
      w = (w ^ (w >> 29)) * kMultiplier ^ (load_word(t.substr(at)) & ~kCaseBits);
    }
    word[k] = w;
  }
  bool backwards = false;
  if (n > 1 && reversible(section)) {
    for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
      if (word[i] != word[j]) {
        backwards = word[j] < word[i];
        break;
      }
    }
  }
  std::uint64_t h = n;
  for (size_t k = 0; k < n; ++k) {
    h = (h ^ word[backwards ? n - 1 - k : k]) * kMultiplier;
    h ^= h >> 32;
  }
  h *= 0xd6e8feb86659fd93ull;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

namespace {
// Whether `a` and `b`, read in upper case, hold the same words, `b` read backwards or not.
bool same_words(std::span<const std::string_view> a, std::span<const std::string_view> b,
                bool backwards) {
  const size_t n = a.size();
  for (size_t k = 0; k < n; ++k) {
    const std::string_view x = a[k], y = b[backwards ? n - 1 - k : k];
    if (x.size() != y.size()) return false;
    // Eight letters at a time, in upper case where they differ as written.
    for (size_t at = 0; at < x.size(); at += 8) {
      const std::uint64_t u = load_word({x.data() + at, x.size() - at});
      const std::uint64_t v = load_word({y.data() + at, y.size() - at});
      if (u != v && upper(u) != upper(v)) return false;
    }
  }
  return true;
}
}  // namespace

bool same_key(Section section, std::span<const std::string_view> a,
              std::span<const std::string_view> b) {
  // The key is the types in the order that sorts first, so two entries share it exactly when
  // their types match as written or, where reading backwards names the same parameter, read
  // backwards; neither order has to be decided.
  if (a.size() != b.size()) return false;
  return same_words(a, b, false) || (reversible(section) && same_words(a, b, true));
}

Reallocate g_reallocate = &std::realloc;

void populate(void* at, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t kPage = 4096;
  const auto begin = reinterpret_cast<uintptr_t>(at);
  // The pages that the range reaches into, but for the one it starts in when it starts past a
  // page boundary: the array's room up to here already had that page. The last page is asked
  // for even when the range ends inside it: taking one by a fault costs ten times as much.
  const uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = (begin + bytes + kPage - 1) & ~(kPage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)at;
  (void)bytes;
#endif
}

Region::Region() : base_(reserve_huge_aligned(kHugeChunk)) {}

Region::~Region() {
  if (base_ != nullptr) munmap(base_, kHugeChunk);
}

bool Region::use_huge_page() {
  if (huge_ || base_ == nullptr) return huge_;
#ifdef MADV_HUGEPAGE
  if (madvise(base_, kHugeChunk, MADV_HUGEPAGE) != 0) return false;
#ifdef MADV_POPULATE_WRITE
  // Writing the first page takes the whole huge page where the system has one to give, and the
  // last page is then there too. Where the region had small pages already, or no huge page was
  // to be had, the last page is still missing and the arrays go on asking for their pages.
  constexpr size_t kPage = 4096;
  unsigned char present = 0;
  huge_ = madvise(base_, kPage, MADV_POPULATE_WRITE) == 0 &&
          mincore(base_ + kHugeChunk - kPage, kPage, &present) == 0 && (present & 1) != 0;
#endif
#endif
  return huge_;
}

namespace {
// How many groups each table has room for in the region, and further dihedral terms: about
// twice what the whole CHARMM36 release merged into one set holds, so that all of it fits in
// one huge page. An array that outgrows its room moves to the heap.
constexpr size_t kRoomFor[kSectionCount] = {1024, 4096, 8192, 16384, 1024, 256, 1024, 512, 256};
constexpr size_t kDihedralTermRoom = 8192;
constexpr size_t kWordRoom = 8192, kExtraRoom = 2048;

// A table's arrays: an Entry and a hash per group, and twice as many slots.
constexpr size_t table_room(size_t groups) {
  return groups * (sizeof(Entry) + sizeof(std::uint32_t) + 2 * sizeof(std::uint32_t));
}

constexpr size_t region_room() {
  size_t bytes = kRoomFor[kDihedrals] * sizeof(std::uint32_t) + kDihedralTermRoom * sizeof(Term) +
                 kWordRoom * sizeof(std::string_view) + kExtraRoom * sizeof(EntryExtra);
  for (size_t groups : kRoomFor) bytes += table_room(groups);
  return bytes;
}
static_assert(region_room() <= Region::kHugeChunk);
}  // namespace

ParamSet::ParamSet() {
  // The dihedrals and the angles first: they hold most of the entries of every large force field.
  for (Section s :
       {kDihedrals, kAngles, kBonds, kAtoms, kImpropers, kCmap, kNonbonded, kNbfix, kHbond}) {
    const size_t groups = kRoomFor[s];
    region.place(tables[s].first, groups * sizeof(Entry));
    region.place(tables[s].hashes, groups * sizeof(std::uint32_t));
    region.place(tables[s].slots, 2 * groups * sizeof(std::uint32_t));
    if (s == kDihedrals) {
      region.place(tables[s].chain, groups * sizeof(std::uint32_t));
      region.place(tables[s].terms, kDihedralTermRoom * sizeof(Term));
    }
  }
  region.place(words, kWordRoom * sizeof(std::string_view));
  region.place(extras, kExtraRoom * sizeof(EntryExtra));
}

void ParamSet::use_huge_page() {
  if (!region.use_huge_page()) return;
  for (Table& t : tables) {
    t.first.home_present();
    t.hashes.home_present();
    t.slots.home_present();
    t.chain.home_present();
    t.terms.home_present();
  }
  words.home_present();
  extras.home_present();
}

size_t Table::group_size(size_t g) const {
  size_t count = 1;
  for (std::uint32_t t = g < chain.size() ? chain[g] : 0; t != 0; t = terms[t - 1].next) ++count;
  return count;
}

const Entry& Table::term(size_t g, size_t i) const {
  if (i == 0) return first[g];
  std::uint32_t t = chain[g];
  while (--i > 0) t = terms[t - 1].next;
  return terms[t - 1].entry;
}

Entry& Table::term(size_t g, size_t i) {
  return const_cast<Entry&>(static_cast<const Table&>(*this).term(g, i));
}

long Table::find(const ParamSet& set, Section section, std::span<const std::string_view> types,
                 std::uint32_t hash) const {
  if (slots.empty()) return -1;
  const size_t mask = slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots[i] == 0) return -1;
    const size_t g = slots[i] - 1;
    if (hashes[g] != hash) continue;
    // Only the types are compared, so only they are looked for. The words are left unset until
    // found: zeroing them first would cost more than the comparison.
    union Known {
      Known() {}
      std::string_view word[kMaxFields];
    } known;
    size_t count = 0;
    set.for_each_field(first[g], [&](std::string_view w) {
      known.word[count++] = w;
      return count < types.size();
    });
    if (same_key(section, {known.word, count}, types)) return static_cast<long>(g);
  }
}

void Table::rebuild_slots(size_t size) {
  slots.clear();
  slots.resize(size);
  const size_t mask = size - 1;
  for (size_t g = 0; g < first.size(); ++g) {
    size_t i = hashes[g] & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<std::uint32_t>(g + 1);
  }
}

void Table::truncate(size_t count) {
  if (count >= first.size()) return;
  first.truncate(count);
  hashes.truncate(count);
  chain.truncate(count);
  rebuild_slots(slots.size());
}

void Table::reserve(size_t count) {
  const size_t needed = first.size() + count;
  first.reserve_more(count);
  hashes.reserve_more(count);
  // At most half the slots are taken, so that a probe ends soon.
  if (2 * needed <= slots.size()) return;
  size_t size = 16;
  while (size < 2 * needed) size *= 2;
  if (slots.capacity() < size) slots.reserve_more(size - slots.size());
  rebuild_slots(size);
}

size_t Table::add(std::uint32_t hash, const Entry& entry) {
  // Most adds find room everywhere; only the others take the way through reserve().
  if (first.size() == first.capacity() || hashes.size() == hashes.capacity() ||
      2 * (first.size() + 1) > slots.size()) {
    reserve(1);
  }
  const size_t g = first.size();
  first.push_back(entry);
  hashes.push_back(hash);
  const size_t mask = slots.size() - 1;
  size_t i = hash & mask;
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = static_cast<std::uint32_t>(g + 1);
  return g;
}

void Table::add_term(size_t g, const Entry& entry) {
  terms.reserve_more(1);
  if (chain.size() <= g) chain.resize(g + 1);
  terms.push_back({entry, 0});
  const auto index = static_cast<std::uint32_t>(terms.size());
  std::uint32_t* link = &chain[g];
  while (*link != 0) link = &terms[*link - 1].next;
  *link = index;
}

void Table::truncate_terms(size_t count) {
  if (terms.size() <= count) return;
  // A term joins the end of its group's chain, so in every chain the terms from index `count`
  // on come after all others.
  for (std::uint32_t& head : chain) {
    std::uint32_t* link = &head;
    while (*link != 0 && *link - 1 < count) link = &terms[*link - 1].next;
    *link = 0;
  }
  terms.truncate(count);
}

std::string_view ParamSet::comment(const Entry& e) const {
  if (e.comment == 0) return {};
  if (e.comment == Entry::kApart) return extras[e.extra - 1].comment;
  // No word holds a '!', so the comment starts at the first one after the data; the data of a
  // line continued over several holds the comment of its first line, which is searched from the
  // start instead.
  const std::string_view text = data(e);
  const bool continued = e.extra != 0 && extras[e.extra - 1].words.count != 0;
  const char* bang = continued ? text.data() : text.data() + text.size();
  while (*bang != '!') ++bang;
  return {bang, e.comment};
}

Fields ParamSet::fields(Section section, const Entry& e) const {
  Fields f;
  for_each_field(e, [&f](std::string_view w) {
    f.word[f.count++] = w;
    return true;
  });
  f.type_count = kTypeCount[section];
  return f;
}

void add_entry(ParamSet& set, Section section, std::uint32_t hash, const Entry& entry,
               Journal* journal, const Fields& words) {
  insert(set, section, hash, entry, journal, words);
}

void add_entry(ParamSet& set, Section section, const Entry& entry) {
  const Fields f = set.fields(section, entry);
  insert(set, section, key_hash(section, f.types()), entry, nullptr, f);
}

void open_journal(const ParamSet& set, Journal* journal) {
  *journal = Journal();
  for (int s = 0; s < kSectionCount; ++s) {
    journal->groups[s] = set.tables[s].size();
    journal->terms[s] = set.tables[s].terms.size();
  }
  journal->files = set.files.size();
  journal->texts = set.texts.size();
  journal->raw = set.raw.size();
  journal->extras = set.extras.size();
  journal->words = set.words.size();
  journal->replaced_notes = set.replaced.size();
  journal->nonbonded_options = set.nonbonded_options;
  journal->hbond_options = set.hbond_options;
}

void roll_back(ParamSet& set, Journal& journal) {
  // Newest first: an entry replaced twice gets its first value back last. A replaced term is
  // found along its group's chain, so the terms added since go only after that.
  for (auto r = journal.replaced.rbegin(); r != journal.replaced.rend(); ++r) {
    set.tables[r->section].term(r->group, r->term) = r->old;
  }
  for (int s = 0; s < kSectionCount; ++s) {
    set.tables[s].truncate_terms(journal.terms[s]);
    set.tables[s].truncate(journal.groups[s]);
    // The widths may still count entries that are gone now.
    set.tables[s].widths.exact = false;
  }
  while (set.files.size() > journal.files) set.files.pop_back();
  while (set.texts.size() > journal.texts) set.texts.pop_back();
  while (set.raw.size() > journal.raw) set.raw.pop_back();
  set.extras.truncate(journal.extras);
  while (set.replaced.size() > journal.replaced_notes) set.replaced.pop_back();
  set.words.truncate(journal.words);
  set.nonbonded_options.swap(journal.nonbonded_options);
  set.hbond_options.swap(journal.hbond_options);
  journal = Journal();
}

void merge_sets(ParamSet& into, ParamSet&& from) {
  const auto files = static_cast<std::uint32_t>(into.files.size());
  const auto extras = static_cast<std::uint32_t>(into.extras.size());
  const auto words = static_cast<std::uint32_t>(into.words.size());
  const auto notes = static_cast<std::uint32_t>(into.replaced.size());
  for (auto& name : from.files) into.files.push_back(std::move(name));
  for (auto& text : from.texts) into.texts.push_back(std::move(text));
  for (auto& note : from.replaced) into.replaced.push_back(std::move(note));
  into.words.reserve_more(from.words.size());
  for (auto w : from.words) into.words.push_back(w);
  into.extras.reserve_more(from.extras.size());
  for (EntryExtra more : from.extras) {
    more.words.begin += words;
    more.grid.begin += words;
    more.notes.begin += words;
    if (more.replaced != 0) more.replaced += notes;
    into.extras.push_back(more);
  }
  for (int s = 0; s < kSectionCount; ++s) {
    const auto section = static_cast<Section>(s);
    Table& table = into.tables[s];
    const Table& other = from.tables[s];
    table.reserve(other.size());
    for (size_t g = 0; g < other.size(); ++g) {
      other.for_each_term(g, [&](Entry entry) {
        entry.source += files;
        if (entry.extra != 0) entry.extra += extras;
        const Fields f = into.fields(section, entry);
        insert(into, section, key_hash(section, f.types()), entry, nullptr, f);
      });
    }
    table.widths.exact = false;
  }
  if (!from.nonbonded_options.empty()) into.nonbonded_options = std::move(from.nonbonded_options);
  if (!from.hbond_options.empty()) into.hbond_options = std::move(from.hbond_options);
  for (auto& raw : from.raw) into.raw.push_back(std::move(raw));
}

std::string describe_set(const ParamSet& set) {
  std::vector<std::string> lines;
  std::string key;
  for (int s = 0; s < kSectionCount; ++s) {
    const auto section = static_cast<Section>(s);
    const Table& table = set.tables[s];
    for (size_t g = 0; g < table.size(); ++g) {
      entry_key(section, set.fields(section, table.first[g]).types(), &key);
      table.for_each_term(g, [&](const Entry& term) {
        std::string line = kSectionNames[s];
        line += ' ';
        line += key;
        line += " : ";
        line += join(set.fields(section, term).values());
        if (!set.grid(term).empty()) {
          line += ' ';
          line += join(set.grid(term));
        }
        lines.push_back(std::move(line));
      });
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  out += "NONBONDED options: " + join(set.nonbonded_options) + "\n";
  out += "HBOND options: " + join(set.hbond_options) + "\n";
  for (const auto& raw : set.raw) {
    for (const auto& line : raw.lines) out += "raw: " + std::string(line) + "\n";
  }
  return out;
}

}  // namespace kintor

// The parameter set behind the C interface: CHARMM parameters kept as the text they were read
// from, keyed the way CHARMM looks them up, so that a merged set writes back every number exactly.
//
// A merge of a whole force-field release holds tens of thousands of entries, and every page of
// memory a process touches costs time, so the set is kept compact: an entry is 32 bytes that
// point into the file text it came from (and say where its words lie there), the entries of a
// section lie in one flat array, and what few entries have (notes below them, a CMAP grid, a note
// about a replaced value) lies apart.
#ifndef KINTOR_PARAMSET_H_
#define KINTOR_PARAMSET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kintor/chars.h"

namespace kintor {

// The modelled sections, in the order a saved file lists them.
enum Section {
  kAtoms,
  kBonds,
  kAngles,
  kDihedrals,
  kImpropers,
  kCmap,
  kNonbonded,
  kNbfix,
  kHbond,
  kSectionCount
};

// How many atom types begin a line of each section.
constexpr std::uint8_t kTypeCount[kSectionCount] = {1, 2, 3, 4, 4, 8, 1, 2, 2};

// Most words a parameter line holds: the 8 types and the resolution of a CMAP.
constexpr size_t kMaxFields = 9;

// The words of a parameter line: atom types, then numbers, as written.
struct Fields {
  std::array<std::string_view, kMaxFields> word;
  std::uint8_t count = 0;
  std::uint8_t type_count = 0;

  std::span<const std::string_view> types() const { return {word.data(), type_count}; }
  std::span<const std::string_view> values() const {
    return {word.data() + type_count, static_cast<size_t>(count - type_count)};
  }
};

// Asks the system for the pages of [at, at + bytes) at once, which costs less than taking them
// one fault at a time; where it cannot, they come as they are written.
void populate(void* at, size_t bytes);

// Reserves `size` bytes of address space that start on a huge-page boundary, their pages taken
// only as they are written; null where the system refuses. munmap gives them back.
char* reserve_huge_aligned(size_t size);

// Reallocates like std::realloc; a test may put a failing one in its place.
using Reallocate = void* (*)(void*, size_t);
extern Reallocate g_reallocate;

// A growable array of plain values. It may be given a home: a stretch of reserved address space
// whose pages the system provides as they are first written, where it grows without moving,
// copying or asking for memory. An array without one, or that outgrows it, lives on the heap and
// grows with realloc.
template <typename T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodArray() = default;
  PodArray(const PodArray&) = delete;
  PodArray& operator=(const PodArray&) = delete;
  PodArray(PodArray&& other) noexcept { swap(other); }
  PodArray& operator=(PodArray&& other) noexcept {
    swap(other);
    return *this;
  }
  ~PodArray() {
    if (data_ != home_) std::free(data_);
  }

  // Gives the empty array a home of `bytes` bytes at `home`.
  void place(void* home, size_t bytes) {
    home_ = static_cast<T*>(home);
    data_ = home_;
    home_capacity_ = bytes / sizeof(T);
  }
  // Tells the array that all pages of its home are there already, so that growing at home asks
  // the system for nothing.
  void home_present() { home_present_ = true; }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }

  // Makes room for `count` more values; throws std::bad_alloc, leaving the array as it was.
  void reserve_more(size_t count) {
    if (capacity_ - size_ >= count) return;
    size_t capacity = capacity_ < 16 ? 16 : 2 * capacity_;
    if (capacity < size_ + count) capacity = size_ + count;
    if (data_ == home_ && home_ != nullptr && size_ + count <= home_capacity_) {
      // Still at home: the room grows in place, its pages asked for in one go.
      if (capacity > home_capacity_) capacity = home_capacity_;
      if (!home_present_) populate(data_ + capacity_, (capacity - capacity_) * sizeof(T));
      capacity_ = capacity;
      return;
    }
    if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    // An array that outgrows its home moves to the heap.
    void* grown = g_reallocate(data_ == home_ ? nullptr : data_, capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    if (data_ == home_ && size_ > 0) std::memcpy(grown, data_, size_ * sizeof(T));
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }
  void push_back(const T& value) {
    if (size_ == capacity_) reserve_more(1);
    data_[size_++] = value;
  }
  // Grows to `size` values, the new ones zero.
  void resize(size_t size) {
    if (size > size_) {
      reserve_more(size - size_);
      std::memset(static_cast<void*>(data_ + size_), 0, (size - size_) * sizeof(T));
    }
    size_ = size;
  }
  void pop_back() { --size_; }
  void truncate(size_t size) {
    if (size < size_) size_ = size;
  }
  void clear() { size_ = 0; }

 private:
  void swap(PodArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(home_, other.home_);
    std::swap(home_capacity_, other.home_capacity_);
    std::swap(home_present_, other.home_present_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  T* data_ = nullptr;
  T* home_ = nullptr;
  size_t home_capacity_ = 0;
  bool home_present_ = false;
  size_t size_ = 0;
  size_t capacity_ = 0;  // at home, the part of it whose pages were asked for
};

// Address space reserved for the arrays of one set, a stretch for each: the pages of a stretch
// cost nothing until written, so each array can grow in place, and the whole is given back at
// once. Where the system refuses the reservation, the arrays live on the heap.
//
// The reservation is kHugeChunk bytes on a huge-page boundary, with room for the arrays of about
// twice the CHARMM36 release (see ParamSet::ParamSet), so that a large set can have them all in
// one huge page instead of hundreds of small ones: each page a process writes for the first
// time costs far more than filling it, and on some virtual machines several microseconds.
class Region {
 public:
  static constexpr size_t kHugeChunk = size_t{2} << 20;

  Region();
  ~Region();
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  Region(Region&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)),
        used_(std::exchange(other.used_, 0)),
        huge_(std::exchange(other.huge_, false)) {}
  Region& operator=(Region&& other) noexcept {
    std::swap(base_, other.base_);
    std::swap(used_, other.used_);
    std::swap(huge_, other.huge_);
    return *this;
  }

  // Gives `array` the next `bytes` of the region, if that many are left.
  template <typename T>
  void place(PodArray<T>& array, size_t bytes) {
    if (base_ == nullptr || used_ + bytes > kHugeChunk) return;
    array.place(base_ + used_, bytes);
    used_ += bytes;
  }

  // Asks for the region to come in one huge page where the system has them. Pages of it already
  // written stay as they are. True when the whole region is in one huge page now: then all of
  // its pages are there, and asking for them again would only cost a system call each time.
  bool use_huge_page();

 private:
  char* base_ = nullptr;
  size_t used_ = 0;
  bool huge_ = false;
};

// One parameter line (for CMAP the header line with its grid), as a place in the text of the
// file it came from. Lengths that do not fit, and all that is rare, are kept in an EntryExtra.
struct Entry {
  static constexpr std::uint16_t kApart = 0xffff;  // the length is in the extra
  // Most words whose places an entry keeps: every kind of line but a CMAP header has at most 7.
  static constexpr size_t kMappedWords = 7;
  // Longest data whose word places an entry keeps: they are counted in bytes from its start.
  static constexpr size_t kMappedLength = 255;

  std::uint32_t offset = 0;   // where the data starts in the text of `source`
  std::uint32_t extra = 0;    // 0, or 1 + an index into ParamSet::extras
  std::uint32_t source = 0;   // index into ParamSet::texts and ParamSet::files
  std::uint16_t length = 0;   // of the data, from the first type to the last number
  std::uint16_t comment = 0;  // of the trailing comment with its '!', which starts at the first
                              // '!' after the data start: no word holds one
  // The words of the data as the reader found them, so that the set and a save need not look
  // for them again: word i is the `size[i]` bytes from `start[i]` on in the data. 0 words where
  // the reader kept no places (more words, longer data, a line continued over several).
  std::uint8_t mapped = 0;
  std::uint8_t start[kMappedWords] = {};
  std::uint8_t size[kMappedWords] = {};
};
static_assert(sizeof(Entry) == 32);

// A span of string views in one of the set's pools.
struct PoolSpan {
  std::uint32_t begin = 0;
  std::uint32_t count = 0;
};

// What few entries have.
struct EntryExtra {
  std::string_view data;     // when longer than Entry::length holds
  std::string_view comment;  // when too long for Entry::comment, or on a line above the data: a
                             // line of a lone '-' and a comment, continued by the next
  PoolSpan words;            // the words of a line continued over several lines (ParamSet::words)
  PoolSpan grid;             // CMAP grid values, as written (ParamSet::words)
  PoolSpan notes;            // indented comment lines below the line, as written (ParamSet::words)
  std::uint32_t replaced = 0;  // 0, or 1 + an index into ParamSet::replaced
};

// A further dihedral term of a group, after the group's first.
struct Term {
  Entry entry;
  std::uint32_t next = 0;  // 0, or 1 + the index of the group's next further term
};

// The longest word in each place of the lines of a table, kept up as entries come in, so that a
// save lays out its columns without a pass over every entry. It only grows; once an entry that
// may have been the longest somewhere is replaced or taken back, it is no longer `exact`, and a
// save measures the entries instead.
struct Widths {
  std::array<size_t, kMaxFields> word{};
  size_t count = 0;       // most words on a line
  size_t type_count = 0;  // how many of them are atom types
  bool exact = true;

  // Takes in the words of an entry with `type_count` types.
  void widen(const Fields& fields);
  // Whether replacing an entry with words `before` by one with words `after` may leave the
  // widths longer than the entries now need.
  bool may_shrink(const Fields& before, const Fields& after) const;
};

// The groups of one section: all entries of one key, which for a dihedral are its terms (one
// per periodicity) and otherwise one entry. A group's first entry lies in `first`, in the order
// keys first appeared; further terms are chained from `chain`. Groups are found by key through
// an open-addressing index. The key itself is not stored: it is the key of the first entry, and
// a lookup that meets the same hash makes it again to compare.
struct Table {
  PodArray<Entry> first;
  PodArray<std::uint32_t> hashes;  // key_hash of each group's key
  PodArray<std::uint32_t> chain;   // per group 0, or 1 + the index of its first further term;
                                   // groups past its end have none
  PodArray<Term> terms;            // further terms, in the order they came
  PodArray<std::uint32_t> slots;   // 0 for free, else 1 + a group index
  Widths widths;                   // of the entries in the groups

  size_t size() const { return first.size(); }
  bool empty() const { return first.empty(); }
  // How many entries group `g` holds, and its entry `i`.
  size_t group_size(size_t g) const;
  Entry& term(size_t g, size_t i);
  const Entry& term(size_t g, size_t i) const;
  // Calls take(entry) for each entry of group `g` in order.
  template <typename Take>
  void for_each_term(size_t g, Take take) const {
    take(first[g]);
    for (std::uint32_t t = g < chain.size() ? chain[g] : 0; t != 0; t = terms[t - 1].next) {
      take(terms[t - 1].entry);
    }
  }

  // The group of the key of `types` (whose key_hash is `hash`) in this table of `section`,
  // or -1.
  long find(const struct ParamSet& set, Section section, std::span<const std::string_view> types,
            std::uint32_t hash) const;
  // Makes room for `count` more groups without growing the index again.
  void reserve(size_t count);
  // Adds a group whose first entry is `entry`, for a key with hash `hash`, which must not be
  // there yet; returns its index.
  size_t add(std::uint32_t hash, const Entry& entry);
  // Adds `entry` as a further term of group `g`, after the others.
  void add_term(size_t g, const Entry& entry);
  // Drops the further terms from index `count` on, the ones added last.
  void truncate_terms(size_t count);
  // Drops the groups from index `count` on, and their keys from the index.
  void truncate(size_t count);

 private:
  void rebuild_slots(size_t size);
};

// The contents of one file read: the bytes read into a TextArena (the files of a large set), a
// private read-only mapping of the file (its pages come straight from the page cache, no copy),
// or the bytes held in a string where neither can be had.
class Text {
 public:
  explicit Text(std::string bytes) : bytes_(std::move(bytes)), view_(bytes_) {}
  // Takes over a mapping of `size` bytes at `base`, which the text unmaps.
  Text(const char* base, size_t size) : view_(base, size), mapped_(true) {}
  // Bytes in memory that `keeper` keeps (a chunk of a TextArena).
  Text(std::string_view bytes, std::shared_ptr<const void> keeper)
      : view_(bytes), keeper_(std::move(keeper)) {}
  ~Text();
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::string bytes_;
  std::string_view view_;
  bool mapped_ = false;
  std::shared_ptr<const void> keeper_;
};

// Memory in huge pages for the texts of a large set, read into it one after the other. Mapping
// a file costs little per page until the page is first read; on some virtual machines that first
// read of each page costs microseconds, and a huge page is taken in one go. Each text keeps its
// chunk, so texts stay valid wherever they are moved.
class TextArena {
 public:
  // Whether the system gives huge pages on request.
  static bool available();
  // Room for `size` bytes and what keeps it, or a null place where no memory could be reserved.
  struct Place {
    char* at = nullptr;
    std::shared_ptr<const void> keeper;
  };
  Place take(size_t size);
  // Whether `size` bytes fit in the chunk being filled.
  bool has_room(size_t size) const { return chunk_ != nullptr && size <= size_ - used_; }

  // `size` bytes of the chunk being filled, past its texts, for scratch until the next take();
  // null where they do not fit.
  char* scratch(size_t size) const { return has_room(size) ? chunk_.get() + used_ : nullptr; }

 private:
  std::shared_ptr<char> chunk_;
  size_t size_ = 0;
  size_t used_ = 0;
};

// A section the set does not model (THOLE, for instance), kept line for line.
struct RawSection {
  std::vector<std::string_view> lines;  // the keyword line first
};

struct ParamSet {
  ParamSet();

  // Asks for the arrays' region to come in one huge page, and when it does, tells the arrays
  // living there that their pages are all present.
  void use_huge_page();

  Region region;                                   // first, so that it outlives the arrays it holds
  TextArena arena;                                 // where the files of a large set are read to
  std::vector<std::unique_ptr<const Text>> texts;  // the contents of the files read
  std::vector<std::string> files;  // names of the files read, for notes on replaced values
  std::array<Table, kSectionCount> tables;
  PodArray<EntryExtra> extras;
  PodArray<std::string_view> words;   // the pool of EntryExtra's words, grids and notes
  std::vector<std::string> replaced;  // notes on replaced values, for the saved file
  std::vector<std::string_view> nonbonded_options;  // option words of the NONBONDED line
  std::vector<std::string_view> hbond_options;      // option words of the HBOND line
  std::vector<RawSection> raw;

  // What is known of an entry.
  const EntryExtra* extra(const Entry& e) const {
    return e.extra == 0 ? nullptr : &extras[e.extra - 1];
  }
  std::string_view data(const Entry& e) const {
    if (e.length == Entry::kApart) return extras[e.extra - 1].data;
    return {texts[e.source]->view().data() + e.offset, e.length};
  }
  std::string_view comment(const Entry& e) const;
  std::span<const std::string_view> pooled(PoolSpan span) const {
    return {words.begin() + span.begin, span.count};
  }
  std::span<const std::string_view> grid(const Entry& e) const {
    return e.extra == 0 ? std::span<const std::string_view>() : pooled(extras[e.extra - 1].grid);
  }
  std::span<const std::string_view> notes(const Entry& e) const {
    return e.extra == 0 ? std::span<const std::string_view>() : pooled(extras[e.extra - 1].notes);
  }
  std::string_view replaced_note(const Entry& e) const {
    if (e.extra == 0 || extras[e.extra - 1].replaced == 0) return {};
    return replaced[extras[e.extra - 1].replaced - 1];
  }
  // The words of an entry of `section` (of the joined lines, for a continued one).
  Fields fields(Section section, const Entry& e) const;
  // Calls take(word) for the words of an entry while it returns true, at most kMaxFields.
  template <typename Take>
  void for_each_field(const Entry& e, Take take) const;
};

// What applying one file changed in a set, so that a file found faulty halfway can be taken back:
// a file is read once, straight into the set.
struct Journal {
  struct Replaced {
    std::uint32_t section;
    std::uint32_t group;
    size_t term;
    Entry old;
  };
  std::vector<Replaced> replaced;  // entries replaced, with what they held
  // How many groups and further terms each table had.
  std::array<size_t, kSectionCount> groups{};
  std::array<size_t, kSectionCount> terms{};
  size_t files = 0;
  size_t texts = 0;
  size_t raw = 0;
  size_t extras = 0;
  size_t words = 0;
  size_t replaced_notes = 0;
  std::vector<std::string_view> nonbonded_options;
  std::vector<std::string_view> hbond_options;
};

// Starts `journal` on `set` as it is now.
void open_journal(const ParamSet& set, Journal* journal);

// Puts `set` back as it was when `journal` was opened. Allocates nothing.
void roll_back(ParamSet& set, Journal& journal);

// The lookup key of an entry, written into `key`: its types in upper case (CHARMM reads types
// case-blind), in the orientation that sorts first wherever reading them backwards names the
// same parameter.
void entry_key(Section section, std::span<const std::string_view> types, std::string* key);

// The hash by which a Table finds the key of an entry with atom types `types`: entries whose
// types make the same entry_key hash alike, and no key is made for it.
std::uint32_t key_hash(Section section, std::span<const std::string_view> types);

// Whether entries with atom types `a` and `b` have the same key.
bool same_key(Section section, std::span<const std::string_view> a,
              std::span<const std::string_view> b);

// Puts `entry` into `set`: it replaces an entry with the same key (for dihedrals, the same key
// and periodicity) or is added after the others. Its text and extra must belong to `set`.
void add_entry(ParamSet& set, Section section, const Entry& entry);

// The same with the key_hash of the entry's types already made; what it changes goes to
// `journal` when there is one. `words` are the entry's words, for its key, the table's widths
// and its periodicity.
void add_entry(ParamSet& set, Section section, std::uint32_t hash, const Entry& entry,
               Journal* journal, const Fields& words);

// Applies `from` over `into`, as if the files of `from` were read after those of `into`.
void merge_sets(ParamSet& into, ParamSet&& from);

// Reads a CHARMM number (Fortran forms such as 1.5D-3 included). False for anything else.
// `value` may be null when only the form matters.
bool parse_number(std::string_view text, double* value);

// Reads a whole number of at most nine digits. False for anything else.
bool parse_integer(std::string_view text, long* value);

// A canonical listing of every parameter (keys and values, no comments), one per line: two sets
// hold the same parameters exactly when their listings are equal.
std::string describe_set(const ParamSet& set);

template <typename Take>
void ParamSet::for_each_field(const Entry& e, Take take) const {
  if (e.mapped != 0) {
    const char* const base = texts[e.source]->view().data() + e.offset;
    for (size_t i = 0; i < e.mapped; ++i) {
      if (!take(std::string_view(base + e.start[i], e.size[i]))) return;
    }
    return;
  }
  size_t index = 0;
  auto bounded = [&index, &take](std::string_view w) { return index++ != kMaxFields && take(w); };
  const EntryExtra* more = extra(e);
  if (more != nullptr && more->words.count != 0) {
    for (auto w : pooled(more->words)) {
      if (!bounded(w)) return;
    }
    return;
  }
  // The words may be read in whole windows up to the end of the text they lie in.
  const std::string_view words = data(e);
  const std::string_view text = texts[e.source]->view();
  const char* readable = text.data() + text.size();
  if (words.data() < text.data() || words.data() + words.size() > readable) {
    readable = words.data() + words.size();
  }
  for_each_word(words, readable, bounded);
}

}  // namespace kintor

#endif  // KINTOR_PARAMSET_H_

// The parameter set behind the C interface: CHARMM parameters kept as the text they were read
// from, keyed the way CHARMM looks them up, so that a merged set writes back every number exactly.
#ifndef KINTOR_PARAMSET_H_
#define KINTOR_PARAMSET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// What few entries have: kept apart so that the many entries without it stay small.
struct EntryExtra {
  std::vector<std::string_view> words;  // the words of a line continued over several lines
  std::vector<std::string_view> grid;   // CMAP grid values, as written
  std::vector<std::string_view> notes;  // indented comment lines below the line, as written
  std::string replaced;                 // what this entry replaced, for a note in the saved file
  // The comment, when it stands on a line above the data: a line of a lone '-' and a comment,
  // continued by the next.
  std::string_view comment;
};

// One parameter line (for CMAP the header line with its grid). Its text stays in the file
// contents that the set keeps; the entry only points into them, by a pointer and offsets from it,
// which keeps the many entries of a large set small.
struct Entry {
  std::unique_ptr<EntryExtra> extra;
  std::uint32_t source = 0;      // index into ParamSet::files
  std::int32_t periodicity = 0;  // a dihedral term's n, which tells its terms apart

  // From the first type to the last number, as written.
  std::string_view data() const { return {begin_, length_}; }
  // The line's trailing comment with its '!', or empty. It starts at the first '!' after the
  // start of the data, since no word holds one, so only its length is kept; one that stands
  // above the data is kept whole, apart.
  std::string_view comment() const {
    if (comment_length_ == 0) return extra ? extra->comment : std::string_view();
    const char* bang = begin_;
    while (*bang != '!') ++bang;
    return {bang, comment_length_};
  }
  // Points the entry at its text. The comment lies on the entry's first line, after the start of
  // `data`. A line longer than 4 GiB, or a comment longer than 16 MiB, is refused with
  // std::length_error.
  void set_text(std::string_view data, std::string_view comment);

  // The words of `data` (of the joined lines, for a continued one).
  Fields fields() const;

  const std::vector<std::string_view>& grid() const { return extra ? extra->grid : none().grid; }
  const std::vector<std::string_view>& notes() const { return extra ? extra->notes : none().notes; }
  const std::string& replaced() const { return extra ? extra->replaced : none().replaced; }
  EntryExtra& more() {
    if (!extra) extra = std::make_unique<EntryExtra>();
    return *extra;
  }

 private:
  static const EntryExtra& none() {
    static const EntryExtra empty;
    return empty;
  }

  const char* begin_ = nullptr;
  std::uint32_t length_ = 0;

 public:
  // How many of the words are atom types. It shares four bytes with the comment's length, which
  // keeps an entry at 32 bytes.
  std::uint32_t type_count : 8 = 0;

 private:
  std::uint32_t comment_length_ : 24 = 0;
};

// All entries of one key: a dihedral's terms (one per periodicity); exactly one entry otherwise.
// The first lives in the group itself, since most groups have no other. The key itself is not
// stored: it is the key of the first entry, and a lookup that meets the same hash makes it again
// to compare.
struct Group {
  Entry first;
  std::unique_ptr<std::vector<Entry>> others;
  std::uint32_t hash = 0;  // hash_key of the key

  size_t size() const { return 1 + (others ? others->size() : 0); }
  Entry& operator[](size_t i) { return i == 0 ? first : (*others)[i - 1]; }
  const Entry& operator[](size_t i) const { return i == 0 ? first : (*others)[i - 1]; }
  // Adds a term after the others.
  void push_back(Entry&& entry) {
    if (!others) others = std::make_unique<std::vector<Entry>>();
    others->push_back(std::move(entry));
  }
};

// Groups kept in blocks that never move: a growing set writes each group once, instead of
// copying all of them whenever a single array would grow. A block's groups are made as they are
// added, so that the unused end of the last block costs no memory.
class GroupList {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Group& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const Group& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  Group& emplace_back() {
    if (size_ == blocks_.size() * kBlock) {
      // A block never grows past its reserve, so its groups never move. It joins the list only
      // once it has that reserve, so that running out of memory leaves the list as it was.
      std::vector<Group> block;
      block.reserve(kBlock);
      blocks_.push_back(std::move(block));
    }
    ++size_;
    return blocks_.back().emplace_back();
  }
  // Drops the groups from index `count` on.
  void truncate(size_t count) {
    while (size_ > count) {
      blocks_.back().pop_back();
      if (blocks_.back().empty()) blocks_.pop_back();
      --size_;
    }
  }

  template <typename List, typename Item>
  struct Iterator {
    List* list;
    size_t index;
    Item& operator*() const { return (*list)[index]; }
    Iterator& operator++() {
      ++index;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index != other.index; }
  };
  Iterator<GroupList, Group> begin() { return {this, 0}; }
  Iterator<GroupList, Group> end() { return {this, size_}; }
  Iterator<const GroupList, const Group> begin() const { return {this, 0}; }
  Iterator<const GroupList, const Group> end() const { return {this, size_}; }

 private:
  static constexpr size_t kBlock = 256;
  std::vector<std::vector<Group>> blocks_;
  size_t size_ = 0;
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

// The groups of one section, found by key through an open-addressing index: one slot array
// instead of a node per key keeps a large set small.
struct Table {
  GroupList groups;                  // in the order keys first appeared
  std::vector<std::uint32_t> slots;  // 0 for free, else 1 + an index into groups
  Widths widths;                     // of the entries in groups

  // The group of `key` (whose hash_key is `hash`) in this table of `section`, or null.
  Group* find(Section section, std::string_view key, std::uint32_t hash);
  // Makes room for `count` more groups without growing the index again.
  void reserve(size_t count);
  // Adds a group for a key with hash `hash`, which must not be there yet.
  Group& add(std::uint32_t hash);
  // Drops the groups from index `count` on, and their keys from the index.
  void truncate(size_t count);
};

// The contents of one file read: a private read-only mapping of the file where it can be mapped
// (its pages come straight from the page cache, no copy), the bytes held in memory otherwise.
class Text {
 public:
  explicit Text(std::string bytes) : bytes_(std::move(bytes)), view_(bytes_) {}
  // Takes over a mapping of `size` bytes at `base`, which the text unmaps.
  Text(const char* base, size_t size) : view_(base, size), mapped_(true) {}
  ~Text();
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::string bytes_;
  std::string_view view_;
  bool mapped_ = false;
};

// A section the set does not model (THOLE, for instance), kept line for line.
struct RawSection {
  std::vector<std::string_view> lines;  // the keyword line first
};

struct ParamSet {
  std::vector<std::unique_ptr<const Text>> texts;  // the contents of the files read
  std::vector<std::string> files;  // names of the files read, for notes on replaced values
  std::array<Table, kSectionCount> tables;
  std::vector<std::string_view> nonbonded_options;  // option words of the NONBONDED line
  std::vector<std::string_view> hbond_options;      // option words of the HBOND line
  std::vector<RawSection> raw;
};

// What applying one file changed in a set, so that a file found faulty halfway can be taken back:
// a file is read once, straight into the set.
struct Journal {
  struct Replaced {
    Group* group;  // groups never move
    size_t term;
    Entry old;
  };
  std::vector<Replaced> replaced;   // entries replaced, with what they held
  std::vector<Group*> added_terms;  // groups that got a further dihedral term, one per term
  std::array<size_t, kSectionCount> groups{};
  size_t files = 0;
  size_t texts = 0;
  size_t raw = 0;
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

// The hash of a key made by entry_key, by which a Table finds it.
std::uint32_t hash_key(std::string_view key);

// Splits `text` at blanks into `fields`, at most kMaxFields words; false when there are more.
bool split_fields(std::string_view text, Fields* fields);

// Puts `entry` into `set`: it replaces an entry with the same key (for dihedrals, the same key
// and periodicity) or is added after the others. The text it points into must belong to `set`.
void add_entry(ParamSet& set, Section section, Entry&& entry);

// The same with the entry's key already made by entry_key; what it changes goes to `journal`
// when there is one. `words` are the entry's words, for the table's widths; without them the
// table's entries are measured when it is saved.
void add_entry(ParamSet& set, Section section, std::string_view key, Entry&& entry,
               Journal* journal = nullptr, const Fields* words = nullptr);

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

}  // namespace kintor

#endif  // KINTOR_PARAMSET_H_

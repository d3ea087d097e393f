// CHARMM's matching rules for the parameter of a bonded term, against sets written as CHARMM
// parameter lines would key them.
#include "parvex/term_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace parvex {
namespace {

// The views point into `text`, so the caller's string must outlive them: pass a named string,
// never a literal, whose temporary would be gone after the call. Words are split at single spaces;
// two in a row would give an empty word.
std::vector<std::string_view> words(const std::string& text) {
  std::vector<std::string_view> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    out.push_back(rest.substr(0, space));
    // The last word has no space after it. Without the npos test, space + 1 would wrap to 0 and
    // the loop would never end.
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return out;
}

std::string joined(TypeList key) {
  std::string out;
  for (std::string_view type : key) out += (out.empty() ? "" : " ") + std::string(type);
  return out;
}

// Whole lists are compared, so a missing, extra or misplaced key fails. For the dihedral the
// second key keeps CT1 and C and puts X at both ends; the three types given for a dihedral in the
// last case leave count at 0.
TEST(TermKeys, EachKindTriesItsFormsInCharmmsOrder) {
  struct Case {
    TermKind kind;
    std::string types;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {kBond, "CT1 C", {"CT1 C"}},
      {kAngle, "NH1 CT1 C", {"NH1 CT1 C"}},
      {kDihedral, "NH3 CT1 C O", {"NH3 CT1 C O", "X CT1 C X"}},
      {kImproper,
       "C CT1 NH1 O",
       {"C CT1 NH1 O", "C X X O", "X CT1 NH1 O", "X CT1 NH1 X", "X X NH1 O"}},
      {kCrossTerm, "C NH1 CT1 C NH1 CT1 C NH1", {"C NH1 CT1 C NH1 CT1 C NH1"}},
      {kDihedral, "CT1 C O", {}},  // the wrong number of types stands for nothing
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> types = words(c.types);
    const TermKeys keys = term_keys(c.kind, types);
    std::vector<std::string> got;
    // keys[i] is a view into `keys`, cut to the term's width, so a bond's key joins two types and
    // not the eight places of the array.
    for (size_t i = 0; i < keys.count; ++i) got.push_back(joined(keys[i]));
    EXPECT_EQ(got, c.keys) << c.types;
  }
}

// A set as a merged set answers: each key in either direction, without case.
class FakeSet {
 public:
  // Entries are stored once, in the direction written and in upper case; holds() does the turning
  // round.
  explicit FakeSet(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
      std::string upper = entry;
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      keys_.insert(upper);
    }
  }
  // Compares X like any other type, so wildcards work only through the keys term_keys builds. The
  // kind is ignored, which is enough while each set serves a single kind.
  bool holds(TermKind, TypeList key) const {
    std::string forward = joined(key), backward;
    // Testing before decrementing lets the unsigned index reach 0 without wrapping below it.
    for (size_t i = key.size(); i-- > 0;) {
      backward += (backward.empty() ? "" : " ") + std::string(key[i]);
    }
    std::transform(forward.begin(), forward.end(), forward.begin(), ::toupper);
    std::transform(backward.begin(), backward.end(), backward.begin(), ::toupper);
    return keys_.count(forward) != 0 || keys_.count(backward) != 0;
  }

 private:
  std::set<std::string> keys_;
};

// For example, NH3 CT1 C O against the entry X C CT1 X: the first key fails both ways, the second
// is X CT1 C X, and read backward it is the entry. A cross-term is turned round as a whole, all
// eight types, so reversing only its second dihedral finds nothing.
TEST(HasParameter, AnyOfItsFormsInEitherDirectionAndNothingElse) {
  struct Case {
    std::vector<std::string> set;
    TermKind kind;
    std::string term;
    bool found;
  };
  const Case cases[] = {
      {{"CT1 C"}, kBond, "C CT1", true},
      {{"CT1 C"}, kBond, "CT1 CT1", false},
      {{"NH1 CT1 C"}, kAngle, "C CT1 NH1", true},
      {{"NH1 CT1 C"}, kAngle, "CT1 NH1 C", false},  // another middle atom is another angle
      {{"X CT1 C X"}, kDihedral, "NH3 CT1 C O", true},
      {{"X CT1 C X"}, kDihedral, "O C CT1 NH3", true},
      {{"X C CT1 X"}, kDihedral, "NH3 CT1 C O", true},
      {{"NH3 CT1 C O"}, kDihedral, "O C CT1 NH3", true},
      {{"X CT1 C O"}, kDihedral, "NH3 CT1 C O", false},  // dihedrals take X only at both ends
      {{"NH3 X X O"}, kDihedral, "NH3 CT1 C O", false},
      {{"X CT1 CT1 X"}, kDihedral, "NH3 CT1 C O", false},
      {{"O X X C"}, kImproper, "C CT1 NH1 O", true},
      {{"X CT1 NH1 O"}, kImproper, "C CT1 NH1 O", true},
      {{"O NH1 CT1 X"}, kImproper, "C CT1 NH1 O", true},
      {{"X CT1 NH1 X"}, kImproper, "C CT1 NH1 O", true},
      {{"X X NH1 O"}, kImproper, "C CT1 NH1 O", true},
      {{"O NH1 X X"}, kImproper, "C CT1 NH1 O", true},
      {{"x x nh1 o"}, kImproper, "C CT1 NH1 O", true},
      // Forms CHARMM does not take for impropers: the first three, the first two, the first
      // and third, and the types in another order.
      {{"C CT1 NH1 X"}, kImproper, "C CT1 NH1 O", false},
      {{"C CT1 X X"}, kImproper, "C CT1 NH1 O", false},
      {{"C X NH1 X"}, kImproper, "C CT1 NH1 O", false},
      {{"C NH1 CT1 O"}, kImproper, "C CT1 NH1 O", false},
      {{"X X X X"}, kImproper, "C CT1 NH1 O", false},
      {{"C NH1 CT1 C NH1 CT1 C NH1"}, kCrossTerm, "NH1 C CT1 NH1 C CT1 NH1 C", true},
      {{"C NH1 CT1 C NH1 CT1 C NH1"}, kCrossTerm, "C NH1 CT1 C C CT1 NH1 C", false},
  };
  for (const Case& c : cases) {
    const FakeSet set(c.set);
    const std::vector<std::string_view> term = words(c.term);
    // The lambda may capture `set` by reference because has_parameter calls it only before
    // returning.
    const bool found = has_parameter(
        c.kind, term, [&](TermKind kind, TypeList key) { return set.holds(kind, key); });
    EXPECT_EQ(found, c.found) << c.term << " in " << c.set[0];
  }
}

TEST(HasParameter, StopsAtTheFirstFormTheSetHolds) {
  std::vector<std::string> asked;
  // Named because `term` holds views into it.
  const std::string types = "C CT1 NH1 O";
  const std::vector<std::string_view> term = words(types);
  EXPECT_TRUE(has_parameter(kImproper, term, [&](TermKind, TypeList key) {
    asked.push_back(joined(key));
    return joined(key) == "X CT1 NH1 O";
  }));
  // The third of an improper's five keys is held, so X CT1 NH1 X and X X NH1 O are never asked
  // for.
  EXPECT_EQ(asked, (std::vector<std::string>{"C CT1 NH1 O", "C X X O", "X CT1 NH1 O"}));
}

}  // namespace
}  // namespace parvex

/*
 * Runs decode_stream on hand-written and random block text streams and compares its result, the
 * exact text on standard error and the files left on disk with what is expected. Table tests list
 * their streams as cases and pass them through check to decode, which gives each stream a fresh
 * folder. Tests that need an earlier file, a mode or decode options build the folder themselves:
 * they write the files, enter the folder, decode, then look at what is there. The current folder,
 * the umask and standard error belong to the whole process, so the order of these steps matters.
 * The last test works out its expectations with a second, plain decoder.
 */
#include "quevencode/decoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "quevencode/test_support.h"

namespace quevencode {
namespace {

using testing::block;
using testing::header;
using Files = std::map<std::string, std::string>;

// What one decode left behind. The map holds file names with their contents, so comparing it whole
// also catches a stray temporary file or a file under an unexpected name.
struct Outcome {
  bool ok;
  std::string errors;
  Files files;
};

// Decodes `stream` from a file outside the current directory, which is a fresh "out" folder;
// returns the result, standard error and every file left in "out".
Outcome decode(const std::string& stream) {
  // Declared before in_out, so it is destroyed after it: locals go in reverse order, and the
  // folder has to outlive the object that works inside it.
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "out");
  // The stream lies beside "out", not in it, so it cannot turn up in the files that are compared.
  testing::write_file(dir.path() / "stream", stream);
  testing::InDirectory in_out(dir.path() / "out");
  ::testing::internal::CaptureStderr();
  // The path starts from dir.path() because the current folder is already "out", where the bare
  // name "stream" would not be found.
  bool ok = decode_stream((dir.path() / "stream").c_str());
  std::string errors = ::testing::internal::GetCapturedStderr();
  // The folder is read while building the return value, which happens before the locals are
  // destroyed and so while the files still exist.
  return {ok, errors, testing::files_in(dir.path() / "out")};
}

// One row of a table test: a stream and the complete outcome it must give.
struct Case {
  const char* what;
  std::string stream;
  bool ok;
  // The whole text expected on standard error, line feeds included; empty means that nothing at
  // all may be written.
  std::string errors;
  // Everything expected in the folder, so an empty map demands that no file was created, not even
  // a partial one.
  Files files;
};

// Uses only EXPECT checks, so one wrong field does not hide the others and the loop goes on to the
// next case; the trace names the case in a failure message.
void check(const Case& c) {
  SCOPED_TRACE(c.what);
  Outcome got = decode(c.stream);
  EXPECT_EQ(got.ok, c.ok);
  EXPECT_EQ(got.errors, c.errors);
  EXPECT_EQ(got.files, c.files);
}

// The two usual blocks are 5 and 6 bytes long, the second counting its leading blank. That is
// where the sizes 5, 6 and 11 in the headers come from. In base64 they read "aGVsbG8=" and
// "IHdvcmxk".
const std::string kHello = "hello";
const std::string kWorld = " world";

TEST(DecodeStream, ReaderTolerance) {
  // A block line gives number, length and CRC. The body is split after "aGVs", which is "hel", so
  // the carriage return and line feed fall between two groups of four characters; the re-wrapped
  // case below breaks inside a group instead.
  const std::string crlf_body = "#BLOCK 1 5 907060870\r\naGVs\r\nbG8=\r\n";
  // The line limit counts the line feed: "#BLOCK 1 5 907060870 " has 21 characters, 4074 more make
  // 4095, and the line feed makes 4096. One more x and the block is refused. In the "#NOTE" case
  // the keyword's 6 characters and the x's add up to 17 * 255 = 4335, so "#FILENAME evil" would
  // begin exactly at a piece of its own if the line were cut into pieces of 255.
  const Case cases[] = {
      {"the hello stream",
       header("hello.txt", 5) + block(1, kHello),
       true,
       "",
       {{"hello.txt", "hello"}}},
      {"CR LF line ends",
       "#QUEVENCODER 1.0\r\n#FILENAME hello.txt\r\n#SIZE 5\r\n#ENCODE BASE64\r\n" + crlf_body,
       true,
       "",
       {{"hello.txt", "hello"}}},
      {"body re-wrapped, with blanks, '=' and empty lines inside",
       header("hw", 11) + "#BLOCK 1 11 " + std::to_string(block_crc32_bytewise("hello world", 11)) +
           "\na\nG=V\n\n  sbG8g d2\t9y\nbGQ\n==\n",
       true,
       "",
       {{"hw", "hello world"}}},
      {"junk before the magic line, unknown keywords and look-alikes ignored",
       "junk\n#BLOCK 9 9 9\n#QUEVENCODE\n#QUEVENCODER 2.0\n#ERROR 104 x\n#block 1 2 3\n"
       "# BLOCK 1 3 0\n#\n  \n#FILENAME a.txt\n#SIZE 11\n#QUEVENCODERS\n" +
           block(1, kHello) + block(2, kWorld),
       true,
       "",
       {{"a.txt", "hello world"}}},
      {"header lines in any order, #ENCODE in any case",
       "#QUEVENCODER\n#ENCODE base64\n#SIZE 5\n#FILENAME x.bin\n" + block(1, kHello),
       true,
       "",
       {{"x.bin", "hello"}}},
      {"#ENCODE is optional and its later tokens are ignored",
       "#QUEVENCODER 1.0\n#SIZE 5 extra\n#ENCODE Base64 extra\n" + block(1, kHello),
       true,
       "",
       {{"newfile.txt", "hello"}}},
      {"no #FILENAME gives newfile.txt",
       "#QUEVENCODER 1.0\n#SIZE 11\n" + block(1, kHello) + block(2, kWorld),
       true,
       "",
       {{"newfile.txt", "hello world"}}},
      {"a #FILENAME after the first block has no effect",
       header("first", 11) + block(1, kHello) + "#FILENAME second\n" + block(2, kWorld),
       true,
       "",
       {{"first", "hello world"}}},
      {"bytes beyond the block length are dropped",
       header("h", 3) + "#BLOCK 1 3 " + std::to_string(block_crc32_bytewise("hel", 3)) +
           "\naGVsbG8=\n",
       true,
       "",
       {{"h", "hel"}}},
      {"a #SIZE value without digits keeps the earlier size",
       "#QUEVENCODER 1.0\n#SIZE 5\n#FILENAME h\n#SIZE five\n" + block(1, kHello),
       true,
       "",
       {{"h", "hello"}}},
      {"a block line of 4096 characters is read whole",
       header("h", 5) + "#BLOCK 1 5 907060870 " + std::string(4074, 'x') + "\naGVsbG8=\n",
       true,
       "",
       {{"h", "hello"}}},
      {"a block line longer than that is refused whole, never split",
       header("h", 5) + "#BLOCK 1 5 907060870 " + std::string(4075, 'x') + "\naGVsbG8=\n",
       false,
       "#ERROR 104 Corrupted block (1)\n",
       {}},
      {"so is a #SIZE line",
       "#QUEVENCODER 1.0\n#SIZE 5" + std::string(5000, ' ') + "\n" + block(1, kHello),
       false,
       "#ERROR 111 Invalid file size\n",
       {}},
      {"and an #ENCODE line",
       "#QUEVENCODER 1.0\n#ENCODE BASE64" + std::string(5000, ' ') + "\n",
       false,
       "#ERROR 107 Unknown encoder type\n",
       {}},
      {"a long line of another keyword is ignored whole: its rest is no line of its own",
       // (Cut into pieces of 255 characters, as it once was, its rest would name the file.)
       header("h", 5) + "#NOTE " + std::string(17 * 255 - 6, 'x') + "#FILENAME evil\n" +
           block(1, kHello),
       true,
       "",
       {{"h", "hello"}}},
      {"leading blanks of the name dropped, inner and trailing kept, CR not part of it",
       "#QUEVENCODER 1.0\n#FILENAME \t  my file  \r\n#SIZE 5\n" + block(1, kHello),
       true,
       "",
       {{"my file  ", "hello"}}},
      {"a stream without the magic line is no stream",
       "#FILENAME a\n#SIZE 5\n" + block(1, kHello),
       false,
       "#ERROR 114 No stream found\n",
       {}},
      {"nor is an empty one", "", false, "#ERROR 114 No stream found\n", {}},
  };
  // Each case gets its own folder through decode, so the same file name can be used in many rows
  // without one decode meeting the file of another.
  for (const auto& c : cases) check(c);
}

TEST(DecodeStream, OnlyTheLastPathComponentIsCreated) {
  // The name is what follows the last slash or backslash, and it is judged after that cut: "dir/"
  // leaves nothing and "a/.." leaves "..", so both are refused. A tab inside the name is refused
  // too, although leading ones are skipped as blanks. The DEL case has size 0 and no block, so it
  // shows that the name of an empty file, which no block ever creates, is checked as well.
  const Case cases[] = {
      {"slashes", header("../../etc/evil", 5) + block(1, kHello), true, "", {{"evil", "hello"}}},
      {"backslashes",
       header("C:\\temp\\..\\evil.txt", 5) + block(1, kHello),
       true,
       "",
       {{"evil.txt", "hello"}}},
      {"a name ending in a separator",
       header("dir/", 5) + block(1, kHello),
       false,
       "#ERROR 106 Unable to create the file\n",
       {}},
      {"an empty name",
       header("", 5) + block(1, kHello),
       false,
       "#ERROR 106 Unable to create the file\n",
       {}},
      {"a name with a control character",
       header("red\x1b[31m", 5) + block(1, kHello),
       false,
       "#ERROR 106 Unable to create the file\n",
       {}},
      {"a name with a tab inside",
       header("a\tb", 5) + block(1, kHello),
       false,
       "#ERROR 106 Unable to create the file\n",
       {}},
      {"an empty file named with DEL",
       header("del\x7f", 0),
       false,
       "#ERROR 106 Unable to create the file\n",
       {}},
      {"a name of ..",
       header("a/..", 5) + block(1, kHello),
       false,
       "#ERROR 106 Unable to create the file\n",
       {}},
  };
  for (const auto& c : cases) check(c);
}

// A stream holds one file per header: a magic line that comes when the current file is complete
// starts the next one.
TEST(DecodeStream, OneFilePerHeader) {
  // Both are whole streams, with sizes that match their single block, so they can be joined with
  // anything to show whether their neighbours still arrive.
  const std::string a = header("a", 5) + block(1, kHello);
  const std::string b = header("b", 6) + block(1, kWorld);
  // Two kinds of failure are told apart here. A file cut short by the next magic line costs one
  // error line and decoding goes on, so "b", "c" and "e" still arrive after a broken "a". A
  // corrupted block or a refused name ends the run. In the case with two 109 lines, "a" has 5 of
  // its 11 bytes when the new header comes, and the second file then ends without any #SIZE.
  const Case cases[] = {
      {"two files", a + b, true, "", {{"a", "hello"}, {"b", " world"}}},
      {"an empty file between two others",
       a + header("empty", 0) + b,
       true,
       "",
       {{"a", "hello"}, {"b", " world"}, {"empty", ""}}},
      {"the stream of an empty file alone", header("e", 0), true, "", {{"e", ""}}},
      {"an empty file without a name",
       a + "#QUEVENCODER 1.0\n#SIZE 0\n",
       true,
       "",
       {{"a", "hello"}, {"newfile.txt", ""}}},
      {"a magic line inside an incomplete file ends it as failed; the next file follows",
       header("a", 11) + block(1, kHello) + "#QUEVENCODER 1.0\n" + block(1, kWorld),
       false,
       "#ERROR 109 Invalid file size\n#ERROR 109 Invalid file size\n",
       {{"a", "hello"}, {"newfile.txt", " world"}}},
      {"a header alone at the end lost its file",
       a + "#QUEVENCODER 1.0\n#FILENAME nothing\n#ENCODE BASE64\n",
       false,
       "#ERROR 109 Invalid file size\n",
       {{"a", "hello"}}},
      {"so did a magic line alone",
       a + "#QUEVENCODER 1.0\n",
       false,
       "#ERROR 109 Invalid file size\n",
       {{"a", "hello"}}},
      {"a later file of the same name is refused",
       a + header("a", 6) + block(1, kWorld),
       false,
       "#ERROR 106 Unable to create the file\n",
       {{"a", "hello"}}},
      {"also as the default name, and as an empty file",
       "#QUEVENCODER 1.0\n#SIZE 0\n#QUEVENCODER 1.0\n#SIZE 0\n",
       false,
       "#ERROR 106 Unable to create the file\n",
       {{"newfile.txt", ""}}},
      {"a file given up after its first block: every later file still arrives",
       header("a", 11) + block(1, kHello) + b + header("e", 0) + header("c", 5) + block(1, kHello),
       false,
       "#ERROR 109 Invalid file size\n",
       {{"a", "hello"}, {"b", " world"}, {"c", "hello"}, {"e", ""}}},
      {"a file given up before its first block leaves nothing",
       header("a", 11) + b,
       false,
       "#ERROR 109 Invalid file size\n",
       {{"b", " world"}}},
      {"an error in the second file keeps the first; the second got no block and leaves nothing",
       a + header("b", 6) + "#BLOCK 1 6 0\nIHdvcmxk\n",
       false,
       "#ERROR 104 Corrupted block (1)\n",
       {{"a", "hello"}}},
      {"109 for a last file that falls short",
       a + header("b", 7) + block(1, kWorld),
       false,
       "#ERROR 109 Invalid file size\n",
       {{"a", "hello"}, {"b", " world"}}},
  };
  for (const auto& c : cases) check(c);
}

// Within a file the blocks run 1, 2, 3, ... A copy of the block verified last (a resend) is
// passed over; a damaged block is replaced by a copy of itself that follows; anything else is
// refused, and what is kept is the file's first blocks, without a gap or a repeat.
TEST(DecodeStream, BlocksInTheirOrder) {
  // Blocks of 3 bytes make exactly 4 base64 characters without padding, and three of them fill the
  // declared size of 9, so only the order and the state of the blocks decide these cases.
  const std::string abc = "abc", def = "def", ghi = "ghi";
  const std::string nine = header("f", 9);
  std::string damaged = block(2, def);
  // The index is that of the second body character: the first one follows the line feed. "ZGVm"
  // becomes "ZFVm", which decodes to "dUf". The block line stays intact, so number, length and CRC
  // are still those of the good block 2.
  damaged[damaged.find('\n') + 2] ^= 1;  // one alphabet character for another
  // The CRC is the right one for "def", but the two characters "ZG" carry only 12 bits, one whole
  // byte of the three announced.
  const std::string cut = "#BLOCK 2 3 " + std::to_string(block_crc32_bytewise("def", 3)) + "\nZG\n";
  // Block 3 as it would come with its number damaged into 2: its check is that of "3 3 CRC".
  const std::string ghi_crc = std::to_string(block_crc32_bytewise("ghi", 3));
  // The optional fourth value of a block line is a CRC over the text of the first three, blanks
  // included. This is that text as it stood before the number was damaged.
  const std::string three = "3 3 " + ghi_crc;
  // The body "Z2hp" is "ghi" and fits its CRC, and 2 is the number due after block 1. Only the
  // fourth value shows that the line is wrong; without it "ghi" would be taken for block 2.
  const std::string misnumbered = "#BLOCK 2 3 " + ghi_crc + " " +
                                  std::to_string(block_crc32_bytewise(three.data(), three.size())) +
                                  "\nZ2hp\n";
  // A damaged block is not reported at once, since a copy may follow. Error 104 comes when
  // something else does: the next number, the next magic line or the end of the stream. A copy of
  // a block already verified is known by its block line alone, with the same number, length and
  // CRC, which is why its body may be damaged; a different CRC or length under that number gives
  // 116. With size 5, "abc" leaves room for 2 bytes, so the 3 bytes of "def" are refused before
  // writing.
  const Case cases[] = {
      {"blocks 1 and 2 exchanged",
       nine + block(2, def) + block(1, abc) + block(3, ghi),
       false,
       "#ERROR 116 Block out of order (2)\n",
       {}},
      {"a gap: the blocks before it are kept",
       nine + block(1, abc) + block(3, ghi),
       false,
       "#ERROR 116 Block out of order (3)\n",
       {{"f", "abc"}}},
      {"5, 3, 3",
       header("n", 9) + block(5, abc) + block(3, def) + block(3, ghi),
       false,
       "#ERROR 116 Block out of order (5)\n",
       {}},
      {"a number without digits is out of order",
       nine + "#BLOCK one 3 " + std::to_string(block_crc32_bytewise("abc", 3)) + "\nYWJj\n",
       false,
       "#ERROR 116 Block out of order (0)\n",
       {}},
      {"a resend of the block just verified is passed over, the last one too",
       nine + block(1, abc) + block(2, def) + block(2, def) + block(2, def) + block(3, ghi) +
           block(3, ghi),
       true,
       "",
       {{"f", "abcdefghi"}}},
      {"a resend whose body was damaged on the way is passed over too",
       nine + block(1, abc) + block(2, def) + damaged + block(3, ghi),
       true,
       "",
       {{"f", "abcdefghi"}}},
      {"a block of the verified number with another CRC",
       nine + block(1, abc) + block(1, "abd"),
       false,
       "#ERROR 116 Block out of order (1)\n",
       {{"f", "abc"}}},
      {"a block of the verified number with another length",
       nine + block(1, abc) + block(1, "ab"),
       false,
       "#ERROR 116 Block out of order (1)\n",
       {{"f", "abc"}}},
      {"a copy of an older block",
       nine + block(1, abc) + block(2, def) + block(1, abc),
       false,
       "#ERROR 116 Block out of order (1)\n",
       {{"f", "abcdef"}}},
      {"a damaged block followed by its copy is replaced by it",
       nine + block(1, abc) + damaged + block(2, def) + block(3, ghi),
       true,
       "",
       {{"f", "abcdefghi"}}},
      {"damaged, cut, damaged again, then a good copy",
       nine + block(1, abc) + damaged + cut + damaged + block(2, def) + block(3, ghi),
       true,
       "",
       {{"f", "abcdefghi"}}},
      {"a damaged block followed by the next number",
       nine + block(1, abc) + damaged + block(3, ghi),
       false,
       "#ERROR 104 Corrupted block (2)\n",
       {{"f", "abc"}}},
      {"a damaged block at the end of the stream",
       nine + block(1, abc) + damaged,
       false,
       "#ERROR 104 Corrupted block (2)\n",
       {{"f", "abc"}}},
      {"a damaged block at the next magic line: the file fails, the next one follows",
       nine + block(1, abc) + cut + header("g", 3) + block(1, ghi),
       false,
       "#ERROR 104 Corrupted block (2)\n",
       {{"f", "abc"}, {"g", "ghi"}}},
      {"a block beyond the declared size: the whole file stays, stored",
       header("f", 3) + block(1, abc) + block(2, def),
       false,
       "#ERROR 109 Invalid file size\n",
       {{"f", "abc"}}},
      {"a block longer than what is left of the size is refused before it is written",
       header("f", 5) + block(1, abc) + block(2, def),
       false,
       "#ERROR 109 Invalid file size\n",
       {{"f", "abc"}}},
      {"block lines with their checks",
       nine + testing::with_line_checks(block(1, abc) + block(2, def) + block(3, ghi)),
       true,
       "",
       {{"f", "abcdefghi"}}},
      {"a number damaged under its check is a damaged copy of the block due, replaced by the next",
       nine + testing::with_line_checks(block(1, abc)) + misnumbered +
           testing::with_line_checks(block(2, def) + block(3, ghi)),
       true,
       "",
       {{"f", "abcdefghi"}}},
      {"a check that is not all digits, with nothing after it: 104 for the block due",
       nine + testing::with_line_checks(block(1, abc)) + "#BLOCK 2 3 " +
           std::to_string(block_crc32_bytewise("def", 3)) + " 12x4\nZGVm\n",
       false,
       "#ERROR 104 Corrupted block (2)\n",
       {{"f", "abc"}}},
      {"numbers start at 1 in every file",
       header("f", 3) + block(1, abc) + header("g", 6) + block(1, def) + block(2, ghi),
       true,
       "",
       {{"f", "abc"}, {"g", "defghi"}}},
  };
  for (const auto& c : cases) check(c);
}

TEST(DecodeStream, NamesAreNeverCut) {
  // The longest last component that is accepted; the next case adds one byte to it.
  const std::string n255(255, 'n');
  const std::string refused = "#ERROR 106 Unable to create the file\n";
  // Length is judged twice, for the line and for the last component. With 3000 directory
  // characters, a slash and 255 for the name, the line stays under 4096 and the name fits, so it
  // is accepted; with 4100 it is refused whatever the name is. The strings with a NUL are built
  // with an explicit length or count, because a plain literal would end at the NUL. A NUL before
  // the slash is refused too, although that part would be cut off.
  const Case cases[] = {
      {"a name of 255 bytes", header(n255, 5) + block(1, kHello), true, "", {{n255, "hello"}}},
      {"one of 256 bytes is refused", header(n255 + "x", 5) + block(1, kHello), false, refused, {}},
      {"directories do not count",
       header(std::string(3000, 'd') + "/" + n255, 5) + block(1, kHello),
       true,
       "",
       {{n255, "hello"}}},
      {"a name line longer than 4096 bytes is refused at once, never split",
       "#QUEVENCODER 1.0\n#FILENAME " + std::string(4100, 'd') + "/#SIZE 5\n" + block(1, kHello),
       false,
       refused,
       {}},
      {"a NUL in the name",
       header(std::string("a\0b", 3), 5) + block(1, kHello),
       false,
       refused,
       {}},
      {"a NUL right after the keyword",
       "#QUEVENCODER 1.0\n#FILENAME" + std::string(1, '\0') + "b\n#SIZE 5\n" + block(1, kHello),
       false,
       refused,
       {}},
      {"a NUL in its directory part",
       header(std::string("a\0/b", 4), 5) + block(1, kHello),
       false,
       refused,
       {}},
  };
  for (const auto& c : cases) check(c);
}

TEST(DecodeStream, EveryErrorWithWhatReachedTheFile) {
  // Declares 11 bytes but brings only the first 5, so a case can add a faulty second block or
  // header line. The "hello" that stays in "f" shows that the verified block before the error is
  // kept.
  const std::string two = header("f", 11) + block(1, kHello);
  std::string corrupted = block(2, kWorld);
  // Turns "IHdvcmxk" into "IIdvcmxk": still valid base64 of the same length, so only the CRC can
  // tell.
  corrupted[corrupted.find('\n') + 2] ^= 1;  // one alphabet character for another
  // The rows also fix which error wins. A missing or bad length is reported before the CRC is
  // looked at, and "#BLOCK -1 0 0" gives 102, not 116, so the length is judged before the order. A
  // CRC without digits counts as missing, 105, while one too large for 32 bits is present but can
  // never match, 104. In the 14-byte case the CRC is that of " world" followed by three zero
  // bytes, so a decoder that padded the short body with zeros would accept it; only the count of 6
  // bytes against 9 refuses it.
  const Case cases[] = {
      {"101 block line without number",
       two + "#BLOCK\n" + block(2, kWorld),
       false,
       "#ERROR 101 Missing block ID\n",
       {{"f", "hello"}}},
      {"103 block line without length",
       two + "#BLOCK 2\n",
       false,
       "#ERROR 103 Missing block size (2)\n",
       {{"f", "hello"}}},
      {"102 length 0",
       two + "#BLOCK 2 0 0\n",
       false,
       "#ERROR 102 Invalid block size (2)\n",
       {{"f", "hello"}}},
      {"102 length without digits",
       two + "#BLOCK 2 six 0\n",
       false,
       "#ERROR 102 Invalid block size (2)\n",
       {{"f", "hello"}}},
      {"102 length beyond 32 bits",
       two + "#BLOCK 2 4294967296 0\n",
       false,
       "#ERROR 102 Invalid block size (2)\n",
       {{"f", "hello"}}},
      {"102 with a block number that is no unsigned number, shown as 0",
       two + "#BLOCK -1 0 0\n",
       false,
       "#ERROR 102 Invalid block size (0)\n",
       {{"f", "hello"}}},
      {"105 block line without CRC",
       two + "#BLOCK 2 6\nIHdvcmxk\n",
       false,
       "#ERROR 105 Missing block CRC (2)\n",
       {{"f", "hello"}}},
      {"105 CRC without digits",
       two + "#BLOCK 2 6 x1\nIHdvcmxk\n",
       false,
       "#ERROR 105 Missing block CRC (2)\n",
       {{"f", "hello"}}},
      {"104 one character changed",
       two + corrupted,
       false,
       "#ERROR 104 Corrupted block (2)\n",
       {{"f", "hello"}}},
      {"104 CRC beyond 32 bits",
       two + "#BLOCK 2 6 99999999999\nIHdvcmxk\n",
       false,
       "#ERROR 104 Corrupted block (2)\n",
       {{"f", "hello"}}},
      {"104 body shorter than the length, even with a matching CRC",
       header("f", 14) + block(1, kHello) + "#BLOCK 2 9 " +
           std::to_string(block_crc32_bytewise(" world\0\0\0", 9)) + "\nIHdvcmxk\n",
       false,
       "#ERROR 104 Corrupted block (2)\n",
       {{"f", "hello"}}},
      {"104 block line right before the next line",
       two + "#BLOCK 2 6 0\n#BLOCK 3 6 0\n",
       false,
       "#ERROR 104 Corrupted block (2)\n",
       {{"f", "hello"}}},
      {"104 stream ends in the body",
       two + "#BLOCK 2 6 1\nIHdv",
       false,
       "#ERROR 104 Corrupted block (2)\n",
       {{"f", "hello"}}},
      {"107 unknown encoder",
       two + "#ENCODE UU\n" + block(2, kWorld),
       false,
       "#ERROR 107 Unknown encoder type\n",
       {{"f", "hello"}}},
      {"108 missing encoder",
       two + "#ENCODE\r\n" + block(2, kWorld),
       false,
       "#ERROR 108 Missing encoder type\n",
       {{"f", "hello"}}},
      {"109 size differs after all blocks",
       header("f", 12) + block(1, kHello) + block(2, kWorld),
       false,
       "#ERROR 109 Invalid file size\n",
       {{"f", "hello world"}}},
      {"109 no #SIZE line",
       "#QUEVENCODER 1.0\n#FILENAME f\n" + block(1, kHello),
       false,
       "#ERROR 109 Invalid file size\n",
       {{"f", "hello"}}},
      {"109 a #SIZE after the file's blocks, even when they add up to it",
       two + block(2, kWorld) + "#SIZE 11\n",
       false,
       "#ERROR 109 Invalid file size\n",
       {{"f", "hello world"}}},
      {"109 a #SIZE after blocks does not start the count again",
       header("f", 5) + block(1, kHello) + "#SIZE 6\n" + block(2, kWorld),
       false,
       "#ERROR 109 Invalid file size\n",
       {{"f", "hello"}}},
      {"109 header without blocks creates nothing",
       header("f", 5),
       false,
       "#ERROR 109 Invalid file size\n",
       {}},
      {"111 size without digits and none before",
       "#QUEVENCODER 1.0\n#SIZE none\n",
       false,
       "#ERROR 111 Invalid file size\n",
       {}},
      {"117 a mode without a value",
       two + "#MODE\n" + block(2, kWorld),
       false,
       "#ERROR 117 Invalid file mode\n",
       {{"f", "hello"}}},
      {"117 a mode that is not octal",
       "#QUEVENCODER 1.0\n#FILENAME f\n#SIZE 5\n#MODE 0x755\n" + block(1, kHello),
       false,
       "#ERROR 117 Invalid file mode\n",
       {}},
      {"117 a mode with a digit 8",
       "#QUEVENCODER 1.0\n#FILENAME f\n#SIZE 5\n#MODE 0758\n" + block(1, kHello),
       false,
       "#ERROR 117 Invalid file mode\n",
       {}},
      {"117 a mode beyond 07777",
       "#QUEVENCODER 1.0\n#FILENAME f\n#SIZE 5\n#MODE 10000\n" + block(1, kHello),
       false,
       "#ERROR 117 Invalid file mode\n",
       {}},
      {"112 missing size",
       two + "#SIZE \n" + block(2, kWorld),
       false,
       "#ERROR 112 Missing file size\n",
       {{"f", "hello"}}},
  };
  // Decoding stops at these errors, so each row expects exactly one line, even where a good block
  // follows the faulty line.
  for (const auto& c : cases) check(c);
}

// A "#MODE" line gives the file its permission bits under the umask, never a special bit; a
// new file and a replaced one alike. Without the line, a file gets what creating it gives.
TEST(DecodeStream, ModeLineGivesThePermissionBits) {
  // A mode test needs a umask and perhaps an earlier file, which Case has no room for, so it has
  // its own row type and sets up its own folder.
  struct ModeCase {
    const char* what;
    // Goes between the header and the first block, which is where a mode still counts; it may hold
    // no line or several.
    std::string mode_lines;
    mode_t umask;
    // An int, so that -1 can stand apart from each real mode, 0 included.
    int existing_mode;  // -1: no file there yet
    mode_t expected;
  };
  // The result is the mode asked for without its special bits, less the umask: 0755 under 077
  // gives 0700, and 6755 under 022 gives 0755. The mode of a replaced file plays no part, so 0644
  // turns into 0700 and the setuid bit of 04755 is gone. Without the line it is the usual 0666
  // less 022, which is 0644.
  const ModeCase cases[] = {
      {"a script", "#MODE 0755\n", 022, -1, 0755},
      {"under a stricter umask", "#MODE 0755\n", 077, -1, 0700},
      {"special bits asked for are dropped", "#MODE 6755\n", 022, -1, 0755},
      {"replacing a file of another mode", "#MODE 0700\n", 022, 0644, 0700},
      {"replacing a setuid file", "#MODE 0755\n", 022, 04755, 0755},
      {"without the line", "", 022, -1, 0644},
      {"the last line before the first block counts", "#MODE 0600\n#MODE 0640\n", 0, -1, 0640},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    // The "#MODE 0777" after the block is well formed, so it brings no error, and it must have no
    // effect. The last row would show it: with umask 0 the file would end as 0777 instead of 0640.
    testing::write_file(dir.path() / "stream",
                        header("run.sh", 5) + c.mode_lines + block(1, kHello) + "#MODE 0777\n");
    testing::InDirectory in(dir.path());
    if (c.existing_mode >= 0) {
      testing::write_file(dir.path() / "run.sh", "old");
      // The mode is set with chmod, since the umask takes bits away when a file is created but not
      // here. An ASSERT, because the row means nothing without the earlier mode.
      ASSERT_EQ(::chmod("run.sh", static_cast<mode_t>(c.existing_mode)), 0);
    }
    // Changed only around the decode: the umask holds for the whole process, so the stream and the
    // earlier file are written under the usual one. It is put back before the checks, because a
    // failing ASSERT leaves the function at once and would carry it into later tests.
    mode_t saved = ::umask(c.umask);
    bool ok = decode_stream("stream");
    ::umask(saved);
    EXPECT_TRUE(ok);
    struct stat st;
    ASSERT_EQ(::stat("run.sh", &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits along with the
    // permissions, so a special bit that survived would make the comparison fail.
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(testing::read_file("run.sh"), "hello");
  }
}

TEST(DecodeStream, StreamThatCannotBeRead) {
  testing::TempDir dir;
  // A directory can often be opened for reading and fails only at the first read, so this covers a
  // later point of failure than the missing file. Both must give the same message.
  std::filesystem::create_directory(dir.path() / "a directory");
  testing::InDirectory here(dir.path());
  for (const char* path : {"no such stream", "a directory"}) {
    SCOPED_TRACE(path);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(decode_stream(path));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "#ERROR 110 File not found\n");
    auto entries = std::filesystem::directory_iterator(dir.path());
    // Only "a directory" may be there: a stream that cannot be read must not leave a "newfile.txt"
    // or a temporary file.
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);
  }
}

// A symbolic link in the current directory must not carry the output somewhere else.
TEST(DecodeStream, DoesNotWriteThroughASymbolicLink) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "out");
  // The content is the witness: the link in "out" leads to this file outside it, and a write
  // through the link would change it.
  testing::write_file(dir.path() / "target", "keep");
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "out" / "link");
  // The stream itself is whole and valid, so the refusal can come only from what the name "link"
  // already stands for.
  testing::write_file(dir.path() / "stream", header("link", 5) + block(1, kHello));
  testing::InDirectory here(dir.path() / "out");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(decode_stream((dir.path() / "stream").c_str()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "#ERROR 106 Unable to create the file\n");
  EXPECT_EQ(testing::read_file(dir.path() / "target"), "keep");
}

// A stream that announces its own file name must not empty itself while it is being read.
TEST(DecodeStream, NeverTruncatesTheStreamItReads) {
  testing::TempDir dir;
  // An ordinary file of the same name would be replaced by a whole one, and this stream is whole.
  // It is refused because the name belongs to the stream being read.
  std::string stream = header("self.q", 5) + block(1, kHello);
  testing::write_file(dir.path() / "self.q", stream);
  testing::InDirectory here(dir.path());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(decode_stream("self.q"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "#ERROR 106 Unable to create the file\n");
  EXPECT_EQ(testing::read_file("self.q"), stream);
}

// A test makes every check of decoding but the file system's: it lists the whole files, reports
// the others, and neither creates nor looks at any file, not even one of the same name.
TEST(DecodeStream, TestListsTheWholeFilesAndTouchesNone) {
  testing::TempDir dir;
  testing::InDirectory here(dir.path());
  // A real decode refuses a name held by a directory. The stream below has an empty file "a", and
  // it must still be listed, which shows that the names on disk are not looked at.
  std::filesystem::create_directory("a");
  // Four files: "self.q" shares its name with the stream itself, "a" with the directory, "cut"
  // brings 5 of its 11 bytes and gives the one error line, and "dir/b c" is listed by its last
  // component only. The files after "cut" are still tested.
  std::string stream = header("self.q", 5) + block(1, kHello) + header("a", 0) + header("cut", 11) +
                       block(1, kHello) + header("dir/b c", 6) + block(1, kWorld);
  testing::write_file("self.q", stream);
  // An unnamed temporary file, so the listing does not show up among the folder entries counted at
  // the end.
  std::FILE* listing = std::tmpfile();
  ASSERT_NE(listing, nullptr);
  ::testing::internal::CaptureStderr();
  DecodeOptions options;
  options.listing = listing;
  EXPECT_FALSE(decode_stream("self.q", options));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "#ERROR 109 Invalid file size\n");
  // A stream that was written needs a repositioning call before it may be read, and reading has to
  // start at the first line.
  std::rewind(listing);
  std::string listed(256, '\0');
  // Reads up to 256 bytes and cuts the string to what came. The expected text has 19 bytes, so
  // extra lines would be seen as well.
  listed.resize(std::fread(listed.data(), 1, listed.size(), listing));
  std::fclose(listing);
  EXPECT_EQ(listed, "5\tself.q\n0\ta\n6\tb c\n");
  EXPECT_EQ(testing::read_file("self.q"), stream);
  EXPECT_TRUE(std::filesystem::is_empty("a"));
  // The two entries are "a" and "self.q"; the empty braces stand for the end iterator.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 2);
}

// With a folder, the files go there; the stream path is still taken from where the run began.
TEST(DecodeStream, IntoAnotherFolder) {
  testing::TempDir dir;
  testing::InDirectory here(dir.path());
  std::filesystem::create_directory("out");
  // The ".." would lead back out of "out" if it were followed; the name is cut to "x" first, so
  // the file lands inside the folder.
  testing::write_file("s.q", header("../x", 5) + block(1, kHello));
  DecodeOptions options;
  options.directory = "out";
  EXPECT_TRUE(decode_stream("s.q", options));
  EXPECT_EQ(testing::files_in(dir.path() / "out"), (Files{{"x", "hello"}}));
  // The same valid stream is used again, so the folder is the only thing that can fail. It is not
  // created on demand.
  options.directory = "missing";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(decode_stream("s.q", options));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "#ERROR 115 Unable to use the directory\n");
}

// A decode into a folder leaves the process in its own folder: the files go into the folder, a
// whole one and the part kept of one cut short alike, nothing into the folder the run began in,
// and a second run given the same relative folder finds the same one, not one inside it.
TEST(DecodeStream, IntoAnotherFolderLeavesTheProcessWhereItWas) {
  testing::TempDir dir;
  testing::InDirectory here(dir.path());
  std::filesystem::create_directory("out");
  // The first file is whole and the second declares 11 bytes but brings 5, so one run covers both
  // ways a file reaches the folder: complete, and as the verified part of a failed one.
  testing::write_file("s.q",
                      header("a", 5) + block(1, kHello) + header("dir/b", 11) + block(1, kHello));
  testing::write_file("t.q", header("c", 6) + block(1, kWorld));
  // Taken before the first decode and compared after each of the two, the failing one and the good
  // one.
  const std::filesystem::path before = std::filesystem::current_path();
  DecodeOptions options;
  options.directory = "out";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(decode_stream("s.q", options));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "#ERROR 109 Invalid file size\n");
  EXPECT_EQ(std::filesystem::current_path(), before);
  // "out" is relative and is looked up again. Had the first run left the process inside "out",
  // this one would look for "out/out", which does not exist, and fail.
  EXPECT_TRUE(decode_stream("t.q", options));
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_EQ(testing::files_in("out"), (Files{{"a", "hello"}, {"b", "hello"}, {"c", " world"}}));
  // The entries are "out", "s.q" and "t.q": no decoded file or temporary one may appear beside
  // them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 3);
}

// An existing file is replaced only by a complete, verified file; after a failure it is left as
// it was, and no temporary file stays behind.
TEST(DecodeStream, ExistingFileIsReplacedOnlyByACompleteFile) {
  // With 29 bytes it is longer than anything the streams bring, so new content written over it in
  // place would leave a tail that the comparison shows.
  const std::string earlier = "a much longer earlier content";
  // Its first block is good, so a failing case has already verified 5 bytes when it stops. Where
  // the name was free such a part is kept as the file; here the earlier content must win and the
  // part is thrown away.
  const std::string two = header("h", 11) + block(1, kHello);
  const Case cases[] = {
      {"complete", two + block(2, kWorld), true, "", {{"h", "hello world"}}},
      {"a corrupted block",
       two + "#BLOCK 2 6 0\nIHdvcmxk\n",
       false,
       "#ERROR 104 Corrupted block (2)\n",
       {{"h", earlier}}},
      {"the stream ends short", two, false, "#ERROR 109 Invalid file size\n", {{"h", earlier}}},
      {"a broken header line",
       two + "#ENCODE UU\n",
       false,
       "#ERROR 107 Unknown encoder type\n",
       {{"h", earlier}}},
      {"an empty file", header("h", 0), true, "", {{"h", ""}}},
  };
  // check cannot be used here, since the earlier file has to be in "out" before the decode starts.
  // The steps are otherwise those of decode, and files_in would also show a temporary file left
  // behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "out");
    testing::write_file(dir.path() / "out" / "h", earlier);
    testing::write_file(dir.path() / "stream", c.stream);
    testing::InDirectory here(dir.path() / "out");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(decode_stream((dir.path() / "stream").c_str()), c.ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.errors);
    EXPECT_EQ(testing::files_in(dir.path() / "out"), c.files);
  }
}

// A name that holds anything but a regular file is refused without opening it, so a FIFO does
// not block the decoder and nothing is written through a link or into a device. A hard link is
// replaced as a name, so the file it shares its data with elsewhere stays as it was.
TEST(DecodeStream, NameOfSomethingOtherThanARegularFile) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "out");
  testing::InDirectory here(dir.path() / "out");
  // Opening a FIFO for writing waits until a reader comes, so a decoder that opened the name to
  // find out what it is would hang here instead of failing.
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  std::filesystem::create_directory("directory");
  std::filesystem::create_symlink("/dev/null", "device link");
  testing::write_file(dir.path() / "outside", "keep");
  // "linked" and "outside" are two names for one file. Writing into "linked" would change both;
  // replacing the name changes only the one in "out".
  std::filesystem::create_hard_link(dir.path() / "outside", "linked");
  for (const char* name : {"fifo", "directory", "device link"}) {
    SCOPED_TRACE(name);
    testing::write_file(dir.path() / "stream", header(name, 5) + block(1, kHello));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(decode_stream((dir.path() / "stream").c_str()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "#ERROR 106 Unable to create the file\n");
  }
  // The refused names must still be what they were, not swapped for regular files. is_symlink
  // looks at the link itself, not at the device behind it.
  EXPECT_TRUE(std::filesystem::is_fifo("fifo"));
  EXPECT_TRUE(std::filesystem::is_directory("directory"));
  EXPECT_TRUE(std::filesystem::is_symlink("device link"));

  testing::write_file(dir.path() / "stream", header("linked", 5) + block(1, kHello));
  EXPECT_TRUE(decode_stream((dir.path() / "stream").c_str()));
  EXPECT_EQ(testing::read_file("linked"), "hello");
  // Unchanged content here proves that "linked" now names a new file and that the shared data was
  // not written to.
  EXPECT_EQ(testing::read_file(dir.path() / "outside"), "keep");
  auto entries = std::filesystem::directory_iterator(".");
  // The entries are the FIFO, the directory, the device link and "linked"; the stream and
  // "outside" lie one level up.
  EXPECT_EQ(std::distance(begin(entries), end(entries)), 4);
}

// The block buffer grows for a longer block and is reused for shorter ones: a short block after
// a long one must not carry bytes of the long one.
TEST(DecodeStream, BlocksOfChangingLengths) {
  // Long and short blocks alternate: 10 bytes follow 1000 and 1 byte follows 5000, so leftovers of
  // the longer block would show, and 5000 makes the buffer grow after it has already been reused.
  // Together they give the declared 1000 + 10 + 5000 + 1 = 6011.
  std::string a = testing::random_bytes(1000, 1), b = testing::random_bytes(10, 2),
              c = testing::random_bytes(5000, 3), d = testing::random_bytes(1, 4);
  check({"lengths 1000, 10, 5000, 1",
         header("g", 6011) + block(1, a) + block(2, b) + block(3, c) + block(4, d),
         true,
         "",
         {{"g", a + b + c + d}}});
}

// Noisy streams against a plain reading of the same rules: each block's body, from its block
// line to the next '#', decoded one character at a time with everything outside the alphabet
// skipped, cut to the block length and checked against its CRC. The streams carry random files
// and block sizes, bodies re-wrapped at random widths with LF or CR LF, runs of noise anywhere in
// them (blanks, '=', control and 8-bit characters, long runs and single ones), and now and then
// a changed character, a body cut short, alphabet characters past the block's end or a missing
// last block. Some are longer than the decoder's read and write buffers.
TEST(DecodeStream, MatchesAPlainReadingOfNoisyStreams) {
  // The fixed seed makes a failing round repeatable: another run draws the same numbers again.
  std::mt19937 random(20261217);
  // Gives a number from 0 to n - 1. n must not be 0, as it is a divisor; the callers pass sizes of
  // at least 1.
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // None of these is a base64 character, so noise can never change what a body decodes to, and '#'
  // is left out because it would end the body. '@', '[', '`' and '{' stand right beside the letter
  // ranges in ASCII and would show a range check that is off by one.
  std::string noise_characters = " \t\r\n=!-.@[]`{}~\x7f";
  // Added by count, because a NUL inside the literal above would end it early.
  noise_characters += std::string(1, '\0');
  for (int c = 0x80; c <= 0xFF; c += 7) noise_characters += static_cast<char>(c);
  auto noise = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
      text += noise_characters[below(noise_characters.size())];
    return text;
  };
  for (int round = 0; round < 80; ++round) {
    // One round in four has blocks of up to 70000 bytes, the others of up to 300, so both many
    // small bodies and long ones are met.
    std::size_t block_size = round % 4 == 0 ? 1 + below(70000) : 1 + below(300);
    // Up to five whole blocks and a shorter rest: with a block size of 100, draws of 2 and 40 give
    // 240 bytes in blocks of 100, 100 and 40.
    std::size_t size = block_size * below(6) + below(block_size);
    // Rounds 3, 23, 43 and 63: a block of up to 3 MiB and up to 1 MiB beyond it.
    if (round % 20 == 3) {
      block_size = 1 + below(3 << 20);
      size = block_size + below(1 << 20);
    }
    // An empty file has no block, yet the decoder creates it, while the checks below expect no
    // file when nothing was verified. One byte avoids that case.
    if (size == 0) size = 1;
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << " size " << size << " block " << block_size);
    std::string bytes = testing::random_bytes(size, static_cast<unsigned>(round));
    // The line feed ends the noise, so the magic line starts a line of its own.
    std::string stream = noise(below(3)) + "\n" + header("f", size);
    std::string good;  // what the plain reading writes before it stops
    std::string errors;
    // Rounded up, so that a shorter last block counts: 240 bytes in blocks of 100 are 3 blocks.
    std::size_t blocks = (size + block_size - 1) / block_size;
    // The header still declares the full size, so the stream falls short without any damage. A
    // single block is never dropped here.
    if (round % 9 == 5 && blocks > 1) --blocks;  // the last block never comes
    unsigned number = 0;
    for (std::size_t pos = 0; pos < blocks * block_size && pos < size; pos += block_size) {
      std::string raw = bytes.substr(pos, block_size);
      // Taken from the untouched bytes; damage is done only to the body, so the block line stays
      // right in every round.
      std::uint32_t crc = block_crc32_bytewise(raw.data(), raw.size());
      stream += "#BLOCK " + std::to_string(++number) + " " + std::to_string(raw.size()) + " " +
                std::to_string(crc) + (below(2) ? "\r\n" : "\n");
      std::string text = testing::plain_base64(raw);
      // Three of the twelve draws alter the body; the others leave it as it is.
      switch (below(12)) {
        case 0: {  // one alphabet character for another
          std::size_t at = below(text.size());
          // An 'A' becomes 'B' and anything else becomes 'A', so the character always differs. A
          // padding '=' is left alone. The change may still fall on unused bits at the end of the
          // data, so the outcome is measured below and not assumed.
          if (text[at] != '=') text[at] = text[at] == 'A' ? 'B' : 'A';
          break;
        }
        case 1:  // cut short
          // Takes off at least one character. If that is only the padding, the data is still
          // whole: "aGVsbG8" without its '=' gives all of "hello".
          text.resize(below(text.size()));
          break;
        case 2:  // alphabet characters past the end
          // The block's own bits all come before these characters, so its first bytes stay right
          // and the surplus has to be dropped.
          text += testing::plain_base64(noise(1 + below(20)));
          break;
        default:
          break;
      }
      // Odd rounds wrap at up to 100 characters and even ones at up to 5000, so line ends come
      // anywhere within the groups of four.
      std::size_t width = 1 + below(round % 2 ? 100 : 5000);
      const char* line_end = below(2) ? "\r\n" : "\n";
      std::string body;
      for (std::size_t i = 0; i < text.size(); ++i) {
        // About one character in forty gets noise in front of it, usually a single character and
        // one time in eight a run of up to 200.
        if (below(40) == 0) body += noise(below(8) == 0 ? 1 + below(200) : 1);
        body += text[i];
        if ((i + 1) % width == 0) body += line_end;
      }
      // Ends the body's last line, so that the next "#BLOCK" begins a line.
      body += line_end;
      stream += body;

      std::string decoded = testing::plain_unbase64(body);
      // The length is compared first: the CRC reads raw.size() bytes, which must be there. Only
      // that many are checked, so surplus characters do not count against the block.
      if (decoded.size() < raw.size() || block_crc32_bytewise(decoded.data(), raw.size()) != crc) {
        errors = "#ERROR 104 Corrupted block (" + std::to_string(number) + ")\n";
        // The damaged block stays the last thing in the stream. No copy follows it, so the decoder
        // has to report it when the stream ends.
        break;
      }
      good += decoded.substr(0, raw.size());
    }
    // Comes into play when every block sent was good but the last one was left out. After a
    // damaged block the 104 line stands alone.
    if (errors.empty() && good.size() != size) errors = "#ERROR 109 Invalid file size\n";
    Outcome got = decode(stream);
    EXPECT_EQ(got.ok, errors.empty());
    EXPECT_EQ(got.errors, errors);
    // A file that failed before its first verified block leaves nothing.
    ASSERT_EQ(got.files.size(), good.empty() ? 0u : 1u);
    if (!good.empty()) {
      // Compared with == inside EXPECT_TRUE, so a failure prints the two lengths and not megabytes
      // of binary data.
      EXPECT_TRUE(got.files["f"] == good) << got.files["f"].size() << " bytes, not " << good.size();
    }
  }
}

}  // namespace
}  // namespace quevencode

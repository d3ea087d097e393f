// The block text format shared by the encoder and the decoder: the token delimiters of its lines
// and the error lines with their table. The block CRC is in crc32.h, the Base64 of the bodies in
// base64.h.
#ifndef QUEVENCODE_BLOCK_FORMAT_H_
#define QUEVENCODE_BLOCK_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quevencode {

// The characters that separate tokens in header, block and reply lines: LF, CR, tab, blank.
inline constexpr char token_delimiters[] = "\n\r\t ";

// The check a block line carries after its three numbers: the CRC-32 of their text as the
// encoder writes it, "NUMBER LENGTH CRC" in decimal with single blanks. The block's CRC covers
// its bytes only; this one covers the number and length, so that a damaged line cannot pass a
// sound block off as another. Decoders that do not know it ignore the fourth token.
std::uint32_t block_line_check(std::uint32_t number, std::uint32_t length, std::uint32_t crc);

// Compares ASCII letters without regard to case, as the C locale does; the keywords and replies
// it is used for are plain ASCII.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// True when `name` holds a control character (below 32, or DEL). Such a name is never carried
// by a stream: a line feed in it would end its "#FILENAME" line and start a line of the
// sender's choosing, and the others would reach the receiver's terminal and file listings.
bool holds_control_character(std::string_view name);

// One entry of the error table: the code and its fixed message. A message holds at most one
// conversion, "%u" (a block number) or "%c" (an option letter), filled by report_error.
struct ErrorLine {
  int code;
  const char* message;
};

inline constexpr ErrorLine kOutOfMemory{1, "Out of memory"};
inline constexpr ErrorLine kMissingBlockId{101, "Missing block ID"};
inline constexpr ErrorLine kInvalidBlockSize{102, "Invalid block size (%u)"};
inline constexpr ErrorLine kMissingBlockSize{103, "Missing block size (%u)"};
inline constexpr ErrorLine kCorruptedBlock{104, "Corrupted block (%u)"};
inline constexpr ErrorLine kMissingBlockCrc{105, "Missing block CRC (%u)"};
inline constexpr ErrorLine kCannotCreateFile{106, "Unable to create the file"};
inline constexpr ErrorLine kUnknownEncoder{107, "Unknown encoder type"};
inline constexpr ErrorLine kMissingEncoder{108, "Missing encoder type"};
inline constexpr ErrorLine kSizeMismatch{109, "Invalid file size"};
inline constexpr ErrorLine kFileNotFound{110, "File not found"};
inline constexpr ErrorLine kSizeNotANumber{111, "Invalid file size"};
inline constexpr ErrorLine kMissingFileSize{112, "Missing file size"};
inline constexpr ErrorLine kCannotWriteBlock{113, "Unable to write the decoded block"};
inline constexpr ErrorLine kNoStream{114, "No stream found"};
inline constexpr ErrorLine kCannotUseDirectory{115, "Unable to use the directory"};
inline constexpr ErrorLine kBlockOutOfOrder{116, "Block out of order (%u)"};
inline constexpr ErrorLine kInvalidFileMode{117, "Invalid file mode"};
inline constexpr ErrorLine kNoBlockInTime{118, "No block came in time (%u)"};
inline constexpr ErrorLine kCannotWriteData{201, "Unable to write the block data"};
inline constexpr ErrorLine kCannotWriteHeader{202, "Unable to write the block header"};
inline constexpr ErrorLine kCannotReadFile{203, "Unable to read the file"};
inline constexpr ErrorLine kTooManyBlocks{204, "Too many blocks for the block size"};
inline constexpr ErrorLine kNotRegularFile{205, "Not a regular file"};
inline constexpr ErrorLine kControlCharacterInName{206, "Control character in the file name"};
inline constexpr ErrorLine kSizeDoesNotMatch{207, "File size does not match its content"};
inline constexpr ErrorLine kNameAlreadySent{208, "A file of this name was sent already"};
inline constexpr ErrorLine kRepliesEnded{209, "The replies ended"};
inline constexpr ErrorLine kNotAcknowledged{210, "Block not acknowledged (%u)"};
inline constexpr ErrorLine kReaderGaveUp{211, "The reader gave the file up"};
inline constexpr ErrorLine kFileChanged{212, "The file changed while it was sent"};
inline constexpr ErrorLine kBlockSizeTooSmall{300, "Invalid block size. It must be greater than 2"};
inline constexpr ErrorLine kInvalidLineLength{301, "Invalid line length"};
inline constexpr ErrorLine kUnknownOption{302, "Unknown option %c\n"};
inline constexpr ErrorLine kConflictingOptions{303, "Conflicting options"};
inline constexpr ErrorLine kInvalidTimeout{304, "Invalid timeout"};
inline constexpr ErrorLine kInvalidWindow{305, "Invalid window"};

// Writes the line "#ERROR <code> <message>\n" to standard error in one write. A "%u" in the
// message is replaced by `value` in decimal, a "%c" by the character `value`.
void report_error(int code, const char* message, std::uint32_t value = 0);
inline void report_error(const ErrorLine& error, std::uint32_t value = 0) {
  report_error(error.code, error.message, value);
}

// Formats the error line into `line` without writing it; returns its length. Used by
// report_error and by tests.
std::size_t format_error_line(std::array<char, 128>& line, int code, const char* message,
                              std::uint32_t value);

}  // namespace quevencode

#endif  // QUEVENCODE_BLOCK_FORMAT_H_

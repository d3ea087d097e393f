// Every text parvex shows: message ids, their built-in English texts, the user's catalog, and the
// reporters for progress (standard output) and fatal errors (standard error).
#ifndef PARVEX_MESSAGES_H_
#define PARVEX_MESSAGES_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/program_info.h"
#include "liblocale/liblocale.h"

namespace parvex {

// The ids of parvex's messages; a catalog names its texts by these numbers.
enum MessageId : std::int32_t {
  MSG_TRANSLATION = 0,         // the translator line of the usage screen
  MSG_TITLE = 1,               // the title line of the usage screen
  MSG_DONE = 2,                // after a successful save
  MSG_ERROR_LABEL = 3,         // the label of every error line
  MSG_FILE_NOT_FOUND = 4,      // an input does not exist
  MSG_LOAD_FAILED = 5,         // an input could not be loaded or appended
  MSG_LIBRARY_MISSING = 6,     // reserved: no path shows it
  MSG_FUNCTIONS_MISSING = 7,   // reserved: no path shows it
  MSG_SAVE_FAILED = 8,         // the merged set could not be saved
  MSG_LOADING = 9,             // before each input; takes its path
  MSG_SAVING = 10,             // before the save; takes the output path
  MSG_USAGE = 11,              // the usage line of the usage screen
  MSG_UNKNOWN_OPTION = 12,     // an argument before OUTPUT that is no option; takes it
  MSG_BAD_OPTION_VALUE = 13,   // an option with a value it does not take; takes the argument
  MSG_CONFLICT = 14,           // one replaced value that differs, on standard error
  MSG_CONFLICT_COUNT = 15,     // after "Done" with --conflicts=warn or error; takes the count
  MSG_CONFLICTS_REFUSED = 16,  // --conflicts=error found some; takes the count
  MSG_BACKUP_KEPT = 17,        // OUTPUT, not parvex's, kept; takes OUTPUT and the backup's name
  MSG_BACKUP_FAILED = 18,      // it could not be; takes both names and the reason
  MSG_CHECKING = 19,           // before the report on each PSF of --check; takes its path
  MSG_PSF_UNREADABLE = 20,     // a PSF of --check could not be read
  MSG_TERMS_MISSING = 21,      // terms of the PSFs lack a parameter; takes their number
};

struct DefaultMessage {
  std::int32_t id;
  const char* text;
};

// The built-in texts, in id order. Ids 9 and 10 take one path each, ids 12 and 13 one argument of
// the command line; 14 a conflict (section, types, then value, path and line of the replaced and
// of the replacing line), 15 and 16 a count (int), 17 two paths, 18 two paths and a reason, 19 a
// path, 21 a count (int); the others take nothing.
inline constexpr std::array<DefaultMessage, 22> default_messages = {{
    {MSG_TRANSLATION, "Translation by The Quev Tools authors\n"},
    {MSG_TITLE, "CHARMM parameter merger\n"},
    {MSG_DONE, "Done\n"},
    {MSG_ERROR_LABEL, "ERROR:"},
    {MSG_FILE_NOT_FOUND, "File not found"},
    {MSG_LOAD_FAILED, "Unable to load the parameter file"},
    {MSG_LIBRARY_MISSING, "Unable to load the kintor.dll"},
    {MSG_FUNCTIONS_MISSING, "Unable to load one or more kintor.dll functions"},
    {MSG_SAVE_FAILED, "Unable to save the parameter file"},
    {MSG_LOADING, "* Loading \"%s\"\n"},
    {MSG_SAVING, "* Saving \"%s\"\n"},
    {MSG_USAGE, "\nUsage: parvex <OUTPUT> <INPUT1> <INPUT2> ...\n"},
    {MSG_UNKNOWN_OPTION, "Unknown option \"%s\" (see parvex --help)"},
    {MSG_BAD_OPTION_VALUE, "Invalid option \"%s\" (see parvex --help)"},
    {MSG_CONFLICT, "Conflict: %s %s: %s (%s:%d) replaced by %s (%s:%d)\n"},
    {MSG_CONFLICT_COUNT, "Values replaced by different ones: %d\n"},
    {MSG_CONFLICTS_REFUSED, "Conflicting values: %d; nothing was saved"},
    {MSG_BACKUP_KEPT, "* Kept the earlier \"%s\" as \"%s\"\n"},
    {MSG_BACKUP_FAILED, "Unable to keep \"%s\" as \"%s\" (%s); nothing was saved"},
    {MSG_CHECKING, "* Checking \"%s\"\n"},
    {MSG_PSF_UNREADABLE, "Unable to read the structure file"},
    {MSG_TERMS_MISSING, "Bonded terms without a parameter: %d"},
}};

// The text of an id that neither the catalog nor the table knows.
inline constexpr const char kUnknownMessage[] = "Unknown localized string";

// The exit status after a fatal error.
inline constexpr int kFailureStatus = 1;

// The texts of one run of parvex: the user's catalog, owned while it is open, and the reporters
// that take their templates from it. Without a catalog, the built-in texts.
class Messages {
 public:
  Messages() = default;
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;

  // Opens the catalog PARVEX.catalog from $QELODIR (the installed catalogs when it is unset) for
  // the user's language. A failure other than "no catalog for this language" is reported on
  // `err`; the run goes on with the built-in texts either way.
  void open_catalog(std::FILE* err);

  // Whether a catalog is open: the usage screen then names its translator.
  bool translated() const { return catalog_ != nullptr; }

  // The template for an id: the catalog's text when it has one with the same conversions as the
  // built-in text, else the built-in text, else kUnknownMessage. Never null.
  const char* text(int id) const;

  // Formats message `id` with the arguments (const char* paths) and writes it to `out`.
  void print(std::FILE* out, int id, ...) const;

  // Writes the error line "\n<label> <message>.\n" to `streams.err`, after what `streams.out`
  // holds, closes both libraries and returns the exit status for the failure, kFailureStatus.
  int fatal(const common::Streams& streams, int id, ...);

  // Shuts down the parameter library and closes the catalog; the built-in texts serve from then
  // on.
  void close_libraries();

 private:
  struct CatalogCloser {
    void operator()(LocCatalog* catalog) const { LocCloseCat(catalog); }
  };
  std::unique_ptr<LocCatalog, CatalogCloser> catalog_;
};

// Whether `candidate` has exactly the conversions of `reference`, in the same order and each
// written the same way, flags, field width and precision included: a catalog text must not pad a
// path to a gigabyte ("%999999999s") where the built-in text prints it as it is. A candidate with
// "%n", a width or precision taken from an argument ("*"), a numbered argument ("%1$s") or a
// conversion that is not valid never matches. "%%" is a literal percent sign and takes nothing.
bool same_conversions(const char* candidate, const char* reference);

}  // namespace parvex

#endif  // PARVEX_MESSAGES_H_

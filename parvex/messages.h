// Every text parvex shows: message ids, their built-in English texts, the user's catalog, and the
// reporters for progress (standard output) and fatal errors (standard error, then exit).
#ifndef PARVEX_MESSAGES_H_
#define PARVEX_MESSAGES_H_

#include <array>
#include <cstdint>

#include "liblocale/liblocale.h"

namespace parvex {

struct DefaultMessage {
  std::int32_t id;
  const char* text;
};

// The built-in texts, in id order. Ids 9 and 10 take one path each; the others take nothing.
inline constexpr std::array<DefaultMessage, 12> default_messages = {{
    {0, "Translation by The Quev Tools authors\n"},
    {1, "CHARMM parameter merger\n"},
    {2, "Done\n"},
    {3, "ERROR:"},
    {4, "File not found"},
    {5, "Unable to load the parameter file"},
    {6, "Unable to load the kintor.dll"},
    {7, "Unable to load one or more kintor.dll functions"},
    {8, "Unable to save the parameter file"},
    {9, "* Loading \"%s\"\n"},
    {10, "* Saving \"%s\"\n"},
    {11, "\nUsage: parvex <OUTPUT> <INPUT1> <INPUT2> ...\n"},
}};

// The text of an id that neither the catalog nor the table knows.
inline constexpr const char kUnknownMessage[] = "Unknown localized string";

// The label of every error line.
inline constexpr int kErrorLabel = 3;

// The open catalog; null while none is open.
extern LocCatalog* catalog_handle;

// Opens the catalog PARVEX.catalog from $QELODIR (the installed catalogs when it is unset) for
// the user's language. A failure other than "no catalog for this language" is reported on
// standard error; the program goes on with the built-in texts either way.
void open_catalog();

// The template for an id: the catalog's text when it has one that takes the same arguments as the
// built-in text, else the built-in text, else kUnknownMessage. Never null.
const char* message_text(int id);

// Formats message `id` with the arguments (const char* paths) and writes it to standard output.
void print_message(int id, ...);

// Writes the error line "\n<label> <message>.\n" to standard error, closes both libraries and ends
// the process with status 1.
[[noreturn]] void fatal_message(int id, ...);

// Shuts down the parameter library and closes the catalog.
void close_libraries();

// Whether `candidate` has exactly the conversions of `reference`, in the same order and each
// written the same way, flags, field width and precision included: a catalog text must not pad a
// path to a gigabyte ("%999999999s") where the built-in text prints it as it is. A candidate with
// "%n", a width or precision taken from an argument ("*"), a numbered argument ("%1$s") or a
// conversion that is not valid never matches. "%%" is a literal percent sign and takes nothing.
bool same_conversions(const char* candidate, const char* reference);

}  // namespace parvex

#endif  // PARVEX_MESSAGES_H_

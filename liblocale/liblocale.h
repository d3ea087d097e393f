/* liblocale: message catalogs for the programs of the suite (liblocale.so).
 *
 * A catalog is a UTF-8 text file in the message-source form that translators know from gencat:
 *
 *   $ a comment
 *   $set 1
 *   $quote "
 *   1 CHARMM parameter merger\n
 *   9 "* Loading \"%s\"\n"
 *
 * "$set N" starts the messages of set N (set 1 before any "$set"), "$delset N" drops what set N
 * held so far, "$quote C" makes C the quote character ("$quote" alone turns quoting off), and a
 * "$" followed by a blank or the end of the line starts a comment. A message line is a number, one
 * blank and the text; a number alone removes that message. Texts take the C escapes \n \t \v \b
 * \r \f \\, an octal \ddd and a backslash before the quote character; a backslash at the end of a
 * line continues the text on the next line. The file is read as it stands; nothing is compiled.
 *
 * The library is used from one thread. */
#ifndef LIBLOCALE_LIBLOCALE_H_
#define LIBLOCALE_LIBLOCALE_H_

#ifdef __cplusplus
extern "C" {
#endif

/* The library is built with hidden symbols; only these functions are its interface. */
#if defined(__GNUC__)
#define LOC_API __attribute__((visibility("default")))
#else
#define LOC_API
#endif

/* An open catalog: the messages of one set of one catalog file. */
typedef struct LocCatalog LocCatalog;

/* Codes of LocGetErr. */
enum {
  LOC_OK = 0,
  LOC_ERR_ARGUMENT = 1, /* a null or unusable argument */
  LOC_ERR_READ = 2,     /* the catalog file exists but cannot be read */
  LOC_ERR_SYNTAX = 3,   /* a line of the catalog is not valid */
  LOC_ERR_EMPTY = 4,    /* the catalog holds no message in the set asked for */
  LOC_ERR_NO_MEMORY = 5,
  LOC_ERR_TOO_LARGE = 6, /* the catalog file is larger than 1 MiB; it is not read */
  LOC_ERR_NOT_FOUND = 9  /* no catalog file for the language */
};

/* Opens the catalog file `name` for a language and keeps the messages of `set`.
 *
 * `dir` is the catalog directory; when null or empty, the catalog directory of the installed
 * package, share/quevtools/catalogs found from the folder this library was loaded from, so that
 * it holds for any installation prefix. `language` is a language such as "it_IT" or "it", or "auto"
 * for the first non-empty of the environment variables LC_ALL, LC_MESSAGES and LANG, without any
 * ".encoding" or "@modifier". No language, "C" or "POSIX" stands for `default_language`, a code
 * ("en") or an English language name ("english"). The file is looked up as dir/ll_CC/name, then
 * dir/ll/name. A file of more than 1 MiB (1048576 bytes) is refused from its size, unread.
 *
 * Returns the catalog, or null with the reason kept for LocGetErr and LocGetErrStr. */
LOC_API LocCatalog* LocOpenCat(const char* name, const char* dir, const char* language, int set,
                               const char* default_language);

/* The code of the failure of the last LocOpenCat; LOC_OK after one that succeeded. */
LOC_API int LocGetErr(void);

/* Writes the text of the last LocOpenCat failure into buffer, cut to size - 1 bytes and
 * NUL-terminated; the empty string when there was none. Returns 1, or 0 when buffer is null or
 * size is not positive. */
LOC_API int LocGetErrStr(char* buffer, int size);

/* The catalog's text for message `id`, valid until LocCloseCat; `fallback` when the catalog holds
 * no text for the id or is null. */
LOC_API const char* LocGetCatStr(const LocCatalog* catalog, int id, const char* fallback);

/* Closes the catalog and releases its texts. Accepts null. Returns 1. */
LOC_API int LocCloseCat(LocCatalog* catalog);

#ifdef __cplusplus
}
#endif

#endif /* LIBLOCALE_LIBLOCALE_H_ */

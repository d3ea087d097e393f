/* kintor: CHARMM force-field parameter sets (libkintor.so).
 *
 * A parameter set is loaded from one CHARMM parameter or stream file, further files are appended
 * over it (a later parameter replaces an earlier one with the same key), and the merged set is
 * saved as one CHARMM parameter file. Every operation returns 1 on success and 0 on failure; the
 * reason of the last failure is kept for _KT_ErrCode.
 *
 * What is read:
 * - Parameter files (.prm, .inp; card format, "flex" included): an optional title ('*' lines up
 *   to a line holding only '*'), then the sections ATOMS (MASS lines), BONDS, ANGLES or THETAS
 *   (optionally with Urey-Bradley Kub and S0), DIHEDRALS or PHI (several terms per four types),
 *   IMPROPER or IMPHI, CMAP (eight types, the resolution, then resolution x resolution values
 *   over any number of lines), NONBONDED or NBONDED (with its option words, continued over lines
 *   ending in '-'), NBFIX, HBOND (with its options), up to END or RETURN, which end the file.
 *   Keywords may be written in any case and shortened to four letters. '!' starts a comment;
 *   blank lines are ignored. Sections the set does not model (THOLE, NBTHOLE, ANISOTROPY,
 *   EQUIVALENCE, VOLUMES, and any other keyword of four letters or more alone on its line) are
 *   kept as text and written back, wherever they stand. Nothing is skipped: a line before the
 *   first section, words after a keyword other than NONBONDED and HBOND, and a word one letter
 *   away from a keyword of the modelled sections (BNDS) are faults.
 * - Stream files (any file with a READ command, and a file named .str without any parameter
 *   section): CHARMM scripts. Every inline parameter block, from a "read para... card" line to
 *   its END (or RETURN), counts, in file order, and is read like a parameter file; a READ
 *   command inside a block is a fault (its END is missing). Topology blocks and other inline
 *   "read ... card" blocks are skipped up to their END; every other line is a CHARMM command
 *   and brings nothing in (set, if, return, stop, ..., with their lines continued by a final
 *   '-'); none of them ends the reading.
 * Atom types are matched without regard to case and written as they were read; 'X' is a type
 * like any other. Numbers are read the same under every locale. Each file is read whole into
 * memory once: what it turns into while the set is held changes nothing of the set.
 *
 * How files merge: a parameter replaces an earlier one with the same key, whole (an angle
 * without Urey-Bradley terms removes earlier ones, a nonbonded line without 1-4 values removes
 * earlier 1-4 values). Keys read the same in both directions: bond a-b = b-a, angle a-b-c =
 * c-b-a, dihedral and improper a-b-c-d = d-c-b-a, CMAP likewise over its eight types; NBFIX per
 * unordered pair; HBOND per donor-acceptor pair; masses and nonbonded entries per type. Dihedral
 * terms are kept per key and periodicity: a term with a known periodicity replaces that term, a
 * new periodicity is added to the others. The NONBONDED and HBOND options of the last file that
 * has any are kept.
 *
 * What is written: the header, byte for byte (a newline is added when it lacks a final one),
 * then ATOMS (MASS lines with index -1, so that CHARMM numbers the types itself), BONDS, ANGLES,
 * DIHEDRALS, IMPROPER, CMAP, NONBONDED with its options, NBFIX, the sections kept as text,
 * HBOND, and END, in columns. Every number is written as it was read. Each entry keeps its
 * trailing comment and the indented comment lines below it; an entry that replaced a different
 * value is followed by a comment naming the file of each.
 *
 * Conflicts: every value that replaced a different value of the same key (the same numbers
 * written otherwise, 1.0 and 1.00, are the same value) is kept on record with the set, also
 * where both lines are in one file; _KT_ParConflictCount and _KT_ParConflict tell them, so that
 * a caller can report or refuse a merge whose result depends on the order of its files.
 *
 * The library is used from one thread. */
#ifndef KINTOR_KINTOR_H_
#define KINTOR_KINTOR_H_

#ifdef __cplusplus
extern "C" {
#endif

/* A parameter set. The caller owns the record; the library owns what it points to. The caller
 * neither initialises nor reads it: _KT_ParLoad fills it from scratch and _KT_ParFree releases
 * it, also after a failed load. */
typedef struct KT_ParSet {
  void* impl;
} KT_ParSet;

/* Codes of _KT_ErrCode. A failed load or append also writes one line on standard error naming
 * the file, and for malformed content the line number and what was expected there (nothing for a
 * missing file); a failed save names the output and the reason. Nothing is written on success. */
enum {
  KT_OK = 0,
  KT_ERR_UNREADABLE = 403, /* the file exists but cannot be read (permissions, a directory) */
  KT_ERR_NOT_FOUND = 404,  /* the file does not exist (also for a null or empty path) */
  KT_ERR_STATE = 409,      /* the record holds no loaded set, or the library is not started */
  KT_ERR_MALFORMED = 422,  /* the content is not a valid CHARMM parameter or stream file: a line
                              with missing fields, a word where a number belongs, a CMAP grid of
                              the wrong size, binary data, parameters outside any section */
  KT_ERR_WRITE = 500,      /* the output could not be written; an existing file there is kept */
  KT_ERR_NO_MEMORY = 507   /* out of memory */
};

/* Starts the library. Returns 1. */
int _KT_Init(void);

/* Fills *set from scratch with the parameters of the file at path. The record may hold anything
 * before; after a failure it holds no set (and _KT_ParFree on it is harmless). 409 before
 * _KT_Init. */
int _KT_ParLoad(KT_ParSet* set, const char* path);

/* Applies the parameters of the file at path over *set. What the file changes is taken back when
 * it turns out faulty: after a failure the set is as it was, also when memory ran out (507). 409
 * when *set holds no loaded set. */
int _KT_ParAppend(KT_ParSet* set, const char* path);

/* Writes *set to path as a CHARMM parameter file that begins with header, byte for byte. The file
 * is written beside path and renamed into place only when complete, with the owner, group and
 * permissions of the file it replaces where the process may give them (setuid and setgid only
 * where owner and group were both kept). A symbolic link at path is followed only where the
 * kernel follows it for a shell's redirection, and its target is replaced; an existing output
 * that is not a regular file (a FIFO, a device), or that is the file open as standard output or
 * standard error, is written into, never replaced; an existing file that may not be written, or a
 * link the kernel refuses, is left alone (500). */
int _KT_ParSave(KT_ParSet* set, const char* path, const char* header);

/* Releases what *set holds and leaves it empty. Returns 1; harmless on an empty record, a record
 * released already, or one whose load failed. */
int _KT_ParFree(KT_ParSet* set);

/* The code of the last failure (KT_OK when none). _KT_ParFree does not change it. */
int _KT_ErrCode(void);

/* Shuts the library down; harmless when _KT_Init was never called. Returns 1. */
int _KT_Close(void);

/* One value that replaced a different value of the same key. The strings belong to the set. */
typedef struct KT_Conflict {
  const char* section;   /* as a listing names it: MASS, BOND, ANGLE, DIHEDRAL, IMPROPER, CMAP,
                            NONBONDED, NBFIX, HBOND */
  const char* types;     /* the atom types of the replacing line, as written, one blank apart */
  const char* old_value; /* the values replaced, as written, one blank apart (for a CMAP the
                            resolution and the size of its grid) */
  const char* old_path;  /* the file of the replaced line, as its path was given */
  int old_line;          /* its line, from 1 */
  const char* new_value; /* likewise for the replacing line */
  const char* new_path;
  int new_line;
} KT_Conflict;

/* How many conflicts *set holds: the values that replaced a different value of their key since
 * it was loaded, its first file included. -1 (409) when *set holds no loaded set. */
int _KT_ParConflictCount(const KT_ParSet* set);

/* Fills *conflict with conflict number index (from 0, in the order the files and their lines
 * were read). The strings stay valid until *set is appended to or released. Returns 1; 0 for an
 * index out of range or a null conflict (the last failure's code is then left as it was), and
 * 0 (409) when *set holds no loaded set. */
int _KT_ParConflict(const KT_ParSet* set, int index, KT_Conflict* conflict);

/* The kinds of bonded parameter that _KT_ParHas looks up, with the number of atom types each
 * takes. */
enum {
  KT_BOND = 1,     /* 2 types */
  KT_ANGLE = 2,    /* 3 types */
  KT_DIHEDRAL = 3, /* 4 types */
  KT_IMPROPER = 4, /* 4 types */
  KT_CMAP = 5      /* 8 types: the two dihedrals of a cross-term, one after the other */
};

/* Whether *set holds a parameter of `kind` for the atom types types[0] .. types[count - 1]:
 * matched as the set keys its entries, without regard to case and also read backwards (bond a-b
 * is b-a, angle a-b-c is c-b-a, dihedral and improper a-b-c-d are d-c-b-a, a CMAP's eight types
 * likewise). 'X' is a type like any other here: it finds an entry written with X in that place,
 * and which wildcard forms to try, in which order, is the caller's rule. A dihedral with several
 * terms is found once. Returns 1 when the set holds it and 0 when it does not, leaving
 * _KT_ErrCode as it was; -1 when the question cannot be answered: 409 when *set holds no loaded
 * set or the library is not started, 422 for an unknown kind, a count other than the kind's, or a
 * null type. */
int _KT_ParHas(const KT_ParSet* set, int kind, const char* const* types, int count);

#ifdef __cplusplus
}
#endif

#endif /* KINTOR_KINTOR_H_ */

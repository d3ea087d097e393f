/* kintor: CHARMM force-field parameter sets (libkintor.so).
 *
 * A parameter set is loaded from one CHARMM parameter or stream file, further files are appended
 * over it (a later parameter replaces an earlier one with the same key), and the merged set is
 * saved as one CHARMM parameter file. Every operation returns 1 on success and 0 on failure; the
 * reason of the last failure is kept for _KT_ErrCode.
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

/* Codes of _KT_ErrCode. */
enum {
  KT_OK = 0,
  KT_ERR_UNREADABLE = 403, /* the file exists but cannot be read (permissions, a directory) */
  KT_ERR_NOT_FOUND = 404,  /* the file does not exist */
  KT_ERR_STATE = 409,      /* the set was not loaded, or the library is not started */
  KT_ERR_MALFORMED = 422,  /* the content is not a valid CHARMM parameter file */
  KT_ERR_WRITE = 500,      /* the output could not be written */
  KT_ERR_NO_MEMORY = 507   /* out of memory */
};

/* Starts the library. Returns 1. */
int _KT_Init(void);

/* Fills *set from scratch with the parameters of the file at path. */
int _KT_ParLoad(KT_ParSet* set, const char* path);

/* Applies the parameters of the file at path over *set. */
int _KT_ParAppend(KT_ParSet* set, const char* path);

/* Writes *set to path as a CHARMM parameter file that begins with header, byte for byte. The file
 * is written beside path and renamed into place only when complete. */
int _KT_ParSave(KT_ParSet* set, const char* path, const char* header);

/* Releases what *set holds and leaves it empty. Returns 1. */
int _KT_ParFree(KT_ParSet* set);

/* The code of the last failure (KT_OK when none). _KT_ParFree does not change it. */
int _KT_ErrCode(void);

/* Shuts the library down; harmless when _KT_Init was never called. Returns 1. */
int _KT_Close(void);

#ifdef __cplusplus
}
#endif

#endif /* KINTOR_KINTOR_H_ */

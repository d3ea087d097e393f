// The codes of a failure, as the C interface reports them through _KT_ErrCode.
#ifndef KINTOR_ERRORS_H_
#define KINTOR_ERRORS_H_

namespace kintor {

enum ErrorCode : int {
  kOk = 0,
  kUnreadable = 403,   // the file exists but cannot be read
  kNotFound = 404,     // the file does not exist
  kNotLoaded = 409,    // no loaded set, or the library is not started
  kMalformed = 422,    // not a valid parameter or stream file
  kWriteFailed = 500,  // the output could not be written
  kOutOfMemory = 507,
};

}  // namespace kintor

#endif  // KINTOR_ERRORS_H_

// The two ways a cycle can end early, and the errors that carry a text for the user.
#pragma once

#include <stdexcept>
#include <string>

namespace du {

// A failure that ends the cycle and is shown in the application's error box with its text.
class AppError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The local or the trial server's database refused something (connection, statement, field).
class DatabaseError : public AppError {
  public:
    using AppError::AppError;
};

// The database could not be reached, or its connection was lost (network, server shut down):
// the database is not the program's to mend, unlike a statement it refused.
class DatabaseUnreachable : public DatabaseError {
  public:
    using DatabaseError::DatabaseError;
};

// A form post failed: no connection, a time-out, a status outside 200-299, a broken reply.
class NetworkError : public AppError {
  public:
    using AppError::AppError;
};

// A field text that the multipart writer refuses (a lone "%").
class FormFieldError : public AppError {
  public:
    using AppError::AppError;
};

// A diagnostic file that could not be written.
class FileError : public AppError {
  public:
    using AppError::AppError;
};

// Ends the cycle after the program has shown its own message box; nothing more is shown.
class SilentAbort : public std::exception {
  public:
    const char* what() const noexcept override { return "cycle aborted"; }
};

}  // namespace du

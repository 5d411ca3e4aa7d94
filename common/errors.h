// What ends a cycle early, each with the text that the user is shown: the store check's refusal,
// an abort after the program's own box, and the errors of its kinds (settings, the databases,
// the requests, the server's replies, the files). The cycle catches them in one place; with
// on_failure=retry, the retry's table (upload/cycle_retry.h) says for each kind whether a later
// cycle can mend it or a person is needed. A cycle that the server paces ends with ServerBusy,
// which that table owns.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace du {

// A failure that ends the cycle and is shown in the application's error box with its text (with
// retry, when a later cycle can mend it, on the status line until the retry gives up).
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

// A request failed (a query or a form post): no connection, a refused TLS handshake or
// certificate, a time-out, a status outside 200-299, a broken reply.
class NetworkError : public AppError {
  public:
    using AppError::AppError;
    // A reply whose status is outside 200-299: the text is its status line; the status, its
    // Retry-After header (empty when none) and the first bytes of its body are kept beside it.
    NetworkError(const std::string& statusLine, unsigned status, std::string retryAfter,
                 std::string bodyStart)
        : AppError(statusLine),
          status_(status),
          retryAfter_(std::move(retryAfter)),
          bodyStart_(std::move(bodyStart)) {}

    // 0 when no reply came (or it was not HTTP).
    unsigned status() const { return status_; }
    const std::string& retryAfter() const { return retryAfter_; }
    const std::string& bodyStart() const { return bodyStart_; }

  private:
    unsigned status_ = 0;
    std::string retryAfter_;
    std::string bodyStart_;
};

// The server answered a query, but with an error text ("<RESULT>...") or with something that
// is not a data packet; the text is the whole reply.
class ReplyError : public AppError {
  public:
    using AppError::AppError;
};

// A field text that the multipart writer refuses (a lone "%").
class FormFieldError : public AppError {
  public:
    using AppError::AppError;
};

// A file of the program's own that could not be written or read back: a diagnostic file, a
// script's file (the full disk, a read-only folder).
class FileError : public AppError {
  public:
    using AppError::AppError;
    // "Cannot create file "<file>". <why>": the one text of a file the store's disk refused.
    static FileError cannotCreate(const std::string& file, const std::string& why) {
        return FileError("Cannot create file \"" + file + "\". " + why);
    }
};

// A script's file read back is not what the program wrote into it: another program changed it
// meanwhile. Its bytes were not handed on.
class ScriptChanged : public FileError {
  public:
    using FileError::FileError;
};

// The store check says the store may not upload now (the server has no row of it, or its row
// does not allow it): the program has warned (with retry, on the status line), and asks again at
// a later cycle.
class StoreRefusal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Ends the cycle after the program has shown its own message box (with retry, held on the
// status line); nothing more is shown.
class SilentAbort : public std::exception {
  public:
    const char* what() const noexcept override { return "cycle aborted"; }
};

}  // namespace du

// The parameter blocks of an attachment and of a transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "firebird/connection.h"

namespace platform::fb {

class ParameterBlock {
  public:
    explicit ParameterBlock(char version) { bytes_.push_back(version); }

    void addText(char item, std::string_view value, std::string_view what) {
        if (value.size() > 255) throw du::DatabaseError(std::string(what) + " is too long");
        bytes_.push_back(item);
        bytes_.push_back(static_cast<char>(value.size()));
        bytes_.append(value);
    }
    void addInteger(char item, std::uint32_t value) {
        bytes_.push_back(item);
        bytes_.push_back(4);
        for (int shift = 0; shift < 32; shift += 8) {
            bytes_.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    }

    const char* data() const { return bytes_.data(); }
    short size() const { return static_cast<short>(bytes_.size()); }

  private:
    std::string bytes_;
};

struct Api;

// The user, password, role and character set of an attachment; the in-process cache where the
// params ask for one and the client library `api` reads it.
ParameterBlock attachBlock(const ConnectParams& params, const Api& api);

// Read committed with record versions, waiting on locks or not.
std::string transactionBlock(bool waitOnLocks);

}  // namespace platform::fb

// Reads the client data set engine's XML data packet into a RowSet. The packet's string
// values are bytes of the writer's ANSI code page with no encoding declaration: they are
// parsed as bytes and never re-encoded.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/row_set.h"

namespace platform {

class DataPacketError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Replaces the content of `out` with the packet's fields and data rows (rows marked as
// original or deleted by RowState are not data). Throws DataPacketError when `packet` is not
// a well-formed data packet with METADATA/FIELDS and ROWDATA.
void loadDataPacket(std::string_view packet, du::RowSet& out);

// As loadDataPacket, for a reply of which only the number of data rows is used: `out` gets
// the fields and the count (RowSet::assignCount), no values. The same packets are refused
// with the same errors, and every value is checked as the loader checks it; the rows of the
// usual shape are counted without a tree or a cell per value.
void countDataPacket(std::string_view packet, du::RowSet& out);

// countDataPacket for a packet that arrives in pieces: the rows of the usual shape are counted
// as their bytes come, never held. A packet of another shape cannot be counted so: finish()
// then says so, and the caller hands the whole packet to countDataPacket.
class DataPacketCounter {
  public:
    DataPacketCounter();
    ~DataPacketCounter();
    DataPacketCounter(const DataPacketCounter&) = delete;
    DataPacketCounter& operator=(const DataPacketCounter&) = delete;

    // The next bytes of the packet. DataPacketError for a value that the loader refuses (the
    // packet is refused whatever follows).
    void feed(std::string_view piece);
    // After the last piece: true with `out` set as countDataPacket sets it; false when the
    // packet must be counted whole. `out` is left alone then.
    bool finish(du::RowSet& out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform

// Writes a RowSet as the client data set engine's XML data packet: what the central server
// answers a query with. The trial server answers with it, and tests and the sample tools make
// replies with it; the program itself only reads packets (data_packet.h).
#pragma once

#include <string>

#include "common/row_set.h"
#include "packet/data_packet.h"

namespace platform {

// Writes `rows` as a data packet, the way the engine answers a query: the declaration
// without encoding, METADATA with one FIELD a field, ROWDATA with one ROW a row, a null
// value as an absent attribute. Used by the trial server.
std::string writeDataPacket(const du::RowSet& rows);

}  // namespace platform

// The data packet reader on any reply body: the central server's query replies are read
// with it. A packet that reads is written again the way the trial server writes replies, and
// must read back to the same fields and values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/row_set.h"
#include "packet/data_packet.h"
#include "packet/writer.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The writer has no type of its own for a field type it does not know, and writes it as a
// string.
du::FieldType written(du::FieldType type) {
    return type == du::FieldType::ftUnknown ? du::FieldType::ftString : type;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using du::fuzz::check;
    du::RowSet rows;
    try {
        platform::loadDataPacket(du::fuzz::asText(data, size), rows);
    } catch (const platform::DataPacketError&) {
        return 0;
    }
    // The count replies are counted by a scanner of their own: it must agree with the reader.
    du::RowSet counted;
    try {
        platform::countDataPacket(du::fuzz::asText(data, size), counted);
    } catch (const platform::DataPacketError&) {
        check(false, "a packet that the reader takes is refused by the counter");
    }
    check(counted.rowCount() == rows.rowCount(), "the counter and the reader disagree");
    du::RowSet again;
    try {
        platform::loadDataPacket(platform::writeDataPacket(rows), again);
    } catch (const platform::DataPacketError& e) {
        check(false, "a packet that was read cannot be written and read again");
    }
    check(again.fieldCount() == rows.fieldCount(), "the field count changed on the way round");
    check(again.rowCount() == rows.rowCount(), "the row count changed on the way round");
    for (std::size_t f = 0; f < rows.fieldCount(); ++f) {
        check(again.fieldDefs()[f].name == rows.fieldDefs()[f].name, "a field name changed");
        check(again.fieldDefs()[f].type == written(rows.fieldDefs()[f].type),
              "a field type changed");
    }
    for (std::size_t r = 0; r < rows.rowCount(); ++r) {
        for (std::size_t f = 0; f < rows.fieldCount(); ++f) {
            check(rows.isNullAt(r, f) == again.isNullAt(r, f), "a null value changed");
            check(rows.textAt(r, f) == again.textAt(r, f), "a value's text changed");
        }
    }
    return 0;
}

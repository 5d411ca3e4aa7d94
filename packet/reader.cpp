#include <cstddef>

#include "packet/cells.h"
#include "packet/data_packet.h"
#include "packet/frame.h"

namespace platform {

namespace {

using du::Cell;
using namespace packet;

// Reads one ROW element's attributes: calls `take(index, value)` for a field's value and
// returns whether the row is data (RowState).
template <typename Take>
bool readRowAttributes(const PacketFields& fields, const pugi::xml_node& rowNode, Take take) {
    const std::size_t fieldCount = fields.defs.size();
    bool isData = true;
    // Attributes normally follow the field order: try the next field before the map.
    std::size_t next = 0;
    for (const pugi::xml_attribute& attr : rowNode.attributes()) {
        const std::string_view name = attr.name();
        std::size_t index = fieldCount;
        if (next < fieldCount && fields.attrNames[next] == name) {
            index = next;
        } else if (const auto found = fields.byAttr.find(name); found != fields.byAttr.end()) {
            index = found->second;
        }
        if (index < fieldCount) {
            take(index, attr.value());
            next = index + 1;
        } else if (name == "RowState") {
            isData = isDataRowState(attr.value());
        }
    }
    return isData;
}

}  // namespace

void loadDataPacket(std::string_view packet, du::RowSet& out) {
    ParsedHead head;
    parsePacket(packet, head);
    PacketFields fields = readFields(head.fieldsNode);
    // Filled aside, so that `out` keeps its content when a value is refused.
    du::RowSet rows;
    rows.assign(fields.defs, {});
    du::Row row(fields.defs.size());
    for (const pugi::xml_node& rowNode : head.rowData.children("ROW")) {
        for (Cell& cell : row) cell = Cell::null();
        const bool isData =
            readRowAttributes(fields, rowNode, [&](std::size_t index, const char* value) {
                row[index] = readCell(fields.defs[index], value);
            });
        if (!isData) continue;
        rows.addRow();
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (!row[i].isNull) rows.setCell(i, row[i].text, row[i].number);
        }
    }
    out = std::move(rows);
}

}  // namespace platform

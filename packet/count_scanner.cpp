#include <cstddef>
#include <optional>
#include <string>

#include "packet/cells.h"
#include "packet/data_packet.h"
#include "packet/field_types.h"
#include "packet/frame.h"

namespace platform {

namespace {

using namespace packet;

// The rows of a packet in its usual shape, counted without building a tree of them:
//   ... <ROWDATA> (<ROW name="value" .../> separated by white space)* </ROWDATA></DATAPACKET>
// Every value is checked as the loader checks it. Anything else (a comment, an entity, an
// element inside a row, a ROWDATA with attributes) gives nullopt: the full loader decides.
std::optional<std::size_t> countPlainRows(const PacketFields& fields, std::string_view rows) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t count = 0;
    std::size_t i = 0;
    const std::size_t n = rows.size();
    const auto skipSpace = [&] {
        while (i < n && isSpace(rows[i])) ++i;
    };
    for (;;) {
        skipSpace();
        if (i == n) break;
        if (rows.compare(i, 4, "<ROW") != 0 || i + 4 >= n ||
            !(isSpace(rows[i + 4]) || rows[i + 4] == '/')) {
            return std::nullopt;
        }
        i += 4;
        bool isData = true;
        std::size_t next = 0;
        for (;;) {
            skipSpace();
            if (i >= n) return std::nullopt;
            if (rows[i] == '/') {
                if (i + 1 >= n || rows[i + 1] != '>') return std::nullopt;
                i += 2;
                break;
            }
            const std::size_t nameStart = i;
            while (i < n && rows[i] != '=' && !isSpace(rows[i]) && rows[i] != '/' &&
                   rows[i] != '>' && rows[i] != '<' && rows[i] != '"' && rows[i] != '\'') {
                ++i;
            }
            if (i == nameStart || i >= n || rows[i] != '=') return std::nullopt;
            const std::string_view name = rows.substr(nameStart, i - nameStart);
            ++i;
            if (i >= n || (rows[i] != '"' && rows[i] != '\'')) return std::nullopt;
            const char quote = rows[i++];
            const std::size_t valueEnd = rows.find(quote, i);
            if (valueEnd == std::string_view::npos) return std::nullopt;
            const std::string_view value = rows.substr(i, valueEnd - i);
            // References and white space other than spaces are turned into other bytes by
            // the parser: such a value is left to it.
            if (value.find_first_of("&<\t\r\n") != std::string_view::npos) return std::nullopt;
            i = valueEnd + 1;
            if (i < n && !isSpace(rows[i]) && rows[i] != '/') return std::nullopt;
            std::size_t index = fields.defs.size();
            if (next < fields.defs.size() && fields.attrNames[next] == name) {
                index = next;
            } else if (const auto found = fields.byAttr.find(name); found != fields.byAttr.end()) {
                index = found->second;
            }
            if (index < fields.defs.size()) {
                if (valueKind(fields.defs[index].type) != ValueKind::kText) {
                    readCell(fields.defs[index], value);  // throws as the loader does
                }
                next = index + 1;
            } else if (name == "RowState") {
                isData = isDataRowState(value);
            }
        }
        if (isData) ++count;
    }
    return count;
}

}  // namespace

void countDataPacket(std::string_view packet, du::RowSet& out) {
    // The frame without its rows: the packet with the ROWDATA content taken out, parsed as a
    // whole, so it is checked exactly as the loader checks it.
    constexpr std::string_view kOpen = "<ROWDATA>";
    constexpr std::string_view kClose = "</ROWDATA>";
    const std::size_t open = packet.find(kOpen);
    const std::size_t close = packet.rfind(kClose);
    if (open != std::string_view::npos && close != std::string_view::npos &&
        close >= open + kOpen.size()) {
        std::string frame;
        frame.reserve(open + kOpen.size() + (packet.size() - close));
        frame.append(packet.substr(0, open + kOpen.size())).append(packet.substr(close));
        ParsedHead head;
        bool framed = true;
        try {
            parsePacket(frame, head);
        } catch (const DataPacketError&) {
            framed = false;  // the full loader says why
        }
        if (framed && !head.rowData.first_child()) {
            PacketFields fields = readFields(head.fieldsNode);
            const std::string_view rows =
                packet.substr(open + kOpen.size(), close - open - kOpen.size());
            if (const auto count = countPlainRows(fields, rows)) {
                out.assignCount(std::move(fields.defs), *count);
                return;
            }
        }
    }
    du::RowSet rows;
    loadDataPacket(packet, rows);
    out.assignCount(rows.fieldDefs(), rows.rowCount());
}

}  // namespace platform

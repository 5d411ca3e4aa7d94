#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "packet/cells.h"
#include "packet/data_packet.h"
#include "packet/field_types.h"
#include "packet/frame.h"

namespace platform {

namespace {

using namespace packet;

constexpr std::string_view kOpen = "<ROWDATA>";
constexpr std::string_view kClose = "</ROWDATA>";
// What is held of a packet around its rows, and of one row: a packet beyond these is no packet
// of the usual shape, and is counted whole.
constexpr std::size_t kMostHead = std::size_t{1} << 20;
constexpr std::size_t kMostTail = std::size_t{64} << 10;
constexpr std::size_t kMostRow = std::size_t{1} << 20;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bytes that end an attribute's name, and those that a value must not hold to be taken as
// it stands (references, and white space that the parser turns into spaces), looked up a byte
// at a time: a count reply is a row of a few short values for every row of the day.
struct ByteClasses {
    std::array<bool, 256> endsName{};
    std::array<bool, 256> changedInValue{};
};
constexpr ByteClasses kBytes = [] {
    ByteClasses classes;
    for (const char c : std::string_view("= \t\r\n/><\"'"))
        classes.endsName[static_cast<unsigned char>(c)] = true;
    for (const char c : std::string_view("&<\t\r\n"))
        classes.changedInValue[static_cast<unsigned char>(c)] = true;
    return classes;
}();

bool isPrefixOf(std::string_view start, std::string_view whole) {
    return start.size() <= whole.size() && whole.substr(0, start.size()) == start;
}

enum class Scan {
    kMore,   // the bytes end inside a row: more must come
    kEnd,    // "</ROWDATA>" follows the rows
    kOther,  // something that is no row of the usual shape
};

// The rows of a packet in its usual shape, counted without building a tree of them:
//   ... <ROWDATA> (<ROW name="value" .../> separated by white space)* </ROWDATA></DATAPACKET>
// Scans `rows` from `at`, adding each whole data row to `count`; `at` is left where the
// scan stopped (the start of the unfinished row, or of "</ROWDATA>"). Every value is checked as
// the loader checks it. Anything else (a comment, an entity, an element inside a row, a ROWDATA
// with attributes) is kOther: the full loader decides.
Scan scanRows(const PacketFields& fields, std::string_view rows, std::size_t& at,
              std::size_t& count) {
    std::size_t i = at;
    const std::size_t n = rows.size();
    const auto skipSpace = [&] {
        while (i < n && isSpace(rows[i])) ++i;
    };
    for (;;) {
        skipSpace();
        at = i;
        const std::string_view rest = rows.substr(i);
        if ((rest.size() < kClose.size() && isPrefixOf(rest, kClose)) || isPrefixOf(rest, "<ROW"))
            return Scan::kMore;
        if (isPrefixOf(kClose, rest)) return Scan::kEnd;
        if (!isPrefixOf("<ROW", rest) || !(isSpace(rest[4]) || rest[4] == '/')) return Scan::kOther;
        i += 4;
        bool isData = true;
        std::size_t next = 0;
        for (;;) {
            skipSpace();
            if (i >= n) return Scan::kMore;
            if (rows[i] == '/') {
                if (i + 1 >= n) return Scan::kMore;
                if (rows[i + 1] != '>') return Scan::kOther;
                i += 2;
                break;
            }
            const std::size_t nameStart = i;
            while (i < n && !kBytes.endsName[static_cast<unsigned char>(rows[i])]) ++i;
            if (i >= n) return Scan::kMore;
            if (i == nameStart || rows[i] != '=') return Scan::kOther;
            const std::string_view name = rows.substr(nameStart, i - nameStart);
            ++i;
            if (i >= n) return Scan::kMore;
            if (rows[i] != '"' && rows[i] != '\'') return Scan::kOther;
            const char quote = rows[i++];
            std::size_t valueEnd = i;
            bool changed = false;
            while (valueEnd < n && rows[valueEnd] != quote)
                changed |= kBytes.changedInValue[static_cast<unsigned char>(rows[valueEnd++])];
            if (valueEnd >= n) return Scan::kMore;
            // A value that the parser would turn into other bytes is left to it.
            if (changed) return Scan::kOther;
            const std::string_view value = rows.substr(i, valueEnd - i);
            i = valueEnd + 1;
            if (i >= n) return Scan::kMore;
            if (!isSpace(rows[i]) && rows[i] != '/') return Scan::kOther;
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
}

}  // namespace

// The packet is taken apart as it comes: its head up to "<ROWDATA>", its rows, counted and let
// go, and its tail from "</ROWDATA>". The head and the tail are then parsed as one frame, the
// packet with its rows taken out, so that it is checked exactly as the loader checks it.
struct DataPacketCounter::State {
    enum class Phase { kHead, kRows, kTail, kWhole };
    Phase phase = Phase::kHead;
    std::string head;   // the bytes before the rows, "<ROWDATA>" included once found
    std::string carry;  // the bytes of a row that has not ended yet
    std::string tail;
    // The fields, read from the head closed as a packet without rows: the values are checked
    // as they come. The document keeps the names the fields point into.
    ParsedHead fieldsHead;
    PacketFields fields;
    std::size_t count = 0;

    void whole() {
        phase = Phase::kWhole;
        std::string().swap(head);
        std::string().swap(carry);
        std::string().swap(tail);
    }

    void startRows(std::size_t open, std::string_view after) {
        head.resize(open + kOpen.size());
        try {
            parsePacket(head + std::string(kClose) + "</DATAPACKET>", fieldsHead);
        } catch (const DataPacketError&) {
            whole();  // the full loader says why
            return;
        }
        fields = readFields(fieldsHead.fieldsNode);
        phase = Phase::kRows;
        rows(after);
    }

    void rows(std::string_view bytes) {
        std::string_view scanned = bytes;
        if (!carry.empty()) {
            carry.append(bytes);
            scanned = carry;
        }
        std::size_t at = 0;
        const Scan scan = scanRows(fields, scanned, at, count);
        if (scan == Scan::kOther) return whole();
        const std::string rest(scanned.substr(at));
        carry.clear();
        if (scan == Scan::kEnd) {
            phase = Phase::kTail;
            tail.append(rest);
            if (tail.size() > kMostTail) whole();
        } else {
            carry = rest;
            if (carry.size() > kMostRow) whole();
        }
    }
};

DataPacketCounter::DataPacketCounter() : state_(std::make_unique<State>()) {}
DataPacketCounter::~DataPacketCounter() = default;

void DataPacketCounter::feed(std::string_view piece) {
    State& s = *state_;
    switch (s.phase) {
        case State::Phase::kHead: {
            // "<ROWDATA>" may begin in an earlier piece.
            const std::size_t from =
                s.head.size() < kOpen.size() ? 0 : s.head.size() - kOpen.size();
            if (s.head.empty()) {
                const std::size_t open = piece.find(kOpen);
                if (open != std::string_view::npos) {
                    s.head.assign(piece.substr(0, open + kOpen.size()));
                    return s.startRows(open, piece.substr(open + kOpen.size()));
                }
            }
            s.head.append(piece);
            const std::size_t open = s.head.find(kOpen, from);
            if (open != std::string::npos) {
                const std::string after = s.head.substr(open + kOpen.size());
                return s.startRows(open, after);
            }
            if (s.head.size() > kMostHead) s.whole();
            return;
        }
        case State::Phase::kRows:
            return s.rows(piece);
        case State::Phase::kTail:
            s.tail.append(piece);
            if (s.tail.size() > kMostTail) s.whole();
            return;
        case State::Phase::kWhole:
            return;
    }
}

bool DataPacketCounter::finish(du::RowSet& out) {
    State& s = *state_;
    // The rows end at the packet's last "</ROWDATA>", as the frame is cut.
    if (s.phase != State::Phase::kTail || s.tail.find(kClose, 1) != std::string::npos) return false;
    ParsedHead frame;
    try {
        parsePacket(s.head + s.tail, frame);
    } catch (const DataPacketError&) {
        return false;  // the full loader says why
    }
    if (frame.rowData.first_child()) return false;
    PacketFields fields = readFields(frame.fieldsNode);
    out.assignCount(std::move(fields.defs), s.count);
    return true;
}

void countDataPacket(std::string_view packet, du::RowSet& out) {
    DataPacketCounter counter;
    counter.feed(packet);
    if (counter.finish(out)) return;
    du::RowSet rows;
    loadDataPacket(packet, rows);
    out.assignCount(rows.fieldDefs(), rows.rowCount());
}

}  // namespace platform

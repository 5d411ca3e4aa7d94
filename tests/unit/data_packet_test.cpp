#include "packet/data_packet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "packet/writer.h"

namespace platform {
namespace {

using du::FieldType;
using Value = std::optional<std::string>;  // nullopt: a null value
using Table = std::vector<std::vector<Value>>;

const std::string kDeclaration = "<?xml version=\"1.0\" standalone=\"yes\"?>  ";

// A packet on one line as the engine writes it.
std::string packet(const std::string& fields, const std::string& rowData,
                   const std::string& params = "<PARAMS/>") {
    return kDeclaration + "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields + "</FIELDS>" +
           params + "</METADATA>" + rowData + "</DATAPACKET>";
}

du::RowSet load(const std::string& bytes) {
    du::RowSet rows;
    loadDataPacket(bytes, rows);
    return rows;
}

Table cells(du::RowSet& rows) {
    Table table;
    for (rows.first(); !rows.eof(); rows.next()) {
        std::vector<Value> row;
        for (std::size_t i = 0; i < rows.fieldCount(); ++i) {
            const du::FieldRef field = rows.field(i);
            row.push_back(field.isNull() ? Value() : Value(field.asString()));
        }
        table.push_back(row);
    }
    rows.first();
    return table;
}

std::vector<std::string> names(const du::RowSet& rows) {
    std::vector<std::string> out;
    for (const du::FieldDef& def : rows.fieldDefs()) out.push_back(def.name);
    return out;
}

struct ReadCase {
    const char* what;
    std::string packet;
    std::vector<std::string> names;
    Table rows;
};

TEST(LoadDataPacket, ReadsFieldNamesAndRowValues) {
    const std::string twoStrings = R"(<FIELD attrname="A" fieldtype="string" WIDTH="10"/>)"
                                   R"(<FIELD attrname="B" fieldtype="string" WIDTH="10"/>)";
    const ReadCase cases[] = {
        {"self-closed ROWDATA", packet(twoStrings, "<ROWDATA/>"), {"A", "B"}, {}},
        {"empty ROWDATA", packet(twoStrings, "<ROWDATA></ROWDATA>"), {"A", "B"}, {}},
        {"absent attribute is null, empty attribute is empty text",
         packet(twoStrings, R"(<ROWDATA><ROW A="x"/><ROW B=""/><ROW/></ROWDATA>)"),
         {"A", "B"},
         {{"x", {}}, {{}, ""}, {{}, {}}}},
        {"attributes in any order",
         packet(twoStrings, R"(<ROWDATA><ROW B="2" A="1"/></ROWDATA>)"),
         {"A", "B"},
         {{"1", "2"}}},
        {"entities and character references",
         packet(twoStrings, R"(<ROWDATA><ROW A="Maria&apos;s &lt;b&gt; &quot;x&quot; &amp;" )"
                            R"(B="1&#013;&#010;2&#009;3&#092;"/></ROWDATA>)"),
         {"A", "B"},
         {{"Maria's <b> \"x\" &", "1\r\n2\t3\\"}}},
        {"Big5 bytes pass unchanged, next to references",
         packet(twoStrings,
                "<ROWDATA><ROW A=\"\xA4\x61\xB3\x5C\" B=\"\xB3\x5C&#013;\xA4\x61\"/></ROWDATA>"),
         {"A", "B"},
         {{"\xA4\x61\xB3\x5C", "\xB3\x5C\r\xA4\x61"}}},
        {"fieldname names the field, attrname the attribute",
         packet(R"(<FIELD attrname="F1" fieldname="STORE NAME" fieldtype="string" WIDTH="9"/>)"
                R"(<FIELD attrname="ID" fieldtype="i4"/>)",
                R"(<ROWDATA><ROW F1="x" ID="7"/></ROWDATA>)"),
         {"STORE NAME", "ID"},
         {{"x", "7"}}},
        {"original, deleted and unused rows are not data",
         packet(R"(<FIELD attrname="N" fieldtype="i4"/>)",
                R"(<ROWDATA><ROW RowState="4" N="1"/><ROW RowState="1" N="2"/>)"
                R"(<ROW RowState="2" N="3"/><ROW RowState="8" N="4"/><ROW RowState="32" N="5"/>)"
                R"(<ROW RowState="12" N="6"/><ROW RowState="5" N="7"/><ROW RowState="0" N="8"/>)"
                R"(<ROW N="9"/><ROW RowState="64" N="10"/></ROWDATA>)",
                R"(<PARAMS CHANGE_LOG="1 0 4 2 1 8" LCID="1028"/>)"),
         {"N"},
         {{"1"}, {"4"}, {"6"}, {"8"}, {"9"}, {"10"}}},
        {"FIELD with PARAM children, lines between elements",
         "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<DATAPACKET Version=\"2.0\">\r\n"
         "<METADATA><FIELDS><FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"3\">"
         "<PARAM Name=\"ORIGIN\" Value=\"T.S\"/></FIELD></FIELDS><PARAMS/></METADATA>\r\n"
         "<ROWDATA>\r\n<ROW S=\"a\"/>\r\n</ROWDATA>\r\n</DATAPACKET>\r\n",
         {"S"},
         {{"a"}}},
        {"UTF-8 declaration",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  "
         "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"S\" "
         "fieldtype=\"string\" WIDTH=\"6\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
         "<ROW S=\"\xE4\xB8\xAD\"/></ROWDATA></DATAPACKET>",
         {"S"},
         {{"\xE4\xB8\xAD"}}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        du::RowSet rows = load(c.packet);
        EXPECT_EQ(names(rows), c.names);
        EXPECT_EQ(rows.rowCount(), c.rows.size());
        EXPECT_EQ(rows.isEmpty(), c.rows.empty());
        EXPECT_EQ(cells(rows), c.rows);
    }
}

TEST(LoadDataPacket, ReplacesEarlierContentAndPutsTheCursorOnTheFirstRow) {
    du::RowSet rows;
    loadDataPacket(
        packet(R"(<FIELD attrname="A" fieldtype="i4"/><FIELD attrname="B" fieldtype="i4"/>)",
               R"(<ROWDATA><ROW A="1"/><ROW A="2"/></ROWDATA>)"),
        rows);
    rows.next();
    loadDataPacket(packet(R"(<FIELD attrname="UPLOAD_YN" fieldtype="string" WIDTH="1"/>)",
                          R"(<ROWDATA><ROW UPLOAD_YN="Y"/><ROW UPLOAD_YN="N"/></ROWDATA>)"),
                   rows);
    EXPECT_EQ(rows.fieldCount(), 1u);
    EXPECT_EQ(rows.findField("A"), du::RowSet::npos);
    EXPECT_EQ(rows.fieldByName("upload_yn").asString(), "Y");

    loadDataPacket(packet(R"(<FIELD attrname="A" fieldtype="i4"/>)", "<ROWDATA/>"), rows);
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_TRUE(rows.eof());
}

struct TypeCase {
    const char* field;  // the FIELD element's type attributes
    const char* value;  // as written in the ROW
    FieldType type;
    const char* text;
    double number;
};

TEST(LoadDataPacket, MapsFieldTypesAndConvertsValues) {
    const TypeCase cases[] = {
        {R"(fieldtype="string" WIDTH="5")", "  x ", FieldType::ftString, "  x ", 0},
        {R"(fieldtype="string" SUBTYPE="FixedChar" WIDTH="3")", "ab ", FieldType::ftFixedChar,
         "ab ", 0},
        {R"(fieldtype="string" SUBTYPE="WideText" WIDTH="3")", "w", FieldType::ftWideString, "w",
         0},
        {R"(fieldtype="string.uni" WIDTH="6")", "&#20013;", FieldType::ftWideString, "\xE4\xB8\xAD",
         0},
        {R"(fieldtype="i1")", "-5", FieldType::ftSmallint, "-5", -5},
        {R"(fieldtype="i2")", "-32768", FieldType::ftSmallint, "-32768", -32768},
        {R"(fieldtype="i4")", "2147483647", FieldType::ftInteger, "2147483647", 2147483647.0},
        {R"(fieldtype="i8")", "9007199254740993", FieldType::ftLargeint, "9007199254740993",
         9007199254740992.0},
        {R"(fieldtype="ui1")", "255", FieldType::ftWord, "255", 255},
        {R"(fieldtype="ui2")", "65535", FieldType::ftWord, "65535", 65535},
        {R"(fieldtype="ui4")", "4294967295", FieldType::ftLargeint, "4294967295", 4294967295.0},
        {R"(fieldtype="r8")", "1.5E20", FieldType::ftFloat, "1.5E20", 1.5e20},
        {R"(fieldtype="r4")", "-0.25", FieldType::ftFloat, "-0.25", -0.25},
        {R"(fieldtype="r8" SUBTYPE="Money")", "12.34", FieldType::ftCurrency, "12.34", 12.34},
        {R"(fieldtype="fixed" DECIMALS="2" WIDTH="10")", "-1234.50", FieldType::ftBCD, "-1234.50",
         -1234.5},
        {R"(fieldtype="fixedFMT" DECIMALS="4" WIDTH="18")", "0.0001", FieldType::ftFMTBcd, "0.0001",
         0.0001},
        {R"(fieldtype="boolean")", "TRUE", FieldType::ftBoolean, "True", 1},
        {R"(fieldtype="boolean")", "FALSE", FieldType::ftBoolean, "False", 0},
        {R"(fieldtype="date")", "20240229", FieldType::ftDate, "2024/02/29", 45351},
        {R"(fieldtype="date")", "18991230", FieldType::ftDate, "1899/12/30", 0},
        {R"(fieldtype="time")", "18:00:00000", FieldType::ftTime, "18:00:00", 0.75},
        {R"(fieldtype="time")", "06:00:00", FieldType::ftTime, "06:00:00", 0.25},
        {R"(fieldtype="dateTime")", "20240229T12:00:00000", FieldType::ftDateTime,
         "2024/02/29 12:00:00", 45351.5},
        {R"(fieldtype="dateTime")", "20240229", FieldType::ftDateTime, "2024/02/29", 45351},
        {R"(fieldtype="SQLdateTime")", "20240301T00:00:00000", FieldType::ftTimeStamp, "2024/03/01",
         45352},
        {R"(fieldtype="SQLdateTime")", "20240301T00:00:01000", FieldType::ftTimeStamp,
         "2024/03/01 00:00:01", 45352 + 1.0 / 86400},
        {R"(fieldtype="bin.hex" SUBTYPE="Text")", "line1&#013;&#010;\xA4\x61", FieldType::ftMemo,
         "line1\r\n\xA4\x61", 0},
        {R"(fieldtype="bin.hex" SUBTYPE="Binary")", "AAH/gA==", FieldType::ftBlob, "", 0},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.value);
        du::RowSet rows =
            load(packet(std::string("<FIELD attrname=\"V\" ") + c.field + "/>",
                        std::string("<ROWDATA><ROW V=\"") + c.value + "\"/></ROWDATA>"));
        ASSERT_EQ(rows.rowCount(), 1u);
        EXPECT_EQ(du::fieldTypeName(rows.field(0).dataType()), du::fieldTypeName(c.type));
        EXPECT_FALSE(rows.field(0).isNull());
        if (c.type != FieldType::ftBlob) {
            EXPECT_EQ(rows.field(0).asString(), c.text);
        }
        EXPECT_DOUBLE_EQ(rows.field(0).asFloat(), c.number);
    }
}

TEST(LoadDataPacket, DecodesBlobBytes) {
    du::RowSet rows = load(packet(R"(<FIELD attrname="B" fieldtype="bin.hex"/>)",
                                  R"(<ROWDATA><ROW B="AAH/gA=="/><ROW B="QUJD"/></ROWDATA>)"));
    EXPECT_EQ(rows.field(0).asString(), std::string("\x00\x01\xFF\x80", 4));
    rows.next();
    EXPECT_EQ(rows.field(0).asString(), "ABC");
}

TEST(LoadDataPacket, RejectsWhatIsNotADataPacket) {
    const std::string oneField = R"(<FIELD attrname="A" fieldtype="i4"/>)";
    const std::string whole = packet(oneField, R"(<ROWDATA><ROW A="1"/></ROWDATA>)");
    const std::pair<const char*, std::string> cases[] = {
        {"empty reply", ""},
        {"garbage", "garbage \x01\x02 not xml"},
        {"error reply", "<RESULT>Login failed</RESULT>"},
        {"lower-case error reply", "<result>x</result>"},
        {"truncated", whole.substr(0, whole.size() - 20)},
        {"HTML error page",
         "<!DOCTYPE html>\r\n<html><head><title>500 Internal Server Error</title></head>"
         "<body><h1>Internal Server Error</h1></body></html>"},
        {"no FIELDS", kDeclaration + "<DATAPACKET Version=\"2.0\"><METADATA><PARAMS/></METADATA>"
                                     "<ROWDATA/></DATAPACKET>"},
        {"no METADATA", kDeclaration + "<DATAPACKET Version=\"2.0\"><ROWDATA/></DATAPACKET>"},
        {"no ROWDATA", kDeclaration + "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + oneField +
                           "</FIELDS></METADATA></DATAPACKET>"},
        {"FIELD without attrname", packet(R"(<FIELD fieldtype="i4"/>)", "<ROWDATA/>")},
        {"FIELD without fieldtype", packet(R"(<FIELD attrname="A"/>)", "<ROWDATA/>")},
        {"number that is not one", packet(oneField, R"(<ROWDATA><ROW A="12x"/></ROWDATA>)")},
        {"impossible date", packet(R"(<FIELD attrname="D" fieldtype="date"/>)",
                                   R"(<ROWDATA><ROW D="20230229"/></ROWDATA>)")},
        {"date in another form", packet(R"(<FIELD attrname="D" fieldtype="dateTime"/>)",
                                        R"(<ROWDATA><ROW D="2024-01-02 10:00"/></ROWDATA>)")},
        {"time without its T", packet(R"(<FIELD attrname="D" fieldtype="SQLdateTime"/>)",
                                      R"(<ROWDATA><ROW D="20240102 10:00:00000"/></ROWDATA>)")},
        {"bad RowState", packet(oneField, R"(<ROWDATA><ROW RowState="x" A="1"/></ROWDATA>)")},
        {"undefined entity", packet(oneField, R"(<ROWDATA><ROW A="&nbsp;"/></ROWDATA>)")},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        du::RowSet rows;
        EXPECT_THROW(loadDataPacket(bytes, rows), DataPacketError);
    }
}

TEST(WriteDataPacket, WritesTheEngineFormOnOneLine) {
    du::RowSet rows;
    rows.assign({{"STOCK_ID", FieldType::ftString},
                 {"QTY", FieldType::ftInteger},
                 {"PRICE", FieldType::ftFMTBcd},
                 {"SALDATE", FieldType::ftDate},
                 {"NOTE", FieldType::ftMemo}},
                {{du::Cell::of("A'1"), du::Cell::of("3", 3), du::Cell::of("12.5", 12.5),
                  du::Cell::of("2024/02/29"), du::Cell::null()},
                 {du::Cell::of("<\xB3\x5C>"), du::Cell::null(), du::Cell::of("-0.125", -0.125),
                  du::Cell::null(), du::Cell::of("a&b\r\n\t\"")}});
    EXPECT_EQ(writeDataPacket(rows),
              "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
              "<FIELDS><FIELD attrname=\"STOCK_ID\" fieldtype=\"string\" WIDTH=\"4\"/>"
              "<FIELD attrname=\"QTY\" fieldtype=\"i4\"/>"
              "<FIELD attrname=\"PRICE\" fieldtype=\"fixedFMT\" DECIMALS=\"3\" WIDTH=\"18\"/>"
              "<FIELD attrname=\"SALDATE\" fieldtype=\"date\"/>"
              "<FIELD attrname=\"NOTE\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/></FIELDS>"
              "<PARAMS/></METADATA><ROWDATA>"
              "<ROW STOCK_ID=\"A&apos;1\" QTY=\"3\" PRICE=\"12.5\" SALDATE=\"20240229\"/>"
              "<ROW STOCK_ID=\"&lt;\xB3&#092;&gt;\" PRICE=\"-0.125\" "
              "NOTE=\"a&amp;b&#013;&#010;&#009;&quot;\"/>"
              "</ROWDATA></DATAPACKET>");
}

TEST(WriteDataPacket, RoundTripsEveryTypeThroughTheReader) {
    const std::vector<du::FieldDef> fields = {
        {"S", FieldType::ftString},         {"C", FieldType::ftFixedChar},
        {"W", FieldType::ftWideString},     {"I2", FieldType::ftSmallint},
        {"I4", FieldType::ftInteger},       {"U2", FieldType::ftWord},
        {"I8", FieldType::ftLargeint},      {"F", FieldType::ftFloat},
        {"M", FieldType::ftCurrency},       {"B", FieldType::ftBCD},
        {"N", FieldType::ftFMTBcd},         {"YN", FieldType::ftBoolean},
        {"D", FieldType::ftDate},           {"T", FieldType::ftTime},
        {"DT", FieldType::ftDateTime},      {"TS", FieldType::ftTimeStamp},
        {"MEMO", FieldType::ftMemo},        {"BLOB", FieldType::ftBlob},
        {"TWO WORDS", FieldType::ftString}, {"1ST", FieldType::ftString},
        {"S", FieldType::ftString},         {"RowState", FieldType::ftInteger},
    };
    const std::vector<Value> full = {"\xA4\x61\xB3\x5C'\"<&>",
                                     "ab  ",
                                     "w",
                                     "-7",
                                     "123456",
                                     "65535",
                                     "-9007199254740992",
                                     "1.5E-7",
                                     "12.34",
                                     "-0.01",
                                     "99999999999999.9999",
                                     "True",
                                     "2024/02/29",
                                     "23:59:59",
                                     "1900/01/01 08:30:00",
                                     "2024/03/01",
                                     "memo\r\n\xA4\x61\t\x01",
                                     std::string("\0\xFF", 2),
                                     "two",
                                     "first",
                                     "dup",
                                     "4"};
    const std::vector<Value> sparse = {
        "", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, "False", {}, "00:00:00", "2024/03/01 00:00:01",
        {}, "", "", {}, {}, {}, {}};
    du::RowSet rows;
    const auto row = [](const std::vector<Value>& values) {
        du::Row out;
        for (const Value& v : values) out.push_back(v ? du::Cell::of(*v) : du::Cell::null());
        return out;
    };
    rows.assign(fields, {row(full), row(sparse), row(std::vector<Value>(fields.size()))});

    const std::string written = writeDataPacket(rows);
    EXPECT_EQ(written.find('\n'), std::string::npos);
    du::RowSet back = load(written);
    ASSERT_EQ(back.fieldCount(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(fields[i].name);
        EXPECT_EQ(back.fieldDefs()[i].name, fields[i].name);
        EXPECT_EQ(du::fieldTypeName(back.fieldDefs()[i].type), du::fieldTypeName(fields[i].type));
    }
    EXPECT_EQ(cells(back), (Table{full, sparse, std::vector<Value>(fields.size())}));
    EXPECT_DOUBLE_EQ(back.fieldByName("I8").asFloat(), -9007199254740992.0);
    EXPECT_DOUBLE_EQ(back.fieldByName("DT").asFloat(), 2 + 8.5 / 24);
}

TEST(WriteDataPacket, RefusesDateTextsOfAnotherForm) {
    for (const auto& [type, text] : std::vector<std::pair<FieldType, std::string>>{
             {FieldType::ftDate, "2024-02-29"},
             {FieldType::ftDate, "2023/02/29"},
             {FieldType::ftTime, "25:00:00"},
             {FieldType::ftTimeStamp, "2024/02/29T10:00:00"}}) {
        SCOPED_TRACE(text);
        du::RowSet rows;
        rows.assign({{"D", type}}, {{du::Cell::of(text)}});
        EXPECT_THROW(writeDataPacket(rows), DataPacketError);
    }
}

// The count of a reply must be the loader's row count for every packet, and a packet the
// loader refuses must be refused too (the caller shows the whole reply as the error).
TEST(LoadDataPacket, RowsWithoutFieldsAreStillRows) {
    // A reply of rows that names no field is not an empty reply: the store check must then
    // say that UPLOAD_YN is missing, not that the store is.
    du::RowSet rows;
    loadDataPacket(packet("", R"(<ROWDATA><ROW A="1"/><ROW/></ROWDATA>)"), rows);
    EXPECT_EQ(rows.rowCount(), 2u);
    EXPECT_FALSE(rows.isEmpty());
    EXPECT_THROW(rows.fieldByName("UPLOAD_YN"), du::DatabaseError);
}

TEST(CountDataPacket, AgreesWithTheLoader) {
    const std::string keys = R"(<FIELD attrname="SAL_DATE" fieldtype="string" WIDTH="10"/>)"
                             R"(<FIELD attrname="SAL_NO" fieldtype="string" WIDTH="10"/>)";
    const std::string number = R"(<FIELD attrname="N" fieldtype="i4"/>)";
    const std::pair<const char*, std::string> cases[] = {
        {"no rows", packet(keys, "<ROWDATA></ROWDATA>")},
        {"self-closed ROWDATA", packet(keys, "<ROWDATA/>")},
        {"rows as the server writes them",
         packet(keys, R"(<ROWDATA><ROW SAL_DATE="2025/06/14" SAL_NO="0200001"/>)"
                      R"(<ROW SAL_DATE="2025/06/14" SAL_NO="0200002"/></ROWDATA>)")},
        {"null and empty values, attributes in any order, single quotes",
         packet(keys,
                R"(<ROWDATA><ROW/><ROW SAL_NO=""/><ROW SAL_NO='x' SAL_DATE="d"/></ROWDATA>)")},
        {"RowState: original, deleted and unused rows are not data",
         packet(number, R"(<ROWDATA><ROW RowState="4" N="1"/><ROW RowState="1" N="2"/>)"
                        R"(<ROW N="3" RowState="2"/><ROW RowState="8" N="4"/><ROW RowState="32"/>)"
                        R"(<ROW RowState="12" N="6"/><ROW RowState="5" N="7"/><ROW RowState="0"/>)"
                        R"(<ROW N="9"/><ROW RowState="64" N="10"/></ROWDATA>)")},
        {"Big5 bytes and a NUL reference",
         packet(keys,
                "<ROWDATA><ROW SAL_NO=\"\xA4\x5C\xB3\x5C\"/><ROW SAL_NO=\"a&#000;b\"/></ROWDATA>")},
        {"lines between rows",
         packet(keys,
                "<ROWDATA>\r\n<ROW SAL_NO=\"1\"/>\r\n\t<ROW  SAL_NO=\"2\" />\r\n</ROWDATA>\r\n")},
        {"a row with an end tag",
         packet(keys, R"(<ROWDATA><ROW SAL_NO="1"></ROW><ROW/></ROWDATA>)")},
        {"a comment and text among the rows",
         packet(keys, R"(<ROWDATA><!-- <ROW/> --><ROW/>text<ROW/></ROWDATA>)")},
        {"other elements among the rows", packet(keys, R"(<ROWDATA><ROWX/><ROW/><X/></ROWDATA>)")},
        {"ROWDATA with attributes", packet(keys, R"(<ROWDATA A="1"><ROW/></ROWDATA>)")},
        {"an unknown attribute", packet(keys, R"(<ROWDATA><ROW OTHER="1"/></ROWDATA>)")},
        // A server's keep-alive before its answer stays in the reply.
        {"white space before the declaration",
         " \r\n\t " + packet(keys, R"(<ROWDATA><ROW SAL_NO="1"/><ROW/></ROWDATA>)")},
        // Found by fuzzing: rows are rows even when the packet names no field.
        {"rows without fields", packet("", R"(<ROWDATA><ROW COUNT="42"/><ROW/></ROWDATA>)")},
        {"\"<ROWDATA>\" inside a comment of the metadata",
         kDeclaration + "<DATAPACKET Version=\"2.0\"><!-- <ROWDATA> --><METADATA><FIELDS>" + keys +
             "</FIELDS></METADATA><ROWDATA><ROW/></ROWDATA></DATAPACKET>"},
        // Taken by both: the reader leaves an entity it does not know as it is written.
        {"an undefined entity", packet(keys, R"(<ROWDATA><ROW SAL_NO="&nbsp;"/></ROWDATA>)")},
        // Refused by both:
        {"a number that is not one",
         packet(number, R"(<ROWDATA><ROW N="1"/><ROW N="12x"/></ROWDATA>)")},
        {"a number with white space", packet(number, "<ROWDATA><ROW N=\"\t1\"/></ROWDATA>")},
        {"an impossible date", packet(R"(<FIELD attrname="D" fieldtype="date"/>)",
                                      R"(<ROWDATA><ROW D="20230229"/></ROWDATA>)")},
        {"a bad RowState", packet(number, R"(<ROWDATA><ROW RowState="x" N="1"/></ROWDATA>)")},
        {"a row left open", packet(keys, R"(<ROWDATA><ROW SAL_NO="1"></ROWDATA>)")},
        {"an attribute without quotes", packet(keys, R"(<ROWDATA><ROW SAL_NO=1/></ROWDATA>)")},
        {"truncated", packet(keys, R"(<ROWDATA><ROW SAL_NO="1"/></ROWDATA>)").substr(0, 150)},
        {"nothing after ROWDATA", kDeclaration + "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" +
                                      keys + "</FIELDS></METADATA><ROWDATA><ROW/></ROWDATA>"},
        {"no METADATA", kDeclaration + "<DATAPACKET><ROWDATA><ROW/></ROWDATA></DATAPACKET>"},
        {"an error reply", "<RESULT>Login failed</RESULT>"},
        {"empty reply", ""},
    };
    // This case and every one after it are refused by both.
    const std::string_view firstRefused = "a number that is not one";
    bool refused = false;
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        refused = refused || what == firstRefused;
        du::RowSet loaded;
        std::optional<std::string> loadError;
        try {
            loadDataPacket(bytes, loaded);
        } catch (const DataPacketError& e) {
            loadError = e.what();
        }
        EXPECT_EQ(loadError.has_value(), refused);
        du::RowSet counted;
        counted.assign({{"OLD", FieldType::ftString}}, {{du::Cell::of("x")}});
        if (loadError) {
            EXPECT_THROW(countDataPacket(bytes, counted), DataPacketError);
            EXPECT_EQ(counted.findField("OLD"), 0u);  // left as it was
            continue;
        }
        ASSERT_NO_THROW(countDataPacket(bytes, counted));
        EXPECT_EQ(counted.rowCount(), loaded.rowCount());
        EXPECT_EQ(names(counted), names(loaded));
    }
}

// A reply counted as it arrives, in pieces of `size` bytes, as the gateway counts it: pieces
// fed until one is refused, then either the counter's figures or the whole packet's.
std::optional<std::size_t> countedInPieces(const std::string& bytes, std::size_t size,
                                           du::RowSet& out) {
    DataPacketCounter counter;
    try {
        for (std::size_t at = 0; at < bytes.size(); at += size)
            counter.feed(std::string_view(bytes).substr(at, size));
        if (!counter.finish(out)) countDataPacket(bytes, out);
    } catch (const DataPacketError&) {
        return std::nullopt;
    }
    return out.rowCount();
}

// Wherever the pieces are cut (inside a name, a value, "<ROWDATA>", "</ROWDATA>"), the count
// is the one of the whole packet, and so are the refusals.
TEST(CountDataPacket, InPiecesOfAnySizeAsWhole) {
    const std::string keys = R"(<FIELD attrname="SAL_DATE" fieldtype="string" WIDTH="10"/>)"
                             R"(<FIELD attrname="N" fieldtype="i4"/>)";
    const std::string cases[] = {
        packet(keys,
               R"(<ROWDATA><ROW SAL_DATE="2025/06/14" N="1"/>)"
               "\r\n<ROW  N='2' SAL_DATE=\"x\" /><ROW RowState=\"4\" N=\"3\"/><ROW/></ROWDATA>"),
        packet(keys, R"(<ROWDATA><ROW N="1"/><!-- x --><ROW/></ROWDATA>)"),
        "   \r\n" + packet(keys, R"(<ROWDATA><ROW N="1"/></ROWDATA>)"),
        packet(keys, R"(<ROWDATA><ROW N="1"/></ROWDATA><ROW N="2"/></ROWDATA>)"),
        packet(keys, R"(<ROWDATA><ROW N="1"/><ROW N="1x"/></ROWDATA>)"),
        packet(keys, R"(<ROWDATA><ROW N="1"/></ROWDATA>)").substr(0, 190),
        packet(keys, R"(<ROWDATA><ROW N="1"/></ROWDATA>)") + "<!-- after -->",
        kDeclaration + "<DATAPACKET><METADATA><FIELDS>" + keys +
            "</FIELDS></METADATA><ROWDATA/><ROWDATA><ROW/></ROWDATA></DATAPACKET>",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        du::RowSet whole;
        std::optional<std::size_t> expected;
        try {
            countDataPacket(bytes, whole);
            expected = whole.rowCount();
        } catch (const DataPacketError&) {
        }
        for (std::size_t size = 1; size <= bytes.size(); ++size) {
            du::RowSet counted;
            ASSERT_EQ(countedInPieces(bytes, size, counted), expected) << "pieces of " << size;
            if (expected) {
                EXPECT_EQ(names(counted), names(whole));
            }
        }
    }
}

TEST(CountDataPacket, CountsABigReplyWithoutItsValues) {
    std::string rows = "<ROWDATA>";
    for (int i = 0; i < 100000; ++i) {
        rows += "<ROW SAL_DATE=\"2025/06/14\" SAL_NO=\"02" + std::to_string(1000000 + i) + "\"/>";
    }
    rows += "</ROWDATA>";
    const std::string bytes = packet(R"(<FIELD attrname="SAL_DATE" fieldtype="string" WIDTH="10"/>)"
                                     R"(<FIELD attrname="SAL_NO" fieldtype="string" WIDTH="10"/>)",
                                     rows);
    du::RowSet counted;
    countDataPacket(bytes, counted);
    EXPECT_EQ(counted.rowCount(), 100000u);
    EXPECT_EQ(counted.capacityBytes(), 0u);
    EXPECT_TRUE(counted.eof());
}

}  // namespace
}  // namespace platform

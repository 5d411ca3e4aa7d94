// The master-bill upload inside one process: the store's database is real, the central server
// is a loopback peer that can act while the script is on its way.
#include "upload/master_bill_upload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "packet/writer.h"
#include "tests/support/firebird_fixture.h"
#include "tests/support/recorded_dialogs.h"
#include "tests/support/recording_server.h"
#include "tests/support/store_fixture.h"

namespace du {
namespace {

using test::okReply;
using test::RecordedDialogs;

// The server's answer to the confirmation: one row per id, in a field of that name.
std::string billIdPacket(const std::vector<std::string>& ids,
                         const std::string& field = "MASTERBILLID") {
    std::vector<Row> rows;
    for (const std::string& id : ids) rows.push_back({Cell::of(id)});
    RowSet set;
    set.assign({{field}}, std::move(rows));
    return platform::writeDataPacket(set);
}

// A store database of the sample schema, in a folder of its own that also takes the
// diagnostic files.
struct BillStore {
    test::TempDir dir;
    std::string db = test::createDatabase(dir.path());
    std::unique_ptr<platform::fb::Connection> store = test::openDatabase(db);
    BillStore() { setenv("DATAUPLOAD_DIAG_DIR", dir.path().c_str(), 1); }
};

// Uploads the pending bills of sale type 0 from the store database `db` to the server on `port`,
// as the window would; the script is left in `script`. `whileFetching` runs as the program's
// own does, after every batch of rows fetched from the store.
MasterBillResult uploadBills(const test::TempDir& dir, const std::string& db, int port,
                             Dialogs& dialogs, ScriptLines& script,
                             std::function<void()> whileFetching = {}, Log& log = Log::none()) {
    test::writeFile(dir.file("httpset.ini"), "[set]\nport=" + std::to_string(port) + "\n");
    test::writeFile(
        dir.file("dbxconnections.ini"),
        "[Lindam]\nDriverName=Interbase\nDatabase=" + db +
            "\nUser_Name=SYSDBA\nPassword=masterkey\nVendorLib=" + test::kTestClientLibrary + "\n");
    TDataModHttp gateway(dialogs, dir.path());
    gateway.DataModuleCreate();
    TSQLConnection connection(dir.file("dbxconnections.ini"), "Lindam");
    connection.SetWhileFetching(std::move(whileFetching));
    TSQLDataSet dataSetA(connection), dataSetB(connection);
    TDataSetProvider providerA(dataSetA), providerB(dataSetB);
    TClientDataSet rowsA(providerA), rowsB(providerB);
    RowSet cdsMain, cdsDetail;
    UploadContext ctx{.rowsA = rowsA,
                      .rowsB = rowsB,
                      .cdsMain = cdsMain,
                      .cdsDetail = cdsDetail,
                      .scriptLines = script,
                      .gateway = gateway,
                      .dialogs = dialogs,
                      .log = log};
    return uploadMasterBills(ctx, "0");
}

TEST(MasterBillUpload, ABillThatTheRunDidNotSendIsNeverMarked) {
    BillStore bills;
    auto& [dir, db, store] = bills;
    store->execute("insert into SAL_MASTER (MASTERBILLID, UPLOAD) values ('B1', NULL)");
    store->execute("insert into SAL_SUB (MASTERBILLID, LINE_NO) values ('B1', 1)");

    // The server holds what it was sent, B1 and its line, when asked afterwards.
    test::RecordingServer server([&](const std::string& request) {
        if (test::isQueryRequest(request)) return okReply(billIdPacket({"B1"}));
        // The till rings up B2, and another copy of the program, in another folder, starts
        // on the same database and marks every pending bill "W" before its own send fails.
        store->execute("insert into SAL_MASTER (MASTERBILLID, UPLOAD) values ('B2', NULL)");
        store->execute(
            "UPDATE SAL_MASTER SET UPLOAD = 'W'  WHERE UPLOAD  IS NULL OR UPLOAD <> 'Y' ");
        return okReply("success");
    });
    RecordedDialogs dialogs;
    ScriptLines script;
    const MasterBillResult result = uploadBills(dir, db, server.port(), dialogs, script);

    EXPECT_EQ(test::rowsAsText(*store, "select MASTERBILLID, UPLOAD from SAL_MASTER order by 1"),
              (std::vector<std::string>{"B1|Y", "B2|W"}));
    EXPECT_EQ(result.sent, 1u);
    EXPECT_EQ(result.confirmed, 1u);
    // The script, then the server asked for the bill and for its lines.
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const std::string& request : requests) EXPECT_EQ(request.find("'B2'"), std::string::npos);
    EXPECT_NE(requests[1].find("SELECT MASTERBILLID FROM SAL_MASTER WHERE MASTERBILLID IN ('B1')"),
              std::string::npos)
        << requests[1];
    EXPECT_NE(requests[2].find("SELECT MASTERBILLID FROM SAL_SUB WHERE MASTERBILLID IN ('B1')"),
              std::string::npos)
        << requests[2];
    EXPECT_TRUE(dialogs.shown.empty());
    // The script held this procedure's statements only, in its order.
    ASSERT_EQ(script.count(), 4u);
    EXPECT_EQ(script.entries()[0], "delete from SAL_MASTER where MASTERBILLID = 'B1';");
    EXPECT_EQ(script.entries()[1], "delete from SAL_SUB where MASTERBILLID = 'B1';");
    EXPECT_EQ(script.entries()[2].rfind("INSERT INTO SAL_MASTER(", 0), 0u);
    EXPECT_EQ(script.entries()[3].rfind("INSERT INTO SAL_SUB(", 0), 0u);
}

// The pending bills are read once, their statements written as their rows come; when two of them
// would be one bill on the server, the rows are read again for a script without those two. A
// bill that another copy of the program marks "W" meanwhile (here one uploaded before, changed by
// the till), at any of the moments the program fetches rows, was not among the bills this run
// read first: it stays out of this run's script and "W", for the copy that marked it.
TEST(MasterBillUpload, ABillMarkedPendingAfterTheIdsWereReadStaysOutOfTheScript) {
    for (const bool twins : {false, true}) {
        // Every moment of the run at which rows are fetched, until the run has no more.
        for (int markAt = 1;; ++markAt) {
            SCOPED_TRACE(std::string(twins ? "with" : "without") +
                         " two bills that the server would hold as one, marked at fetch batch " +
                         std::to_string(markAt));
            BillStore bills;
            auto& [dir, db, store] = bills;
            // First in the table, so that the first read has passed it when the other copy
            // marks it.
            store->execute("insert into SAL_MASTER (MASTERBILLID, UPLOAD) values ('A0', 'Y')");
            if (twins) {
                store->execute("insert into SAL_MASTER (MASTERBILLID) values ('T1')");
                store->execute("insert into SAL_MASTER (MASTERBILLID) values ('t1')");
            }
            // More pending bills than one batch of fetched rows: the other copy acts within a
            // read.
            constexpr int kBills = 300;
            store->execute(
                "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " +
                std::to_string(kBills) +
                ") DO BEGIN "
                "INSERT INTO SAL_MASTER (MASTERBILLID, UPLOAD) VALUES ('B' || LPAD(:I, 3, '0'), "
                "NULL); "
                "INSERT INTO SAL_SUB (MASTERBILLID, LINE_NO) VALUES ('B' || LPAD(:I, 3, '0'), 1); "
                "I = I + 1; END END");
            std::vector<std::string> ids;
            for (int i = 1; i <= kBills; ++i) {
                char id[8];
                std::snprintf(id, sizeof id, "B%03d", i);
                ids.emplace_back(id);
            }

            // The server holds every B bill with its line, when asked for the bills and for
            // the lines.
            test::RecordingServer server([&](const std::string& request) {
                return okReply(test::isQueryRequest(request) ? billIdPacket(ids) : "success");
            });
            int batches = 0;
            RecordedDialogs dialogs;
            ScriptLines script;
            const MasterBillResult result =
                uploadBills(dir, db, server.port(), dialogs, script, [&] {
                    if (++batches == markAt)
                        store->execute(
                            "UPDATE SAL_MASTER SET UPLOAD = 'W' WHERE MASTERBILLID = 'A0'");
                });

            if (batches < markAt) {
                EXPECT_GT(markAt, 2);
                break;
            }
            EXPECT_EQ(result.sent, static_cast<std::size_t>(kBills));
            EXPECT_EQ(result.confirmed, static_cast<std::size_t>(kBills));
            EXPECT_EQ(result.notSent, twins ? 2u : 0u);
            EXPECT_EQ(
                test::rowsAsText(*store, "select UPLOAD, count(*) from SAL_MASTER group by 1"),
                (std::vector<std::string>{"W|" + std::to_string(twins ? 3 : 1),
                                          "Y|" + std::to_string(kBills)}));
            EXPECT_EQ(script.count(), 4u * kBills);
            EXPECT_EQ(script.text().find("'A0'"), std::string::npos);
            EXPECT_EQ(script.text().find("T1'"), std::string::npos);
            for (const std::string& request : server.requests())
                EXPECT_EQ(request.find("'A0'"), std::string::npos);
        }
    }
}

// A confirmation that cannot be had leaves the bills "W" without a box, and the caller goes on
// with the day; but a reply file that cannot be written needs a person, and ends the cycle.
TEST(MasterBillUpload, AFailedConfirmationLeavesTheBillsPendingUnlessAFileCannotBeWritten) {
    const struct {
        const char* name;
        std::string reply;
        bool blockReplyFile;
        bool throwsFileError;
    } cases[] = {
        {"an error reply", okReply("<RESULT>no such table</RESULT>"), false, false},
        {"a reply that is no data packet", okReply("<html>busy</html>"), false, false},
        {"a reply without the field", okReply(billIdPacket({"B1"}, "BILL_NO")), false, false},
        {"a reply file that cannot be written", okReply(billIdPacket({"B1"})), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BillStore bills;
        auto& [dir, db, store] = bills;
        store->execute("insert into SAL_MASTER (MASTERBILLID) values ('B1')");
        test::RecordingServer server([&](const std::string& request) {
            if (test::isQueryRequest(request)) return c.reply;
            if (c.blockReplyFile) std::filesystem::create_directory(dir.file("Result.txt"));
            return okReply("success");
        });
        RecordedDialogs dialogs;
        ScriptLines script;
        bool threw = false;
        try {
            const MasterBillResult result = uploadBills(dir, db, server.port(), dialogs, script);
            EXPECT_EQ(result.sent, 1u);
            EXPECT_EQ(result.pending(), 1u);
        } catch (const FileError&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throwsFileError);
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_EQ(test::rowsAsText(*store, "select UPLOAD from SAL_MASTER"),
                  std::vector<std::string>{"W"});
    }
}

// The log's lines, kept in order.
struct LinesLog : Log {
    std::vector<std::string> lines;
    void event(const std::string& text) noexcept override { lines.push_back(text); }
    bool has(const std::string& part) const {
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

// What the log says became of the bills: what happened, never "not confirmed" for bills the
// server was never shown, nothing of marking when nothing was pending, and a bill deleted at
// the store while it travelled left on the server for head office, not "left W".
enum class ServerDoes { refuse, cutOff, deleteAtStore };

TEST(MasterBillUpload, TheLogSaysWhatBecameOfTheBills) {
    using enum ServerDoes;
    const struct {
        const char* name;
        bool pending;
        ServerDoes server;
        const char* logged;  // nullptr: no line of the bills' fate at all
        const char* marked;
        std::size_t deleted;
    } cases[] = {
        {"nothing pending, the script refused", false, refuse, nullptr, "", 0},
        {"nothing pending, no reply", false, cutOff, nullptr, "", 0},
        {"the script refused", true, refuse,
         "master bills SAL_MASTER: the server refused the script (its reply, in message.txt, "
         "holds no \"success\"); 1 bills not marked, left W",
         "B1|W", 0},
        {"no reply to the script", true, cutOff,
         "master bills SAL_MASTER: no reply to the script (a connection problem): the server may "
         "or may not have run it; 1 bills not marked, left W",
         "B1|W", 0},
        {"the bill deleted at the store while it was sent", true, deleteAtStore,
         "master bills SAL_MASTER: 'B1' was deleted at the store while it was sent; the server "
         "holds the bill, 1 of 1 lines: left there for head office (this program deletes nothing "
         "on the server)",
         "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BillStore bills;
        auto& [dir, db, store] = bills;
        if (c.pending) {
            store->execute("insert into SAL_MASTER (MASTERBILLID) values ('B1')");
            store->execute("insert into SAL_SUB (MASTERBILLID, LINE_NO) values ('B1', 1)");
        }
        test::RecordingServer server([&](const std::string& request) {
            if (test::isQueryRequest(request)) return okReply(billIdPacket({"B1"}));
            switch (c.server) {
                case refuse:
                    return okReply("<RESULT>Dynamic SQL Error</RESULT>");
                case cutOff:
                    return std::string();  // the connection closed, no reply
                case deleteAtStore:
                    store->execute("delete from SAL_SUB where MASTERBILLID = 'B1'");
                    store->execute("delete from SAL_MASTER where MASTERBILLID = 'B1'");
                    break;
            }
            return okReply("success");
        });
        RecordedDialogs dialogs;
        ScriptLines script;
        LinesLog log;
        const MasterBillResult result =
            uploadBills(dir, db, server.port(), dialogs, script, {}, log);

        std::string lines;
        for (const std::string& line : log.lines) lines += line + "\n";
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(c.logged)) << lines;
        }
        // Said where the case says it, and nowhere else.
        for (const std::string phrase : {"not marked", "not confirmed", "left W"}) {
            EXPECT_EQ(log.has(phrase), c.logged != nullptr &&
                                           std::string(c.logged).find(phrase) != std::string::npos)
                << phrase << "\n"
                << lines;
        }
        EXPECT_EQ(test::rowsAsText(*store, "select MASTERBILLID, UPLOAD from SAL_MASTER"),
                  *c.marked ? std::vector<std::string>{c.marked} : std::vector<std::string>{});
        EXPECT_EQ(result.deleted, c.deleted);
        EXPECT_EQ(result.pending(), c.pending && c.deleted == 0 ? 1u : 0u);
    }
}

TEST(MasterBillUpload, SaleTypeText) {
    const std::pair<const char*, int> cases[] = {
        {"0", 0},  {"1", 1},  {"2", 2},   {"", 0},    {"x", 0},           {"1x", 0},
        {" 1", 0}, {"+1", 1}, {"-1", -1}, {"+-1", 0}, {"99999999999", 0}, {"01", 1}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseSaleType(text), expected) << text;
}

}  // namespace
}  // namespace du

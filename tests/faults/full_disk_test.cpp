// A disk that fills while a pair's script is written: the cycle ends with an error naming the
// file and the system's reason, and nothing of that pair reaches the server. Inside one process,
// so that the script's file can be made a link to /dev/full (which takes no byte) under the name
// the process will write it by; the store's database is real, the server a loopback peer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/errors.h"
#include "packet/writer.h"
#include "tests/support/firebird_fixture.h"
#include "tests/support/recorded_dialogs.h"
#include "tests/support/recording_server.h"
#include "tests/support/store_fixture.h"
#include "upload/dated_upload.h"

namespace du {
namespace {

using test::okReply;
using test::RecordedDialogs;

bool isScriptOf(const std::string& request, const std::string& table) {
    return !test::isQueryRequest(request) &&
           request.find("delete from " + table + " where") != std::string::npos;
}

TEST(FullDisk, AScriptThatCannotBeWrittenEndsTheCycleAndNothingOfItsPairIsSent) {
    const std::string pid = std::to_string(getpid());
    const struct {
        const char* file;    // the diagnostic file whose script fills the disk
        std::string named;   // the file the error names
        const char* unsent;  // the table of the pair that must not reach the server
        std::size_t sent;    // requests before the failure
    } cases[] = {
        // The receipts' script, written when complete: named as the diagnostic file.
        {"possql.txt", "possql.txt", "POS_MASTER", 0},
        // The returns' script outgrows the buffer: its temporary file is named.
        {"uploaderr.txt", "uploaderr.txt.tmp." + pid, "POS_MASTERS", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test::TempDir dir;
        setenv("DATAUPLOAD_DIAG_DIR", dir.path().c_str(), 1);
        const std::string db = test::createDatabase(dir.path());
        auto store = test::openDatabase(db);
        for (int i = 0; i < 3; ++i) {
            store->execute(
                "insert into POS_MASTER (SAL_DATE, SAL_NO, MCH_NO) values ('2026/12/15', '01" +
                std::to_string(100000 + i) + "', '01')");
        }
        // About 1.5 MB of returns' script: more than the buffer holds.
        const std::string memo(20000, 'm');
        for (int i = 0; i < 75; ++i) {
            store->execute(
                "insert into POS_MASTERS (SAL_DATE, SAL_NO, MCH_NO, MEMO) values "
                "('2026/12/15', '01" +
                std::to_string(100000 + i) + "', '01', '" + memo + "')");
        }
        std::filesystem::create_symlink("/dev/full", dir.file(std::string(c.file) + ".tmp." + pid));

        RowSet none;
        none.assign({{"SAL_DATE", FieldType::ftString}, {"SAL_NO", FieldType::ftString}}, {});
        test::RecordingServer server([&](const std::string& request) {
            return okReply(test::isQueryRequest(request) ? platform::writeDataPacket(none)
                                                         : "success");
        });
        test::writeFile(dir.file("httpset.ini"),
                        "[set]\nport=" + std::to_string(server.port()) + "\n");
        test::writeFile(dir.file("dbxconnections.ini"),
                        "[Lindam]\nDriverName=Interbase\nDatabase=" + db +
                            "\nUser_Name=SYSDBA\nPassword=masterkey\nVendorLib=" +
                            test::kTestClientLibrary + "\n");
        RecordedDialogs dialogs;
        TDataModHttp gateway(dialogs, dir.path());
        gateway.DataModuleCreate();
        TSQLConnection connection(dir.file("dbxconnections.ini"), "Lindam");
        TSQLDataSet dataSetA(connection), dataSetB(connection);
        TDataSetProvider providerA(dataSetA), providerB(dataSetB);
        TClientDataSet rowsA(providerA), rowsB(providerB);
        RowSet cdsMain, cdsDetail;
        ScriptLines script;
        UploadContext ctx{.rowsA = rowsA,
                          .rowsB = rowsB,
                          .cdsMain = cdsMain,
                          .cdsDetail = cdsDetail,
                          .scriptLines = script,
                          .gateway = gateway,
                          .dialogs = dialogs};

        try {
            uploadDatedSales(ctx, "2026/12/15");
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot create file \"" + dir.file(c.named) + "\". No space left on device");
        }
        const std::vector<std::string> requests = server.requests();
        EXPECT_EQ(requests.size(), c.sent);
        for (const std::string& request : requests)
            EXPECT_FALSE(isScriptOf(request, c.unsent)) << request.substr(0, 300);
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_FALSE(test::fileExists(dir.file(c.file))) << "no half script is left";
        script.clear();
    }
}

// The list itself: the error names the file and the system's reason, as a diagnostic file that
// cannot be written says it, and nothing is left behind.
TEST(FullDisk, AScriptLinesFileIsAFileErrorNamingTheFile) {
    test::TempDir dir;
    const std::string pid = std::to_string(getpid());
    const struct {
        const char* name;
        ScriptLines::Keep keep;
        std::size_t entries;  // the error comes at the first spill, or when the text is complete
        std::string named;
    } cases[] = {
        {"possql.txt", ScriptLines::Keep::kInPlace, 10, dir.file("possql.txt")},
        {"possql.txt", ScriptLines::Keep::kInPlace, 50000, dir.file("possql.txt")},
        {"uploaderr.txt", ScriptLines::Keep::kTemporary, 50000,
         dir.file("uploaderr.txt.tmp." + pid)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named + " " + std::to_string(c.entries));
        const std::string path = dir.file(c.name);
        std::filesystem::create_symlink("/dev/full", path + ".tmp." + pid);
        ScriptLines lines;
        lines.clearInto(path, c.keep);
        try {
            for (std::size_t i = 0; i < c.entries; ++i)
                lines.add("INSERT INTO POS_SUB values(" + std::to_string(i) + ");");
            lines.complete();
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot create file \"" + c.named + "\". No space left on device");
        }
        lines.clear();
        EXPECT_FALSE(test::fileExists(path));
        std::filesystem::remove(path + ".tmp." + pid);
    }
}

}  // namespace
}  // namespace du

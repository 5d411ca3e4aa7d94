// The floor of a day's upload: fetches the six tables of the date through the Firebird C API
// and does nothing else with the rows. What DataUpload spends beyond this is its own work.
//
//   fetch_floor [--blobs] DATABASE DATE [USER PASSWORD]
//
// --blobs also reads every text blob of the rows whole, one blob after the other, as the plain
// C API reads them: the floor of a day whose memo texts must be read too. Prints the rows
// fetched per table (and with --blobs the texts and their bytes). Linked to the client library, so
// it is a plain C API program with no part of DataUpload in it.
#include <ibase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(const ISC_STATUS* status, const char* what) {
    if (status[0] == 1 && status[1] != 0) {
        std::fprintf(stderr, "fetch_floor: %s failed:\n", what);
        isc_print_status(status);
        std::exit(1);
    }
}

struct Fetched {
    long rows = 0;
    long texts = 0;
    long long textBytes = 0;
};

long long readTextBlob(isc_db_handle* db, isc_tr_handle* tr, ISC_QUAD id,
                       std::vector<char>& segment) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    isc_open_blob2(status, db, tr, &blob, &id, 0, nullptr);
    check(status, "open blob");
    long long bytes = 0;
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS result = isc_get_segment(
            status, &blob, &got, static_cast<unsigned short>(segment.size()), segment.data());
        bytes += got;
        if (result == isc_segstr_eof) break;
        if (result != 0 && result != isc_segment) check(status, "read blob");
    }
    isc_close_blob(status, &blob);
    check(status, "close blob");
    return bytes;
}

Fetched fetchTable(isc_db_handle* db, const char* table, const std::string& date, bool blobs) {
    ISC_STATUS_ARRAY status;
    isc_tr_handle tr = 0;
    static const char tpb[] = {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version,
                               isc_tpb_wait, isc_tpb_write};
    isc_start_transaction(status, &tr, 1, db, static_cast<unsigned short>(sizeof tpb), tpb);
    check(status, "start transaction");

    isc_stmt_handle stmt = 0;
    isc_dsql_allocate_statement(status, db, &stmt);
    check(status, "allocate statement");
    std::vector<char> sqldaStorage(XSQLDA_LENGTH(64));
    auto* sqlda = reinterpret_cast<XSQLDA*>(sqldaStorage.data());
    sqlda->version = SQLDA_VERSION1;
    sqlda->sqln = 64;
    const std::string sql =
        std::string("select * from ") + table + " where SAL_DATE = '" + date + "'";
    isc_dsql_prepare(status, &tr, &stmt, 0, sql.c_str(), 3, sqlda);
    check(status, "prepare");
    if (sqlda->sqld > sqlda->sqln) {
        std::fprintf(stderr, "fetch_floor: %s has more than 64 columns\n", table);
        std::exit(1);
    }
    std::vector<std::vector<char>> buffers(static_cast<std::size_t>(sqlda->sqld));
    std::vector<short> nulls(static_cast<std::size_t>(sqlda->sqld));
    for (short i = 0; i < sqlda->sqld; ++i) {
        XSQLVAR& var = sqlda->sqlvar[i];
        buffers[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(var.sqllen) + 2);
        var.sqldata = buffers[static_cast<std::size_t>(i)].data();
        var.sqlind = &nulls[static_cast<std::size_t>(i)];
    }
    isc_dsql_execute(status, &tr, &stmt, SQLDA_VERSION1, nullptr);
    check(status, "execute");
    std::vector<short> textBlobs;
    for (short i = 0; blobs && i < sqlda->sqld; ++i) {
        const XSQLVAR& var = sqlda->sqlvar[i];
        if ((var.sqltype & ~1) == SQL_BLOB && var.sqlsubtype == 1) textBlobs.push_back(i);
    }
    std::vector<char> segment(32768 - 1);
    Fetched fetched;
    while (isc_dsql_fetch(status, &stmt, SQLDA_VERSION1, sqlda) == 0) {
        ++fetched.rows;
        for (const short i : textBlobs) {
            const XSQLVAR& var = sqlda->sqlvar[i];
            if (*var.sqlind < 0) continue;
            ISC_QUAD id;
            std::memcpy(&id, var.sqldata, sizeof id);
            fetched.textBytes += readTextBlob(db, &tr, id, segment);
            ++fetched.texts;
        }
    }
    check(status, "fetch");
    isc_dsql_free_statement(status, &stmt, DSQL_drop);
    isc_commit_transaction(status, &tr);
    check(status, "commit");
    return fetched;
}

}  // namespace

int main(int argc, char** argv) {
    const bool blobs = argc > 1 && std::strcmp(argv[1], "--blobs") == 0;
    if (blobs) {
        --argc;
        ++argv;
    }
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: fetch_floor [--blobs] DATABASE DATE [USER PASSWORD]\n");
        return 2;
    }
    const std::string user = argc == 5 ? argv[3] : "SYSDBA";
    const std::string password = argc == 5 ? argv[4] : "masterkey";
    std::vector<char> dpb = {isc_dpb_version1};
    const auto add = [&dpb](char tag, const std::string& value) {
        dpb.push_back(tag);
        dpb.push_back(static_cast<char>(value.size()));
        dpb.insert(dpb.end(), value.begin(), value.end());
    };
    add(isc_dpb_user_name, user);
    add(isc_dpb_password, password);
    add(isc_dpb_lc_ctype, "NONE");
    ISC_STATUS_ARRAY status;
    isc_db_handle db = 0;
    isc_attach_database(status, 0, argv[1], &db, static_cast<short>(dpb.size()), dpb.data());
    check(status, "attach");
    for (const char* table :
         {"POS_MASTER", "POS_SUB", "POS_MASTERS", "POS_SUBS", "POS_MASTERD", "POS_SUBD"}) {
        const Fetched fetched = fetchTable(&db, table, argv[2], blobs);
        if (blobs) {
            std::printf("%s %ld rows, %ld texts of %lld bytes\n", table, fetched.rows,
                        fetched.texts, fetched.textBytes);
        } else {
            std::printf("%s %ld\n", table, fetched.rows);
        }
    }
    isc_detach_database(status, &db);
    return 0;
}

// The floor of a day's upload: fetches the six tables of the date through the Firebird C API
// and does nothing else with the rows. What DataUpload spends beyond this is its own work.
//
//   fetch_floor DATABASE DATE [USER PASSWORD]
//
// Prints the rows fetched per table. Linked to the client library, so it is a plain C API
// program with no part of DataUpload in it.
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

long fetchTable(isc_db_handle* db, const char* table, const std::string& date) {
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
    long rows = 0;
    while (isc_dsql_fetch(status, &stmt, SQLDA_VERSION1, sqlda) == 0) ++rows;
    check(status, "fetch");
    isc_dsql_free_statement(status, &stmt, DSQL_drop);
    isc_commit_transaction(status, &tr);
    check(status, "commit");
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: fetch_floor DATABASE DATE [USER PASSWORD]\n");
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
        std::printf("%s %ld\n", table, fetchTable(&db, table, argv[2]));
    }
    isc_detach_database(status, &db);
    return 0;
}

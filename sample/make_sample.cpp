// sample_store: the databases of the demo. "store" makes a store's database with a day of
// sales, "server" the central server's database as it stands before the upload, and "report"
// reads both after an upload and says whether the day arrived whole.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "firebird/connection.h"
#include "sample/report.h"
#include "sample/sales_day.h"

namespace {

using platform::fb::Connection;
using platform::fb::ConnectParams;

#ifndef SAMPLE_SCHEMA
// Relative to the working directory, so the default works when the program is started from the
// directory that holds sample/. A build can define another path, and --schema overrides either at
// run time.
#define SAMPLE_SCHEMA "sample/schema.sql"
#endif

// How to reach a database, apart from which one. main keeps a single object that the options of
// the chosen subcommand write into; params() then joins it with a database path.
struct Access {
    std::string clientLibrary = platform::fb::defaultClientLibrary();
    std::string user = "SYSDBA";
    std::string password = "masterkey";

    ConnectParams params(const std::string& database) const {
        ConnectParams params;
        params.clientLibrary = clientLibrary;
        params.database = database;
        params.user = user;
        params.password = password;
        return params;
    }
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The statements of the schema file, which holds plain statements ending with ";" and comment
// lines without one.
std::vector<std::string> schemaStatements(const std::string& path) {
    std::string code;
    std::istringstream lines(readText(path));
    for (std::string line; std::getline(lines, line);) {
        // Comment lines go before the text is cut at ";", so a ";" inside one does no harm. The
        // test looks at the very start of the line: an indented "--", or one after code, stays in
        // the text, and a ";" behind it would end a statement.
        if (line.rfind("--", 0) != 0) code += line + "\n";
    }
    std::vector<std::string> statements;
    std::istringstream pieces(code);
    for (std::string piece; std::getline(pieces, piece, ';');) {
        // "A;\nB;\n" gives the pieces "A", "\nB" and "\n"; the last holds no statement and is
        // dropped. The cut knows nothing of quotes, so a ";" inside a string literal would split
        // the statement.
        if (piece.find_first_not_of(" \t\r\n") != std::string::npos) statements.push_back(piece);
    }
    return statements;
}

// A new database file from the schema, filled in one transaction. The demo's databases are
// thrown away after the run: they are not written through to the disk at every commit, which
// on a busy disk takes seconds for the schema alone.
template <class Fill>
sample::Written makeDatabase(ConnectParams params, const std::string& schema, Fill fill) {
    params.forcedWrites = false;
    const std::unique_ptr<Connection> db = Connection::create(params);
    // The tables have to exist before rows are inserted. The schema runs on the connection itself,
    // ahead of begin(), so the transaction below covers the rows alone.
    for (const std::string& statement : schemaStatements(schema)) db->execute(statement);
    const std::unique_ptr<platform::fb::Transaction> transaction = db->begin();
    const sample::Written written =
        fill([&](const std::string& statement) { transaction->execute(statement); });
    transaction->commit();
    return written;
}

void addAccessOptions(CLI::App& command, Access& access) {
    command.add_option("--client-library", access.clientLibrary, "Firebird client library")
        ->capture_default_str();
    command.add_option("--user", access.user, "database user")->capture_default_str();
    // There is no capture_default_str() here, so the help text does not show the default password.
    command.add_option("--password", access.password,
                       "database password (the embedded engine ignores it)");
}

// Date, till and series are taken as typed; checkSample in sales_day.cpp tests them when the rows
// are to be written, and its exception ends the program with code 2. Date and series are part of
// each MASTERBILLID, so "store" and "server" need the same ones for their bills to match.
void addSampleOptions(CLI::App& command, sample::StoreSample& day) {
    command.add_option("--date", day.date, "the sales date, yyyy/mm/dd")->capture_default_str();
    command.add_option("--store-id", day.storeId, "the store's STOCK_ID")->capture_default_str();
    command.add_option("--till", day.till, "the till number, MCH_NO")->capture_default_str();
    command.add_option("--bill-series", day.billSeries,
                       "written into every MASTERBILLID after the date, up to 6 characters: "
                       "bills of its own for each store of a server shared by several");
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void makeStore(const ConnectParams& params, const std::string& schema,
               const sample::StoreSample& day) {
    const auto start = std::chrono::steady_clock::now();
    const sample::Written w = makeDatabase(
        params, schema, [&](const sample::Sink& sink) { return sample::writeStore(day, sink); });
    // The counts come from the rows written, not from a query. With 100 sales, sale type 0 has
    // max(8, 100 / 40) = 8 bills, every fourth flagged "Y" from the start, which leaves 6 pending;
    // type 1 has 4 bills, 3 of them pending.
    std::printf(
        "store database: %s at till %s: %d receipts (%d plain, %d special, %d voided) with %d "
        "lines; the day before %s: %d receipts; master bills pending: %d of %d of sale type 0, "
        "%d of %d of sale type 1 (%.1f s)\n",
        day.date.c_str(), day.till.c_str(), w.sales, w.plain, w.special, w.voided, w.lines,
        sample::dayBefore(day.date).c_str(), w.dayBeforeSales, w.pending[0], w.bills[0],
        w.pending[1], w.bills[1], secondsSince(start));
}

// One more store on a server database made before, in one transaction.
void addToServer(const ConnectParams& params, const sample::StoreSample& day) {
    const auto start = std::chrono::steady_clock::now();
    // Opened, not created: the file and its tables must be there already, so no schema is passed.
    const std::unique_ptr<Connection> db = Connection::open(params);
    const std::unique_ptr<platform::fb::Transaction> transaction = db->begin();
    const sample::Written w = sample::writeServerStore(
        day, [&](const std::string& statement) { transaction->execute(statement); });
    transaction->commit();
    std::printf(
        "server database: store %s added, it may upload; it holds the %d + %d master bills it "
        "uploaded before (%.1f s)\n",
        day.storeId.c_str(), w.bills[0], w.bills[1], secondsSince(start));
}

void makeServer(const ConnectParams& params, const std::string& schema,
                const sample::StoreSample& day) {
    const auto start = std::chrono::steady_clock::now();
    // Here --sales decides how many bills the server already holds, not how many receipts: those
    // are a fixed six from the other store. With 100 sales, the bills flagged "Y" are numbers 1
    // and 5 of type 0 and number 1 of type 1, so w.bills is 2 and 1.
    const sample::Written w = makeDatabase(
        params, schema, [&](const sample::Sink& sink) { return sample::writeServer(day, sink); });
    std::printf(
        "server database: store %s may upload; it holds the %d + %d master bills uploaded "
        "before, and %d receipts (%d plain, %d special, %d voided) of %s from another store's "
        "till %s (%.1f s)\n",
        day.storeId.c_str(), w.bills[0], w.bills[1], w.sales, w.plain, w.special, w.voided,
        day.date.c_str(), sample::kOtherStoreTill, secondsSince(start));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Makes the demo's store and server databases, and reports on an upload."};
    app.require_subcommand(1);
    Access access;
    sample::StoreSample day;
    std::string database;
    std::string schema = SAMPLE_SCHEMA;
    bool addStore = false;

    CLI::App* store = app.add_subcommand("store", "a store's database with a day of sales");
    CLI::App* server = app.add_subcommand(
        "server", "the central server's database, for a store made with the same options");
    for (CLI::App* command : {store, server}) {
        command->add_option("--database", database, "the new database file")->required();
        command->add_option("--sales", day.sales, "receipts of the day")
            ->check(CLI::Range(0, 1000000))
            ->capture_default_str();
        command->add_option("--schema", schema, "the tables")->capture_default_str();
        addSampleOptions(*command, day);
        addAccessOptions(*command, access);
    }
    server->add_flag("--add", addStore,
                     "add the store to a server database made before: its STOCK_ITEM row and the "
                     "bills it uploaded before (as many as --sales gives); --schema is not used");

    sample::ReportSettings report;
    report.storeId = day.storeId;
    std::string storeDb;
    std::string serverDb;
    std::string serverPassword;
    CLI::App* check = app.add_subcommand("report", "what the two databases hold after an upload");
    check->add_option("--store", storeDb, "the store's database, as in dbxconnections.ini")
        ->required();
    check->add_option("--server", serverDb, "the server's database")->required();
    check->add_option("--date", report.date, "the sales date given to the program")->required();
    check->add_option("--sale-type", report.saleType, "the sale type given to the program")
        ->check(CLI::IsMember({0, 1}))
        ->capture_default_str();
    check
        ->add_option("--store-id", report.storeId,
                     "the store's STOCK_ID: the server's bills of other stores are left out")
        ->capture_default_str();
    addAccessOptions(*check, access);
    check->add_option("--server-password", serverPassword, "password of the server's database");

    std::vector<std::string> heldDatabases;
    CLI::App* hold = app.add_subcommand(
        "hold",
        "attach to the databases and stay attached until standard input ends (a till's "
        "program keeps its store's database open all day)");
    hold->add_option("--database", heldDatabases, "a database, as in dbxconnections.ini")
        ->required();
    addAccessOptions(*hold, access);

    CLI11_PARSE(app, argc, argv);

    try {
        if (*hold) {
            std::vector<std::unique_ptr<Connection>> held;
            for (const std::string& name : heldDatabases)
                held.push_back(Connection::open(access.params(name)));
            std::printf("holding %zu databases\n", held.size());
            std::fflush(stdout);
            for (std::string line; std::getline(std::cin, line);) {
            }
        } else if (*store) {
            makeStore(access.params(database), schema, day);
        } else if (*server && addStore) {
            addToServer(access.params(database), day);
        } else if (*server) {
            makeServer(access.params(database), schema, day);
        } else {
            report.store = access.params(storeDb);
            report.server = access.params(serverDb);
            report.server.password = serverPassword;
            return sample::writeReport(report, std::cout) ? 0 : 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sample_store: %s\n", e.what());
        return 2;
    }
}

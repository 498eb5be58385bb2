/*
 * Turns a recording into either a CSV file of its prices or a SQLite database of prices and all
 * other events. Both exports pull events from the reader one at a time until it stops returning
 * records, and use the header's contract table to turn tick counts into decimal prices. The CSV
 * holds prices as formatted text and passes over other events; the database stores them as REAL
 * and commits in batches. Output failures end an export at once, whereas a truncated recording
 * still counts as a success, with the reader's message passed along.
 */
#include "recording/RecordingExport.h"

#include "recording/RecordingInfo.h"

#include <korvane/CKVWireContract.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace Korvane::recording {
namespace {

// How prices of each contract of a recording read as decimals.
class PriceFormats {
public:
    explicit PriceFormats(const RecordingHeader& header)
    {
        // emplace leaves an existing entry alone, so if the header lists an id twice the first
        // format is used.
        for (const auto& c : header.contracts)
            m_contracts.emplace(c.id, CKVWireContract(c.id, c.exchange, c.month, c.year, c.priceFormat, c.symbol, c.name));
    }
    // The reference stays valid while later contracts are added, because std::map does not move
    // its elements. An unknown id is added on first use and found directly afterwards.
    const CKVWireContract& Of(int32_t id)
    {
        auto found = m_contracts.find(id);
        if (found == m_contracts.end())  // not in the table: ticks as they are
            found = m_contracts.emplace(id, CKVWireContract(id, 0, 0, 0, PriceFormatDefault, "", "")).first;
        return found->second;
    }

private:
    std::map<int32_t, CKVWireContract> m_contracts;
};

// The columns of a price row after the times and the contract, as (name, value) makers.
constexpr const char* kLevelSides[] = {"bid", "ask"};

// Decides the result from the status that ended the read loop. A truncated recording returns true
// but leaves a message, so a caller has to look at the message as well as ok to learn that the
// tail is absent.
bool EndedWell(RecordingReader& reader, ReadStatus status, ExportResult& result)
{
    if (status == ReadStatus::Error) {
        result.message = reader.Message();
        return false;
    }
    if (status == ReadStatus::Truncated) result.message = reader.Message();
    return true;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: say "hi" becomes "say ""hi""".
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

ExportResult ExportCsv(RecordingReader& reader, const std::string& outPath)
{
    ExportResult result;
    // Binary mode keeps each line ending a single \n on platforms where text mode would expand it.
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    if (out == nullptr) {
        result.message = outPath + ": " + std::strerror(errno);
        return result;
    }
    PriceFormats formats(reader.Header());
    std::string line = "receive_time_ns,receive_time,exchange_time_ms,exchange_time,contract,name,last,last_size,volume";
    // The header's order, bid and bid size and then ask and ask size for each level, must match
    // the order in which the row loop below adds its fields.
    for (int level = 1; level <= kPriceBookLevels; ++level)
        for (const char* side : kLevelSides) line += std::string(",") + side + std::to_string(level) + "," + side + std::to_string(level) + "_size";
    line += ",open,high,low,flags,snapshot,stale\n";
    bool written = std::fputs(line.c_str(), out) >= 0;
    FeedEvent event;
    ReadStatus status;
    // status is set only when written is true, so the code after the loop must test written before
    // it uses status.
    while (written && (status = reader.Next(event)) == ReadStatus::Record) {
        if (event.kind != FeedEventKind::Price) continue;
        const CKVWireContract& contract = formats.Of(event.contractId);
        const CWirePrice& p = event.price;
        // Field by field into the one line: no temporaries per field.
        line.clear();
        // The comma depends on the line being non-empty, which works because the first field is a
        // number and never empty; later empty fields, such as the name of a contract not in the
        // table, still get their separator.
        const auto field = [&line](const std::string& text) {
            if (!line.empty()) line += ',';
            line += text;
        };
        field(std::to_string(event.receiveTimeNs));
        field(UtcTimeText(event.receiveTimeNs));
        field(std::to_string(p.GetTimeStamp()));
        // Exchange time is in milliseconds and UtcTimeText takes nanoseconds: 1'700'000'000'123
        // becomes 1'700'000'000'123'000'000.
        field(UtcTimeText(p.GetTimeStamp() * 1'000'000));
        field(std::to_string(event.contractId));
        field(CsvField(contract.getName()));
        field(contract.formatPrice(p.GetLastPrice()));
        field(std::to_string(p.GetLastSize()));
        field(std::to_string(p.GetVolume()));
        for (int level = 1; level <= kPriceBookLevels; ++level) {
            field(contract.formatPrice(p.GetBidPrice(level)));
            field(std::to_string(p.GetBidSize(level)));
            field(contract.formatPrice(p.GetAskPrice(level)));
            field(std::to_string(p.GetAskSize(level)));
        }
        field(contract.formatPrice(p.GetOpen()));
        field(contract.formatPrice(p.GetHigh()));
        field(contract.formatPrice(p.GetLow()));
        field(std::to_string(p.GetFlags()));
        field(event.snapshot ? "1" : "0");
        field(event.stale ? "1" : "0");
        line += '\n';
        written = std::fputs(line.c_str(), out) >= 0;
        ++result.prices;
    }
    // Output is buffered, so a full disk may show only when fclose flushes the rest; its result
    // matters as much as that of the writes.
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        result.message = outPath + ": " + std::strerror(errno);
        return result;
    }
    result.ok = EndedWell(reader, status, result);
    return result;
}

namespace {

// Owns the connection. It must be declared before any Statement that uses it, so that statements
// are finalized first: sqlite3_close refuses to close a connection that still has some.
struct Database {
    sqlite3* db = nullptr;
    ~Database() { sqlite3_close(db); }
    bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // SQLite gives a handle even for most failed opens, and the reason is read from it; a null
    // handle means that it could not allocate one.
    std::string Error() const { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }
};

struct Statement {
    sqlite3_stmt* statement = nullptr;
    ~Statement() { sqlite3_finalize(statement); }
};

constexpr const char* kSchema = R"(
CREATE TABLE recording (format_version INTEGER, library_version TEXT, start_time_ns INTEGER, start_time TEXT, account INTEGER);
CREATE TABLE contracts (contract INTEGER PRIMARY KEY, symbol TEXT, name TEXT, exchange INTEGER, month INTEGER, year INTEGER,
                        price_format INTEGER);
CREATE TABLE prices (receive_time_ns INTEGER NOT NULL, receive_time TEXT NOT NULL, exchange_time_ms INTEGER, exchange_time TEXT,
                     contract INTEGER NOT NULL, last REAL, last_size INTEGER, volume INTEGER,
                     bid1 REAL, bid1_size INTEGER, ask1 REAL, ask1_size INTEGER,
                     bid2 REAL, bid2_size INTEGER, ask2 REAL, ask2_size INTEGER,
                     bid3 REAL, bid3_size INTEGER, ask3 REAL, ask3_size INTEGER,
                     open REAL, high REAL, low REAL, flags INTEGER, snapshot INTEGER, stale INTEGER);
CREATE TABLE events (receive_time_ns INTEGER NOT NULL, receive_time TEXT NOT NULL, kind TEXT NOT NULL, contract INTEGER,
                     attempt INTEGER, attempt_limit INTEGER, final INTEGER, count INTEGER, account INTEGER, value REAL, text TEXT);
)";

// Must equal the column count of the prices table: 8 up to volume, 3 book levels of 4, and 6 from
// open to stale, 26 in all. The row loop binds kPriceBookLevels levels, so schema, count and loop
// have to change together.
constexpr int kPriceColumns = 26;

} // namespace

ExportResult ExportSqlite(RecordingReader& reader, const std::string& outPath)
{
    ExportResult result;
    // The schema uses plain CREATE TABLE, which would fail on a database left by an earlier
    // export.
    std::remove(outPath.c_str());
    Database data;
    auto fail = [&](const std::string& what) {
        result.message = outPath + ": " + what + ": " + data.Error();
        return result;
    };
    if (sqlite3_open_v2(outPath.c_str(), &data.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return fail("cannot be opened");
    // In WAL mode with synchronous NORMAL, SQLite syncs at checkpoints and not at every commit,
    // which keeps the many batch commits cheap.
    if (!data.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) return fail("WAL");
    if (!data.Exec(kSchema)) return fail("the schema");

    const RecordingHeader& header = reader.Header();
    {
        Statement insert;
        if (sqlite3_prepare_v2(data.db, "INSERT INTO recording VALUES (?,?,?,?,?)", -1, &insert.statement, nullptr) != SQLITE_OK)
            return fail("the recording row");
        sqlite3_bind_int(insert.statement, 1, header.formatVersion);
        sqlite3_bind_text(insert.statement, 2, header.libraryVersion.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert.statement, 3, header.startTimeNs);
        // The time text is a temporary that dies at the end of this statement, so SQLITE_TRANSIENT
        // is needed to make SQLite take its own copy before the step.
        sqlite3_bind_text(insert.statement, 4, UtcTimeText(header.startTimeNs).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert.statement, 5, header.account);
        if (sqlite3_step(insert.statement) != SQLITE_DONE) return fail("the recording row");
    }
    {
        Statement insert;
        // The contract id is the primary key; with OR REPLACE a repeated id overwrites the earlier
        // row instead of ending the export.
        if (sqlite3_prepare_v2(data.db, "INSERT OR REPLACE INTO contracts VALUES (?,?,?,?,?,?,?)", -1, &insert.statement, nullptr) !=
            SQLITE_OK)
            return fail("the contracts");
        for (const auto& c : header.contracts) {
            sqlite3_reset(insert.statement);
            sqlite3_bind_int(insert.statement, 1, c.id);
            sqlite3_bind_text(insert.statement, 2, c.symbol.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert.statement, 3, c.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert.statement, 4, c.exchange);
            sqlite3_bind_int(insert.statement, 5, c.month);
            sqlite3_bind_int(insert.statement, 6, c.year);
            sqlite3_bind_int(insert.statement, 7, c.priceFormat);
            if (sqlite3_step(insert.statement) != SQLITE_DONE) return fail("the contracts");
        }
    }

    Statement prices;
    Statement events;
    std::string priceSql = "INSERT INTO prices VALUES (?";
    for (int i = 1; i < kPriceColumns; ++i) priceSql += ",?";
    priceSql += ")";
    if (sqlite3_prepare_v2(data.db, priceSql.c_str(), -1, &prices.statement, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(data.db, "INSERT INTO events VALUES (?,?,?,?,?,?,?,?,?,?,?)", -1, &events.statement, nullptr) != SQLITE_OK)
        return fail("the inserts");

    PriceFormats formats(header);
    FeedEvent event;
    ReadStatus status;
    size_t inTransaction = 0;
    if (!data.Exec("BEGIN")) return fail("a transaction");
    while ((status = reader.Next(event)) == ReadStatus::Record) {
        const std::string receiveText = UtcTimeText(event.receiveTimeNs);
        sqlite3_stmt* row;
        if (event.kind == FeedEventKind::Price) {
            row = prices.statement;
            // A stepped statement must be reset before it can be bound again. Reset keeps the old
            // bindings, so every column has to be bound for each row or it would repeat the
            // previous row's value.
            sqlite3_reset(row);
            const CKVWireContract& contract = formats.Of(event.contractId);
            const CWirePrice& p = event.price;
            // SQLite parameters count from 1. The helpers below advance this as they bind, so the
            // order of the calls is the column order of the schema.
            int column = 1;
            auto price = [&](int32_t ticks) { sqlite3_bind_double(row, column++, contract.getPrice(ticks)); };
            auto integer = [&](int64_t value) { sqlite3_bind_int64(row, column++, value); };
            integer(event.receiveTimeNs);
            sqlite3_bind_text(row, column++, receiveText.c_str(), -1, SQLITE_TRANSIENT);
            integer(p.GetTimeStamp());
            sqlite3_bind_text(row, column++, UtcTimeText(p.GetTimeStamp() * 1'000'000).c_str(), -1, SQLITE_TRANSIENT);
            integer(event.contractId);
            price(p.GetLastPrice());
            integer(p.GetLastSize());
            integer(p.GetVolume());
            for (int level = 1; level <= kPriceBookLevels; ++level) {
                price(p.GetBidPrice(level));
                integer(p.GetBidSize(level));
                price(p.GetAskPrice(level));
                integer(p.GetAskSize(level));
            }
            price(p.GetOpen());
            price(p.GetHigh());
            price(p.GetLow());
            integer(p.GetFlags());
            integer(event.snapshot ? 1 : 0);
            integer(event.stale ? 1 : 0);
            ++result.prices;
        } else {
            row = events.statement;
            sqlite3_reset(row);
            sqlite3_bind_int64(row, 1, event.receiveTimeNs);
            sqlite3_bind_text(row, 2, receiveText.c_str(), -1, SQLITE_TRANSIENT);
            // SQLITE_STATIC makes no copy: the name must stay in place until the column is bound
            // again or the statement is finalized.
            sqlite3_bind_text(row, 3, FeedEventKindName(event.kind), -1, SQLITE_STATIC);
            sqlite3_bind_int(row, 4, event.contractId);
            sqlite3_bind_int(row, 5, event.attempt);
            sqlite3_bind_int(row, 6, event.limit);
            sqlite3_bind_int(row, 7, event.final ? 1 : 0);
            sqlite3_bind_int64(row, 8, static_cast<int64_t>(event.count));
            sqlite3_bind_int(row, 9, event.account);
            sqlite3_bind_double(row, 10, event.value);
            // The length is passed explicitly, so a text with a zero byte in it is not cut there.
            sqlite3_bind_text(row, 11, event.text.data(), static_cast<int>(event.text.size()), SQLITE_TRANSIENT);
            ++result.events;
        }
        if (sqlite3_step(row) != SQLITE_DONE) return fail("a row");
        // Prices and events count together. COMMIT and BEGIN run as a pair, so a transaction is
        // open whenever the loop ends and the final COMMIT has one to close.
        if (++inTransaction == kExportBatchRows) {
            if (!data.Exec("COMMIT; BEGIN")) return fail("a transaction");
            inTransaction = 0;
        }
    }
    // Reached even when the reader ended with an error, so the rows read up to that point are kept
    // although ok is false.
    if (!data.Exec("COMMIT")) return fail("a transaction");
    // Built after the rows are in, which costs less than updating the index on each insert.
    if (!data.Exec("CREATE INDEX prices_by_contract ON prices (contract, receive_time_ns)")) return fail("the index");
    result.ok = EndedWell(reader, status, result);
    return result;
}

} // namespace Korvane::recording

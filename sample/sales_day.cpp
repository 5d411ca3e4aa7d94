#include "sample/sales_day.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/bytes.h"

namespace sample {

namespace {

// Texts of the store in Big5, as its point-of-sale program writes them. Some hold a trail byte
// 0x5C (a backslash in ASCII) or 0x40-0x7E (ASCII letters and signs), an apostrophe or a percent
// sign: whatever the upload does to bytes shows on them.
struct Goods {
    const char* id;
    const char* name;
    int priceCents;
};

const Goods kGoods[] = {
    {"4710088410012", "\xC2\x41\xA8\xC5", 8500},                  // 鮮乳 fresh milk
    {"4710088410029", "\xAF\xF9\xB8\xAD\xB3\x4A", 1300},          // 茶葉蛋 tea egg
    {"4710088410036", "\xB1\x73\xB6\xBA\xC4\x7B", 3950},          // 御飯糰 rice ball
    {"4710088410043", "\xC4\x71\xAC\x75\xA4\xF4", 2000},          // 礦泉水 mineral water
    {"4710088410050", "\xAE\xB3\xC5\x4B\xA9\x40\xB0\xD8", 5500},  // 拿鐵咖啡 latte
    {"4710088410067", "\xB5\xD4\xC5\xDA\xC4\xD1\xA5\x5D", 3250},  // 菠蘿麵包 pineapple bun
    {"4710088410074", "\xAD\xBB\xBF\xBC", 1990},                  // 香蕉 bananas
    {"4710088410081", "\xA4\x66\xAD\xBB\xBF\x7D", 2500},          // 口香糖 chewing gum
    {"4710088410098", "100%\xAC\x68\xBE\xED\xA5\xC4", 3575},      // 100%柳橙汁 orange juice
    {"4710088410104", "Lay's \xAC\x76\xA8\xA1\xA4\xF9", 3900},    // Lay's 洋芋片 crisps
    {"4710088410111", "\xAA\x77\xC4\xD1", 2950},                  // 泡麵 instant noodles
    {"4710088410128", "\xA8\xA7\xBC\xDF", 2450},                  // 豆漿 soy milk
    {"4710088410135", "\xA5\x5C\xA4\xD2\xAF\xF9", 2990},          // 功夫茶 kung fu tea
    {"4710088410142", "\xC4\xAC\xA5\xB4\xBB\xE6\xB0\xAE", 4275},  // 蘇打餅乾 soda crackers
    {"4710088410159", "\xBD\xC3\xA5\xCD\xAF\xC8", 11900},         // 衛生紙 tissues
    {"4710088410166", "\xB9\x71\xA6\xC0", 8900},                  // 電池 batteries
    {"4710088410173", "\xAB\x42\xB3\xCA", 19900},                 // 雨傘 umbrella
    {"4710088410180", "\xC3\xF6\xAA\x46\xB5\x4E", 1200},          // 關東煮 oden
    {"4710088410197", "\xA4\x6A\xA6\xEB\xB3\xF9", 4500},          // 大亨堡 hot dog
    {"4710088410203", "\xBA\xF1\xAF\xF9", 2500},                  // 綠茶 green tea
    {"4710088410210", "\xAC\xC3\xAF\x5D\xA5\xA4\xAF\xF9", 6000},  // 珍珠奶茶 bubble tea
    {"4710088410227", "\xA4\xFB\xA6\xD7\xC4\xD1", 12900},         // 牛肉麵 beef noodles
};

const char* const kMembers[] = {
    "\xA4\xFD\xA4\x70\xA9\xFA",  // 王小明
    "\xB3\xAF\xAC\xFC\xAC\xC2",  // 陳美玲
    "\xB3\x5C\xB6\xAE\xB4\x40",  // 許雅婷
    "\xAA\x4C\xA7\xD3\xBB\xA8",  // 林志豪
    "\xB1\x69\xB2\x51\xAA\xE2",  // 張淑芬
    "\xA7\xF5\xAB\xD8\xA7\xBB",  // 李建宏
    "\xB6\xC0\xA9\xC9\xA7\x67",  // 黃怡君
    "\xBD\xB2\xA9\x76\xBF\xAB",  // 蔡宗翰
};

const char* const kVoidReasons[] = {
    "\xBF\xE9\xA4\x4A\xBF\xF9\xBB\x7E",  // 輸入錯誤 wrong entry
    "\xAB\xC8\xA4\x48\xA8\xFA\xAE\xF8",  // 客人取消 cancelled by the customer
    "\xAD\xAB\xBD\xC6\xA8\xEA\xA5\x64",  // 重複刷卡 card charged twice
    "\xBB\xF9\xAE\xE6\xBF\xF9\xBB\x7E",  // 價格錯誤 wrong price
};

const char* const kReceiptMemos[] = {
    "\xB2\xCE\xA4\x40\xBD\x73\xB8\xB9 24536806",  // 統一編號 company tax number
    "\xB8\xFC\xA8\xE3 /AB12+C3",                  // 載具 e-invoice carrier
    "\xA5\x7E\xB0\x65\xA4\x47\xBC\xD3",           // 外送二樓 deliver to the second floor
};

const char* const kMemberDayMemo = "\xB7\x7C\xAD\xFB\xA4\xE9 95\xA7\xE9";  // 會員日 95折

const char* const kBusinessCustomers[] = {
    "\xA4\x6A\xA6\x50\xB0\xD3\xA6\xE6",          // 大同商行
    "\xA5\xC3\xA9\x4D\xA8\xA7\xBC\xDF\xA9\xB1",  // 永和豆漿店
    "\xB7\xE7\xAA\xDA\xA4\x70\xA6\x59\xB3\xA1",  // 瑞芳小吃部
};

const char* const kBillRemarks[2] = {
    "\xA4\xEB\xB5\xB2 30 \xA4\xD1",      // 月結 30 天 invoiced monthly, 30 days
    "\xAF\x7D\xB7\x6C\xB0\x68\xA6\x5E",  // 破損退回 returned damaged
};

struct StoreRow {
    const char* id;
    const char* name;
    const char* uploadYn;
};

// The stores the server knows, besides the sample's own (which may upload).
const StoreRow kOtherStores[] = {
    {"S018", "\xAA\x4F\xBE\xF4\xAA\xF9\xA5\xAB", "N"},  // 板橋門市, not allowed to upload
    {"S023", "\xA5\x78\xA4\xA4\xAA\xF9\xA5\xAB", "Y"},  // 台中門市
};
const char* const kOwnStoreName = "\xAB\x48\xB8\x71\xAA\xF9\xA5\xAB";  // 信義門市

constexpr int kDayBeforeSales = 8;
constexpr int kOtherStoreSales = 6;
constexpr int kMostSales = 1000000;
constexpr int kOpening = 7 * 3600;       // the tills open at 07:00
constexpr int kOpenSeconds = 16 * 3600;  // and close at 23:00

enum class Kind { plain, special, voided };

struct Pair {
    const char* master;
    const char* detail;
};

// Receipts, special sales (member prices), voided receipts.
const Pair kDatedPairs[] = {
    {"POS_MASTER", "POS_SUB"}, {"POS_MASTERS", "POS_SUBS"}, {"POS_MASTERD", "POS_SUBD"}};

struct BillPair {
    const char* master;
    const char* detail;
    const char* idPrefix;
};

// Sale type 0: bills of sale; sale type 1: bills of returned goods.
const BillPair kBillPairs[2] = {{"SAL_MASTER", "SAL_SUB", "SA"},
                                {"SALBK_MASTER", "SALBK_SUB", "SB"}};

// A generator seeded by a text, so the same text gives the same rows in every run.
std::mt19937 seededBy(const std::string& text) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return std::mt19937(hash);
}

int between(std::mt19937& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

bool chance(std::mt19937& rng, double p) { return std::bernoulli_distribution(p)(rng); }

template <class T, std::size_t N>
const T& pick(std::mt19937& rng, const T (&items)[N]) {
    return items[between(rng, 0, static_cast<int>(N) - 1)];
}

std::string money(long long cents) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", cents / 100, cents % 100);
    return text;
}

// "yyyy/mm/dd" as a DATE literal's text.
std::string isoDate(std::string date) {
    std::replace(date.begin(), date.end(), '/', '-');
    return date;
}

// "yyyy/mm/dd" and seconds of the day as a TIMESTAMP literal's text.
std::string timestamp(const std::string& date, int seconds) {
    const std::string text = isoDate(date);
    char time[32];
    std::snprintf(time, sizeof time, " %02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text + time;
}

std::string numbered(const std::string& prefix, int number, int width) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*d", width, number);
    return prefix + digits;
}

// One INSERT, column by column.
class Insert {
  public:
    explicit Insert(const char* table) : table_(table) {}

    Insert& text(const char* column, const std::optional<std::string>& value) {
        return raw(column, value ? du::quoteLiteral(*value) : "NULL");
    }
    Insert& raw(const char* column, const std::string& literal) {
        if (!columns_.empty()) {
            columns_ += ", ";
            values_ += ", ";
        }
        columns_ += column;
        values_ += literal;
        return *this;
    }
    Insert& number(const char* column, long long value) {
        return raw(column, std::to_string(value));
    }

    std::string sql() const {
        return "INSERT INTO " + std::string(table_) + " (" + columns_ + ") VALUES (" + values_ +
               ")";
    }

  private:
    const char* table_;
    std::string columns_;
    std::string values_;
};

struct Line {
    const Goods* goods;
    int qty;
    std::optional<double> discRate;
    long long amountCents;
};

Line makeLine(std::mt19937& rng, Kind kind) {
    Line line{&pick(rng, kGoods), chance(rng, 0.8) ? 1 : between(rng, 2, 4), std::nullopt, 0};
    if (kind == Kind::special) {
        line.discRate = chance(rng, 0.5) ? 0.05 : 0.1;  // member prices
    } else if (chance(rng, 0.05)) {
        line.discRate = 0.2;  // a promotion
    } else if (chance(rng, 0.1)) {
        line.discRate = 0.0;
    }
    line.amountCents =
        std::llround(line.qty * line.goods->priceCents * (1 - line.discRate.value_or(0)));
    return line;
}

std::string discText(const std::optional<double>& rate) {
    if (!rate) return "NULL";
    char text[16];
    std::snprintf(text, sizeof text, "%g", *rate);
    return text;
}

// The tax that a price with 5 % tax included holds.
long long taxOf(long long totalCents) { return totalCents - std::llround(totalCents / 1.05); }

struct Receipt {
    Kind kind;
    std::string salNo;
    int seconds;
    std::vector<Line> lines;
    int itemQty = 0;
    long long totalCents = 0;
};

// The kinds of a day's receipts in till order: mostly plain, some special, a few voided; at
// least one of each when there are three or more.
std::vector<Kind> receiptKinds(std::mt19937& rng, int sales) {
    const int voided = sales >= 3 ? std::max(1, sales / 25) : 0;
    const int special = sales >= 2 ? std::max(1, sales / 12) : 0;
    std::vector<Kind> kinds(sales, Kind::plain);
    std::fill_n(kinds.begin(), voided, Kind::voided);
    std::fill_n(kinds.begin() + voided, special, Kind::special);
    std::shuffle(kinds.begin(), kinds.end(), rng);
    return kinds;
}

std::string cashierAt(int seconds) { return seconds < 15 * 3600 ? "C0412" : "C0388"; }

void writeMaster(const std::string& date, const std::string& till, const Receipt& r,
                 std::mt19937& rng, const Sink& sink) {
    const Pair& pair = kDatedPairs[static_cast<int>(r.kind)];
    Insert insert(pair.master);
    insert.text("SAL_DATE", date)
        .text("SAL_NO", r.salNo)
        .text("MCH_NO", till)
        .text("SAL_TIME", timestamp(date, r.seconds));
    if (r.kind == Kind::voided) {
        insert.text("VOID_TIME",
                    timestamp(date, std::min(r.seconds + between(rng, 30, 300), 24 * 3600 - 1)));
    }
    insert.text("CASHIER_ID", cashierAt(r.seconds));
    if (r.kind == Kind::voided) {
        insert.text("VOID_REASON", std::string(pick(rng, kVoidReasons)));
    } else {
        const bool member = r.kind == Kind::special || chance(rng, 0.2);
        insert.text("CUST_NAME",
                    member ? std::optional<std::string>(pick(rng, kMembers)) : std::nullopt);
    }
    insert.number("ITEM_QTY", r.itemQty)
        .raw("TOTAL_AMT", money(r.totalCents))
        .raw("TAX_AMT", money(taxOf(r.totalCents)));

    const int payType = chance(rng, 0.6) ? 1 : (chance(rng, 0.6) ? 2 : 3);  // cash, card, e-pay
    if (r.kind != Kind::voided) insert.number("PAY_TYPE", payType);
    if (r.kind == Kind::plain) {
        // No paper invoice when the e-invoice went to a phone carrier.
        insert.text("INVOICE_DATE",
                    payType == 3 ? std::nullopt : std::optional<std::string>(isoDate(date)));
    }

    std::optional<std::string> memo;
    if (r.kind == Kind::special && chance(rng, 0.3)) memo = kMemberDayMemo;
    if (r.kind == Kind::plain && chance(rng, 0.05)) memo = pick(rng, kReceiptMemos);
    insert.text("MEMO", memo);
    if (r.kind == Kind::plain && payType == 2) {
        char signature[32];
        std::snprintf(signature, sizeof signature, "X'89504E470D0A1A0A%08X'",
                      static_cast<unsigned>(rng()));
        insert.raw("SIGNATURE", signature);
    }
    sink(insert.sql());
}

void writeLines(const std::string& date, const Receipt& r, const Sink& sink) {
    const Pair& pair = kDatedPairs[static_cast<int>(r.kind)];
    int lineNo = 0;
    for (const Line& line : r.lines) {
        sink(Insert(pair.detail)
                 .text("SAL_DATE", date)
                 .text("SAL_NO", r.salNo)
                 .number("LINE_NO", ++lineNo)
                 .text("GOODS_ID", std::string(line.goods->id))
                 .text("GOODS_NAME", std::string(line.goods->name))
                 .number("QTY", line.qty)
                 .raw("PRICE", money(line.goods->priceCents))
                 .raw("AMOUNT", money(line.amountCents))
                 .raw("DISC_RATE", discText(line.discRate))
                 .sql());
    }
}

// One till's receipts of one date, numbered from 1 in the order of the day.
void writeDay(const std::string& date, const std::string& till, int sales, const Sink& sink,
              Written& written) {
    std::mt19937 rng = seededBy(date + "/" + till);
    const std::vector<Kind> kinds = receiptKinds(rng, sales);
    const int spacing = sales > 0 ? kOpenSeconds / sales : kOpenSeconds;
    for (int i = 0; i < sales; ++i) {
        Receipt r{kinds[i],
                  numbered(till, i + 1, sales > 999999 ? 7 : 6),
                  kOpening + i * spacing + between(rng, 0, std::max(0, spacing - 1)),
                  {}};
        const int lines = chance(rng, 0.4) ? 1 : between(rng, 2, 6);
        for (int n = 0; n < lines; ++n) {
            r.lines.push_back(makeLine(rng, r.kind));
            r.itemQty += r.lines.back().qty;
            r.totalCents += r.lines.back().amountCents;
        }
        writeMaster(date, till, r, rng, sink);
        writeLines(date, r, sink);
        written.lines += lines;
        ++(r.kind == Kind::plain     ? written.plain
           : r.kind == Kind::special ? written.special
                                     : written.voided);
    }
    written.sales += sales;
}

int billCount(int saleType, int sales) {
    return saleType == 0 ? std::max(8, sales / 40) : std::max(4, sales / 100);
}

// The flag a bill carries before the upload: every fourth was uploaded already; the others are
// new (null), marked otherwise ("N"), or left at "W" by a send that failed.
std::optional<std::string> billFlag(int index) {
    static const char* const flags[] = {"Y", nullptr, "N", "W"};
    const char* flag = flags[index % 4];
    return flag ? std::optional<std::string>(flag) : std::nullopt;
}

// The master bills of one sale type. `onServer`: only those uploaded before, as the server
// holds them: with the flag "W" that their rows carried when they were sent.
void writeBills(const StoreSample& sample, int saleType, bool onServer, const Sink& sink,
                Written& written) {
    const BillPair& pair = kBillPairs[saleType];
    const int count = billCount(saleType, sample.sales);
    std::string day = sample.date;
    day.erase(std::remove(day.begin(), day.end(), '/'), day.end());
    for (int i = 0; i < count; ++i) {
        const std::optional<std::string> flag = billFlag(i);
        const bool uploaded = flag && *flag == "Y";
        if (onServer && !uploaded) continue;
        const std::string id = numbered(pair.idPrefix + day + sample.billSeries, i + 1, 4);
        std::mt19937 rng = seededBy(id);

        std::vector<std::string> lines;
        int itemQty = 0;
        long long totalCents = 0;
        const int lineCount = between(rng, 1, 5);
        for (int n = 1; n <= lineCount; ++n) {
            const Goods& goods = pick(rng, kGoods);
            const int qty = 6 * between(rng, 1, 4);  // by the case
            // Wholesale prices: a third off, to the hundredth of a cent.
            const long long price = std::llround(goods.priceCents * 100 / 1.5);
            const std::optional<double> disc =
                chance(rng, 0.3) ? std::optional<double>(0.03) : std::nullopt;
            const long long amount = std::llround(qty * price / 100.0 * (1 - disc.value_or(0)));
            char priceText[32];
            std::snprintf(priceText, sizeof priceText, "%lld.%04lld", price / 10000, price % 10000);
            lines.push_back(Insert(pair.detail)
                                .text("MASTERBILLID", id)
                                .number("LINE_NO", n)
                                .text("GOODS_ID", std::string(goods.id))
                                .text("GOODS_NAME", std::string(goods.name))
                                .number("QTY", qty)
                                .raw("PRICE", priceText)
                                .raw("AMOUNT", money(amount))
                                .raw("DISC_RATE", discText(disc))
                                .sql());
            itemQty += qty;
            totalCents += amount;
        }
        sink(Insert(pair.master)
                 .text("MASTERBILLID", id)
                 .text("STOCK_ID", sample.storeId)
                 .text("BILL_TIME", timestamp(sample.date, 8 * 3600 + i * (10 * 3600) / count))
                 .text("CUST_NAME", std::string(pick(rng, kBusinessCustomers)))
                 .number("ITEM_QTY", itemQty)
                 .raw("TOTAL_AMT", money(totalCents))
                 .raw("TAX_AMT", money(taxOf(totalCents)))
                 .text("REMARK", chance(rng, 0.5)
                                     ? std::optional<std::string>(kBillRemarks[saleType])
                                     : std::nullopt)
                 .text("UPLOAD", onServer ? std::optional<std::string>("W") : flag)
                 .sql());
        for (const std::string& line : lines) sink(line);
        ++written.bills[saleType];
        if (!uploaded) ++written.pending[saleType];
    }
}

void checkSample(const StoreSample& sample) {
    if (sample.sales < 0 || sample.sales > kMostSales) {
        throw std::invalid_argument("the number of sales must be between 0 and 1000000");
    }
    dayBefore(sample.date);  // checks the form of the date
    // The widths of MCH_NO, SAL_NO (the till and six digits, seven for a day of a million
    // receipts) and MASTERBILLID.
    if (sample.till.empty() || sample.till.size() > 4) {
        throw std::invalid_argument("the till number must have 1 to 4 characters");
    }
    if (sample.billSeries.size() > 6) {
        throw std::invalid_argument("the bill series must have at most 6 characters");
    }
}

Insert ownStoreRow(const StoreSample& sample) {
    Insert insert("STOCK_ITEM");
    insert.text("STOCK_ID", sample.storeId)
        .text("STOCK_NAME", std::string(kOwnStoreName))
        .text("UPLOAD_YN", std::string("Y"));
    return insert;
}

}  // namespace

std::string dayBefore(const std::string& date) {
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    char end = 0;
    if (date.size() != 10 || std::sscanf(date.c_str(), "%4d/%2u/%2u%c", &y, &m, &d, &end) != 3) {
        throw std::invalid_argument("the date must be written yyyy/mm/dd: " + date);
    }
    const std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(m),
                                          std::chrono::day(d)};
    if (!day.ok()) throw std::invalid_argument("no such date: " + date);
    const std::chrono::year_month_day before{std::chrono::sys_days(day) - std::chrono::days(1)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d/%02u/%02u", int(before.year()), unsigned(before.month()),
                  unsigned(before.day()));
    return text;
}

Written writeStore(const StoreSample& sample, const Sink& sink) {
    checkSample(sample);
    Written written;
    writeDay(sample.date, sample.till, sample.sales, sink, written);
    Written before;
    writeDay(dayBefore(sample.date), sample.till, kDayBeforeSales, sink, before);
    written.dayBeforeSales = before.sales;
    for (const int saleType : {0, 1}) writeBills(sample, saleType, false, sink, written);
    return written;
}

Written writeServer(const StoreSample& sample, const Sink& sink) {
    checkSample(sample);
    sink(ownStoreRow(sample).sql());
    for (const StoreRow& store : kOtherStores) {
        sink(Insert("STOCK_ITEM")
                 .text("STOCK_ID", std::string(store.id))
                 .text("STOCK_NAME", std::string(store.name))
                 .text("UPLOAD_YN", std::string(store.uploadYn))
                 .sql());
    }
    Written written;
    writeDay(sample.date, kOtherStoreTill, kOtherStoreSales, sink, written);
    for (const int saleType : {0, 1}) writeBills(sample, saleType, true, sink, written);
    return written;
}

Written writeServerStore(const StoreSample& sample, const Sink& sink) {
    checkSample(sample);
    sink(ownStoreRow(sample).sql());
    Written written;
    for (const int saleType : {0, 1}) writeBills(sample, saleType, true, sink, written);
    return written;
}

}  // namespace sample

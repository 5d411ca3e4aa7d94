// The pending master bills that one run may send, and what became of each: held by its id and a
// few counts, never by its statements.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gateway/statement_builder.h"

namespace du {

// A pending bill that this run may send, and what became of it. Counts fit 32 bits: a bill's
// lines are rows of one store's table.
struct SentBill {
    std::string id;           // MASTERBILLID as the store holds it
    bool inScript = false;    // its master row was read again and its statements went in the script
    std::uint32_t batch = 0;  // the batch of the question that last named it
    std::uint32_t lines = 0;
    // What the server showed.
    std::uint32_t serverMasters = 0;
    std::uint32_t serverLines = 0;
    // The store's lines of the bill counted again once the server was asked; and whether the
    // store still holds the bill then.
    std::uint32_t linesNow = 0;
    bool atStore = true;

    bool onServer() const { return serverMasters == 1 && serverLines == lines; }
    bool confirmed() const { return onServer() && atStore && linesNow == lines; }
    bool deleted() const { return !atStore; }
};

// The bills that this run may send, found by the id as the server holds it. A bill is held by
// its id and a few counts, never by its statements: under 200 bytes a bill with its index.
class SentBills {
  public:
    // Every bill read goes in, as it is read (the one pass).
    SentBills() = default;
    // Only the pending bills whose ids the server tells apart from every other one's, with
    // `leftOut` marking the others.
    SentBills(const std::vector<std::string>& ids, const std::vector<bool>& leftOut)
        : open_(false) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (!leftOut[i]) add(ids[i]);
        }
    }
    // The candidate of a master row read for the script, once; nullptr for a bill that is no
    // candidate (another copy of the program marked it pending after the ids were read, or,
    // in the one pass, a second bill of the same stored id, which the checks leave out).
    SentBill* takeIntoScript(std::string_view id) {
        SentBill* bill = find(storedText(id));
        if (bill == nullptr && open_) bill = add(std::string(id));
        if (bill == nullptr || bill->inScript || bill->id != id) return nullptr;
        bill->inScript = true;
        inScript_.push_back(bill);
        return bill;
    }
    // A detail row; false when its bill's statements are not in the script.
    bool addLine(std::string_view billId) {
        SentBill* bill = find(storedText(billId));
        if (bill == nullptr || !bill->inScript) return false;
        ++bill->lines;
        return true;
    }
    SentBill* find(const std::string& stored) {
        const auto it = index_.find(stored);
        return it == index_.end() ? nullptr : &bills_[it->second];
    }
    // The bills whose statements the script carried, in the script's order.
    const std::vector<SentBill*>& inScript() const { return inScript_; }

  private:
    SentBill* add(std::string id) {
        const auto [it, added] = index_.emplace(storedText(id), bills_.size());
        if (!added) return nullptr;
        bills_.push_back({std::move(id)});
        return &bills_.back();
    }

    bool open_ = true;
    std::deque<SentBill> bills_;  // grows at its end only: inScript_ points into it
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<SentBill*> inScript_;
};

using BillList = std::vector<SentBill*>;

}  // namespace du

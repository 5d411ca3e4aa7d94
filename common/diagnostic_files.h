// The diagnostic files the program leaves for support, by the names the system gives them (at
// the root of drive C; platform::diagnosticFilePath says where elsewhere). Each is replaced
// whenever it is written.
#pragma once

namespace du::diag {

inline constexpr const char* kResult = "c:\\Result.txt";           // the last query's reply
inline constexpr const char* kMessage = "c:\\message.txt";         // the last script's reply
inline constexpr const char* kMessageErr = "c:\\messageerr.txt";   // the last connection problem
inline constexpr const char* kFirstPairScript = "c:\\possql.txt";  // the receipts' script
inline constexpr const char* kReturnsScript = "C:\\SQL.TXT";       // sale type 1's bills' script
inline constexpr const char* kLeftScript = "c:\\uploaderr.txt";    // the list at the day's end
// With catch_up_days only: the dates that each store's till knows verified, rewritten with each
// date added (upload/verified_days.h).
inline constexpr const char* kVerifiedDays = "c:\\verified_days.txt";

// Every one of them: what start-up cleans up after a run killed while writing one.
inline constexpr const char* kAll[] = {kResult,        kMessage,    kMessageErr,  kFirstPairScript,
                                       kReturnsScript, kLeftScript, kVerifiedDays};

}  // namespace du::diag

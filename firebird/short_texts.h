// Text blobs read with their row. Through a server every text blob costs round trips of its
// own (open, read, close), and a day holds thousands of short memo texts: the server can cast
// a short text into the row instead. A SELECT with text blob columns is run wrapped, its own
// columns first and then, for each text blob column, a copy of its text made by the server
// when it fits a VARCHAR of kShortTextBytes, NULL otherwise. The copy is cast to the character
// set OCTETS, whose conversion from any character set keeps the bytes, so the bytes are the
// blob's own whatever the column was declared with; a text too long for the copy is read from
// its blob, as every text was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fb {

// Through a server the rows of a fetch travel in batches sized by the row's declared width,
// and the client clears and copies a VARCHAR's whole width on every row: the copy is kept to
// what memo texts hold in practice (measured: a width of 32,765 made a day's fetch slower than
// reading every text from its blob).
constexpr std::size_t kShortTextBytes = 1024;

// The wrapped SELECT: the columns `names` of `sql` in their order, then one copy for each of
// the columns at `textBlobs`. Nothing when a name cannot be written in `dialect` (dialect 1
// has no quoted names: only plain upper-case names are written there).
std::optional<std::string> selectWithShortTexts(std::string_view sql,
                                                const std::vector<std::string>& names,
                                                const std::vector<std::size_t>& textBlobs,
                                                int dialect, std::size_t width = kShortTextBytes);

}  // namespace platform::fb

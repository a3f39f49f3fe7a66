// Any bytes as an imported CSV file, read in blocks cut where the fuzzer likes: the rows must not
// depend on where the reads of the file happened to end, and rows written out again by our own
// writer must read back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "store/CsvReader.h"
#include "store/CsvWriter.h"

namespace {

struct SResult {
    std::vector<csv::CReader::Row> rows;
    std::optional<std::string> refused; ///< the message of CRowTooLarge or CBadText, if one was thrown
};

// Feeds `blocks` in order, each from a buffer of exactly its size so ASan sees a read past a block.
SResult Read(const std::vector<std::string>& blocks)
{
    csv::CReader reader;
    SResult result;
    try {
        for (const std::string& block : blocks) {
            const std::vector<char> copy(block.begin(), block.end());
            reader.Feed(copy.data(), copy.size());
        }
        reader.Finish();
    } catch (const csv::CBadRow& e) {
        result.refused = e.what();
    }
    result.rows = std::move(reader.Rows());
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The block sizes come from the end of the input and the text is the rest, so a plain CSV
    // file is a useful seed. No sizes: one byte at a time; a size of 0 is an empty read.
    FuzzedDataProvider provider(data, size);
    const std::size_t cuts = provider.ConsumeIntegralInRange<std::size_t>(0, 15);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < cuts; ++i)
        sizes.push_back(provider.ConsumeIntegralInRange<std::size_t>(0, 255));
    const std::string text = provider.ConsumeRemainingBytesAsString();

    std::vector<std::string> pieces;
    std::size_t at = 0, emptyRun = 0;
    for (std::size_t k = 0; at < text.size(); ++k) {
        std::size_t n = sizes.empty() ? 1 : std::min(sizes[k % sizes.size()], text.size() - at);
        // Only empty reads in a row would never end.
        emptyRun = n == 0 ? emptyRun + 1 : 0;
        if (emptyRun > sizes.size()) {
            n = 1;
            emptyRun = 0;
        }
        pieces.push_back(text.substr(at, n));
        at += n;
    }

    const SResult whole = Read({text});
    const SResult split = Read(pieces);
    if (whole.rows != split.rows || whole.refused != split.refused)
        __builtin_trap();

    for (const csv::CReader::Row& row : whole.rows)
        if (row.empty())
            __builtin_trap();
    if (whole.refused)
        return 0;

    // A row of one empty field is written as an empty line, which the reader skips as blank; the
    // export never writes one (every row has all the columns).
    std::vector<csv::CReader::Row> kept;
    for (const csv::CReader::Row& row : whole.rows)
        if (!(row.size() == 1 && row.front().empty()))
            kept.push_back(row);
    std::ostringstream out;
    csv::CWriter<',', std::ostringstream> writer(out);
    for (const csv::CReader::Row& row : kept)
        writer.write_row(row);
    const SResult again = Read({out.str()});
    if (again.refused || again.rows != kept)
        __builtin_trap();
    return 0;
}
